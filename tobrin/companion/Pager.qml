import QtQuick
import QtQuick.Layouts
import tobrin

// Previous and next buttons around "page / pages".
RowLayout {
    id: pager
    property string namePrefix
    property string previousText
    property string nextText
    property int page
    property int pages
    signal pageRequested(int page)
    spacing: Theme.space2

    SecondaryButton {
        objectName: pager.namePrefix + "Previous"
        text: pager.previousText
        enabled: pager.page > 0
        onClicked: pager.pageRequested(pager.page - 1)
    }
    PlainLabel {
        objectName: pager.namePrefix + "Number"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: (pager.page + 1) + " / " + pager.pages
    }
    SecondaryButton {
        objectName: pager.namePrefix + "Next"
        text: pager.nextText
        enabled: pager.page + 1 < pager.pages
        onClicked: pager.pageRequested(pager.page + 1)
    }
}
