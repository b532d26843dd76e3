import QtQuick

// The room picture for the weather, the night picture blended by daylight,
// two tints and a light canvas of rain, snow and stars.
Item {
    id: backdrop
    objectName: "farmBackdrop"
    clip: true

    property var atmosphere: ({ weather: "cloudy", phase: "day", daylight: 1, motion: "off" })
    property bool active: false
    property bool reduceMotion: false
    property string resourcePrefix: ""
    property real animationTime: 11

    readonly property string weather: atmosphere && atmosphere.weather !== undefined ? atmosphere.weather : "cloudy"
    readonly property string phase: atmosphere && atmosphere.phase !== undefined ? atmosphere.phase : "day"
    readonly property real daylight: atmosphere && atmosphere.daylight !== undefined ? atmosphere.daylight : 1
    readonly property string motion: atmosphere && atmosphere.motion !== undefined ? atmosphere.motion : "off"
    readonly property bool precipitation: weather === "rain" || weather === "storm" || weather === "snow"
    readonly property bool animated: active && visible && !reduceMotion && motion !== "off"
                                     && (precipitation || daylight < 0.2)
    readonly property bool light: motion !== "standard"

    Rectangle {
        anchors.fill: parent
        color: "#77885b"
        radius: 16
        visible: backdrop.resourcePrefix === ""
    }

    Image {
        objectName: "farmWeatherImage"
        anchors.fill: parent
        source: backdrop.resourcePrefix === "" ? "" : backdrop.resourcePrefix + backdrop.weather
        cache: false
        asynchronous: false
        sourceSize: Qt.size(660, 880)
        fillMode: Image.PreserveAspectFit
    }

    Image {
        objectName: "farmNightImage"
        anchors.fill: parent
        opacity: 1 - backdrop.daylight
        source: opacity > 0 && backdrop.resourcePrefix !== "" ? backdrop.resourcePrefix + "night" : ""
        cache: false
        sourceSize: Qt.size(660, 880)
        fillMode: Image.PreserveAspectFit
    }

    Rectangle {
        objectName: "farmNightTint"
        anchors.fill: parent
        color: "#0a132e"
        opacity: (1 - backdrop.daylight)
                 * (backdrop.weather === "sunny" || backdrop.weather === "cloudy" ? 0.12 : 0.28)
    }

    Rectangle {
        objectName: "farmDuskTint"
        anchors.fill: parent
        color: "#ff914d"
        opacity: backdrop.phase === "dusk" ? 0.12 : 0
    }

    Canvas {
        id: canvas
        objectName: "farmMotionCanvas"
        anchors.fill: parent
        property int drops: 0
        property int stars: 0

        onPaint: {
            const ctx = getContext("2d")
            ctx.clearRect(0, 0, width, height)
            const t = backdrop.animated ? backdrop.animationTime : 11
            const w = width
            const h = height
            let drawnDrops = 0
            let drawnStars = 0
            if (backdrop.precipitation) {
                const count = backdrop.light ? 35 : (backdrop.weather === "storm" ? 125 : 85)
                const speed = backdrop.weather === "snow" ? 0.07 : (backdrop.weather === "storm" ? 0.85 : 0.6)
                ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.48)
                ctx.fillStyle = Qt.rgba(1, 1, 1, 0.8)
                ctx.lineWidth = 0.7
                for (let i = 0; i < count; ++i) {
                    const x = ((i * 0.6180339887) % 1) * w
                    const y = ((i * i * 0.371 + i * 0.217 + t * speed) % 1) * h
                    ctx.beginPath()
                    if (backdrop.weather === "snow") {
                        ctx.arc(x + Math.sin(t + i) * 4, y, 1 + (i % 3) * 0.5, 0, 2 * Math.PI)
                        ctx.fill()
                    } else {
                        ctx.moveTo(x, y)
                        ctx.lineTo(x - 0.012 * w, y + 0.022 * h)
                        ctx.stroke()
                    }
                    ++drawnDrops
                }
            }
            if (backdrop.daylight < 0.2) {
                const count = backdrop.light ? 8 : 15
                for (let i = 0; i < count; ++i) {
                    const seed = i + 1
                    ctx.fillStyle = Qt.rgba(1, 1, 1, 0.25 + 0.55 * Math.abs(Math.sin(t * 0.9 + seed * 1.7)))
                    ctx.beginPath()
                    ctx.arc((0.06 + ((seed * 0.613) % 0.88)) * w, (0.03 + ((seed * seed * 0.117) % 0.28)) * h,
                            1 + (i % 3) * 0.5, 0, 2 * Math.PI)
                    ctx.fill()
                    ++drawnStars
                }
            }
            drops = drawnDrops
            stars = drawnStars
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        Component.onCompleted: requestPaint()
    }

    Timer {
        objectName: "weatherMotionTimer"
        running: backdrop.animated
        repeat: true
        interval: backdrop.light ? 67 : 42
        onTriggered: {
            backdrop.animationTime = (Date.now() / 1000) % 86400
            canvas.requestPaint()
        }
    }

    onAtmosphereChanged: canvas.requestPaint()
    onAnimatedChanged: canvas.requestPaint()
}
