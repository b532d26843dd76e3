import QtQuick
import QtQuick.Layouts
import tobrin

// "旧偏好": brings the eight companion preferences over from an older
// edition's file, or goes back to the values before the last adoption.
TabPage {
    id: tab
    // The old-preference import and the companion tools; either may be null.
    property PreferenceMigration migration: null
    property LocalTools localTools: null
    readonly property bool toolsHealthy: !!tab.localTools && tab.localTools.healthy
    readonly property var preview: migration ? migration.preview : ({})

    function onOff(value) { return value === true ? "开启" : "关闭" }
    function number(value) { return value === undefined || value === null ? 0 : value }
    function adoptText(p) {
        const s = p.settings || {}
        let lines = [
            "来源：" + (p.source || "") + "（" + (p.format || "") + "）",
            "喝水：" + onOff(s.waterEnabled) + "，" + number(s.waterMinutes) + " 分钟",
            "活动：" + onOff(s.movementEnabled) + "，" + number(s.movementMinutes) + " 分钟",
            "呼吸：" + number(s.breathingMinutes) + " 分钟",
            "声音：" + onOff(s.soundEnabled) + "；减少动态：" + onOff(s.reduceMotion),
            "动作素材：" + (tab.localTools && s.petAssetPack === tab.localTools.contentContract.packs[0] ? "二维 · 活力" : "二维 · 轻快"),
            "",
            "明确排除：" + (p.excluded || "") + "。这些部分未作完整恢复校验，也不会采用。",
            "确认会替换当前这 8 项偏好，并保留采用前快照供切回。"
        ]
        if (p.replacesRollback)
            lines.push("此前的切回快照将被本次快照替换。")
        return lines.join("\n")
    }
    function showIf(opened) {
        if (!opened || !migration || !tab.preview.id)
            return
        const restore = tab.preview.kind === "restore"
        dialog.title = restore ? "切回采用前的偏好" : "仅采用陪伴偏好"
        dialog.confirmText = restore ? "确认切回" : "确认仅采用偏好"
        dialog.body = restore ? "切回将舍弃采用以来对这 8 项陪伴偏好的调整，并使用采用前的值。手动背景与其它资料保持当前状态。切回后此快照会被消费。"
                              : adoptText(tab.preview)
        dialog.open()
    }

    SectionHeader { Layout.fillWidth: true; text: "带回陪伴偏好" }
    Hint {
        Layout.fillWidth: true
        text: "从旧豆团配置、个人备份或分享文件中，仅采用喝水与活动提醒、呼吸时长、声音、减少动态和动作素材选择。先预览再确认。"
    }
    Flow {
        Layout.fillWidth: true
        spacing: Theme.space2
        PrimaryButton {
            objectName: "preferenceNative"
            text: "预览这台 Mac 的旧偏好"
            visible: !!tab.migration && tab.migration.nativeAvailable
            enabled: tab.toolsHealthy
            onClicked: tab.showIf(tab.migration.previewNative())
        }
        PrimaryButton {
            objectName: "preferenceChoose"
            text: "选择旧配置或备份 JSON"
            enabled: !!tab.migration && tab.toolsHealthy
            onClicked: tab.showIf(tab.migration.chooseFile())
        }
        SecondaryButton {
            objectName: "preferenceRestore"
            text: "切回采用前的偏好"
            enabled: !!tab.migration && tab.toolsHealthy && tab.localTools.canRestoreSettings
            onClicked: tab.showIf(tab.migration.prepareRestore())
        }
    }
    PlainLabel {
        objectName: "preferenceMessage"
        Layout.fillWidth: true
        visible: text !== ""
        text: tab.migration ? tab.migration.message : ""
    }
    Hint {
        Layout.fillWidth: true
        text: "这不是完整备份恢复。农场请使用旧农场入口；桌面位置、缩放、小屋、作息、快捷方式、账号、授权和剪贴板不会迁移。原文件保留。"
    }

    MigrationDialog {
        id: dialog
        objectName: "preferenceDialog"
        migration: tab.migration
    }
}
