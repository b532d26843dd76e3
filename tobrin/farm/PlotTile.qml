import QtQuick
import QtQuick.Templates as T
import tobrin

// One plot on the drawn field: crop or soil state, and its progress.
T.AbstractButton {
    id: tile
    property var plot: ({})
    property bool selected: false

    readonly property bool planted: plot && plot.crop !== undefined && plot.crop !== ""
    readonly property bool ready: planted && plot.ready === true
    readonly property string symbol: planted ? (ready ? plot.symbol : "🌱")
                                             : (plot && plot.tilled ? "≋" : String(index + 1))
    readonly property string note: planted ? (ready ? "可收获" : Math.floor(plot.progress * 100) + "%") : ""
    property int index: 0

    focusPolicy: Qt.StrongFocus
    Accessible.name: "第 " + (index + 1) + " 块地"
    hoverEnabled: true

    background: Rectangle {
        radius: Math.min(10, height / 4)
        color: tile.ready ? Theme.plotReady : tile.hovered ? Theme.plotHovered : Theme.plot
        border.width: tile.selected || tile.visualFocus ? 3 : 1
        border.color: tile.visualFocus ? Theme.petOrange : tile.selected ? Theme.accent : Theme.line
    }

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: Theme.space1
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: tile.symbol
                font.pixelSize: Math.max(13, Math.min(24, tile.height * 0.45))
                font.family: Theme.fontFamily
                color: Theme.ink
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: tile.note !== ""
                text: tile.note
                font.pixelSize: Math.max(11, Math.min(Theme.sizeBody, tile.height * 0.3))
                font.family: Theme.fontFamily
                font.bold: tile.ready
                color: tile.ready ? Theme.ok : Theme.ink
            }
        }
    }
}
