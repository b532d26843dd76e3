// TobrinQt: builds every store and controller in a fixed order, hands them
// to the QML main window, runs the event loop and tears down in reverse.

#include "app/program.h"

#include "app/applog.h"
#include "app/backupstartup.h"
#include "app/commandline.h"
#include "app/displaycheck.h"
#include "app/displayloss.h"
#include "app/heapahead.h"
#include "app/qmlsetup.h"
#include "app/quitsignals.h"
#include "app/shellinfo.h"
#include "app/socialstartup.h"
#include "app/softwarestartup.h"
#include "app/startrefusal.h"
#include "app/trayicon.h"
#include "app/uicheck.h"
#include "app/windowchrome.h"
#include "app/windowgeometry.h"
#include "backup/backupcontroller.h"
#include "backup/backupsession.h"
#include "backup/farmmigration.h"
#include "backup/preferencemigration.h"
#include "backup/shortcutmigration.h"
#include "desktoppet/desktopscreens.h"
#include "desktoppet/pointerinput.h"
#include "desktoppet/tobrindesktop.h"
#include "petcore/resourceupdatecontroller.h"
#include "petcore/tobrinapplication.h"
#include "playback/petspriteitem.h"
#include "tobrin/farm/farmimages.h"
#include "tobrin/programobjects.h"
#include "resources/protectedsnapshot.h"
#include "shortcuts/nativetargets.h"
#include "shortcuts/shortcutopener.h"
#include "shortcuts/shortcutstore.h"
#include "social/socialclient.h"
#include "stores/clipboardhistory.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/roomsettings.h"
#include "stores/schedulestore.h"

#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

using namespace TobrinStores;
using TobrinDesktopPet::PetWindowController;
using TobrinDesktopPet::TobrinDesktop;
using TobrinPetCore::ResourceUpdateController;
using TobrinPetCore::TobrinApplication;

namespace TobrinApp {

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

// Whether libdbus finds a session bus without launching one: its address is
// given, or the user's bus listens in the runtime folder.
bool sessionBusKnown()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return !address.startsWith("autolaunch:");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray path = runtime + "/bus";
    struct stat bus = {};
    return !runtime.isEmpty() && ::stat(path.constData(), &bus) == 0 && S_ISSOCK(bus.st_mode);
}

// The QML loader thread compiling the main window stops at each plugin it
// imports until the main thread runs the plugin's set-up, which it posts as a
// QEvent::User; run those between start steps so compiling goes on meanwhile.
void serveInterfaceLoader()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::User);
}

} // namespace

Program::Program(QApplication &app, const CommandLine &commandLine, QProcessEnvironment userEnvironment)
    : m_app(app)
    , m_commandLine(commandLine)
    , m_checkUi(commandLine.checkUi())
    , m_userEnvironment(std::move(userEnvironment))
{ }

Program::~Program() = default;

int Program::run()
{
    using Step = Stop (Program::*)();
    for (const Step step :
         {&Program::prepare, &Program::startInterfaceTypes, &Program::startBundleCheck,
          &Program::resolveFolders, &Program::chooseTargets, &Program::recoverBackup, &Program::openFarm,
          &Program::startSocial, &Program::openCompanionStores, &Program::startBackupController,
          &Program::startPetCore, &Program::startDesktopPet, &Program::startSoftwareUpdates,
          &Program::loadInterface, &Program::attachDesktopPet, &Program::startTray,
          &Program::scheduleUiCheck}) {
        if (const Stop stop = (this->*step)())
            return *stop;
        serveInterfaceLoader();
    }
    armDisplayLoss([this] { leaveAfterDisplayLoss(); });
    const int code = m_app.exec();
    disarmDisplayLoss();
    return code;
}

// The X server went away under the program (it ended, or closed the
// connection): end as a quit signal does, every quit handler and the whole
// teardown, though never back in main.
void Program::leaveAfterDisplayLoss()
{
    printStopLine(
        QStringLiteral("The X display \"%1\" went away (its X server ended or closed the connection); "
                       "TobrinQt saved its files and stopped")
            .arg(QString::fromLocal8Bit(xDisplayName(m_commandLine.arguments()))));
    // What exec() does once its loop ends.
    QMetaObject::invokeMethod(&m_app, "aboutToQuit", Qt::DirectConnection);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::destroy_at(this);
    std::fflush(nullptr);
    std::_Exit(ExitDisplayLost);
}

