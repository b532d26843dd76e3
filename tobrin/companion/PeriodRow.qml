import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin

// One shift of the list being edited: on or off, its start and its end.
Card {
    id: row
    required property var period
    required property int periodIndex
    signal changeRequested(int start, int end, bool enabled)
    signal removeRequested()

    readonly property int start: period.start
    readonly property int end: period.end

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.space2
        RowLayout {
            Layout.fillWidth: true
            CheckOption {
                objectName: "periodEnabled-" + row.periodIndex
                text: "启用"
                checked: row.period.enabled === true
                onToggled: {
                    row.changeRequested(row.start, row.end, checked)
                    checked = Qt.binding(() => row.period.enabled === true)
                }
            }
            Item { Layout.fillWidth: true }
            SecondaryButton {
                objectName: "periodRemove-" + row.periodIndex
                text: "删除"
                onClicked: row.removeRequested()
            }
        }
        Flow {
            Layout.fillWidth: true
            spacing: Theme.space3
            TimeOfDay {
                label: "开始"
                namePrefix: "periodStart"
                index: row.periodIndex
                minuteOfDay: row.start
                onEdited: (minute) => row.changeRequested(minute, row.end, row.period.enabled === true)
            }
            TimeOfDay {
                label: "结束"
                namePrefix: "periodEnd"
                index: row.periodIndex
                minuteOfDay: row.end
                onEdited: (minute) => row.changeRequested(row.start, minute, row.period.enabled === true)
            }
        }
    }
}
