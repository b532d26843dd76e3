import QtQuick
import QtQuick.Controls
import tobrin

Label {
    textFormat: Text.PlainText
    color: Theme.inkSoft
    font.pixelSize: Theme.sizeNote
    wrapMode: Text.Wrap
}
