import QtQuick
import QtQuick.Controls.Basic
import tobrin

// A status in the healthy colour, or an error in the error colour.
Label {
    property bool isError: false
    textFormat: Text.PlainText
    color: isError ? Theme.error : Theme.ok
    font.pixelSize: Theme.sizeBody
    wrapMode: Text.Wrap
}
