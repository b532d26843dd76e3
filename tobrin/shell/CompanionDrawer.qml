import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import tobrin

// "日常陪伴": the companion tools slide in from the right over a dimmed window.
Drawer {
    id: drawer
    objectName: "companionDrawer"
    // The program's objects; the tabs take theirs from it.
    property ProgramObjects program: null
    edge: Qt.RightEdge
    modal: true
    focus: true
    dim: true
    width: Math.min(460, (parent ? parent.width : 490) - 30)
    height: parent ? parent.height : 0
    padding: 0
    background: Rectangle { color: Theme.surface }
    T.Overlay.modal: Rectangle { color: Theme.dim }
    onAboutToShow: pages.drawerShown()
    onAboutToHide: pages.drawerHidden()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.space4
            SectionHeader { Layout.fillWidth: true; text: "日常陪伴" }
            SecondaryButton {
                objectName: "companionClose"
                text: "关闭"
                onClicked: drawer.close()
            }
        }
        CompanionPages {
            id: pages
            program: drawer.program
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        StatusText {
            objectName: "companionError"
            Layout.fillWidth: true
            Layout.margins: Theme.space4
            Layout.topMargin: Theme.space2
            visible: text !== ""
            isError: true
            text: drawer.program?.localTools?.error ?? ""
        }
    }
}
