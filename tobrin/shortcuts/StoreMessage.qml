import QtQuick
import QtQuick.Controls

// The shortcut store's last message: green while it is healthy, else red,
// followed by what to do when its file was refused.
Label {
    property var store: null
    text: !store ? "" : store.advice ? store.message + "\n" + store.advice : store.message
    visible: text.length > 0
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.pixelSize: 13
    color: store && store.healthy ? "#64764c" : "#a44a36"
}
