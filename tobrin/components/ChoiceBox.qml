pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import tobrin

// A combo box in the window's colours, with a visible focus ring. Drawn from
// Qt Quick items alone, so that the first view loads no control style.
T.ComboBox {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 36
    // Room for the chevron, on the side it is drawn on.
    leftPadding: control.mirrored ? indicator.width + Theme.space2 : 0
    rightPadding: control.mirrored ? 0 : indicator.width + Theme.space2
    font.pixelSize: Theme.sizeBody

    background: Rectangle {
        implicitWidth: 140
        radius: Theme.radiusCard
        color: control.enabled ? Theme.surface : Theme.disabledFill
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? Theme.petOrange : Theme.line
    }
    contentItem: Text {
        leftPadding: Theme.space3
        rightPadding: Theme.space2
        text: control.displayText
        font: control.font
        color: control.enabled ? Theme.ink : Theme.disabledInk
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    // A small chevron pointing down.
    indicator: Item {
        x: control.mirrored ? Theme.space2 : control.width - width - Theme.space2
        y: control.topPadding + (control.availableHeight - height) / 2
        width: 12
        height: 8
        opacity: control.enabled ? 1 : 0.3
        Rectangle {
            x: 0; y: 2; width: 8; height: 2; radius: 1
            rotation: 40; antialiasing: true
            color: Theme.ink
        }
        Rectangle {
            x: 4.5; y: 2; width: 8; height: 2; radius: 1
            rotation: -40; antialiasing: true
            color: Theme.ink
        }
    }

    delegate: T.ItemDelegate {
        id: choice
        required property var model
        required property int index
        width: ListView.view.width
        implicitHeight: 40
        padding: Theme.space3
        text: control.textRole ? (Array.isArray(control.model) ? model.modelData[control.textRole] : model[control.textRole])
                               : model.modelData
        highlighted: control.highlightedIndex === index
        hoverEnabled: control.hoverEnabled
        font.pixelSize: control.font.pixelSize
        font.bold: control.currentIndex === index
        contentItem: Text {
            text: choice.text
            textFormat: Text.PlainText
            font: choice.font
            color: Theme.ink
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            visible: choice.down || choice.highlighted || choice.visualFocus
            color: choice.down ? Theme.line : Theme.card
        }
    }

    popup: T.Popup {
        y: control.height
        width: control.width
        height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding,
                         control.Window.height - topMargin - bottomMargin)
        topMargin: 6
        bottomMargin: 6
        padding: 1
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
            highlightMoveDuration: 0
            T.ScrollBar.vertical: PageScrollBar {}
        }
        background: Rectangle {
            color: Theme.surface
            border.color: Theme.line
        }
    }
}
