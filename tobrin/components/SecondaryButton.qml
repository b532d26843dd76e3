import QtQuick
import QtQuick.Templates as T
import tobrin

// Its text may be a user's name, so it is never read as markup.
T.Button {
    id: control
    implicitHeight: Math.max(36, implicitContentHeight + topPadding + bottomPadding)
    implicitWidth: Math.max(Theme.hitMin + 16, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: Theme.space3
    rightPadding: Theme.space3
    padding: 6
    font.pixelSize: Theme.sizeBody
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: !control.enabled ? Theme.disabledInk : control.checked ? Theme.accentInk : Theme.ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: Theme.radiusCard
        color: !control.enabled ? Theme.disabledFill
             : control.checked ? Theme.accent
             : control.down ? Theme.card
             : control.hovered ? Qt.lighter(Theme.card, 1.02) : Theme.surface
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? Theme.petOrange : Theme.line
    }
}
