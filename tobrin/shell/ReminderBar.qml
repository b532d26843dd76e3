import QtQuick
import QtQuick.Layouts
import tobrin

// Shown while a water or movement reminder is due.
Rectangle {
    id: bar
    // The companion tools; null hides the bar.
    property LocalTools localTools: null
    objectName: "reminderBar"
    readonly property ReminderScheduler reminders: localTools ? localTools.reminders : null
    readonly property string kind: reminders ? reminders.pendingKind : ""
    visible: kind !== ""
    implicitHeight: visible ? row.implicitHeight + 2 * Theme.space2 : 0
    color: Theme.petOrangeSoft
    border.color: Theme.petOrange
    radius: Theme.radiusCard

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: Theme.space2
        anchors.leftMargin: Theme.space4
        spacing: Theme.space2
        PlainLabel {
            objectName: "reminderText"
            Layout.fillWidth: true
            text: bar.kind === "water" ? "喝点水，照顾好自己。" : "站起来走一走吧。"
        }
        PrimaryButton {
            objectName: "reminderDone"
            text: "已完成"
            onClicked: bar.reminders.complete(bar.kind)
        }
        SecondaryButton {
            objectName: "reminderSnooze"
            text: "五分钟后"
            onClicked: bar.reminders.snooze(bar.kind)
        }
    }
}
