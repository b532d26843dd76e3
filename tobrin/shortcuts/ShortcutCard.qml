import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin
import "shortcutTexts.js" as Texts

// One shortcut in the panel's list, with its buttons.
Card {
    id: card
    property ShortcutStore store: null
    property var entry: ({})
    property var groups: []
    signal editRequested(var entry)

    readonly property bool healthy: store ? store.healthy : false
    readonly property bool pinned: entry.pinned === true

    ColumnLayout {
        width: parent.width
        spacing: Theme.space1

        RowLayout {
            spacing: Theme.space2
            Layout.fillWidth: true
            Rectangle {
                width: 10
                height: 10
                radius: 5
                color: Theme.swatch(card.entry.color)
            }
            PlainLabel {
                text: card.entry.name || ""
                font.bold: true
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                visible: card.pinned
                text: "已置顶"
                font.pixelSize: Theme.sizeNote
                color: Theme.ok
            }
        }
        Label {
            text: card.entry.needsSelection ? "恢复的本机项目：请编辑并重新选择目标" : (card.entry.target || "")
            textFormat: Text.PlainText
            font.pixelSize: Theme.sizeNote
            color: card.entry.needsSelection ? Theme.error : Theme.inkSoft
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Label {
            text: Texts.groupName(card.groups, card.entry.group) || "未分组"
            textFormat: Text.PlainText
            font.pixelSize: Theme.sizeNote
            color: Theme.inkSoft
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Flow {
            spacing: Theme.space2
            Layout.fillWidth: true
            Layout.topMargin: Theme.space1
            PrimaryButton {
                objectName: "shortcutOpen-" + card.entry.id
                text: "打开"
                enabled: card.healthy && !card.entry.needsSelection
                onClicked: card.store.open(card.entry.id)
            }
            SecondaryButton {
                objectName: "shortcutEdit-" + card.entry.id
                text: "编辑"
                enabled: card.healthy
                onClicked: card.editRequested(card.entry)
            }
            SecondaryButton {
                objectName: "shortcutPin-" + card.entry.id
                text: card.pinned ? "取消置顶" : "置顶"
                enabled: card.healthy
                onClicked: card.store.pin(card.entry.id, !card.pinned)
            }
            SecondaryButton {
                objectName: "shortcutUp-" + card.entry.id
                text: "前移"
                enabled: card.healthy && card.pinned
                onClicked: card.store.move(card.entry.id, -1)
            }
            SecondaryButton {
                objectName: "shortcutDown-" + card.entry.id
                text: "后移"
                enabled: card.healthy && card.pinned
                onClicked: card.store.move(card.entry.id, 1)
            }
            SecondaryButton {
                objectName: "shortcutRemove-" + card.entry.id
                text: "删除"
                enabled: card.healthy
                onClicked: card.store.remove(card.entry.id)
            }
        }
    }
}
