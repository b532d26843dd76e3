import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import tobrin

// The selected plot: its state, the four farm actions and the farm's display settings.
Card {
    id: panel
    // The farm store; null disables every action.
    property FarmStore farmStore: null
    property int plotIndex: 0
    property var plot: ({})
    readonly property bool healthy: panel.farmStore ? panel.farmStore.healthy : false
    readonly property bool planted: plot && plot.crop !== undefined && plot.crop !== ""
    readonly property bool ready: planted && plot.ready === true
    readonly property var crops: [
        { name: "radish", label: "小萝卜 · 5 分钟" },
        { name: "corn", label: "玉米 · 30 分钟" },
        { name: "watermelon", label: "西瓜 · 2 小时" }
    ]
    readonly property var balances: [
        { value: "pet", label: "豆团突出" },
        { value: "balanced", label: "均衡" },
        { value: "farm", label: "农场突出" }
    ]

    ColumnLayout {
        width: parent.width
        spacing: Theme.space2

        SectionHeader {
            Layout.fillWidth: true
            text: "第 " + (panel.plotIndex + 1) + " 块地"
        }
        PlainLabel {
            objectName: "plotCountdown"
            Layout.fillWidth: true
            text: panel.plot && panel.plot.countdown !== undefined ? panel.plot.countdown : ""
            color: panel.ready ? Theme.ok : Theme.ink
            // One line whatever the state says, so the buttons below stay put.
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
        }
        // Keeps its room while the plot is empty, for the same reason.
        T.ProgressBar {
            objectName: "plotProgress"
            implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth)
            implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight)
            Layout.fillWidth: true
            opacity: panel.planted ? 1 : 0
            from: 0
            to: 1
            value: panel.planted ? panel.plot.progress : 0
            background: Rectangle { implicitHeight: 8; radius: 4; color: Theme.line }
            contentItem: Item {
                implicitHeight: 8
                Rectangle {
                    width: parent.width * (panel.planted ? panel.plot.progress : 0)
                    height: parent.height
                    radius: 4
                    color: Theme.accent
                }
            }
        }

        SecondaryButton {
            objectName: "loosenButton"
            Layout.fillWidth: true
            text: "松土"
            enabled: panel.healthy && panel.plot && !panel.plot.tilled && !panel.planted
            onClicked: panel.farmStore.loosen(panel.plotIndex)
        }
        ChoiceBox {
            id: cropPicker
            objectName: "cropPicker"
            Layout.fillWidth: true
            model: panel.crops
            textRole: "label"
            valueRole: "name"
            font.pixelSize: Theme.sizeBody
            Accessible.name: "作物"
        }
        SecondaryButton {
            objectName: "sowButton"
            Layout.fillWidth: true
            text: "播种"
            enabled: panel.healthy && panel.plot && panel.plot.tilled === true && !panel.planted
            onClicked: panel.farmStore.sow(panel.plotIndex, cropPicker.currentValue)
        }
        SecondaryButton {
            objectName: "waterButton"
            Layout.fillWidth: true
            text: panel.plot && panel.plot.watered ? "已经浇水" : "浇水"
            enabled: panel.healthy && panel.planted && !panel.plot.watered && !panel.ready
            onClicked: panel.farmStore.water(panel.plotIndex)
        }
        PrimaryButton {
            objectName: "harvestButton"
            Layout.fillWidth: true
            text: "收获"
            enabled: panel.healthy && panel.ready
            onClicked: panel.farmStore.harvest(panel.plotIndex)
        }

        Hint { Layout.fillWidth: true; text: "浇水后成熟时间缩短 20%" }
        Hint { Layout.fillWidth: true; text: "收获时有 15% 机会获得双倍金币" }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.line }

        PlainLabel { Layout.fillWidth: true; text: "农场大小" }
        T.Slider {
            id: scaleSlider
            objectName: "farmScaleSlider"
            Layout.fillWidth: true
            from: 0.6
            to: 1.2
            stepSize: 0.05
            enabled: panel.healthy
            value: panel.farmStore ? panel.farmStore.scale : 0.85
            onMoved: panel.farmStore.scale = value
            Accessible.name: "农场大小"
            implicitWidth: Math.max(implicitBackgroundWidth, implicitHandleWidth) + leftPadding + rightPadding
            implicitHeight: Math.max(implicitBackgroundHeight, implicitHandleHeight) + topPadding + bottomPadding
            padding: 6
            handle: Knob {
                x: scaleSlider.leftPadding + scaleSlider.visualPosition * (scaleSlider.availableWidth - width)
                y: scaleSlider.topPadding + (scaleSlider.availableHeight - height) / 2
                pressed: scaleSlider.pressed
                focusShown: scaleSlider.visualFocus
            }
            background: Rectangle {
                x: scaleSlider.leftPadding
                y: scaleSlider.topPadding + (scaleSlider.availableHeight - height) / 2
                implicitWidth: 200
                implicitHeight: 6
                width: scaleSlider.availableWidth
                height: implicitHeight
                radius: 3
                color: Theme.line
                Rectangle {
                    width: scaleSlider.visualPosition * parent.width
                    height: parent.height
                    radius: 3
                    color: Theme.accent
                }
            }
        }
        ChoiceBox {
            objectName: "balancePicker"
            Layout.fillWidth: true
            model: panel.balances
            textRole: "label"
            valueRole: "value"
            enabled: panel.healthy
            font.pixelSize: Theme.sizeBody
            currentIndex: {
                const balance = panel.farmStore ? panel.farmStore.balance : "balanced"
                for (let i = 0; i < panel.balances.length; ++i)
                    if (panel.balances[i].value === balance)
                        return i
                return 1
            }
            onActivated: panel.farmStore.balance = currentValue
            Accessible.name: "豆团与农场比例"
        }
    }
}
