pragma ComponentBehavior: Bound
import QtQuick
import tobrin

// The drawn farm: backdrop, the pet in front of the house, nine plots.
Item {
    id: scene
    // The pet core whose player shows the pet; null leaves the pet out.
    property TobrinApplication tobrinApp: null
    property var plots: []
    property int selectedPlot: 0
    property var atmosphere
    property bool active: false
    property bool reduceMotion: false
    property string resourcePrefix: ""
    property string balance: "balanced"
    signal plotClicked(int index)

    // Plot centres as fractions of the scene, plots 0 to 8.
    readonly property var plotCentres: [
        [0.20, 0.54], [0.50, 0.54], [0.80, 0.54],
        [0.18, 0.665], [0.50, 0.665], [0.82, 0.665],
        [0.16, 0.82], [0.50, 0.82], [0.84, 0.82]
    ]
    // Where each plot lies in the scene.
    readonly property var plotRects: plotCentres.map(centre => {
        const w = width * 0.26
        const h = height * 0.10
        return Qt.rect(width * centre[0] - w / 2, height * centre[1] - h / 2, w, h)
    })
    readonly property real petScale: balance === "pet" ? 1.18 : balance === "farm" ? 0.82 : 1

    FarmBackdrop {
        anchors.fill: parent
        atmosphere: scene.atmosphere
        active: scene.active
        reduceMotion: scene.reduceMotion
        resourcePrefix: scene.resourcePrefix
        frameSource: scene.tobrinApp ? scene.tobrinApp.player : null
        // The plots lie over the particles; left out of them, the plots are
        // not redrawn with every particle frame.
        leftOut: scene.plotRects
        keptWhole: Qt.rect(farmPet.x, farmPet.y, farmPet.width, farmPet.height)
    }

    PetSprite {
        id: farmPet
        objectName: "farmPetSprite"
        width: scene.width * 0.4 * scene.petScale
        height: width
        x: (scene.width - width) / 2
        y: scene.height * 0.52 - height
        controller: scene.tobrinApp ? scene.tobrinApp.player : null
    }

    Repeater {
        model: 9
        PlotTile {
            required property int modelData
            objectName: "plotTile" + modelData
            index: modelData
            plot: scene.plots.length > modelData ? scene.plots[modelData] : ({})
            selected: scene.selectedPlot === modelData
            x: scene.plotRects[modelData].x
            y: scene.plotRects[modelData].y
            width: scene.plotRects[modelData].width
            height: scene.plotRects[modelData].height
            onClicked: scene.plotClicked(modelData)
        }
    }
}
