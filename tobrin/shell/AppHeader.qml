import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import tobrin

// Title, the purse and the ways into the shortcuts and the companion tools.
T.ToolBar {
    id: bar
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    // The program's objects it uses; any may be null.
    property FarmStore farmStore: null
    property SoftwareUpdateController softwareController: null
    property SocialClient socialSession: null
    signal companionRequested()
    signal shortcutsRequested()
    signal softwareRequested()
    signal accountRequested()
    implicitHeight: 56
    leftPadding: Theme.space4
    rightPadding: Theme.space4
    background: Rectangle {
        color: Theme.surface
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.line }
    }

    RowLayout {
        anchors.fill: parent
        spacing: Theme.space3
        T.Label {
            text: "豆团"
            color: Theme.ink
            font.pixelSize: Theme.sizeTitle
            font.bold: true
        }
        Rectangle {
            objectName: "purse"
            implicitHeight: 32
            implicitWidth: purseText.implicitWidth + 2 * Theme.space3
            radius: 16
            color: Theme.petOrangeSoft
            border.color: Theme.petOrange
            T.Label {
                id: purseText
                objectName: "purseText"
                anchors.centerIn: parent
                text: "🌾  " + (bar.farmStore ? bar.farmStore.coins : 0) + " 金币"
                color: Theme.ink
                font.pixelSize: Theme.sizeBody
            }
        }
        Item { Layout.fillWidth: true }
        AccountLine {
            socialSession: bar.socialSession
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            onAccountRequested: bar.accountRequested()
        }
        SecondaryButton {
            objectName: "softwareButton"
            text: "软件更新"
            visible: !!bar.softwareController
            onClicked: bar.softwareRequested()
        }
        SecondaryButton {
            objectName: "shortcutsButton"
            text: "快捷方式"
            onClicked: bar.shortcutsRequested()
        }
        SecondaryButton {
            objectName: "companionButton"
            text: "日常陪伴"
            onClicked: bar.companionRequested()
        }
    }
}
