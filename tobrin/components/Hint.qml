import QtQuick
import QtQuick.Controls.Basic
import tobrin

Label {
    textFormat: Text.PlainText
    color: Theme.inkSoft
    font.pixelSize: Theme.sizeNote
    wrapMode: Text.Wrap
}
