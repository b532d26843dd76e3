import QtQuick
import QtQuick.Controls.Basic
import tobrin

// Confirms one migration preview; closing it any other way drops the
// preview. The body may hold names from an old file: plain text only. A
// dialog with more to show replaces the content item.
AppDialog {
    id: dialog
    property var migration: null
    property string body: ""
    property string confirmText: ""
    property bool confirming: false
    readonly property string previewId: migration && migration.preview.id ? migration.preview.id : ""
    // Whether the preview may be confirmed now.
    property bool ready: previewId !== ""
    // The buttons' object names start with it.
    property string buttonPrefix: objectName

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

    contentItem: PlainLabel {
        objectName: dialog.objectName + "Body"
        text: dialog.body
    }

    buttons: [
        SecondaryButton {
            id: cancelButton
            objectName: dialog.buttonPrefix + "Cancel"
            text: "取消"
            onClicked: dialog.close()
        },
        PrimaryButton {
            objectName: dialog.buttonPrefix + "Confirm"
            text: dialog.confirmText
            enabled: dialog.ready
            onClicked: {
                const id = dialog.previewId
                dialog.confirming = true
                dialog.migration.confirm(id)
                dialog.close()
            }
        }
    ]
}
