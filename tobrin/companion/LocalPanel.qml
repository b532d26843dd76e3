import QtQuick
import QtQuick.Layouts
import tobrin

// "旧农场": replaces the guest farm with an older edition's farm snapshot,
// or goes back to the farm before the last adoption.
TabPage {
    id: tab
    // The old-farm import and the farm store; either may be null.
    property FarmMigration migration: null
    property FarmStore farmStore: null
    readonly property bool farmHealthy: !!tab.farmStore && tab.farmStore.healthy
    readonly property var preview: migration ? migration.preview : ({})

    function number(value) { return value === undefined || value === null ? 0 : value }
    function adoptText(p) {
        let lines = [
            "来源：" + (p.source || ""),
            "旧农场：" + number(p.coins) + " 金币，" + number(p.sourcePlots) + " 块地，" + number(p.planted) + " 块已播种。",
            "当前：" + number(p.currentCoins) + " 金币。采用将替换当前农场，并保留本次采用前快照供切回。"
        ]
        if (p.replacesRollback)
            lines.push("此前的切回快照将被本次快照替换。")
        return lines.join("\n")
    }
    function showIf(opened) {
        if (!opened || !migration || !tab.preview.id)
            return
        const restore = tab.preview.kind === "restore"
        dialog.title = restore ? "切回采用前的农场" : "采用旧农场快照"
        dialog.confirmText = restore ? "确认切回" : "确认采用"
        dialog.body = restore ? "切回后将舍弃采用以来的新进度，包括播种和收获。确认切回？" : adoptText(tab.preview)
        dialog.open()
    }

    SectionHeader { Layout.fillWidth: true; text: "把旧农场带过来" }
    Hint {
        Layout.fillWidth: true
        text: "先看快照，再决定是否采用。只迁移金币、地块和农场布局；原豆团存档不会修改，两边进度不会自动合并。"
    }
    Flow {
        Layout.fillWidth: true
        spacing: Theme.space2
        PrimaryButton {
            objectName: "farmImportNative"
            text: "预览这台 Mac 的旧农场"
            visible: !!tab.migration && tab.migration.nativeAvailable
            enabled: tab.farmHealthy
            onClicked: tab.showIf(tab.migration.previewNative())
        }
        PrimaryButton {
            objectName: "farmImportChoose"
            text: "选择旧农场 JSON"
            enabled: !!tab.migration && tab.farmHealthy
            onClicked: tab.showIf(tab.migration.chooseFile())
        }
        SecondaryButton {
            objectName: "farmImportRestore"
            text: "切回采用前的农场"
            enabled: !!tab.migration && tab.farmHealthy && tab.farmStore.canRestore
            onClicked: tab.showIf(tab.migration.prepareRestore())
        }
    }
    PlainLabel {
        objectName: "farmImportMessage"
        Layout.fillWidth: true
        visible: text !== ""
        text: tab.migration ? tab.migration.message : ""
    }
    Hint {
        Layout.fillWidth: true
        text: "采用不转移账号、授权、设置、私钥或文件权限。"
    }

    MigrationDialog {
        id: dialog
        objectName: "farmImportDialog"
        migration: tab.migration
    }
}
