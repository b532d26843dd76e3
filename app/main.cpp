// TobrinQt: builds every store and controller in a fixed order, hands them
// to the QML main window, runs the event loop and tears down in reverse.

#include "app/backupstartup.h"
#include "app/commandline.h"
#include "app/qmlsetup.h"
#include "app/quitsignals.h"
#include "app/resourceupdatecontroller.h"
#include "app/shellinfo.h"
#include "app/shellpredicates.h"
#include "app/socialstartup.h"
#include "app/softwarestartup.h"
#include "app/startrefusal.h"
#include "app/startuproots.h"
#include "app/tobrinapplication.h"
#include "app/desktopscreens.h"
#include "app/pointerinput.h"
#include "app/tobrindesktop.h"
#include "app/trayicon.h"
#include "app/uicheck.h"
#include "app/windowchrome.h"
#include "app/windowgeometry.h"
#include "backup/backupcontroller.h"
#include "backup/backupsession.h"
#include "backup/farmmigration.h"
#include "backup/preferencemigration.h"
#include "backup/shortcutmigration.h"
#include "playback/petspriteitem.h"
#include "tobrin/farm/farmimages.h"
#include "resources/protectedsnapshot.h"
#include "shortcuts/nativetargets.h"
#include "shortcuts/shortcutstore.h"
#include "social/socialclient.h"
#include "stores/clipboardhistory.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/roomsettings.h"
#include "stores/schedulestore.h"

#include <QApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <memory>

using namespace TobrinApp;
using namespace TobrinStores;

namespace {

// Ends the event loop even while a window refuses to close; the quit
// handlers still run on aboutToQuit.
void requestQuit()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// The interface check's target provider: a fixed device and no targets.
class QATargets final : public TobrinShortcuts::NativeTargets
{
public:
    QString deviceKey() override { return QStringLiteral("tobrin-offscreen-fixture-device"); }
    QVariantMap captureTarget(const QString &, const QString &, QString *) override { return {}; }
    QUrl resolveTarget(const QString &, const QVariantMap &, QString *) override { return {}; }
};

} // namespace

