pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import tobrin

// Heading, the drawn farm with the selected plot's panel, and the weather row.
ColumnLayout {
    id: view
    objectName: "farmView"
    // The program's objects it uses; any may be null.
    property FarmStore farmStore: null
    property LocalTools localTools: null
    property RoomSettings roomSettings: null
    property FarmResourceSlot farmResources: null
    property TobrinApplication tobrinApp: null
    // Height the whole view may take before the page has to scroll.
    property real availableHeight: 600
    property var atmosphere
    property bool windowActive: false
    property int selectedPlot: 0
    signal roomRequested()

    readonly property var plots: view.farmStore ? view.farmStore.plots : []
    readonly property bool farmShown: view.farmStore ? view.farmStore.visible : true
    readonly property var settings: view.localTools ? view.localTools.settings : ({})
    readonly property string weather: settings.weather !== undefined ? settings.weather : "cloudy"
    readonly property bool daylightMode: {
        const settings = view.roomSettings ? view.roomSettings.settings : null
        return settings !== null && settings.mode === "daylight"
    }
    // The weathers come from the content contract, in the order of these labels.
    readonly property var weathers: {
        const contract = view.localTools ? view.localTools.contentContract : null
        return (contract ? contract.weathers : []).map(
            (key, i) => ({ key: key, label: ["晴天", "夜晚", "阴天", "雨天", "雷雨", "雪天"][i] }))
    }
    readonly property bool sideBySide: width >= 560
    readonly property int panelWidth: 240

    spacing: Theme.space3

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.space3
        SectionHeader {
            Layout.fillWidth: true
            text: "九块地，一点小期待"
        }
        CheckOption {
            objectName: "farmVisibleCheck"
            text: "显示农场"
            checked: view.farmShown
            enabled: view.farmStore !== null && view.farmStore.healthy
            onToggled: view.farmStore.visible = checked
        }
    }

    // Scene and plot panel side by side with the weather row under both, or
    // scene, weather row and panel stacked when narrow.
    Item {
        id: body
        Layout.fillWidth: true
        Layout.preferredHeight: view.sideBySide ? topHeight + Theme.space3 + weatherRow.implicitHeight
                                                : sceneColumnHeight + Theme.space3 + plotPanel.implicitHeight

        readonly property real sceneAreaWidth: Math.max(1, view.sideBySide ? width - view.panelWidth - Theme.space4 : width)
        // Room left for the scene once the heading and weather row are placed.
        readonly property real heightBudget: Math.max(240, view.availableHeight - 2 * 48 - 2 * Theme.space3)
        readonly property real fitWidth: Math.min(sceneAreaWidth, heightBudget * 1086 / 1448)
        readonly property real scaleFactor: Math.min(1.08, (view.farmStore ? view.farmStore.scale : 0.85) / 0.85)
        readonly property real sceneWidth: Math.max(1, Math.min(sceneAreaWidth, fitWidth * scaleFactor))
        readonly property real sceneHeight: sceneWidth * 1448 / 1086
        readonly property real sceneBlockHeight: view.farmShown ? sceneHeight : restBlock.implicitHeight
        // Scene and panel stay together, centred in the column.
        readonly property real groupX: view.sideBySide
                                       ? Math.max(0, (width - sceneWidth - Theme.space4 - view.panelWidth) / 2) : 0
        readonly property real sceneX: view.sideBySide ? groupX : (sceneAreaWidth - sceneWidth) / 2
        readonly property real sceneColumnHeight: sceneBlockHeight + Theme.space3 + weatherRow.implicitHeight
        readonly property real topHeight: Math.max(sceneBlockHeight, plotPanel.implicitHeight)

        FarmScene {
            objectName: "farmScene"
            tobrinApp: view.tobrinApp
            visible: view.farmShown
            x: body.sceneX
            width: body.sceneWidth
            height: body.sceneHeight
            plots: view.plots
            selectedPlot: view.selectedPlot
            atmosphere: view.atmosphere
            active: view.windowActive && view.farmShown
            reduceMotion: view.settings.reduceMotion === true
            resourcePrefix: view.farmResources ? view.farmResources.imagePrefix : ""
            balance: view.farmStore ? view.farmStore.balance : "balanced"
            onPlotClicked: (index) => view.selectedPlot = index
        }

        Rectangle {
            id: restBlock
            visible: !view.farmShown
            x: body.sceneX
            width: view.sideBySide ? body.sceneWidth : body.sceneAreaWidth
            height: implicitHeight
            implicitHeight: restLabel.implicitHeight + 2 * Theme.space5
            radius: Theme.radiusDialog
            color: Theme.card
            border.color: Theme.line
            Hint {
                id: restLabel
                anchors.centerIn: parent
                width: parent.width - 2 * Theme.space4
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: Theme.sizeBody
                text: "农场休息中，作物仍在慢慢长大。"
            }
        }

        // One line: the weathers, then the room's own settings at the far end,
        // drawn like an ordinary button so it never reads as a chosen weather.
        RowLayout {
            id: weatherRow
            x: view.sideBySide ? body.sceneX : 0
            y: view.sideBySide ? body.topHeight + Theme.space3 : body.sceneBlockHeight + Theme.space3
            width: view.sideBySide ? body.sceneWidth + Theme.space4 + view.panelWidth : body.sceneAreaWidth
            spacing: Theme.space2
            Repeater {
                model: view.weathers
                SecondaryButton {
                    required property var modelData
                    objectName: "weather_" + modelData.key
                    text: modelData.label
                    checkable: true
                    checked: view.weather === modelData.key
                    enabled: view.localTools !== null && view.localTools.healthy && !view.daylightMode
                    onClicked: {
                        view.localTools.setSetting("weather", modelData.key)
                        checked = Qt.binding(() => view.weather === modelData.key)
                    }
                }
            }
            Item { Layout.fillWidth: true }
            SecondaryButton {
                objectName: "roomButton"
                text: "氛围"
                onClicked: view.roomRequested()
            }
        }

        PlotPanel {
            id: plotPanel
            objectName: "plotPanel"
            farmStore: view.farmStore
            x: view.sideBySide ? body.sceneX + body.sceneWidth + Theme.space4 : 0
            y: view.sideBySide ? 0 : body.sceneColumnHeight + Theme.space3
            width: view.sideBySide ? view.panelWidth : body.width
            plotIndex: view.selectedPlot
            plot: view.plots.length > view.selectedPlot ? view.plots[view.selectedPlot] : ({})
        }
    }
}
