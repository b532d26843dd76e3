import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin

// "桌宠设置": size, recentring and hiding the farm.
AppDialog {
    id: dialog
    objectName: "desktopPetDialog"
    title: "桌宠设置"
    // The desktop pet; null disables every setting.
    property TobrinDesktop desktopPet: null
    signal hideFarmRequested()

    readonly property bool available: dialog.desktopPet !== null && dialog.desktopPet.available
    readonly property bool shown: dialog.desktopPet !== null && dialog.desktopPet.shown
    readonly property string message: dialog.desktopPet !== null ? dialog.desktopPet.message : ""

    ColumnLayout {
        width: parent.width
        spacing: Theme.space3
        Hint {
            Layout.fillWidth: true
            font.pixelSize: Theme.sizeBody
            text: "拖动身体可移动，右键身体返回农场。位置与大小保存在这台电脑。"
        }
        RowLayout {
            spacing: Theme.space2
            PlainLabel { text: "桌宠大小" }
            SpinBox {
                objectName: "desktopScaleSpin"
                from: 80
                to: 140
                stepSize: 10
                editable: false
                value: dialog.desktopPet !== null ? dialog.desktopPet.scale : 100
                enabled: dialog.available
                textFromValue: (value) => value + "%"
                font.pixelSize: Theme.sizeBody
                onValueModified: {
                    dialog.desktopPet.setScale(value)
                    value = Qt.binding(() => dialog.desktopPet !== null ? dialog.desktopPet.scale : 100)
                }
                Accessible.name: "桌宠大小"
            }
        }
        RowLayout {
            spacing: Theme.space2
            SecondaryButton {
                objectName: "recenterButton"
                text: "回到屏幕中央"
                enabled: dialog.available
                onClicked: dialog.desktopPet.recenter()
            }
            SecondaryButton {
                objectName: "hideFarmButton"
                text: "收起农场"
                enabled: dialog.shown
                onClicked: dialog.hideFarmRequested()
            }
        }
        StatusText {
            Layout.fillWidth: true
            visible: dialog.message !== ""
            isError: true
            text: dialog.message
        }
    }

    buttons: PrimaryButton {
        text: "完成"
        onClicked: dialog.accept()
    }
}
