import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import tobrin

// The frame of every dialog: modal, centred over the window, on the surface
// colour, with its title as heading and its buttons right-aligned under the
// content. Escape closes it.
Dialog {
    id: dialog
    // The widest the dialog grows; a narrow window keeps a margin on both sides.
    property real maxWidth: 440
    // The buttons under the content, in reading order.
    property alias buttons: buttonRow.data

    modal: true
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(maxWidth, (parent ? parent.width : maxWidth) - 2 * Theme.space4)
    padding: Theme.space5

    background: Rectangle {
        color: Theme.surface
        radius: Theme.radiusDialog
        border.color: Theme.line
    }
    header: SectionHeader {
        text: dialog.title
        leftPadding: Theme.space5
        rightPadding: Theme.space5
        topPadding: Theme.space5
    }
    footer: Item {
        readonly property bool hasButtons: buttonRow.children.length > 0
        visible: hasButtons
        implicitWidth: hasButtons ? buttonRow.implicitWidth + 2 * Theme.space5 : 0
        implicitHeight: hasButtons ? buttonRow.implicitHeight + Theme.space5 : 0
        Row {
            id: buttonRow
            anchors.right: parent.right
            anchors.rightMargin: Theme.space5
            spacing: Theme.space2
        }
    }
}