// Runs before the QML loader thread starts: without a session bus the first
// tray look forks libdbus's launcher, and a fork is safest while no other
// thread allocates. With one, the look waits for the tray icon, made once the
// window shows: nothing reads its answer before the event loop runs.
Program::Stop Program::prepare()
{
    if (m_checkUi)
        qputenv("QML_DISABLE_DISK_CACHE", "1"); // nothing is written outside the temporary folder
    m_trayAvailable = !m_checkUi && !sessionBusKnown() && QSystemTrayIcon::isSystemTrayAvailable();
    QApplication::setQuitOnLastWindowClosed(!m_trayAvailable);
    QObject::connect(&m_app, &QCoreApplication::aboutToQuit, [this] { m_quitting = true; });
    if (m_checkUi && !m_tempDir.isValid()) {
        printStopLine(QStringLiteral("Interface check: no usable temporary folder"));
        return ExitCheckOutputAlone;
    }
    m_quitSignals = std::make_unique<QuitSignals>(std::initializer_list<int>{SIGTERM, SIGINT, SIGHUP});
    QObject::connect(m_quitSignals.get(), &QuitSignals::received, &m_app, &requestQuit);
    return {};
}

// The loader thread compiles the main window's documents meanwhile; loading
// the window later waits only for what is left.
Program::Stop Program::startInterfaceTypes()
{
    // The engine makes the loader thread, the next thread made here; about
    // what the window's documents take on its heap.
    mapHeapAheadForNextThread(std::size_t(4) << 20);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    prepareEngine(*m_engine);
    m_earlyTypes = std::make_unique<QQmlComponent>(m_engine.get(), QUrl(kMainQml),
                                                   QQmlComponent::Asynchronous);
    for (const QString &part : kFirstViewParts)
        m_earlyParts.push_back(
            std::make_unique<QQmlComponent>(m_engine.get(), QUrl(part), QQmlComponent::Asynchronous));
    // fontconfig's settings and the list of fonts are read once per process:
    // read meanwhile, they are ready when the first view lays out its text.
    m_fontReader = std::jthread([] { QFontDatabase::families(); });
    // Every window made from here on takes it. The first icon looks up Qt's
    // image plugins, which the loader thread need not wait for.
    QGuiApplication::setWindowIcon(appIcon());
    return {};
}

// The built-in bundle's check reads and hashes each of its files; on a thread
// of its own while the main thread opens the stores, until the pet core takes it.
Program::Stop Program::startBundleCheck()
{
    if (m_checkUi)
        return {};
    const QString root = QCoreApplication::applicationDirPath() + u'/' + kBundleFolder;
    m_bundleCheck = std::async(std::launch::async, [root] {
        return std::shared_ptr<TobrinResources::ResourceSnapshot>(
            TobrinResources::ProtectedSnapshot::load(root));
    });
    return {};
}

Program::Stop Program::resolveFolders()
{
    m_roots = m_checkUi ? resolveRoots(m_tempDir.path(), QString(), kUpdatesFolder)
                        : resolveRoots(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                                       kGuestFolder, kUpdatesFolder);
    return {};
}

Program::Stop Program::chooseTargets()
{
    if (m_checkUi)
        m_targets = std::make_shared<QATargets>();
    else
        m_targets = TobrinShortcuts::makeNativeTargets();
    if (!m_targets)
        return refuse(ExitNoTargetProvider);
    return {};
}

Program::Stop Program::recoverBackup()
{
    m_backupSession = std::make_unique<TobrinBackup::Session>(m_roots.data, m_targets->deviceKey(),
                                                              TobrinBackup::coreModules());
    if (const BackupStartup backupStart = recoverAtStart(*m_backupSession); !backupStart.goOn)
        return refuseStart(
            {ExitBackupStopped, backupStart.errorLine, kRecoveryStoppedTitle, backupStart.boxText},
            m_checkUi);
    return {};
}

