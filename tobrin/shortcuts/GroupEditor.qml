import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Names a new group or renames one.
PanelDialog {
    id: groupEditor
    objectName: "groupEditor"
    property var store: null
    property string groupId: ""

    function openFor(id, name) {
        groupId = id
        nameField.text = name
        open()
        nameField.forceActiveFocus()
    }

    function save() {
        if (store.saveGroup(groupId, nameField.text))
            close()
    }

    title: groupId.length > 0 ? "重命名分组" : "新建分组"
    width: Math.min(420, panelWidth - 30)

    contentItem: ColumnLayout {
        spacing: 10
        TextField {
            id: nameField
            objectName: "groupName"
            Layout.fillWidth: true
            placeholderText: "分组名称"
            maximumLength: 100
            selectByMouse: true
            onAccepted: groupEditor.save()
        }
        StoreMessage {
            store: groupEditor.store
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            PanelButton {
                text: "取消"
                onClicked: groupEditor.close()
            }
            PanelButton {
                objectName: "groupSave"
                text: "保存"
                primary: true
                enabled: groupEditor.store ? groupEditor.store.healthy : false
                onClicked: groupEditor.save()
            }
        }
    }
}
