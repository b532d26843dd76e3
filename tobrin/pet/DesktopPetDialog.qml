import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import tobrin

// "桌宠设置": size, recentring and hiding the farm.
Dialog {
    id: dialog
    objectName: "desktopPetDialog"
    title: "桌宠设置"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(440, (parent ? parent.width : 440) - 2 * Theme.space4)
    padding: Theme.space5
    signal hideFarmRequested()

    readonly property bool available: desktopPet !== null && desktopPet.available
    readonly property bool shown: desktopPet !== null && desktopPet.shown
    readonly property string message: desktopPet !== null ? desktopPet.message : ""

    background: Rectangle { color: Theme.surface; radius: Theme.radiusDialog; border.color: Theme.line }
    header: SectionHeader {
        text: dialog.title
        leftPadding: Theme.space5
        topPadding: Theme.space5
        rightPadding: Theme.space5
    }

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
                value: desktopPet !== null ? desktopPet.scale : 100
                enabled: dialog.available
                textFromValue: (value) => value + "%"
                font.pixelSize: Theme.sizeBody
                onValueModified: {
                    desktopPet.setScale(value)
                    value = Qt.binding(() => desktopPet !== null ? desktopPet.scale : 100)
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
                onClicked: desktopPet.recenter()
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

    footer: DialogButtonBox {
        padding: Theme.space4
        background: Item {}
        PrimaryButton {
            text: "完成"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
