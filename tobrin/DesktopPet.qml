import QtQuick
import tobrin

// The pet on the desktop: a transparent, frameless window that never takes
// the focus. Dragging the body moves it; a right click brings the farm back.
Window {
    id: petWindow
    objectName: "desktopPetWindow"
    width: 320
    height: 320
    color: "transparent"
    visible: false
    // The pet stands on its own and does not follow the main window.
    transientParent: null
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    title: "豆团桌宠 · Qt 内测"

    // The program's objects it uses; any may be null.
    property PetPlaybackController player: null
    property TobrinDesktop desktopPet: null
    property PetWindowController desktopInput: null

    PetSprite {
        objectName: "desktopPetSprite"
        anchors.fill: parent
        controller: petWindow.player
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: mouse => {
            const desktopInput = petWindow.desktopInput
            if (!desktopInput || !desktopInput.acceptsPress(mouse.x, mouse.y)) {
                mouse.accepted = false
                return
            }
            if (mouse.button === Qt.RightButton) {
                if (petWindow.desktopPet)
                    petWindow.desktopPet.showFarm()
                return
            }
            mouse.accepted = desktopInput.beginDrag()
        }
        onPositionChanged: {
            if (petWindow.desktopInput)
                petWindow.desktopInput.updateDrag()
        }
        onReleased: {
            if (petWindow.desktopInput)
                petWindow.desktopInput.endDrag()
        }
        onCanceled: {
            if (petWindow.desktopInput)
                petWindow.desktopInput.endDrag()
        }
    }
}
