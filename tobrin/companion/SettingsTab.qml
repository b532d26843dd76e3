import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin

// "设置与提醒": sound, motion and the two reminders with their countdowns.
TabPage {
    id: tab
    // The companion tools; null disables every setting.
    property LocalTools localTools: null
    objectName: "settingsTab"
    readonly property ReminderScheduler reminders: tab.localTools ? tab.localTools.reminders : null

    Hint { Layout.fillWidth: true; text: "设置保存在此游客档案，离线可用。" }

    Card {
        Layout.fillWidth: true
        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: Theme.space2
            SettingSwitch {
                objectName: "soundEnabledSwitch"
                text: "动作声音"
                key: "soundEnabled"
                localTools: tab.localTools
            }
            SettingSwitch {
                objectName: "reduceMotionSwitch"
                text: "减少动态"
                key: "reduceMotion"
                localTools: tab.localTools
            }
            Hint { Layout.fillWidth: true; text: "减少动态时待机和呼吸保持静止；你主动选的动作仍可播放。" }
        }
    }

    ReminderRow {
        Layout.fillWidth: true
        localTools: tab.localTools
        title: "喝水提醒"
        kind: "water"
        nextLabel: "下一次喝水："
        countdown: tab.reminders ? tab.reminders.waterText : ""
    }
    ReminderRow {
        Layout.fillWidth: true
        localTools: tab.localTools
        title: "起身活动提醒"
        kind: "movement"
        nextLabel: "下一次活动："
        countdown: tab.reminders ? tab.reminders.movementText : ""
    }

    Card {
        Layout.fillWidth: true
        ColumnLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: Theme.space2
            SwitchOption {
                id: pauseSwitch
                objectName: "remindersPausedSwitch"
                text: "暂时暂停提醒"
                checked: tab.localTools !== null && tab.localTools.remindersPaused
                enabled: tab.localTools !== null && tab.localTools.healthy
                onToggled: {
                    tab.localTools.setRemindersPaused(checked)
                    checked = Qt.binding(() => tab.localTools !== null && tab.localTools.remindersPaused)
                }
            }
            Hint { Layout.fillWidth: true; text: "暂停与倒计时仅在本次运行有效；重启从完整间隔开始。" }
        }
    }
}
