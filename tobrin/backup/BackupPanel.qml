import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin

// "备份": export the profile to a file, preview a backup for restore or for
// copy, and confirm, which quits; the next start applies the backup.
ColumnLayout {
    id: panel
    objectName: "backupPanel"
    spacing: Theme.space3

    // The backup controller; null disables every step.
    property BackupController controller: null
    readonly property bool available: controller ? controller.available : false
    readonly property var preview: controller ? controller.preview : ({})

    function number(value) {
        return value === undefined || value === null ? 0 : value
    }
    function openConfirmation(opened) {
        if (opened && panel.preview.id)
            confirmation.open()
    }
    function summary() {
        const p = panel.preview
        const copy = p.mode === "copy"
        return ["来源：" + (p.source || ""),
                "当前 " + number(p.currentCoins) + " 金币 → 备份 " + number(p.coins) + " 金币。",
                number(p.shortcuts) + " 个快捷方式，" + number(p.groups) + " 个分组，其中 "
                    + number(p.reselect) + " 个本机目标需重新选择。",
                p.includesSchedule ? "将恢复备份中的日程。" : "此备份没有日程，保留当前日程。",
                copy ? "保留当前档案和宠物身份，重新生成快捷方式与分组标识。" : "延续当前档案和宠物身份。",
                "确认后豆团退出；请重新打开，启动时完成恢复。恢复前的数据会另存一份供切回；已有切回快照将被替换。"
               ].join("\n")
    }

    onVisibleChanged: {
        if (!visible) {
            confirmation.close()
            if (controller)
                controller.cancel()
        }
    }

    Label {
        Layout.fillWidth: true
        text: "本地备份"
        textFormat: Text.PlainText
        color: Theme.ink
        font.pixelSize: 19
        font.bold: true
    }
    Hint {
        Layout.fillWidth: true
        text: "保存农场、本地偏好、快捷方式与已启用的日程。恢复会替换对应数据，文件与应用目标需要重新选择。"
    }
    PrimaryButton {
        objectName: "backupExport"
        text: "导出备份…"
        enabled: panel.available
        onClicked: panel.controller.chooseExport()
    }
    SecondaryButton {
        objectName: "backupRestore"
        text: "恢复此档案的备份…"
        enabled: panel.available
        onClicked: panel.openConfirmation(panel.controller.chooseRestore("restore"))
    }
    SecondaryButton {
        objectName: "backupCopy"
        text: "复制备份到当前档案…"
        enabled: panel.available
        onClicked: panel.openConfirmation(panel.controller.chooseRestore("copy"))
    }
    Hint {
        Layout.fillWidth: true
        text: "恢复延续当前档案和宠物身份；复制保留当前身份，并为快捷方式与分组生成新标识。"
    }
    SecondaryButton {
        objectName: "backupPrevious"
        text: "切回上次恢复前的数据"
        enabled: panel.available && panel.controller.hasPrevious
        onClicked: panel.openConfirmation(panel.controller.previewPrevious())
    }
    PlainLabel {
        objectName: "backupMessage"
        Layout.fillWidth: true
        text: panel.controller ? panel.controller.message : "本地备份暂不可用。"
    }
    PlainLabel {
        objectName: "backupNotice"
        Layout.fillWidth: true
        visible: text.length > 0
        text: panel.controller ? panel.controller.notice : ""
        color: Theme.error
    }
    Hint {
        Layout.fillWidth: true
        text: "不包含剪贴板内容、凭据、系统权限、文件目标授权、桌面位置或房间环境。当前呼吸／提醒倒计时及旧导入的切回记录也不会保存。"
    }

    AppDialog {
        id: confirmation
        objectName: "backupConfirmation"
        closePolicy: Popup.CloseOnEscape
        title: panel.preview.mode === "copy" ? "复制到当前档案" : "恢复本地备份"
        onOpened: cancelButton.forceActiveFocus()
        onClosed: if (panel.controller) panel.controller.cancel()

        contentItem: PlainLabel {
            objectName: "backupSummary"
            text: confirmation.visible ? panel.summary() : ""
        }

        buttons: [
            SecondaryButton {
                id: cancelButton
                objectName: "backupCancel"
                text: "取消"
                onClicked: confirmation.close()
            },
            PrimaryButton {
                objectName: "backupConfirm"
                text: "确认并退出"
                enabled: !!panel.preview.id && panel.available
                onClicked: {
                    panel.controller.confirm(panel.preview.id)
                    confirmation.close()
                }
            }
        ]
    }
}
