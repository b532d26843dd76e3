import QtQuick
import QtQuick.Templates as T
import tobrin

T.Label {
    textFormat: Text.PlainText
    color: Theme.ink
    font.pixelSize: Theme.sizeHeading
    font.bold: true
    elide: Text.ElideRight
}
