import QtQuick
import QtQuick.Templates as T
import tobrin

// A status in the healthy colour, or an error in the error colour.
T.Label {
    property bool isError: false
    textFormat: Text.PlainText
    color: isError ? Theme.error : Theme.ok
    font.pixelSize: Theme.sizeBody
    wrapMode: Text.Wrap
}
