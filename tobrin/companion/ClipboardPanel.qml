pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin

// "剪贴板": the text copied during this run, newest first.
TabPage {
    id: tab
    // The clipboard history; null disables the tab.
    property ClipboardHistory history: null
    readonly property bool recording: history !== null && history.enabled
    readonly property var entries: history ? history.entries : []

    ColumnLayout {
        objectName: "clipboardPanel"
        Layout.fillWidth: true
        spacing: 12

        PlainLabel {
            Layout.fillWidth: true
            text: "剪贴板历史"
            font.pixelSize: 19
            font.bold: true
        }
        Hint {
            Layout.fillWidth: true
            text: "开启后记录新复制的纯文本，最多 50 条，仅保留在本次运行内。关闭后清空历史，不改变系统剪贴板。"
        }
        SwitchOption {
            id: enabledSwitch
            objectName: "clipboardEnabled"
            text: "记录新复制的文本"
            checked: tab.recording
            enabled: tab.history !== null
            onToggled: {
                tab.history.enabled = checked
                checked = Qt.binding(() => tab.recording)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space2
            SecondaryButton {
                objectName: "clipboardPause"
                text: tab.history && tab.history.paused ? "继续记录" : "暂停记录"
                enabled: tab.recording
                onClicked: tab.history.paused = !tab.history.paused
            }
            SecondaryButton {
                objectName: "clipboardClear"
                text: "清空历史"
                enabled: tab.entries.length > 0
                onClicked: tab.history.clear()
            }
            Item { Layout.fillWidth: true }
            PlainLabel {
                objectName: "clipboardCount"
                color: Theme.inkSoft
                text: tab.entries.length + " / 50"
            }
        }
        Hint {
            Layout.fillWidth: true
            text: "已标记为隐私内容的文本会跳过；未标记的密码仍可能被记录。复制敏感内容前请暂停。过长文本、图片和文件不记录。"
        }
        StatusText {
            objectName: "clipboardMessage"
            Layout.fillWidth: true
            visible: text !== ""
            text: tab.history ? tab.history.message : ""
            isError: text !== "已复制"
        }

        ColumnLayout {
            objectName: "clipboardEntries"
            Layout.fillWidth: true
            spacing: Theme.space2
            Hint {
                objectName: "clipboardEmpty"
                Layout.fillWidth: true
                visible: tab.entries.length === 0
                text: tab.recording ? "还没有记录，开启前或暂停期间的内容不会补录。" : "尚未开启记录"
            }
            Repeater {
                model: tab.entries
                Card {
                    id: entry
                    required property var modelData
                    Layout.fillWidth: true
                    RowLayout {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        spacing: Theme.space2
                        PlainLabel {
                            Layout.fillWidth: true
                            text: entry.modelData.text
                            maximumLineCount: 4
                            elide: Text.ElideRight
                            wrapMode: Text.WrapAnywhere
                        }
                        SecondaryButton {
                            objectName: "clipboardCopy-" + entry.modelData.id
                            text: "复制"
                            onClicked: tab.history.copy(entry.modelData.id)
                        }
                        SecondaryButton {
                            objectName: "clipboardRemove-" + entry.modelData.id
                            text: "删除"
                            onClicked: tab.history.remove(entry.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
