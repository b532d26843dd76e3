pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin

// The preview of an append-copy from an older edition's file. Every text
// that came from the file is shown as plain text.
MigrationDialog {
    id: dialog
    objectName: "shortcutImportDialog"
    buttonPrefix: "shortcutImport"
    readonly property var preview: migration ? migration.preview : ({})
    ready: !!migration && migration.available === true && !!preview.id

    function count(value) { return value === undefined || value === null ? 0 : value }
    function kindText(kind) {
        return kind === "website" ? "网址" : kind === "application" ? "应用" : kind === "folder" ? "文件夹" : "文件"
    }

    title: "从旧配置追加复制"
    confirmText: "确认追加复制"
    height: Math.min(560, parent ? parent.height - 40 : 560)

    contentItem: ColumnLayout {
        spacing: Theme.space3

        PlainLabel {
            objectName: "shortcutImportSummary"
            Layout.fillWidth: true
            text: "来源：" + (dialog.preview.source || "") + "（" + (dialog.preview.format || "") + "）\n"
                  + "追加 " + dialog.count(dialog.preview.addedItems) + " 项、" + dialog.count(dialog.preview.addedGroups)
                  + " 个分组。" + dialog.count(dialog.preview.reselect) + " 个本机目标需要重新选择；"
                  + dialog.count(dialog.preview.renamedGroups) + " 个同名分组会加序号，"
                  + dialog.count(dialog.preview.unpinnedItems) + " 项因置顶已满改为不置顶。\n"
                  + "现有项目与授权保持原样。只复制下列内容；农场、偏好、日程、设备位置、旧路径和书签均不采用。"
        }
        ListView {
            id: list
            objectName: "shortcutImportList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: Theme.space2
            model: (dialog.preview.groups || []).map(g => ({ group: true, entry: g }))
                   .concat((dialog.preview.items || []).map(i => ({ group: false, entry: i })))
            ScrollBar.vertical: PageScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
            delegate: Column {
                id: importRow
                required property var modelData
                width: ListView.view.width - 12
                spacing: 2
                Label {
                    width: parent.width
                    visible: importRow.modelData.group
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.bold: true
                    color: Theme.ink
                    text: importRow.modelData.group ? "分组：" + importRow.modelData.entry.sourceName
                                            + (importRow.modelData.entry.name !== importRow.modelData.entry.sourceName ? " → " + importRow.modelData.entry.name : "")
                                          : ""
                }
                Label {
                    width: parent.width
                    visible: !importRow.modelData.group
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.ink
                    text: importRow.modelData.group ? "" : importRow.modelData.entry.name + " · " + dialog.kindText(importRow.modelData.entry.kind)
                                                 + (importRow.modelData.entry.pinned ? " · 置顶" : "")
                }
                Label {
                    width: parent.width
                    visible: !importRow.modelData.group
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    color: Theme.inkSoft
                    font.pixelSize: Theme.sizeNote
                    text: importRow.modelData.group ? "" : importRow.modelData.entry.kind === "website" ? importRow.modelData.entry.website
                                                                                 : "复制后通过选择器重新选择目标"
                }
                Label {
                    width: parent.width
                    visible: !importRow.modelData.group && !!importRow.modelData.entry.groupName
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.inkSoft
                    font.pixelSize: Theme.sizeNote
                    text: visible ? "分组：" + importRow.modelData.entry.groupName : ""
                }
            }
        }
    }
}