int main(int argc, char *argv[])
{
    pinResolvedBaseFolders();
    nameApplication();
    CommandLine commandLine;
    if (const auto stop = commandLine.readEarly(argc, argv))
        return *stop;
    choosePlatform(commandLine.checkUi());
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication::setApplicationDisplayName(kDisplayName);
    const QIcon icon = appIcon();
    QGuiApplication::setWindowIcon(icon);
    applyApplicationFont();

    if (const auto stop = commandLine.process(app))
        return *stop;
    const bool checkUi = commandLine.checkUi();
    if (checkUi)
        qputenv("QML_DISABLE_DISK_CACHE", "1"); // nothing is written outside the temporary folder

    const bool trayAvailable = !checkUi && QSystemTrayIcon::isSystemTrayAvailable();
    QApplication::setQuitOnLastWindowClosed(!trayAvailable);
    const QTemporaryDir tempDir;
    bool quitting = false;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&quitting] { quitting = true; });
    if (checkUi && !tempDir.isValid())
        return ExitCheckOutputAlone;
    QuitSignals quitSignals({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&quitSignals, &QuitSignals::received, &app, &requestQuit);

    const Roots roots = checkUi
        ? resolveRoots(tempDir.path(), QString(), kUpdatesFolder)
        : resolveRoots(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation), kGuestFolder,
                       kUpdatesFolder);
    const QString dataRoot = roots.data;

    std::shared_ptr<TobrinShortcuts::NativeTargets> targets;
    if (checkUi)
        targets = std::make_shared<QATargets>();
    else
        targets = TobrinShortcuts::makeNativeTargets();
    if (!targets)
        return refuseStart(programRefusal(ExitNoTargetProvider), checkUi);

    // A pending restore is applied before any store opens its file.
    TobrinBackup::Session backupSession(dataRoot, targets->deviceKey(), TobrinBackup::coreModules());
    if (const BackupStartup backupStart = recoverAtStart(backupSession); !backupStart.goOn)
        return refuseStart(
            {ExitBackupStopped, backupStart.errorLine, kRecoveryStoppedTitle, backupStart.boxText}, checkUi);

    FarmStore farm(dataRoot, QString(), QString());
    if (!farm.healthy())
        return refuseStart(farmRefusal(farm), checkUi);
    const QString profileID = farm.profileID();
    const QString petInstanceID = farm.petInstanceID();
    const QString bundleDir = QCoreApplication::applicationDirPath() + u'/' + kBundleFolder;
    std::shared_ptr<TobrinResources::ResourceSnapshot> firstSnapshot;
    // Dies after the companion tools, before the snapshot reference.
    const auto social = startSocialClient(checkUi, dataRoot, profileID, petInstanceID);
    if (!checkUi)
        firstSnapshot = TobrinResources::ProtectedSnapshot::load(bundleDir);
    // Filled late, destroyed right after the companion-tools store.
    std::unique_ptr<TobrinSoftware::SoftwareUpdateController> softwareUpdates;

    LocalTools tools(dataRoot, profileID, petInstanceID);
    if (!tools.healthy())
        return refuseStart(toolsRefusal(tools, dataRoot), checkUi);
    ScheduleStore schedule(dataRoot, profileID, petInstanceID);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &schedule, &ScheduleStore::endSession);
    RoomSettings room(dataRoot, profileID, petInstanceID);
    TobrinBackup::FarmMigration farmMigration(&farm, {});
    TobrinBackup::PreferenceMigration preferenceMigration(&tools, {});
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &preferenceMigration,
                     &TobrinBackup::PreferenceMigration::cancel);
    ClipboardHistory clipboard(checkUi ? nullptr : makeClipboardBackend(), true);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &clipboard, &ClipboardHistory::shutdown);
    TobrinShortcuts::ShortcutStore shortcuts(dataRoot, profileID, petInstanceID, targets, {}, {});
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &shortcuts,
                     &TobrinShortcuts::ShortcutStore::endSession);
    TobrinBackup::ShortcutMigration shortcutMigration(&shortcuts, {});
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &shortcutMigration,
                     &TobrinBackup::ShortcutMigration::cancel);

    ShellContext shell;
    shell.quitting = &quitting;
    shell.farm = &farm;
    shell.tools = &tools;
    shell.schedule = &schedule;
    shell.shortcuts = &shortcuts;
    shell.backupSession = &backupSession;
    TobrinBackup::Controller backupController(
        &backupSession, {profileID, petInstanceID, targets->deviceKey()},
        [&shell] { return backupFingerprints(shell); }, [&shell] { return backupReady(shell); }, {});
    shell.backupController = &backupController;
    connectBackupController(backupController, farm, tools, shortcuts, schedule);
    connectRestart(backupController);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &backupController,
                     &TobrinBackup::Controller::cancel);

    auto farmSlot = std::make_shared<TobrinResources::FarmResourceSlot>();
    TobrinApplication petCore(firstSnapshot, petInstanceID, &tools);
    farmSlot->setSnapshot(firstSnapshot);
    ResourceUpdateController resourceUpdates(&petCore, farmSlot.get(), roots.updates);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &resourceUpdates, &ResourceUpdateController::quit);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &petCore, [&petCore, slot = farmSlot.get()] {
        petCore.clearResources();
        slot->setSnapshot(nullptr);
    });

    TobrinDesktop desktop(dataRoot, profileID, petInstanceID, !checkUi);
    desktop.setTrayAvailable(trayAvailable);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &desktop, &TobrinDesktop::detach);
    shell.petDragging = [&desktop] { return desktop.controller()->dragging(); };
    shell.modalActive = [] { return QApplication::activeModalWidget() != nullptr; };
    shell.contentBusy = [&resourceUpdates] { return resourceUpdates.busy(); };
    shell.playerIdle = [&petCore] { return !petCore.player() || petCore.player()->action() == u"idle"; };
    shell.softwareBusy = [&softwareUpdates] { return softwareUpdates && softwareUpdates->busy(); };
    shell.migrationPreviewOpen = [&] {
        return !farmMigration.preview().isEmpty() || !preferenceMigration.preview().isEmpty()
            || !shortcutMigration.preview().isEmpty();
    };
    resourceUpdates.contentSwitchAllowed = [shell] { return contentSwitchAllowed(shell); };
    QObject::connect(&farm, &FarmStore::actionCommitted, &petCore,
                     [&petCore](const QString &action, int) { petCore.playFarmAction(action); });
    if (!checkUi) {
        SoftwareStartup software;
        software.dataRoot = dataRoot;
        software.idle = [shell] { return softwareUpdateIdle(shell); };
        software.changes = {changeSource(&tools, &LocalTools::changed),
                            changeSource(&resourceUpdates, &ResourceUpdateController::changed),
                            changeSource(&schedule, &ScheduleStore::draftChanged),
                            changeSource(&desktop, &TobrinDesktop::changed),
                            changeSource(desktop.controller(), &PetWindowController::stateChanged),
                            changeSource(&backupController, &TobrinBackup::Controller::changed),
                            changeSource(&farmMigration, &TobrinBackup::FarmMigration::changed),
                            changeSource(&preferenceMigration, &TobrinBackup::PreferenceMigration::changed),
                            changeSource(&shortcutMigration, &TobrinBackup::ShortcutMigration::changed),
                            changeSource(&petCore, &TobrinApplication::stateChanged)};
        softwareUpdates = startSoftwareUpdate(app, software);
    }

    registerPlaybackTypes();
    QQmlApplicationEngine engine;
    bool warningsSeen = false;
    RootObjects objects;
    objects.farmStore = &farm;
    objects.tobrinApp = &petCore;
    objects.localTools = &tools;
    objects.farmMigration = &farmMigration;
    objects.preferenceMigration = &preferenceMigration;
    objects.shortcutMigration = &shortcutMigration;
    objects.scheduleStore = &schedule;
    objects.roomSettings = &room;
    objects.clipboardHistory = &clipboard;
    objects.desktopPet = &desktop;
    objects.desktopInput = desktop.controller();
    objects.farmResources = farmSlot.get();
    objects.shortcutStore = &shortcuts;
    objects.resourceUpdates = &resourceUpdates;
    objects.socialSession = social.get();
    objects.backupController = &backupController;
    objects.softwareController = softwareUpdates.get();
    setupEngine(engine, objects, farmSlot, &warningsSeen);
    engine.load(QUrl(kMainQml));
    if (engine.rootObjects().isEmpty())
        return refuseStart(programRefusal(ExitNoRootObject), checkUi);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return refuseStart(programRefusal(ExitRootNotWindow), checkUi);
    applyChrome(window);
    // Placed before it is first shown, so it never appears elsewhere first.
    placeMainWindow(window);
    window->show();
    petCore.setMainWindow(window);
    auto *petWindow = window->findChild<QQuickWindow *>(QStringLiteral("desktopPetWindow"));
    auto *petSprite = petWindow
        ? petWindow->findChild<PetPlayback::PetSpriteItem *>(QStringLiteral("desktopPetSprite"))
        : nullptr;
    if (!petSprite)
        return refuseStart(programRefusal(ExitPetWindowMissing), checkUi);
    petCore.setPetWindow(petWindow);
    // The pet window is declared hidden inside the main window, and Qt applies
    // that once more, queued, after the main window first shows; attach after it.
    QTimer::singleShot(0, &desktop, [&, petWindow, petSprite] {
        if (petCore.resourcesAvailable() && !desktop.available())
            desktop.attach(petWindow, petSprite, !checkUi);
    });
    // Losing the pet's resources brings the farm window back.
    QObject::connect(&petCore, &TobrinApplication::resourcesChanged, &desktop, [&, petWindow, petSprite] {
        if (petCore.resourcesAvailable()) {
            if (!desktop.available())
                desktop.attach(petWindow, petSprite, !checkUi);
            return;
        }
        if (!quitting && !window->isVisible())
            showMainWindow(window);
        desktop.detach();
    });

    TrayIcon tray(window, &desktop, !checkUi, &requestQuit);

    if (checkUi) {
        UiCheckTargets targets{&warningsSeen,
                               &farm,
                               &tools,
                               &schedule,
                               [&petCore] { return !petCore.resourcesAvailable() && !petCore.player(); },
                               farmSlot.get(),
                               [&desktop] { return !desktop.available() && !desktop.shown(); },
                               [&petCore] { return petCore.statusObject(); },
                               window,
                               commandLine.checkUiOutput()};
        QTimer::singleShot(150, &app, [targets] { QCoreApplication::exit(runUiCheck(targets)); });
    }
    return app.exec();
}
