import QtQuick
import QtQuick.Templates as T
import tobrin

// The text beside a check box's or a switch's indicator.
Text {
    required property T.AbstractButton control
    leftPadding: control.indicator && !control.mirrored ? control.indicator.width + control.spacing : 0
    rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing : 0
    text: control.text
    textFormat: Text.PlainText
    font: control.font
    color: control.enabled ? Theme.ink : Theme.disabledInk
    elide: Text.ElideRight
    verticalAlignment: Text.AlignVCenter
}
