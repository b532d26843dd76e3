pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin

// Lists the groups with rename and remove, and opens the group editor.
AppDialog {
    id: manager
    objectName: "shortcutGroups"
    property ShortcutStore store: null
    readonly property bool healthy: store ? store.healthy : false
    readonly property var groups: store ? store.groups : []

    title: "管理分组"
    maxWidth: 480
    onClosed: groupEditor.close()

    contentItem: ColumnLayout {
        spacing: Theme.space3

        PrimaryButton {
            objectName: "groupNew"
            text: "新建分组"
            enabled: manager.healthy
            onClicked: groupEditor.openFor("", "")
        }
        ListView {
            id: list
            objectName: "groupList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(340, count * 44)
            clip: true
            model: manager.groups
            ScrollBar.vertical: PageScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
            delegate: RowLayout {
                id: groupRow
                required property var modelData
                width: ListView.view.width - 12
                height: 44
                spacing: Theme.space2
                PlainLabel {
                    text: groupRow.modelData.name
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                SecondaryButton {
                    objectName: "groupRename-" + groupRow.modelData.id
                    text: "重命名"
                    enabled: manager.healthy
                    onClicked: groupEditor.openFor(groupRow.modelData.id, groupRow.modelData.name)
                }
                SecondaryButton {
                    objectName: "groupRemove-" + groupRow.modelData.id
                    text: "删除分组"
                    enabled: manager.healthy
                    onClicked: manager.store.removeGroup(groupRow.modelData.id)
                }
            }
        }
        Hint {
            text: "删除分组后，其中的快捷方式移到未分组。"
            Layout.fillWidth: true
        }
    }

    buttons: SecondaryButton {
        text: "完成"
        onClicked: manager.close()
    }

    GroupEditor {
        id: groupEditor
        store: manager.store
    }
}
