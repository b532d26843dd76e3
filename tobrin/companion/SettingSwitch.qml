import QtQuick
import tobrin

// A switch over one boolean companion setting. After each toggle it shows
// the stored value again, so a refused or failed save never stays on screen.
SwitchOption {
    id: control
    property string key
    // The companion tools; null disables the switch.
    property LocalTools localTools: null
    readonly property bool stored: localTools !== null && localTools.settings[key] === true
    checked: stored
    enabled: localTools !== null && localTools.healthy
    onToggled: {
        localTools.setSetting(key, checked)
        checked = Qt.binding(() => control.stored)
    }
}
