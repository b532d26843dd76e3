import QtQuick
import QtQuick.Controls.Basic
import tobrin

// A whole-number box. A typed number outside the range is refused: the box
// shows its value again instead of clamping to the nearest bound.
SpinBox {
    id: box
    property bool twoDigits: false
    editable: true
    implicitWidth: 124
    implicitHeight: 36
    font.pixelSize: Theme.sizeBody
    validator: RegularExpressionValidator { regularExpression: /[0-9]{1,4}/ }
    textFromValue: (v) => twoDigits && v < 10 ? "0" + v : String(v)
    valueFromText: (text) => {
        const n = Number.parseInt(text, 10)
        return n >= box.from && n <= box.to ? n : box.value
    }

    // Commits on Enter and on leaving the box; the text then shows the value.
    Connections {
        target: box.contentItem
        ignoreUnknownSignals: true
        function onEditingFinished() { box.commitText() }
    }
    function commitText() {
        const n = Number.parseInt((box.contentItem as TextInput)?.text ?? "", 10)
        if (n >= box.from && n <= box.to && n !== box.value) {
            box.value = n
            box.valueModified()
        }
        if (box.contentItem)
            box.contentItem.text = Qt.binding(() => box.displayText)
    }
}
