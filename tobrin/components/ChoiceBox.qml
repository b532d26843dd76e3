import QtQuick
import QtQuick.Controls.Basic
import tobrin

// A combo box in the window's colours, with a visible focus ring.
ComboBox {
    id: control
    implicitHeight: 36
    font.pixelSize: Theme.sizeBody
    background: Rectangle {
        radius: Theme.radiusCard
        color: control.enabled ? Theme.surface : Theme.disabledFill
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? Theme.petOrange : Theme.line
    }
    contentItem: Text {
        leftPadding: Theme.space3
        // The control's own right padding already leaves room for the indicator.
        rightPadding: Theme.space2
        text: control.displayText
        font: control.font
        color: control.enabled ? Theme.ink : Theme.disabledInk
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
