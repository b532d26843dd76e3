import QtQuick
import QtQuick.Controls
import tobrin

// A date typed as "YYYY-MM-DD"; the store checks it.
TextField {
    id: field
    maximumLength: 10
    implicitHeight: 36
    font.pixelSize: Theme.sizeBody
    color: Theme.ink
    placeholderTextColor: Theme.inkSoft
    inputMethodHints: Qt.ImhPreferNumbers
    background: Rectangle {
        radius: Theme.radiusCard
        color: field.enabled ? Theme.surface : Theme.disabledFill
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? Theme.petOrange : Theme.line
    }
}
