pragma ComponentBehavior: Bound
import QtQuick
import tobrin

// The main window's row of pinned shortcuts, under the status line. An item
// that needs a new selection asks for its editor instead of opening.
Flow {
    id: row
    objectName: "pinnedShortcuts"
    // The shortcut store; null leaves the row empty.
    property ShortcutStore store: null
    signal editRequested(var entry)

    readonly property var entries: store ? store.pinned : []
    visible: entries.length > 0
    spacing: Theme.space2

    Repeater {
        model: row.entries
        delegate: SecondaryButton {
            required property var modelData
            objectName: "pinnedShortcut-" + modelData.id
            text: (modelData.needsSelection ? "重新选择 · " : "") + modelData.name
            width: Math.min(implicitWidth, 180)
            enabled: row.store ? row.store.healthy : false
            onClicked: {
                if (modelData.needsSelection)
                    row.editRequested(modelData)
                else
                    row.store.open(modelData.id)
            }
        }
    }
}
