import QtQuick
import tobrin

// A date typed as "YYYY-MM-DD"; the store checks it.
InputField {
    maximumLength: 10
    inputMethodHints: Qt.ImhPreferNumbers
}
