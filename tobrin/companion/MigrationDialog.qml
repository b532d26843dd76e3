import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import tobrin

// Confirms one migration preview; closing it any other way drops the
// preview. The body may hold names from an old file: plain text only.
Dialog {
    id: dialog
    property var migration: null
    property string body: ""
    property string confirmText: ""
    property bool confirming: false
    readonly property string previewId: migration && migration.preview.id ? migration.preview.id : ""

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440, (parent ? parent.width : 440) - 2 * Theme.space4)
    padding: Theme.space5
    closePolicy: Popup.CloseOnEscape
    onOpened: {
        confirming = false
        cancelButton.forceActiveFocus()
    }
    onClosed: {
        if (!confirming && migration)
            migration.cancel()
        confirming = false
    }

    background: Rectangle { color: Theme.surface; radius: Theme.radiusDialog; border.color: Theme.line }
    header: SectionHeader {
        text: dialog.title
        leftPadding: Theme.space5
        topPadding: Theme.space5
        rightPadding: Theme.space5
    }

    contentItem: ColumnLayout {
        spacing: Theme.space4
        PlainLabel {
            objectName: dialog.objectName + "Body"
            Layout.fillWidth: true
            text: dialog.body
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.space2
            Item { Layout.fillWidth: true }
            SecondaryButton {
                id: cancelButton
                objectName: dialog.objectName + "Cancel"
                text: "取消"
                onClicked: dialog.close()
            }
            PrimaryButton {
                objectName: dialog.objectName + "Confirm"
                text: dialog.confirmText
                enabled: dialog.previewId !== ""
                onClicked: {
                    const id = dialog.previewId
                    dialog.confirming = true
                    dialog.migration.confirm(id)
                    dialog.close()
                }
            }
        }
    }
}
