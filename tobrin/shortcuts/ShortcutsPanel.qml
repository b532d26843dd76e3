import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The shortcut drawer at the right edge of the main window: the list, the
// editor and the group dialogs. It holds nothing but the editor's fields.
Drawer {
    id: panel
    objectName: "shortcutsPanel"
    property var store: shortcutStore
    property var migration: shortcutMigration
    // Asked when the migration has a preview to show.
    signal importPreviewRequested()

    readonly property bool healthy: store ? store.healthy : false

    // Updated in place, so the list keeps its scroll position on a change.
    function syncEntries() {
        var list = store ? store.items : []
        for (var i = 0; i < list.length; ++i) {
            if (i < entries.count)
                entries.set(i, list[i])
            else
                entries.append(list[i])
        }
        if (entries.count > list.length)
            entries.remove(list.length, entries.count - list.length)
    }

    // Opens the panel with the editor on an item, as the pinned row does.
    function editItem(entry) {
        open()
        editor.openOn(entry)
    }

    edge: Qt.RightEdge
    modal: true
    width: Math.min(620, (parent ? parent.width : 650) - 30)
    height: parent ? parent.height : 0
    onClosed: {
        editor.close()
        groupManager.close()
        importDialog.close()
        if (migration && migration.preview && migration.preview.id)
            migration.cancel()
        if (store)
            store.cancelSelection()
    }

    background: Rectangle { color: "#fffdf7" }

    ListModel { id: entries }
    Connections {
        target: panel.store
        function onChanged() { panel.syncEntries() }
    }
    onStoreChanged: syncEntries()
    Component.onCompleted: syncEntries()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "快捷方式"
                font.pixelSize: 23
                font.bold: true
                color: "#3b3633"
                Layout.fillWidth: true
            }
            PanelButton {
                objectName: "shortcutClose"
                text: "关闭"
                onClicked: panel.close()
            }
        }
        Label {
            text: "把常用网址和本机项目放在手边，最多置顶 6 项。"
            color: "#78836c"
            font.pixelSize: 13
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Flow {
            Layout.fillWidth: true
            spacing: 8
            PanelButton {
                objectName: "shortcutAdd"
                text: "添加"
                primary: true
                enabled: panel.healthy
                onClicked: editor.openNew()
            }
            PanelButton {
                objectName: "shortcutManageGroups"
                text: "管理分组"
                enabled: panel.healthy
                onClicked: groupManager.open()
            }
            PanelButton {
                objectName: "shortcutImport"
                text: "从旧配置复制…"
                enabled: panel.healthy && !!panel.migration && panel.migration.available === true
                onClicked: {
                    if (panel.migration.chooseFile() && panel.migration.preview.id)
                        panel.importPreviewRequested()
                }
            }
            PanelButton {
                objectName: "shortcutUndo"
                text: "撤销删除"
                enabled: panel.store ? panel.store.canUndo : false
                onClicked: panel.store.undo()
            }
        }
        StoreMessage {
            objectName: "shortcutMessage"
            store: panel.store
            Layout.fillWidth: true
        }
        Label {
            objectName: "shortcutMigrationMessage"
            text: panel.migration && panel.migration.message ? panel.migration.message : ""
            visible: text.length > 0
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: "#78836c"
            Layout.fillWidth: true
        }
        ListView {
            id: list
            objectName: "shortcutList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 10
            model: entries
            ScrollBar.vertical: ScrollBar {}
            delegate: ShortcutCard {
                width: ListView.view.width - 12
                store: panel.store
                entry: model
                groups: panel.store ? panel.store.groups : []
                onEditRequested: (entry) => editor.openOn(entry)
            }
            Label {
                anchors.centerIn: parent
                visible: list.count === 0
                text: "还没有快捷方式"
                color: "#78836c"
            }
        }
    }

    ShortcutEditor {
        id: editor
        store: panel.store
        panelWidth: panel.width
    }

    ShortcutImportDialog {
        id: importDialog
        migration: panel.migration
        panelWidth: panel.width
    }
    onImportPreviewRequested: importDialog.open()

    GroupManager {
        id: groupManager
        store: panel.store
        panelWidth: panel.width
    }
}
