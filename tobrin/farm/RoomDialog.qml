import QtQuick
import QtQuick.Layouts
import tobrin

// "农场氛围": light mode, fixed light and motion of the farm backdrop.
AppDialog {
    id: dialog
    objectName: "roomDialog"
    title: "农场氛围"
    // The room settings; null disables saving.
    property RoomSettings roomSettings: null

    readonly property var modes: [
        { value: "manual", label: "手动背景" },
        { value: "daylight", label: "跟随本机昼夜" },
        { value: "fixed", label: "固定天气与光线" }
    ]
    readonly property var phases: [
        { value: "day", label: "白天" }, { value: "dusk", label: "黄昏" }, { value: "night", label: "夜晚" }
    ]
    readonly property var motions: [
        { value: "standard", label: "标准" }, { value: "light", label: "轻量" }, { value: "off", label: "静止" }
    ]
    readonly property var live: dialog.roomSettings ? dialog.roomSettings.settings : ({})

    function indexIn(list, value) {
        for (let i = 0; i < list.length; ++i)
            if (list[i].value === value)
                return i
        return 0
    }

    onAboutToShow: {
        modePicker.currentIndex = indexIn(modes, live.mode)
        phasePicker.currentIndex = indexIn(phases, live.phase)
        motionPicker.currentIndex = indexIn(motions, live.motion)
    }

    GridLayout {
        width: parent.width
        columns: 2
        columnSpacing: Theme.space3
        rowSpacing: Theme.space3

        Hint {
            Layout.columnSpan: 2
            Layout.fillWidth: true
            font.pixelSize: Theme.sizeBody
            text: "选择农场的光线和动态效果。天气沿用农场下方的手动选择，离线也能使用。"
        }
        PlainLabel { text: "氛围模式" }
        ChoiceBox {
            id: modePicker
            objectName: "roomModePicker"
            Layout.fillWidth: true
            model: dialog.modes
            textRole: "label"
            valueRole: "value"
            font.pixelSize: Theme.sizeBody
            Accessible.name: "氛围模式"
        }
        PlainLabel { text: "固定光线"; visible: phasePicker.visible }
        ChoiceBox {
            id: phasePicker
            objectName: "roomPhasePicker"
            Layout.fillWidth: true
            visible: modePicker.currentValue === "fixed"
            model: dialog.phases
            textRole: "label"
            valueRole: "value"
            font.pixelSize: Theme.sizeBody
            Accessible.name: "固定光线"
        }
        PlainLabel { text: "动态效果" }
        ChoiceBox {
            id: motionPicker
            objectName: "roomMotionPicker"
            Layout.fillWidth: true
            model: dialog.motions
            textRole: "label"
            valueRole: "value"
            font.pixelSize: Theme.sizeBody
            Accessible.name: "动态效果"
        }
        Hint {
            Layout.columnSpan: 2
            Layout.fillWidth: true
            text: "开启“减少动态”时始终保持静止。跟随昼夜使用本机时间，不访问设备位置。"
        }
        StatusText {
            Layout.columnSpan: 2
            Layout.fillWidth: true
            isError: true
            visible: text !== ""
            text: dialog.roomSettings ? dialog.roomSettings.error : ""
        }
    }

    buttons: [
        SecondaryButton {
            text: "取消"
            onClicked: dialog.reject()
        },
        PrimaryButton {
            objectName: "roomSaveButton"
            text: "保存"
            enabled: dialog.roomSettings !== null && dialog.roomSettings.healthy
            // Closes only when the store took the values.
            onClicked: {
                if (dialog.roomSettings.apply(modePicker.currentValue, phasePicker.currentValue, motionPicker.currentValue))
                    dialog.close()
            }
        }
    ]
}
