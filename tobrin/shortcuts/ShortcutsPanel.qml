import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import tobrin

// The shortcut drawer at the right edge of the main window: the list, the
// editor and the group dialogs. It holds nothing but the editor's fields.
Drawer {
    id: panel
    objectName: "shortcutsPanel"
    // The shortcut store and the older edition's import; either may be null.
    property ShortcutStore store: null
    property ShortcutMigration migration: null
    readonly property var preview: migration ? migration.preview : ({})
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
        if (migration && panel.preview.id)
            migration.cancel()
        if (store)
            store.cancelSelection()
    }

    background: Rectangle { color: Theme.surface }
    T.Overlay.modal: Rectangle { color: Theme.dim }

    ListModel { id: entries }
    Connections {
        target: panel.store
        function onChanged() { panel.syncEntries() }
    }
    onStoreChanged: syncEntries()
    Component.onCompleted: syncEntries()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.space5
        spacing: Theme.space3

        RowLayout {
            Layout.fillWidth: true
            SectionHeader {
                text: "快捷方式"
                font.pixelSize: 23
                Layout.fillWidth: true
            }
            SecondaryButton {
                objectName: "shortcutClose"
                text: "关闭"
                onClicked: panel.close()
            }
        }
        Hint {
            text: "把常用网址和本机项目放在手边，最多置顶 6 项。"
            Layout.fillWidth: true
        }
        Flow {
            Layout.fillWidth: true
            spacing: Theme.space2
            PrimaryButton {
                objectName: "shortcutAdd"
                text: "添加"
                enabled: panel.healthy
                onClicked: editor.openNew()
            }
            SecondaryButton {
                objectName: "shortcutManageGroups"
                text: "管理分组"
                enabled: panel.healthy
                onClicked: groupManager.open()
            }
            SecondaryButton {
                objectName: "shortcutImport"
                text: "从旧配置复制…"
                enabled: panel.healthy && !!panel.migration && panel.migration.available === true
                onClicked: {
                    if (panel.migration.chooseFile() && panel.preview.id)
                        panel.importPreviewRequested()
                }
            }
            SecondaryButton {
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
        Hint {
            objectName: "shortcutMigrationMessage"
            text: panel.migration && panel.migration.message ? panel.migration.message : ""
            visible: text.length > 0
            Layout.fillWidth: true
        }
        ListView {
            id: list
            objectName: "shortcutList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: Theme.space3
            model: entries
            ScrollBar.vertical: PageScrollBar {}
            // The row reaches the card as the delegate's `model`, which qmllint
            // cannot see; the card reads the row's roles through it.
            // qmllint disable unqualified
            delegate: ShortcutCard {
                width: ListView.view.width - 12
                store: panel.store
                entry: model
                groups: panel.store ? panel.store.groups : []
                onEditRequested: (entry) => editor.openOn(entry)
            }
            // qmllint enable unqualified
            Hint {
                anchors.centerIn: parent
                visible: list.count === 0
                text: "还没有快捷方式"
                font.pixelSize: Theme.sizeBody
            }
        }
    }

    ShortcutEditor {
        id: editor
        store: panel.store
    }

    ShortcutImportDialog {
        id: importDialog
        migration: panel.migration
    }
    onImportPreviewRequested: importDialog.open()

    GroupManager {
        id: groupManager
        store: panel.store
    }
}
