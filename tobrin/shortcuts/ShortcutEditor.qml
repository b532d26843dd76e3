pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin
import "shortcutTexts.js" as Texts

// Adds or edits one shortcut. The selection token is the only link between
// the target dialog and the save; every way out drops the selection.
AppDialog {
    id: editor
    objectName: "shortcutEditor"
    property var store: null

    property string itemId: ""
    property string token: ""
    property string shownTarget: ""
    property string groupId: ""
    readonly property string kind: Texts.kinds[Math.max(0, kindBox.currentIndex)].key
    readonly property bool healthy: store ? store.healthy : false
    // The store's message belongs to this editor only after something here changed the store.
    property bool messageCurrent: false
    readonly property var groupChoices: [{ id: "", name: "未分组" }].concat(store ? store.groups : [])

    function openNew() {
        itemId = ""
        kindBox.currentIndex = 0
        nameField.text = ""
        websiteField.text = ""
        pinSwitch.checked = true
        groupId = ""
        colourBox.currentIndex = 0
        start()
    }

    function openOn(entry) {
        itemId = entry.id
        kindBox.currentIndex = Math.max(0, Texts.indexOfKey(Texts.kinds, entry.kind))
        nameField.text = entry.name
        websiteField.text = entry.kind === "website" ? entry.target : ""
        pinSwitch.checked = entry.pinned === true
        groupId = entry.group || ""
        colourBox.currentIndex = Math.max(0, Texts.indexOfKey(Texts.colours, entry.color))
        start()
        shownTarget = entry.kind === "website" ? "" : (entry.target || "")
    }

    function start() {
        token = ""
        shownTarget = ""
        messageCurrent = false
        open()
        nameField.forceActiveFocus()
    }

    function choose() {
        var chosen = store.chooseTarget(kind)
        if (!chosen.token)
            return
        token = chosen.token
        shownTarget = chosen.target
        if (nameField.text.length === 0)
            nameField.text = Texts.lastPart(chosen.target)
    }

    function save() {
        if (store && store.saveShortcut(itemId, nameField.text, kind, websiteField.text, token,
                               pinSwitch.checked, groupId, Texts.colours[colourBox.currentIndex].key))
            close()
    }

    title: itemId.length > 0 ? "编辑快捷方式" : "添加快捷方式"
    maxWidth: 540
    onClosed: if (store) store.cancelSelection()

    Connections {
        target: editor.store
        ignoreUnknownSignals: true
        function onChanged() { if (editor.visible) editor.messageCurrent = true }
    }

    contentItem: ColumnLayout {
        spacing: Theme.space3

        ChoiceBox {
            id: kindBox
            objectName: "shortcutKind"
            Layout.fillWidth: true
            model: Texts.kinds
            textRole: "name"
            enabled: editor.itemId.length === 0
            onActivated: {
                if (editor.store)
                    editor.store.cancelSelection()
                editor.token = ""
                editor.shownTarget = ""
            }
        }
        InputField {
            id: nameField
            objectName: "shortcutName"
            Layout.fillWidth: true
            placeholderText: "显示名称"
            maximumLength: 100
            selectByMouse: true
        }
        InputField {
            id: websiteField
            objectName: "shortcutWebsite"
            visible: editor.kind === "website"
            Layout.fillWidth: true
            placeholderText: "https://example.com"
            maximumLength: 4096
            selectByMouse: true
            inputMethodHints: Qt.ImhUrlCharactersOnly
        }
        RowLayout {
            visible: editor.kind !== "website"
            Layout.fillWidth: true
            spacing: Theme.space2
            Label {
                objectName: "shortcutTarget"
                Layout.fillWidth: true
                text: editor.shownTarget.length > 0 ? editor.shownTarget : "选择要打开的本机项目"
                textFormat: Text.PlainText
                color: editor.shownTarget.length > 0 ? Theme.ink : Theme.inkSoft
                font.pixelSize: Theme.sizeNote
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 3
                elide: Text.ElideRight
            }
            SecondaryButton {
                objectName: "shortcutChoose"
                text: "选择…"
                enabled: editor.healthy
                onClicked: editor.choose()
            }
        }
        ChoiceBox {
            id: groupBox
            objectName: "shortcutGroup"
            Layout.fillWidth: true
            model: editor.groupChoices
            textRole: "name"
            currentIndex: {
                for (var i = 0; i < editor.groupChoices.length; ++i) {
                    if (editor.groupChoices[i].id === editor.groupId)
                        return i
                }
                return 0
            }
            onActivated: (index) => editor.groupId = editor.groupChoices[index].id
            delegate: ItemDelegate {
                id: groupChoice
                required property var modelData
                required property int index
                width: ListView.view ? ListView.view.width : implicitWidth
                highlighted: groupBox.highlightedIndex === index
                contentItem: Text {
                    text: groupChoice.modelData.name
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.sizeBody
                    color: Theme.ink
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space2
            PlainLabel { text: "颜色" }
            ChoiceBox {
                id: colourBox
                objectName: "shortcutColour"
                model: Texts.colours
                textRole: "name"
                Layout.preferredWidth: 120
            }
            Rectangle {
                width: 14
                height: 14
                radius: 7
                color: Theme.swatch(Texts.colours[Math.max(0, colourBox.currentIndex)].key)
            }
            Item { Layout.fillWidth: true }
            SwitchOption {
                id: pinSwitch
                objectName: "shortcutPinned"
                text: "置顶"
            }
        }
        StoreMessage {
            objectName: "shortcutEditorMessage"
            store: editor.store
            current: editor.messageCurrent
            Layout.fillWidth: true
        }
    }

    buttons: [
        SecondaryButton {
            text: "取消"
            onClicked: editor.close()
        },
        PrimaryButton {
            objectName: "shortcutSave"
            text: "保存"
            enabled: editor.healthy
            onClicked: editor.save()
        }
    ]
}
