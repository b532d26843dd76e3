import QtQuick
import QtQuick.Controls

// A modal dialog of the shortcut panel, centred over the window.
Dialog {
    id: dialog
    property real panelWidth: 620

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    padding: 20
    topPadding: 12

    header: Label {
        text: dialog.title
        font.pixelSize: 18
        font.bold: true
        color: "#3b3633"
        elide: Text.ElideRight
        leftPadding: 20
        rightPadding: 20
        topPadding: 18
    }
    background: Rectangle {
        color: "#fffdf7"
        radius: 16
        border.color: "#dcd6c4"
    }
}
