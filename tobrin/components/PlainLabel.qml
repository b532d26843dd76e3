import QtQuick
import QtQuick.Templates as T
import tobrin

// Text that comes from a file, a service or the user: never rich text.
T.Label {
    textFormat: Text.PlainText
    color: Theme.ink
    font.pixelSize: Theme.sizeBody
    wrapMode: Text.Wrap
}
