import QtQuick
import QtQuick.Templates as T
import tobrin

T.Label {
    textFormat: Text.PlainText
    color: Theme.inkSoft
    font.pixelSize: Theme.sizeNote
    wrapMode: Text.Wrap
}
