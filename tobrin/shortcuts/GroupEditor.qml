import QtQuick
import QtQuick.Layouts
import tobrin

// Names a new group or renames one.
AppDialog {
    id: groupEditor
    objectName: "groupEditor"
    property ShortcutStore store: null
    property string groupId: ""

    function openFor(id, name) {
        groupId = id
        nameField.text = name
        open()
        nameField.forceActiveFocus()
    }

    function save() {
        if (store && store.saveGroup(groupId, nameField.text))
            close()
    }

    title: groupId.length > 0 ? "重命名分组" : "新建分组"
    maxWidth: 420

    contentItem: ColumnLayout {
        spacing: Theme.space3
        InputField {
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
    }

    buttons: [
        SecondaryButton {
            text: "取消"
            onClicked: groupEditor.close()
        },
        PrimaryButton {
            objectName: "groupSave"
            text: "保存"
            enabled: groupEditor.store ? groupEditor.store.healthy : false
            onClicked: groupEditor.save()
        }
    ]
}
