import QtQuick
import QtQuick.Templates as T
import tobrin

T.Button {
    id: control
    implicitHeight: Math.max(36, implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: Math.max(Theme.hitMin + 16, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: Theme.space4
    rightPadding: Theme.space4
    padding: 6
    font.pixelSize: Theme.sizeBody
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.enabled ? Theme.accentInk : Theme.disabledInk
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: Theme.radiusCard
        color: !control.enabled ? Theme.disabledFill
             : control.down ? Qt.darker(Theme.accent, 1.15)
             : control.hovered ? Qt.lighter(Theme.accent, 1.08) : Theme.accent
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.petOrange
    }
}
