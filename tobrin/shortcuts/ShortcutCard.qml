import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "shortcutTexts.js" as Texts

// One shortcut in the panel's list, with its buttons.
Rectangle {
    id: card
    property var store: null
    property var entry: ({})
    property var groups: []
    signal editRequested(var entry)

    readonly property bool healthy: store ? store.healthy : false
    readonly property bool pinned: entry.pinned === true

    color: "#f0f3e9"
    radius: 10
    implicitHeight: content.implicitHeight + 24

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 4

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Rectangle {
                width: 10
                height: 10
                radius: 5
                color: Texts.swatch(card.entry.color)
            }
            Label {
                text: card.entry.name || ""
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.bold: true
                color: "#3b3633"
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                visible: card.pinned
                text: "已置顶"
                font.pixelSize: 13
                color: "#64764c"
            }
        }
        Label {
            text: card.entry.needsSelection ? "恢复的本机项目：请编辑并重新选择目标" : (card.entry.target || "")
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: card.entry.needsSelection ? "#a44a36" : "#78836c"
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Label {
            text: Texts.groupName(card.groups, card.entry.group) || "未分组"
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: "#78836c"
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Flow {
            spacing: 6
            Layout.fillWidth: true
            Layout.topMargin: 4
            PanelButton {
                objectName: "shortcutOpen-" + card.entry.id
                text: "打开"
                primary: true
                enabled: card.healthy && !card.entry.needsSelection
                onClicked: card.store.open(card.entry.id)
            }
            PanelButton {
                objectName: "shortcutEdit-" + card.entry.id
                text: "编辑"
                enabled: card.healthy
                onClicked: card.editRequested(card.entry)
            }
            PanelButton {
                objectName: "shortcutPin-" + card.entry.id
                text: card.pinned ? "取消置顶" : "置顶"
                enabled: card.healthy
                onClicked: card.store.pin(card.entry.id, !card.pinned)
            }
            PanelButton {
                objectName: "shortcutUp-" + card.entry.id
                text: "前移"
                enabled: card.healthy && card.pinned
                onClicked: card.store.move(card.entry.id, -1)
            }
            PanelButton {
                objectName: "shortcutDown-" + card.entry.id
                text: "后移"
                enabled: card.healthy && card.pinned
                onClicked: card.store.move(card.entry.id, 1)
            }
            PanelButton {
                objectName: "shortcutRemove-" + card.entry.id
                text: "删除"
                enabled: card.healthy
                onClicked: card.store.remove(card.entry.id)
            }
        }
    }
}
