import QtQuick
import QtQuick.Controls

// A button of the shortcut panel; `primary` fills it with the accent. Its
// text may be a user's name, so it is never read as markup.
Button {
    id: control
    property bool primary: false
    implicitHeight: 34
    implicitWidth: Math.max(48, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: 12
    rightPadding: 12
    font.pixelSize: 15
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: !control.enabled ? "#a8a49a" : control.primary ? "white" : "#3b3633"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 10
        color: !control.enabled ? "#e4e1d6"
             : control.primary ? (control.down ? Qt.darker("#73986d", 1.15) : control.hovered ? Qt.lighter("#73986d", 1.08) : "#73986d")
             : (control.down ? "#e4e1d6" : control.hovered ? "#f5f3ea" : "#fffdf7")
        border.width: control.visualFocus ? 2 : (control.primary ? 0 : 1)
        border.color: control.visualFocus ? "#f0a04b" : "#dcd6c4"
    }
}
