import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin

// "呼吸": the guided breathing exercise, with the pet breathing along.
TabPage {
    id: tab
    // The program's objects it uses; any may be null.
    property LocalTools localTools: null
    property TobrinApplication tobrinApp: null
    objectName: "breathingTab"
    readonly property var map: tab.localTools ? tab.localTools.breathing : ({})
    readonly property int exercise: tab.localTools ? tab.localTools.breathingState : LocalTools.BreathingIdle
    readonly property bool underWay: exercise === LocalTools.BreathingRunning || exercise === LocalTools.BreathingPaused
    readonly property bool reduceMotion: {
        const settings = tab.localTools ? tab.localTools.settings : null
        return settings !== null && settings.reduceMotion === true
    }
    readonly property bool healthy: tab.localTools !== null && tab.localTools.healthy
    readonly property bool resources: tab.tobrinApp !== null && tab.tobrinApp.resourcesAvailable
    readonly property var durations: [1, 2, 3, 5]
    readonly property int storedMinutes: {
        const settings = tab.localTools ? tab.localTools.settings : null
        return settings !== null && settings.breathingMinutes !== undefined ? settings.breathingMinutes : 3
    }
    readonly property string phaseText: exercise === LocalTools.BreathingRunning ? (map.inhaling ? "慢慢吸气" : "缓缓呼气")
                                      : exercise === LocalTools.BreathingCompleted ? "练习完成"
                                      : exercise === LocalTools.BreathingPaused ? "已暂停" : "准备好了"

    SectionHeader { Layout.fillWidth: true; text: "跟豆团慢慢呼吸" }
    Hint { Layout.fillWidth: true; text: "四秒吸气，四秒呼气，不屏息。关闭面板会结束这次练习。" }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.space3
        PlainLabel { text: "练习时长" }
        ChoiceBox {
            id: duration
            objectName: "breathingMinutesPicker"
            Layout.preferredWidth: 172
            model: tab.durations.map((m) => m + " 分钟")
            currentIndex: tab.durations.indexOf(tab.storedMinutes)
            enabled: tab.healthy && !tab.underWay
            Accessible.name: "练习时长"
            onActivated: (index) => {
                tab.localTools.setSetting("breathingMinutes", tab.durations[index])
                currentIndex = Qt.binding(() => tab.durations.indexOf(tab.storedMinutes))
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: Theme.space2
        spacing: Theme.space4

        Item {
            Layout.fillWidth: true
            implicitWidth: 200
            implicitHeight: 200
            Rectangle {
                objectName: "breathingCircle"
                anchors.centerIn: parent
                width: 132 + (tab.reduceMotion ? 0 : (tab.map.expansion || 0) * 68)
                height: width
                radius: width / 2
                color: Theme.card
                border.width: 2
                border.color: tab.exercise === LocalTools.BreathingRunning ? Theme.accent : Theme.line
            }
            Column {
                anchors.centerIn: parent
                spacing: Theme.space1
                Label {
                    objectName: "breathingPhase"
                    anchors.horizontalCenter: parent.horizontalCenter
                    textFormat: Text.PlainText
                    text: tab.phaseText
                    color: Theme.ink
                    font.pixelSize: Theme.sizeHeading
                    font.bold: true
                }
                Label {
                    objectName: "breathingRemaining"
                    anchors.horizontalCenter: parent.horizontalCenter
                    textFormat: Text.PlainText
                    text: tab.map.remainingText || ""
                    color: Theme.inkSoft
                    font.pixelSize: Theme.sizeTitle
                }
            }
        }

        // The pet core holds the idle action on the breathing frame.
        Rectangle {
            visible: tab.resources
            implicitWidth: 136
            implicitHeight: 136
            radius: Theme.radiusDialog
            color: Theme.card
            border.color: Theme.line
            PetSprite {
                objectName: "breathingPetSprite"
                anchors.fill: parent
                anchors.margins: Theme.space1
                controller: tab.resources ? tab.tobrinApp.player : null
            }
        }
    }

    Flow {
        Layout.fillWidth: true
        spacing: Theme.space2
        PrimaryButton {
            objectName: "breathingStart"
            text: "开始"
            enabled: tab.healthy && (tab.exercise === LocalTools.BreathingIdle || tab.exercise === LocalTools.BreathingCompleted)
            onClicked: tab.localTools.startBreathing()
        }
        SecondaryButton {
            objectName: "breathingPause"
            text: tab.exercise === LocalTools.BreathingPaused ? "继续" : "暂停"
            enabled: tab.underWay
            onClicked: tab.exercise === LocalTools.BreathingPaused ? tab.localTools.resumeBreathing() : tab.localTools.pauseBreathing()
        }
        SecondaryButton {
            objectName: "breathingReset"
            text: "结束"
            // Nothing to end before a start; after completion it lets the reminders go on.
            enabled: tab.localTools !== null && tab.exercise !== LocalTools.BreathingIdle
            onClicked: tab.localTools.resetBreathing()
        }
    }

    Hint { Layout.fillWidth: true; text: "练习期间暂停提醒与动作声音。" }
}
