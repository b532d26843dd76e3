import QtQuick
import tobrin
import "shortcutTexts.js" as Texts

// The shortcut store's last message: green for a success, red for a refusal
// or while the store is not healthy, followed by what to do when its file was
// refused.
StatusText {
    property ShortcutStore store: null
    // False hides the message, e.g. one left by an earlier operation.
    property bool current: true
    readonly property string message: store ? store.message : ""
    isError: !store || !store.healthy || Texts.successes.indexOf(message) < 0
    text: store && store.advice ? message + "\n" + store.advice : message
    visible: current && text.length > 0
    font.pixelSize: Theme.sizeNote
}
