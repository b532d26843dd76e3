import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Lists the groups with rename and remove, and opens the group editor.
PanelDialog {
    id: manager
    objectName: "shortcutGroups"
    property var store: null
    readonly property bool healthy: store ? store.healthy : false
    readonly property var groups: store ? store.groups : []

    title: "管理分组"
    width: Math.min(480, panelWidth - 30)
    onClosed: groupEditor.close()

    contentItem: ColumnLayout {
        spacing: 10

        PanelButton {
            objectName: "groupNew"
            text: "新建分组"
            primary: true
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
            ScrollBar.vertical: ScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
            delegate: RowLayout {
                required property var modelData
                width: ListView.view.width - 12
                height: 44
                spacing: 6
                Label {
                    text: modelData.name
                    textFormat: Text.PlainText
                    color: "#3b3633"
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                PanelButton {
                    objectName: "groupRename-" + modelData.id
                    text: "重命名"
                    enabled: manager.healthy
                    onClicked: groupEditor.openFor(modelData.id, modelData.name)
                }
                PanelButton {
                    objectName: "groupRemove-" + modelData.id
                    text: "删除分组"
                    enabled: manager.healthy
                    onClicked: manager.store.removeGroup(modelData.id)
                }
            }
        }
        Label {
            text: "删除分组后，其中的快捷方式移到未分组。"
            color: "#78836c"
            font.pixelSize: 13
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            PanelButton {
                text: "完成"
                onClicked: manager.close()
            }
        }
    }

    GroupEditor {
        id: groupEditor
        store: manager.store
        panelWidth: manager.panelWidth
    }
}
