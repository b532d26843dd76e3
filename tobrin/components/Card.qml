import QtQuick
import QtQuick.Templates as T
import tobrin

T.Pane {
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    padding: Theme.space3
    background: Rectangle {
        color: Theme.card
        radius: Theme.radiusCard
        border.color: Theme.line
    }
}
