import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import tobrin

// "软件更新": the update controller's status and the one step it allows now.
Dialog {
    id: dialog
    objectName: "softwarePanel"
    title: "软件更新"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(440, (parent ? parent.width : 440) - 32)
    height: Math.min(320, (parent ? parent.height : 320) - 32)
    padding: Theme.space5

    readonly property var controller: typeof softwareController === "undefined" ? null : softwareController
    readonly property bool available: controller ? controller.available : false
    readonly property bool busy: controller ? controller.busy : false

    background: Rectangle { color: "#fffdf7"; radius: 16; border.color: Theme.line }
    header: SectionHeader {
        text: dialog.title
        leftPadding: Theme.space5
        topPadding: Theme.space5
        rightPadding: Theme.space5
    }
    footer: RowLayout {
        Item { Layout.fillWidth: true }
        SecondaryButton {
            objectName: "closeSoftwarePanel"
            Layout.rightMargin: Theme.space5
            Layout.bottomMargin: Theme.space5
            text: "关闭"
            onClicked: dialog.close()
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: 12

        Label {
            objectName: "softwareStatus"
            Layout.fillWidth: true
            text: dialog.controller ? dialog.controller.status : "当前安装暂不支持自动更新。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.ink
            font.pixelSize: Theme.sizeBody
        }
        BusyIndicator {
            objectName: "softwareBusy"
            Layout.alignment: Qt.AlignLeft
            Layout.preferredHeight: 32
            Layout.preferredWidth: 32
            running: dialog.busy && !(dialog.controller && dialog.controller.canInstall)
            visible: running
        }
        Flow {
            Layout.fillWidth: true
            spacing: Theme.space2
            PrimaryButton {
                objectName: "checkSoftware"
                text: dialog.busy ? "正在检查或准备…" : "检查更新"
                enabled: dialog.available && !dialog.busy
                onClicked: dialog.controller.check()
            }
            PrimaryButton {
                objectName: "installSoftware"
                text: "退出并安装"
                visible: dialog.controller ? dialog.controller.canInstall : false
                enabled: visible
                onClicked: dialog.controller.install()
            }
            SecondaryButton {
                objectName: "showSoftwareUpdateWindow"
                text: "显示更新窗口"
                visible: dialog.controller ? dialog.controller.canShowUpdateWindow : false
                enabled: visible
                onClicked: dialog.controller.showUpdateWindow()
            }
            SecondaryButton {
                objectName: "cancelSoftware"
                text: "取消更新"
                visible: dialog.busy
                enabled: visible
                onClicked: dialog.controller.cancel()
            }
        }
    }
}
