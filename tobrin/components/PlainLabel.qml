import QtQuick
import QtQuick.Controls.Basic
import tobrin

// Text that comes from a file, a service or the user: never rich text.
Label {
    textFormat: Text.PlainText
    color: Theme.ink
    font.pixelSize: Theme.sizeBody
    wrapMode: Text.Wrap
}