Program::Stop Program::openFarm()
{
    m_farm = std::make_unique<FarmStore>(m_roots.data, QString(), QString());
    if (!m_farm->healthy())
        return refuseStart(farmRefusal(*m_farm), m_checkUi);
    m_profileID = m_farm->profileID();
    m_petInstanceID = m_farm->petInstanceID();
    return {};
}

Program::Stop Program::startSocial()
{
    m_social = TobrinApp::startSocialClient(m_checkUi, m_roots.data, m_profileID, m_petInstanceID);
    return {};
}

Program::Stop Program::openCompanionStores()
{
    const QString &dataRoot = m_roots.data;
    m_tools = std::make_unique<LocalTools>(dataRoot, m_profileID, m_petInstanceID);
    if (!m_tools->healthy())
        return refuseStart(toolsRefusal(*m_tools, dataRoot), m_checkUi);
    m_schedule = std::make_unique<ScheduleStore>(dataRoot, m_profileID, m_petInstanceID);
    QObject::connect(&m_app, &QCoreApplication::aboutToQuit, m_schedule.get(), &ScheduleStore::endSession);
    m_room = std::make_unique<RoomSettings>(dataRoot, m_profileID, m_petInstanceID);
    // Empty clocks are the steady clock.
    m_farmMigration.reset(new TobrinBackup::FarmMigration(m_farm.get(), {}));
    m_preferenceMigration.reset(new TobrinBackup::PreferenceMigration(m_tools.get(), {}));
    QObject::connect(&m_app, &QCoreApplication::aboutToQuit, m_preferenceMigration.get(),
                     &TobrinBackup::PreferenceMigration::cancel);
    m_clipboard = std::make_unique<ClipboardHistory>(m_checkUi ? nullptr : makeClipboardBackend(), true);
    QObject::connect(&m_app, &QCoreApplication::aboutToQuit, m_clipboard.get(), &ClipboardHistory::shutdown);
    const auto opener = [environment = m_userEnvironment](const QUrl &url) {
        return TobrinShortcuts::openShortcutTarget(url, environment);
    };
    m_shortcuts.reset(
        new TobrinShortcuts::ShortcutStore(dataRoot, m_profileID, m_petInstanceID, m_targets, opener, {}));
    QObject::connect(&m_app, &QCoreApplication::aboutToQuit, m_shortcuts.get(),
                     &TobrinShortcuts::ShortcutStore::endSession);
    m_shortcutMigration.reset(new TobrinBackup::ShortcutMigration(m_shortcuts.get(), {}));
    QObject::connect(&m_app, &QCoreApplication::aboutToQuit, m_shortcutMigration.get(),
                     &TobrinBackup::ShortcutMigration::cancel);
    return {};
}

Program::Stop Program::startBackupController()
{
    m_shell.quitting = &m_quitting;
    m_shell.farm = m_farm.get();
    m_shell.tools = m_tools.get();
    m_shell.schedule = m_schedule.get();
    m_shell.shortcuts = m_shortcuts.get();
    m_shell.backupSession = m_backupSession.get();
    m_backupController.reset(new TobrinBackup::Controller(
        m_backupSession.get(), {m_profileID, m_petInstanceID, m_targets->deviceKey()},
        [this] { return backupFingerprints(m_shell); }, [this] { return backupReady(m_shell); }, {}));
    m_shell.backupController = m_backupController.get();
    connectBackupController(*m_backupController, *m_farm, *m_tools, *m_shortcuts, *m_schedule);
    connectRestart(*m_backupController);
    QObject::connect(&m_app, &QCoreApplication::aboutToQuit, m_backupController.get(),
                     &TobrinBackup::Controller::cancel);
    return {};
}

Program::Stop Program::startPetCore()
{
    if (m_bundleCheck.valid())
        m_firstSnapshot = m_bundleCheck.get();
    m_farmSlot = std::make_shared<TobrinResources::FarmResourceSlot>();
    m_petCore = std::make_unique<TobrinApplication>(m_firstSnapshot, m_petInstanceID, m_tools.get());
    m_farmSlot->setSnapshot(m_firstSnapshot);
    m_resourceUpdates = std::make_unique<ResourceUpdateController>(m_petCore.get(), m_farmSlot.get(),
                                                                   m_roots.updates);
    QObject::connect(&m_app, &QCoreApplication::aboutToQuit, m_resourceUpdates.get(),
                     &ResourceUpdateController::quit);
    QObject::connect(&m_app, &QCoreApplication::aboutToQuit, m_petCore.get(), [this] {
        m_petCore->clearResources();
        m_farmSlot->setSnapshot(nullptr);
    });
    return {};
}

