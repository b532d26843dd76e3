pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin

// The drawer's tabs and their rules. The breathing panel counts as shown
// only while the drawer is open on its tab; leaving that tab or closing the
// drawer ends the exercise, and closing also drops a schedule draft and an
// open farm-migration preview.
Pane {
    id: pages
    objectName: "companionPages"
    padding: 0
    background: null
    property bool drawerOpen: false
    readonly property int breathingTab: 1
    property alias currentIndex: tabs.currentIndex
    // The program's objects; each tab takes the ones it uses.
    property ProgramObjects program: null
    readonly property LocalTools localTools: program?.localTools ?? null
    readonly property ScheduleStore scheduleStore: program?.scheduleStore ?? null
    readonly property FarmMigration farmMigration: program?.farmMigration ?? null

    // The Basic controls (switches, check and spin boxes) in the window's colours.
    palette.window: Theme.surface
    palette.windowText: Theme.ink
    palette.text: Theme.ink
    palette.base: Theme.surface
    palette.button: Theme.card
    palette.buttonText: Theme.ink
    palette.dark: Theme.accent
    palette.mid: Theme.inkSoft
    palette.midlight: Theme.line
    palette.light: Theme.card
    palette.highlight: Theme.petOrange

    function presentBreathing() {
        if (pages.localTools)
            pages.localTools.presentBreathing(drawerOpen && tabs.currentIndex === breathingTab)
    }
    function drawerShown() {
        drawerOpen = true
        presentBreathing()
    }
    function drawerHidden() {
        drawerOpen = false
        if (pages.localTools) {
            pages.localTools.resetBreathing()
            pages.localTools.presentBreathing(false)
        }
        if (scheduleStore)
            scheduleStore.cancelEditing()
        if (farmMigration && typeof farmMigration.cancel === "function")
            farmMigration.cancel()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        TabBar {
            id: tabs
            objectName: "companionTabs"
            Layout.fillWidth: true
            // The drawer gives the width; the tabs only divide it.
            implicitWidth: 0
            spacing: 0
            background: Rectangle {
                color: Theme.surface
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.line }
            }
            onCurrentIndexChanged: {
                if (currentIndex !== pages.breathingTab && pages.localTools)
                    pages.localTools.resetBreathing()
                pages.presentBreathing()
            }
            // The tabs share the width by the length of their titles, so none is cut.
            readonly property var titles: [["设置与提醒", "settings"], ["呼吸", "breathing"], ["日程", "schedule"],
                                           ["剪贴板", "clipboard"], ["备份", "backup"], ["旧偏好", "preferences"],
                                           ["旧农场", "farm"]]
            readonly property int weight: titles.reduce((sum, t) => sum + t[0].length + 2, 0)
            Repeater {
                model: tabs.titles
                TabButton {
                    id: tabButton
                    required property var modelData
                    objectName: "companionTab-" + modelData[1]
                    width: tabs.width * (modelData[0].length + 2) / tabs.weight
                    leftPadding: Theme.space1
                    rightPadding: Theme.space1
                    text: modelData[0]
                    font.pixelSize: Theme.sizeBody
                    implicitHeight: 44
                    contentItem: Text {
                        text: tabButton.text
                        font: tabButton.font
                        color: tabButton.checked ? Theme.ink : Theme.inkSoft
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    background: Rectangle {
                        color: Theme.surface
                        border.width: tabButton.visualFocus ? 2 : 0
                        border.color: Theme.petOrange
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 3
                            color: tabButton.checked ? Theme.accent : "transparent"
                        }
                    }
                }
            }
        }
        StackLayout {
            objectName: "companionStack"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex
            SettingsTab { localTools: pages.localTools }
            BreathingTab {
                localTools: pages.localTools
                tobrinApp: pages.program?.tobrinApp ?? null
            }
            ScheduleTab { store: pages.scheduleStore }
            ClipboardPanel { history: pages.program?.clipboardHistory ?? null }
            TabPage {
                BackupPanel {
                    Layout.fillWidth: true
                    controller: pages.program?.backupController ?? null
                }
            }
            PreferencePanel {
                migration: pages.program?.preferenceMigration ?? null
                localTools: pages.localTools
            }
            LocalPanel {
                migration: pages.farmMigration
                farmStore: pages.program?.farmStore ?? null
            }
        }
    }
}
