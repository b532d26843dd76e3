import QtQuick

// A syntax error: qmllint reports it without "Warning:".
Item {
    property int size:
