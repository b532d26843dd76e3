import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin

// "软件更新": the update controller's status and the one step it allows now.
AppDialog {
    id: dialog
    objectName: "softwarePanel"
    title: "软件更新"
    // Taller than 320 only when a long text needs it, so that no text runs
    // under the buttons; never beyond the window.
    height: Math.min(Math.max(320, implicitHeight), (parent ? parent.height : 320) - 2 * Theme.space4)

    // The software-update controller; null when this installation cannot update itself.
    property SoftwareUpdateController controller: null
    readonly property bool available: controller ? controller.available : false
    readonly property bool busy: controller ? controller.busy : false

    buttons: SecondaryButton {
        objectName: "closeSoftwarePanel"
        text: "关闭"
        onClicked: dialog.close()
    }

    ColumnLayout {
        width: parent.width
        spacing: 12

        // Selectable, so a command the status suggests can be copied as it is.
        TextEdit {
            objectName: "softwareStatus"
            Layout.fillWidth: true
            text: dialog.controller ? dialog.controller.status : "当前安装暂不支持自动更新。"
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: true
            color: Theme.ink
            selectionColor: Theme.accent
            selectedTextColor: Theme.surface
            font.family: Theme.fontFamily
            font.pixelSize: Theme.sizeBody
        }
        // Why this installation cannot update itself, when the user can act on it.
        Hint {
            objectName: "softwareDetail"
            Layout.fillWidth: true
            text: dialog.controller ? dialog.controller.detail : ""
            visible: text !== ""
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
