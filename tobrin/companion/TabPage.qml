import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import tobrin

// One page of the drawer: a column that scrolls instead of overflowing.
Flickable {
    id: page
    default property alias content: column.data
    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 2 * Theme.space4
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: PageScrollBar { policy: page.contentHeight > page.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

    ColumnLayout {
        id: column
        x: Theme.space4
        y: Theme.space4
        width: page.width - 2 * Theme.space4 - (page.contentHeight > page.height ? 8 : 0)
        spacing: Theme.space3
    }
}
