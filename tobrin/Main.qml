import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import tobrin

// The first view names Qt Quick Templates and our own components only, so
// the start loads no control style: the panels' style loads once they compile.
T.ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "豆团"
    // Start-up places the window before it shows it.
    visible: false
    width: 1120
    height: 820
    minimumWidth: 640
    minimumHeight: 480
    color: Theme.window
    font.family: Theme.fontFamily
    font.pixelSize: Theme.sizeBody

    readonly property bool wide: width >= 900
    // The program's objects, typed and listed once (ProgramObjects); every
    // feature below takes the ones it uses as properties.
    required property ProgramObjects program
    // A half-made selection must not outlive the window it was made in.
    onVisibleChanged: if (!visible && program.shortcutStore) program.shortcutStore.cancelSelection()
    readonly property bool shownOnScreen: visible && visibility !== Window.Minimized && visibility !== Window.Hidden
    readonly property bool farmShown: program.farmStore ? program.farmStore.visible : true
    readonly property string manualWeather: {
        const settings = program.localTools ? program.localTools.settings : null
        return settings && settings.weather !== undefined ? settings.weather : "cloudy"
    }
    property date sceneTime: new Date()
    readonly property var atmosphere: {
        const roomSettings = window.program.roomSettings
        if (!roomSettings)
            return { weather: "cloudy", phase: "day", daylight: 1, motion: "off", mode: "manual", liveWeather: false }
        roomSettings.settings // re-read when the room settings or their health change
        roomSettings.healthy
        return roomSettings.atmosphere(window.manualWeather, window.sceneTime)
    }

    function renewSceneTime() { sceneTime = new Date() }
    function showFarmWindow() {
        window.showNormal()
        window.raise()
        window.requestActivate()
    }

    onVisibilityChanged: if (shownOnScreen) renewSceneTime()
    onFarmShownChanged: if (farmShown) renewSceneTime()
    // What became of the last update is told once, as soon as the window shows.
    property bool updateNoticeOpened: false
    onShownOnScreenChanged: {
        const updates = window.program.softwareController
        if (shownOnScreen && !updateNoticeOpened && updates && updates.noticeAtStart) {
            updateNoticeOpened = true
            softwarePanel.open()
        }
    }

    // While the pet stays on the desktop, closing the farm only hides it.
    onClosing: (close) => {
        const desktopPet = window.program.desktopPet
        const tobrinApp = window.program.tobrinApp
        if (desktopPet && desktopPet.shown && tobrinApp && tobrinApp.resourcesAvailable) {
            close.accepted = false
            window.hide()
        }
    }

    Connections {
        target: window.program.desktopPet
        ignoreUnknownSignals: true
        function onFarmRequested() { window.showFarmWindow() }
    }

    Timer {
        objectName: "farmRefreshTimer"
        interval: 1000
        running: window.shownOnScreen
        triggeredOnStart: true
        repeat: true
        onTriggered: if (window.program.farmStore) window.program.farmStore.refresh()
    }
    Timer {
        objectName: "sceneClock"
        interval: 60000
        repeat: true
        running: window.shownOnScreen && window.farmShown
        onTriggered: window.renewSceneTime()
    }

    header: AppHeader {
        farmStore: window.program.farmStore
        softwareController: window.program.softwareController
        socialSession: window.program.socialSession
        onCompanionRequested: companionDrawer.open()
        onShortcutsRequested: shortcutsPanel.open()
        onSoftwareRequested: softwarePanel.open()
        onAccountRequested: accountPanel.open()
    }

    ColumnLayout {
        id: mainColumn
        anchors.fill: parent
        spacing: 0

        Flickable {
            id: page
            objectName: "pageScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: content.implicitHeight + 2 * Theme.space4
            boundsBehavior: Flickable.StopAtBounds
            T.ScrollBar.vertical: PageScrollBar { policy: page.contentHeight > page.height ? T.ScrollBar.AlwaysOn : T.ScrollBar.AsNeeded }

            GridLayout {
                id: content
                x: Theme.space4
                y: Theme.space4
                // The scroll bar runs in the right margin, so scrolling never narrows the farm.
                width: page.width - 2 * Theme.space4
                columns: window.wide ? 2 : 1
                columnSpacing: Theme.space5
                rowSpacing: Theme.space5

                FirstViewPart {
                    id: farmView
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    document: "farm/FarmView.qml"
                    bindings: ({
                        farmStore: () => window.program.farmStore,
                        localTools: () => window.program.localTools,
                        roomSettings: () => window.program.roomSettings,
                        farmResources: () => window.program.farmResources,
                        tobrinApp: () => window.program.tobrinApp,
                        // The window's room, not the page's: a reminder or the pinned
                        // row below makes the page scroll instead of the farm shrink.
                        availableHeight: () => mainColumn.height - statusLine.height - Theme.space2 - 2 * Theme.space4,
                        atmosphere: () => window.atmosphere,
                        windowActive: () => window.shownOnScreen
                    })
                }

                Card {
                    objectName: "petColumn"
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: window.wide ? Math.min(320, Math.max(280, window.width * 0.26)) : -1
                    Layout.fillWidth: !window.wide
                    padding: Theme.space4
                    background: Rectangle { color: Theme.surface; radius: Theme.radiusDialog; border.color: Theme.line }
                    FirstViewPart {
                        id: petPanel
                        width: parent.width
                        document: "pet/PetPanel.qml"
                        bindings: ({
                            tobrinApp: () => window.program.tobrinApp,
                            localTools: () => window.program.localTools,
                            desktopPet: () => window.program.desktopPet,
                            resourceUpdates: () => window.program.resourceUpdates
                        })
                    }
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.space4
            Layout.rightMargin: Theme.space4
            Layout.bottomMargin: Theme.space2
            spacing: Theme.space2
            ReminderBar {
                Layout.fillWidth: true
                localTools: window.program.localTools
            }
            StatusLine {
                id: statusLine
                Layout.fillWidth: true
                Layout.minimumHeight: 24
                localTools: window.program.localTools
                farmStore: window.program.farmStore
                tobrinApp: window.program.tobrinApp
                desktopPet: window.program.desktopPet
            }
            PinnedShortcuts {
                Layout.fillWidth: true
                store: window.program.shortcutStore
                onEditRequested: (entry) => shortcutsPanel.popup().editItem(entry)
            }
        }
    }

    Connections {
        target: farmView.item
        function onRoomRequested() { roomDialog.open() }
    }
    Connections {
        target: petPanel.item
        function onDesktopSettingsRequested() { desktopPetDialog.open() }
    }

    DesktopPet {
        player: window.program.tobrinApp ? window.program.tobrinApp.player : null
        desktopPet: window.program.desktopPet
        desktopInput: window.program.desktopInput
    }

    // A part made from its own file beside this one. Each of `bindings` gives
    // the part's property of that name its first value and keeps it
    // following, as a binding written in place would.
    component MadeFromFile: Loader {
        property string document
        property var bindings: ({})
        function make() {
            const initial = {}
            for (const name in bindings)
                initial[name] = bindings[name]()
            setSource(Qt.resolvedUrl(document), initial)
            if (item) {
                for (const name in bindings)
                    item[name] = Qt.binding(bindings[name])
            }
        }
    }

    // The farm and the pet panel are made from their own files once the rest
    // of the window is made: its own documents then compile first, and the
    // window is made while these still compile (the start asks for them right
    // after it).
    component FirstViewPart: MadeFromFile {
        Component.onCompleted: make()
    }

    // The drawers and dialogs are made on their first open and kept from then
    // on. They are named by file, so the first view neither compiles nor makes
    // them; a panel keeps its state once made.
    component OnFirstOpen: MadeFromFile {
        anchors.fill: parent
        property Component compiled: null
        // Compiles the panel on the loader thread, without making it.
        function prepare() {
            if (!compiled)
                compiled = Qt.createComponent(Qt.resolvedUrl(document), Component.Asynchronous)
        }
        // The popup, made now if it was not yet.
        function popup() {
            if (!item)
                make()
            return item
        }
        function open() { popup().open() }
    }
    // Once the window has shown, the panels compile in the background, so a
    // first open only makes its panel.
    Timer {
        interval: 500
        running: window.shownOnScreen
        onTriggered: {
            for (const panel of [companionDrawer, shortcutsPanel, roomDialog, softwarePanel, accountPanel,
                                 desktopPetDialog])
                panel.prepare()
        }
    }
    OnFirstOpen {
        id: companionDrawer
        document: "shell/CompanionDrawer.qml"
        bindings: ({ program: () => window.program })
    }
    OnFirstOpen {
        id: shortcutsPanel
        document: "shortcuts/ShortcutsPanel.qml"
        bindings: ({
            store: () => window.program.shortcutStore,
            migration: () => window.program.shortcutMigration
        })
    }
    OnFirstOpen {
        id: roomDialog
        document: "farm/RoomDialog.qml"
        bindings: ({ roomSettings: () => window.program.roomSettings })
    }
    OnFirstOpen {
        id: softwarePanel
        document: "software/SoftwarePanel.qml"
        bindings: ({ controller: () => window.program.softwareController })
    }
    OnFirstOpen {
        id: accountPanel
        document: "account/AccountPanel.qml"
        bindings: ({ client: () => window.program.socialSession })
    }
    OnFirstOpen {
        id: desktopPetDialog
        document: "pet/DesktopPetDialog.qml"
        bindings: ({ desktopPet: () => window.program.desktopPet })
    }
    Connections {
        target: desktopPetDialog.item
        function onHideFarmRequested() {
            desktopPetDialog.popup().close()
            window.hide()
        }
    }
}
