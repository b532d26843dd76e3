import QtQuick
import tobrin

// The room picture for the weather, the night picture blended by daylight,
// two tints and a light layer of rain, snow and stars.
Item {
    id: backdrop
    objectName: "farmBackdrop"
    clip: true

    property var atmosphere: ({ weather: "cloudy", phase: "day", daylight: 1, motion: "off" })
    property bool active: false
    property bool reduceMotion: false
    property string resourcePrefix: ""
    // Rectangles that items over the backdrop cover and the moving particles
    // leave out, so those items are not redrawn with every particle frame.
    property var leftOut: []
    // Where an item over the backdrop draws a frame of its own at every frame
    // of the particles anyway (the pet): the particles' picture stays whole
    // there (a rectangle left out that meets it is shown, without particles),
    // so the item repaints as one rectangle.
    property rect keptWhole: Qt.rect(0, 0, 0, 0)
    // Something else in the window that draws frames of its own (the pet's
    // player): while it plays, the particles are drawn with its frames.
    property QtObject frameSource: null

    readonly property string weather: atmosphere && atmosphere.weather !== undefined ? atmosphere.weather : "cloudy"
    readonly property string phase: atmosphere && atmosphere.phase !== undefined ? atmosphere.phase : "day"
    readonly property real daylight: atmosphere && atmosphere.daylight !== undefined ? atmosphere.daylight : 1
    readonly property string motion: atmosphere && atmosphere.motion !== undefined ? atmosphere.motion : "off"
    readonly property bool precipitation: weather === "rain" || weather === "storm" || weather === "snow"
    readonly property bool animated: active && visible && !reduceMotion && motion !== "off"
                                     && (precipitation || daylight < 0.2)
    readonly property bool light: motion !== "standard"

    // The pictures are loaded at the size they are shown in device pixels
    // (3:4, fitted), so they are never scaled while drawn.
    // The layout passes through several sizes while the window is made or
    // resized; the pictures follow the size it settles on, so each is decoded
    // once, and none before the item has a size.
    property size settledSize: Qt.size(0, 0)
    function settleSize() { settledSize = Qt.size(width, height) }
    onWidthChanged: Qt.callLater(settleSize)
    onHeightChanged: Qt.callLater(settleSize)
    readonly property bool sized: settledSize.width > 0 && settledSize.height > 0
    readonly property real pictureRatio: 3 / 4
    // QML has no integer size; the images take it as whole pixels (the
    // "qmllint disable type" beside each: one change, one decode).
    readonly property size pictureSize: {
        const dpr = Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
        const w = Math.min(settledSize.width, settledSize.height * pictureRatio)
        return Qt.size(Math.max(1, Math.round(w * dpr)), Math.max(1, Math.round(w / pictureRatio * dpr)))
    }

    // Everything under the particles changes only with the atmosphere, the
    // prefix or the size. The software renderer repaints a layer whole on
    // every frame of the window, so a still scene has none and only the
    // pet's rectangle is re-blended; moving particles dirty the whole scene
    // anyway, and then one cached picture is the cheapest thing to blend.
    // Particles over a snapshot cover the scenery but for what they leave
    // out, where a layer would be repainted at every frame: there is none.
    Item {
        id: scenery
        objectName: "farmScenery"
        anchors.fill: parent
        layer.enabled: backdrop.animated && !particles.overScenery

        Rectangle {
            anchors.fill: parent
            color: Theme.field
            radius: 16
            visible: backdrop.resourcePrefix === ""
        }

        Image {
            id: weatherImage
            objectName: "farmWeatherImage"
            anchors.fill: parent
            source: backdrop.resourcePrefix === "" || !backdrop.sized ? "" : backdrop.resourcePrefix + backdrop.weather
            cache: false
            asynchronous: false
            sourceSize: backdrop.pictureSize // qmllint disable type
            fillMode: Image.PreserveAspectFit
            // Decoded at the size shown, so filtering changes nothing on screen;
            // with it the software painter takes its slow path on every repaint.
            smooth: false
        }

        Image {
            id: nightImage
            objectName: "farmNightImage"
            anchors.fill: parent
            opacity: 1 - backdrop.daylight
            source: opacity > 0 && backdrop.resourcePrefix !== "" && backdrop.sized ? backdrop.resourcePrefix + "night" : ""
            cache: false
            sourceSize: backdrop.pictureSize // qmllint disable type
            fillMode: Image.PreserveAspectFit
            smooth: false
        }

        Rectangle {
            objectName: "farmNightTint"
            anchors.fill: parent
            color: Theme.nightTint
            opacity: (1 - backdrop.daylight)
                     * (backdrop.weather === "sunny" || backdrop.weather === "cloudy" ? 0.12 : 0.28)
        }

        Rectangle {
            objectName: "farmDuskTint"
            anchors.fill: parent
            color: Theme.dusk
            opacity: backdrop.phase === "dusk" ? 0.12 : 0
        }
    }

    // While the particles move, they are painted over a snapshot of the
    // scenery, so a frame copies one opaque picture. Only a scenery that
    // covers the whole item is taken: the snapshot cannot keep transparency.
    readonly property bool sceneryCovers: weatherImage.status === Image.Ready
                                          && weatherImage.paintedWidth >= width - 0.5
                                          && weatherImage.paintedHeight >= height - 0.5
                                          && (nightImage.status === Image.Null || nightImage.status === Image.Ready)
    // Everything the scenery's look depends on.
    readonly property string sceneryKey: joinKey([weather, phase, daylight, resourcePrefix, width, height,
                                                  weatherImage.status, nightImage.status, sceneryCovers,
                                                  animated, Screen.devicePixelRatio])
    function joinKey(parts) { return parts.join("|") }
    onSceneryKeyChanged: {
        particles.scenery = undefined
        Qt.callLater(snapshotScenery)
    }
    function snapshotScenery() {
        if (!animated || !sceneryCovers || width <= 0 || height <= 0)
            return
        const key = sceneryKey
        scenery.grabToImage(result => {
            if (key === sceneryKey)
                particles.scenery = result.image
        })
    }

    WeatherParticles {
        id: particles
        objectName: "farmMotionCanvas"
        anchors.fill: parent
        weather: backdrop.weather
        daylight: backdrop.daylight
        light: backdrop.light
        moving: backdrop.animated
        frameSource: backdrop.frameSource
        leftOut: backdrop.leftOut
        keptWhole: backdrop.keptWhole
    }
}
