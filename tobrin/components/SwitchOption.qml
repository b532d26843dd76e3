import QtQuick
import QtQuick.Templates as T
import tobrin

// A switch in the window's colours, with a visible focus ring. Drawn from
// Qt Quick items alone, so that the first view loads no control style.
T.Switch {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 6
    spacing: 6
    font.pixelSize: Theme.sizeBody

    indicator: Item {
        implicitWidth: 56
        implicitHeight: 28
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        Rectangle {
            width: parent.width
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            radius: 8
            color: control.checked ? Theme.accent : Theme.line
        }
        Knob {
            x: Math.max(0, Math.min(parent.width - width, control.visualPosition * parent.width - width / 2))
            anchors.verticalCenter: parent.verticalCenter
            pressed: control.down
            focusShown: control.visualFocus
        }
    }

    contentItem: OptionLabel { control: control }
}
