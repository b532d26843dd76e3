import QtQuick
import QtQuick.Layouts
import tobrin

// One reminder: its switch, its interval and its countdown line.
Card {
    id: row
    // The companion tools; null disables the row.
    property LocalTools localTools: null
    property alias title: toggle.text
    property string kind
    property string nextLabel
    property string countdown
    readonly property string minutesKey: kind + "Minutes"
    readonly property int storedMinutes: row.localTools !== null && row.localTools.settings[minutesKey] !== undefined
                                         ? row.localTools.settings[minutesKey] : 1

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.space2
        SettingSwitch {
            id: toggle
            localTools: row.localTools
            objectName: row.kind + "EnabledSwitch"
            key: row.kind + "Enabled"
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space3
            PlainLabel { text: "间隔（分钟）" }
            NumberBox {
                id: minutes
                objectName: row.kind + "MinutesBox"
                from: 1
                to: 240
                value: row.storedMinutes
                enabled: row.localTools !== null && row.localTools.healthy
                Accessible.name: row.title + " 间隔（分钟）"
                onValueModified: {
                    row.localTools.setSetting(row.minutesKey, value)
                    value = Qt.binding(() => row.storedMinutes)
                }
            }
        }
        PlainLabel {
            objectName: row.kind + "Countdown"
            Layout.fillWidth: true
            color: Theme.inkSoft
            text: row.nextLabel + row.countdown
        }
    }
}