Program::Stop Program::startDesktopPet()
{
    m_desktop = std::make_unique<TobrinDesktop>(m_roots.data, m_profileID, m_petInstanceID, !m_checkUi);
    m_desktop->setTrayAvailable(m_trayAvailable);
    QObject::connect(&m_app, &QCoreApplication::aboutToQuit, m_desktop.get(), &TobrinDesktop::detach);
    fillPredicates();
    m_resourceUpdates->contentSwitchAllowed = [this] { return contentSwitchAllowed(m_shell); };
    QObject::connect(m_farm.get(), &FarmStore::actionCommitted, m_petCore.get(),
                     [this](const QString &action, int) { m_petCore->playFarmAction(action); });
    return {};
}

// The predicates' answers for objects the stores do not know of.
void Program::fillPredicates()
{
    m_shell.petDragging = [this] { return m_desktop->controller()->dragging(); };
    m_shell.modalActive = [] { return QApplication::activeModalWidget() != nullptr; };
    m_shell.contentBusy = [this] { return m_resourceUpdates->busy(); };
    m_shell.playerIdle = [this] { return !m_petCore->player() || m_petCore->player()->action() == u"idle"; };
    m_shell.softwareBusy = [this] { return m_softwareUpdates && m_softwareUpdates->busy(); };
    m_shell.migrationPreviewOpen = [this] {
        return !m_farmMigration->preview().isEmpty() || !m_preferenceMigration->preview().isEmpty()
            || !m_shortcutMigration->preview().isEmpty();
    };
}

Program::Stop Program::startSoftwareUpdates()
{
    if (m_checkUi)
        return {};
    SoftwareStartup software;
    software.dataRoot = m_roots.data;
    software.idle = [this] { return softwareUpdateIdle(m_shell); };
    software.changes = {
        changeSource(m_tools.get(), &LocalTools::changed),
        changeSource(m_resourceUpdates.get(), &ResourceUpdateController::busyChanged),
        changeSource(m_schedule.get(), &ScheduleStore::draftChanged),
        changeSource(m_desktop.get(), &TobrinDesktop::shownChanged),
        changeSource(m_desktop->controller(), &PetWindowController::draggingChanged),
        changeSource(m_backupController.get(), &TobrinBackup::Controller::changed),
        changeSource(m_farmMigration.get(), &TobrinBackup::FarmMigration::previewChanged),
        changeSource(m_preferenceMigration.get(), &TobrinBackup::PreferenceMigration::previewChanged),
        changeSource(m_shortcutMigration.get(), &TobrinBackup::ShortcutMigration::previewChanged),
        changeSource(m_petCore.get(), &TobrinApplication::stateChanged)};
    m_softwareUpdates = startSoftwareUpdate(m_app, software);
    return {};
}

// The main thread would only wait for the loader thread before making the
// first view: it does meanwhile some of what making it would, serving the
// loader between the steps.
void Program::prepareFirstView()
{
    QList<std::function<void()>> steps = fontFaceOpeners();
    // The accessibility bridge connects to the session bus; where none is
    // known, libdbus would fork its launcher while the loader thread runs.
    if (sessionBusKnown())
        steps.append([] { QAccessible::isActive(); });
    for (const auto &step : std::as_const(steps)) {
        if (!m_earlyTypes->isLoading())
            return;
        step();
        serveInterfaceLoader();
    }
}

