import QtQuick
import QtQuick.Controls.Basic
import tobrin

Pane {
    padding: Theme.space3
    background: Rectangle {
        color: Theme.card
        radius: Theme.radiusCard
        border.color: Theme.line
    }
}
