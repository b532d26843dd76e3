import QtQuick
import QtQuick.Controls.Basic
import tobrin

Label {
    textFormat: Text.PlainText
    color: Theme.ink
    font.pixelSize: Theme.sizeHeading
    font.bold: true
    elide: Text.ElideRight
}