Program::Stop Program::loadInterface()
{
    m_programObjects = std::make_unique<TobrinUi::ProgramObjects>();
    TobrinUi::ProgramObjects &objects = *m_programObjects;
    objects.farmStore = m_farm.get();
    objects.tobrinApp = m_petCore.get();
    objects.localTools = m_tools.get();
    objects.farmMigration = m_farmMigration.get();
    objects.preferenceMigration = m_preferenceMigration.get();
    objects.shortcutMigration = m_shortcutMigration.get();
    objects.scheduleStore = m_schedule.get();
    objects.roomSettings = m_room.get();
    objects.clipboardHistory = m_clipboard.get();
    objects.desktopPet = m_desktop.get();
    objects.desktopInput = m_desktop->controller();
    objects.farmResources = m_farmSlot.get();
    objects.shortcutStore = m_shortcuts.get();
    objects.resourceUpdates = m_resourceUpdates.get();
    objects.socialSession = m_social.get();
    objects.backupController = m_backupController.get();
    objects.softwareController = m_softwareUpdates.get();
    setupEngine(*m_engine, m_programObjects.get(), m_farmSlot, &m_warningsSeen);
    prepareFirstView();
    m_engine->load(QUrl(kMainQml));
    m_earlyTypes.reset();
    m_earlyParts.clear();
    if (m_engine->rootObjects().isEmpty())
        return refuse(ExitNoRootObject);
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    if (!m_window)
        return refuse(ExitRootNotWindow);
    applyChrome(m_window);
    // Placed before it is first shown, so it never appears elsewhere first.
    placeMainWindow(m_window);
    m_window->show();
    m_petCore->setMainWindow(m_window);
    return {};
}

Program::Stop Program::attachDesktopPet()
{
    auto *petWindow = m_window->findChild<QQuickWindow *>(QStringLiteral("desktopPetWindow"));
    auto *petSprite = petWindow
        ? petWindow->findChild<PetPlayback::PetSpriteItem *>(QStringLiteral("desktopPetSprite"))
        : nullptr;
    if (!petSprite)
        return refuse(ExitPetWindowMissing);
    m_petCore->setPetWindow(petWindow);
    // The pet window is declared hidden inside the main window, and Qt applies
    // that once more, queued, after the main window first shows; attach after it.
    QTimer::singleShot(0, m_desktop.get(), [this, petWindow, petSprite] {
        if (m_petCore->resourcesAvailable() && !m_desktop->available())
            m_desktop->attach(petWindow, petSprite, !m_checkUi);
    });
    followPetResources(petWindow, petSprite);
    return {};
}

// Losing the pet's resources brings the farm window back.
void Program::followPetResources(QQuickWindow *petWindow, PetPlayback::PetSpriteItem *petSprite)
{
    QObject::connect(m_petCore.get(), &TobrinApplication::resourcesChanged, m_desktop.get(),
                     [this, petWindow, petSprite] {
                         if (m_petCore->resourcesAvailable()) {
                             if (!m_desktop->available())
                                 m_desktop->attach(petWindow, petSprite, !m_checkUi);
                             return;
                         }
                         if (!m_quitting && !m_window->isVisible())
                             showMainWindow(m_window);
                         m_desktop->detach();
                     });
}

Program::Stop Program::startTray()
{
    m_tray = std::make_unique<TrayIcon>(m_window, m_desktop.get(), !m_checkUi, &requestQuit);
    return {};
}

Program::Stop Program::scheduleUiCheck()
{
    if (!m_checkUi)
        return {};
    const UiCheckTargets targets{&m_warningsSeen,
                                 m_farm.get(),
                                 m_tools.get(),
                                 m_schedule.get(),
                                 [this] { return !m_petCore->resourcesAvailable() && !m_petCore->player(); },
                                 m_farmSlot.get(),
                                 [this] { return !m_desktop->available() && !m_desktop->shown(); },
                                 [this] { return m_petCore->statusObject(); },
                                 m_window,
                                 m_commandLine.checkUiOutput()};
    QTimer::singleShot(150, &m_app, [targets] { QCoreApplication::exit(runUiCheck(targets)); });
    return {};
}

// The program's own parts are missing: worth a line in the log beside the box.
Program::Stop Program::refuse(int programExitCode) const
{
    qCCritical(lcApp, "Start stopped, the program is incomplete (exit %d)", programExitCode);
    return refuseStart(programRefusal(programExitCode), m_checkUi);
}

} // namespace TobrinApp
