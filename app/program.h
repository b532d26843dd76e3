#pragma once

#include "app/shellpredicates.h"
#include "app/startuproots.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QApplication;
class QQmlApplicationEngine;
class QQmlComponent;
class QQuickWindow;

namespace PetPlayback {
class PetSpriteItem;
}
namespace PetSocial {
class SocialClient;
}
namespace TobrinBackup {
class Controller;
class FarmMigration;
class PreferenceMigration;
class Session;
class ShortcutMigration;
} // namespace TobrinBackup
namespace TobrinDesktopPet {
class TobrinDesktop;
}
namespace TobrinPetCore {
class ResourceUpdateController;
class TobrinApplication;
} // namespace TobrinPetCore
namespace TobrinResources {
class FarmResourceSlot;
class ResourceSnapshot;
} // namespace TobrinResources
namespace TobrinUi {
class ProgramObjects;
}
namespace TobrinShortcuts {
class NativeTargets;
class ShortcutStore;
} // namespace TobrinShortcuts
namespace TobrinSoftware {
class SoftwareUpdateController;
}
namespace TobrinStores {
class ClipboardHistory;
class FarmStore;
class LocalTools;
class RoomSettings;
class ScheduleStore;
} // namespace TobrinStores

namespace TobrinApp {

class CommandLine;
class QuitSignals;
class TrayIcon;

// One run of the program. The data members are its root objects in the order
// they start, so they are torn down in reverse when run() returns, whether the
// event loop ran or a start step refused. Steps fill them one by one, since a
// refused step must leave everything after it unbuilt.
class Program
{
public:
    // `userEnvironment` is the environment the program was started with,
    // before it changed its own: programs opened from shortcuts get it.
    Program(QApplication &app, const CommandLine &commandLine, QProcessEnvironment userEnvironment);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Starts every part and runs the event loop; answers the exit code.
    int run();

private:
    using Stop = std::optional<int>;

    Stop prepare();
    Stop startInterfaceTypes();
    Stop startBundleCheck();
    Stop resolveFolders();
    Stop chooseTargets();
    Stop recoverBackup();
    Stop openFarm();
    Stop startSocial();
    Stop openCompanionStores();
    Stop startBackupController();
    Stop startPetCore();
    Stop startDesktopPet();
    Stop startSoftwareUpdates();
    Stop loadInterface();
    void prepareFirstView();
    Stop attachDesktopPet();
    Stop startTray();
    Stop scheduleUiCheck();

    [[noreturn]] void leaveAfterDisplayLoss();
    void fillPredicates();
    void followPetResources(QQuickWindow *petWindow, PetPlayback::PetSpriteItem *petSprite);
    Stop refuse(int programExitCode) const;

    QApplication &m_app;
    const CommandLine &m_commandLine;
    const bool m_checkUi;
    const QProcessEnvironment m_userEnvironment;
    bool m_trayAvailable = false;
    bool m_quitting = false;
    bool m_warningsSeen = false;
    QString m_profileID;
    QString m_petInstanceID;
    QQuickWindow *m_window = nullptr;

    // The root objects, in the order of start-up.
    const QTemporaryDir m_tempDir;
    std::unique_ptr<QuitSignals> m_quitSignals;
    Roots m_roots;
    std::shared_ptr<TobrinShortcuts::NativeTargets> m_targets;
    // A pending restore is applied before any store opens its file.
    std::unique_ptr<TobrinBackup::Session> m_backupSession;
    std::unique_ptr<TobrinStores::FarmStore> m_farm;
    std::future<std::shared_ptr<TobrinResources::ResourceSnapshot>> m_bundleCheck;
    std::shared_ptr<TobrinResources::ResourceSnapshot> m_firstSnapshot;
    // Dies after the companion tools, before the snapshot reference.
    std::unique_ptr<PetSocial::SocialClient> m_social;
    // Filled late, destroyed right after the companion-tools store.
    std::unique_ptr<TobrinSoftware::SoftwareUpdateController> m_softwareUpdates;
    std::unique_ptr<TobrinStores::LocalTools> m_tools;
    std::unique_ptr<TobrinStores::ScheduleStore> m_schedule;
    std::unique_ptr<TobrinStores::RoomSettings> m_room;
    std::unique_ptr<TobrinBackup::FarmMigration> m_farmMigration;
    std::unique_ptr<TobrinBackup::PreferenceMigration> m_preferenceMigration;
    std::unique_ptr<TobrinStores::ClipboardHistory> m_clipboard;
    std::unique_ptr<TobrinShortcuts::ShortcutStore> m_shortcuts;
    std::unique_ptr<TobrinBackup::ShortcutMigration> m_shortcutMigration;
    ShellContext m_shell;
    std::unique_ptr<TobrinBackup::Controller> m_backupController;
    std::shared_ptr<TobrinResources::FarmResourceSlot> m_farmSlot;
    std::unique_ptr<TobrinPetCore::TobrinApplication> m_petCore;
    std::unique_ptr<TobrinPetCore::ResourceUpdateController> m_resourceUpdates;
    std::unique_ptr<TobrinDesktopPet::TobrinDesktop> m_desktop;
    // What QML sees of the objects above; outlives the engine's windows.
    std::unique_ptr<TobrinUi::ProgramObjects> m_programObjects;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // The main window's types, compiled on the QML loader thread while the
    // stores open, then its later parts'; dropped once the window is made.
    std::unique_ptr<QQmlComponent> m_earlyTypes;
    std::vector<std::unique_ptr<QQmlComponent>> m_earlyParts;
    std::unique_ptr<TrayIcon> m_tray;
    // Reads the font database on another core while the start steps run;
    // the first member to go, so no other object is gone while it reads.
    std::jthread m_fontReader;
};

} // namespace TobrinApp
