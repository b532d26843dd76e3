import QtQuick
import Tobrin.Playback 1.0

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

    PetSprite {
        objectName: "desktopPetSprite"
        anchors.fill: parent
        controller: tobrinApp ? tobrinApp.player : null
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onPressed: mouse => {
            if (!desktopInput || !desktopInput.acceptsPress(mouse.x, mouse.y)) {
                mouse.accepted = false
                return
            }
            if (mouse.button === Qt.RightButton) {
                if (desktopPet)
                    desktopPet.showFarm()
                return
            }
            mouse.accepted = desktopInput.beginDrag()
        }
        onPositionChanged: {
            if (desktopInput)
                desktopInput.updateDrag()
        }
        onReleased: {
            if (desktopInput)
                desktopInput.endDrag()
        }
        onCanceled: {
            if (desktopInput)
                desktopInput.endDrag()
        }
    }
}
