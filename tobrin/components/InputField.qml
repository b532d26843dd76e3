import QtQuick
import QtQuick.Controls.Basic
import tobrin

// A one-line text field in the shared look, with a visible focus ring.
TextField {
    id: field
    implicitHeight: 36
    font.pixelSize: Theme.sizeBody
    color: Theme.ink
    placeholderTextColor: Theme.inkSoft
    background: Rectangle {
        radius: Theme.radiusCard
        color: field.enabled ? Theme.surface : Theme.disabledFill
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.petOrange : Theme.line
    }
}
