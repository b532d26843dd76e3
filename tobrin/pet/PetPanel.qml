pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import tobrin
import "actionTitles.js" as ActionTitles

// "我的豆团": the pet, its pack and sound, its actions, and the desktop pet.
ColumnLayout {
    id: panel
    // The program's objects it uses; any may be null.
    property TobrinApplication tobrinApp: null
    property LocalTools localTools: null
    property TobrinDesktop desktopPet: null
    property ResourceUpdateController resourceUpdates: null
    signal desktopSettingsRequested()

    readonly property PetPlaybackController player: panel.tobrinApp ? panel.tobrinApp.player : null
    readonly property bool resources: panel.tobrinApp !== null && panel.tobrinApp.resourcesAvailable
    readonly property var settings: panel.localTools ? panel.localTools.settings : ({})
    // The pack ids come from the content contract, in the order of these labels.
    readonly property var packIds: {
        const contract = panel.localTools ? panel.localTools.contentContract : null
        return contract ? contract.packs : []
    }
    readonly property var packs: packIds.map((id, i) => ({ value: id, label: ["二维 · 活力", "二维 · 轻快"][i] }))

    spacing: Theme.space3

    SectionHeader { Layout.fillWidth: true; text: "我的豆团" }

    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 208
        implicitHeight: 208
        radius: Theme.radiusDialog
        color: Theme.card
        border.color: Theme.line
        // The same colour again, square and opaque, everywhere but the rounded
        // corners and the border: the software renderer then repaints only
        // this colour under each new frame of the pet, instead of the window,
        // the card and this frame beneath it.
        Rectangle {
            x: 1
            y: parent.radius
            width: parent.width - 2
            height: parent.height - 2 * parent.radius
            color: parent.color
        }
        Rectangle {
            x: parent.radius
            y: 1
            width: parent.width - 2 * parent.radius
            height: parent.height - 2
            color: parent.color
        }
        PetSprite {
            objectName: "panelPetSprite"
            anchors.fill: parent
            controller: panel.player
        }
        Hint {
            anchors.centerIn: parent
            width: parent.width - 2 * Theme.space4
            visible: !panel.resources
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Theme.sizeBody
            text: "豆团素材尚未载入，农场照常可用。"
        }
    }

    ChoiceBox {
        objectName: "packPicker"
        Layout.fillWidth: true
        model: panel.packs
        textRole: "label"
        valueRole: "value"
        font.pixelSize: Theme.sizeBody
        enabled: panel.resources
        currentIndex: panel.tobrinApp && panel.tobrinApp.pack === panel.packIds[0] ? 0 : 1
        onActivated: panel.tobrinApp.selectPack(currentValue)
        Accessible.name: "动作包"
    }
    SwitchOption {
        objectName: "soundSwitch"
        text: "动作声音"
        checked: panel.settings.soundEnabled === true
        enabled: panel.localTools !== null && panel.localTools.healthy
        onToggled: {
            panel.localTools.setSetting("soundEnabled", checked)
            checked = Qt.binding(() => panel.settings.soundEnabled === true)
        }
    }

    Flow {
        objectName: "actionButtons"
        Layout.fillWidth: true
        spacing: Theme.space2
        Repeater {
            model: panel.player ? panel.player.actions : []
            SecondaryButton {
                required property var modelData
                objectName: "action_" + modelData.id
                text: ActionTitles.label(modelData)
                enabled: panel.resources
                onClicked: panel.tobrinApp.playAction(modelData.id)
            }
        }
    }

    RowLayout {
        spacing: Theme.space2
        SecondaryButton {
            objectName: "pauseButton"
            text: panel.player && panel.player.paused ? "继续" : "暂停"
            enabled: panel.resources
            onClicked: panel.tobrinApp.togglePause()
        }
        SecondaryButton {
            objectName: "restButton"
            text: "休息"
            enabled: panel.resources
            onClicked: panel.tobrinApp.rest()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.space2
        CheckOption {
            objectName: "desktopPetCheck"
            text: "显示桌宠"
            checked: panel.desktopPet !== null && panel.desktopPet.shown
            enabled: panel.resources && panel.desktopPet !== null && (panel.desktopPet.available || panel.desktopPet.shown)
            onToggled: {
                panel.desktopPet.setShown(checked)
                checked = Qt.binding(() => panel.desktopPet !== null && panel.desktopPet.shown)
            }
        }
        Item { Layout.fillWidth: true }
        SecondaryButton {
            objectName: "desktopSettingsButton"
            text: "桌宠设置"
            onClicked: panel.desktopSettingsRequested()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.space2
        PlainLabel {
            objectName: "resourceUpdateMessage"
            Layout.fillWidth: true
            color: Theme.inkSoft
            text: panel.resourceUpdates ? panel.resourceUpdates.status : ""
        }
        SecondaryButton {
            objectName: "checkResourceUpdates"
            text: panel.resourceUpdates !== null && panel.resourceUpdates.busy ? "正在检查素材…" : "检查素材更新"
            enabled: panel.resourceUpdates !== null && panel.resourceUpdates.available && !panel.resourceUpdates.busy
            onClicked: panel.resourceUpdates.check()
        }
    }
}
