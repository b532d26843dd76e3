import QtQuick
import tobrin

// The round knob of a switch or a slider: lighter while pressed, with the
// window's focus ring. Disabled with the control it sits in.
Rectangle {
    property bool pressed: false
    property bool focusShown: false
    implicitWidth: 28
    implicitHeight: 28
    radius: 14
    color: pressed ? Theme.card : Theme.surface
    border.width: focusShown ? 2 : 1
    border.color: focusShown ? Theme.petOrange : enabled ? Theme.inkSoft : Theme.line
}
