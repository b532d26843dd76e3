import QtQuick
import QtQuick.Layouts
import tobrin

// An hour box and a minute box for one minute of the day. After an edit
// both show the stored minute again, whether the store took it or not.
RowLayout {
    id: time
    property string label
    property string namePrefix
    property int index
    property int minuteOfDay
    signal edited(int minute)
    spacing: Theme.space1

    PlainLabel { text: time.label; Layout.rightMargin: Theme.space1 }
    NumberBox {
        id: hours
        objectName: time.namePrefix + "Hour-" + time.index
        from: 0
        to: 23
        twoDigits: true
        value: Math.floor(time.minuteOfDay / 60)
        Accessible.name: time.label + " 时"
        onValueModified: {
            time.edited(value * 60 + minutes.value)
            value = Qt.binding(() => Math.floor(time.minuteOfDay / 60))
        }
    }
    PlainLabel { text: ":" }
    NumberBox {
        id: minutes
        objectName: time.namePrefix + "Minute-" + time.index
        from: 0
        to: 59
        twoDigits: true
        value: time.minuteOfDay % 60
        Accessible.name: time.label + " 分"
        onValueModified: {
            time.edited(hours.value * 60 + value)
            value = Qt.binding(() => time.minuteOfDay % 60)
        }
    }
}
