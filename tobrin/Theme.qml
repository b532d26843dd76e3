pragma Singleton
import QtQuick

// The one palette, type scale and spacing of every window.
QtObject {
    readonly property color window: "#f5f3ea"
    readonly property color surface: "#fffdf7"
    readonly property color card: "#f0f3e9"
    readonly property color ink: "#3b3633"
    readonly property color inkSoft: "#78836c"
    readonly property color ok: "#64764c"
    readonly property color error: "#a44a36"
    readonly property color field: "#77885b"
    readonly property color accent: "#73986d"
    readonly property color petOrange: "#f0a04b"
    readonly property color dusk: "#ff914d"
    readonly property color line: "#dcd6c4"
    readonly property color disabledFill: "#e4e1d6"
    readonly property color disabledInk: "#a8a49a"
    readonly property color dim: "#663b3633"
    // Text on an accent fill.
    readonly property color accentInk: "#ffffff"
    // Behind the pet-orange outline of the coin purse and the due reminder.
    readonly property color petOrangeSoft: "#fbe8cf"
    // The farm plots over the drawn backdrop: see-through until a crop is ripe.
    readonly property color plot: "#ccfffcf2"
    readonly property color plotHovered: "#ebfffcf2"
    readonly property color plotReady: "#e8f0c8"
    // Night over the farm backdrop, at a low opacity.
    readonly property color nightTint: "#0a132e"

    // The colours a user can give a shortcut, by the key its file stores.
    readonly property var swatches: ({
        blue: "#6086ae",
        red: "#bb6b64",
        orange: "#c19259",
        yellow: "#b5aa5e",
        green: "#73986d",
        purple: "#9a80ac",
        gray: "#969990"
    })
    function swatch(key) {
        return swatches.hasOwnProperty(key) ? swatches[key] : swatches.blue
    }

    readonly property int radiusCard: 10
    readonly property int radiusDialog: 16

    readonly property int space1: 4
    readonly property int space2: 8
    readonly property int space3: 12
    readonly property int space4: 16
    readonly property int space5: 24

    readonly property string fontFamily: "Noto Sans CJK SC"
    readonly property int sizeNote: 13
    readonly property int sizeBody: 15
    readonly property int sizeHeading: 18
    readonly property int sizeTitle: 22

    readonly property int hitMin: 32
    readonly property int motionMs: 180
}
