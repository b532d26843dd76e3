import QtQuick

// Calls Qt.callLater, which qmllint always warns about.
Item {
    Component.onCompleted: Qt.callLater(function () {})
}
