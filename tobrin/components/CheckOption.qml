import QtQuick
import QtQuick.Templates as T
import tobrin

// A check box in the window's colours, with a visible focus ring. Drawn from
// Qt Quick items alone, so that the first view loads no control style.
T.CheckBox {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 6
    spacing: 6
    font.pixelSize: Theme.sizeBody

    indicator: Rectangle {
        implicitWidth: 28
        implicitHeight: 28
        x: control.text ? (control.mirrored ? control.width - width - control.rightPadding : control.leftPadding)
                        : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        color: !control.enabled ? Theme.disabledFill : control.down ? Theme.card : Theme.surface
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? Theme.petOrange : Theme.inkSoft
        CheckMark {
            anchors.centerIn: parent
            visible: control.checkState === Qt.Checked
            color: control.enabled ? Theme.ink : Theme.disabledInk
        }
    }

    contentItem: OptionLabel { control: control }

    // A tick drawn as two strokes from its bend at (6, 13): down from (0, 7),
    // and up to (17, 0).
    component CheckMark: Item {
        id: mark
        property color color
        width: 18
        height: 14
        Stroke { x: 0; y: 6; width: 9.2; rotation: 45; color: mark.color }
        Stroke { x: 6; y: 12; width: 17; rotation: -49.8; color: mark.color }
    }
    component Stroke: Rectangle {
        height: 2
        radius: 1
        antialiasing: true
        transformOrigin: Item.Left
    }
}
