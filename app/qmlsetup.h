#pragma once

#include <QObject>

#include <memory>

class QQmlApplicationEngine;
class QQmlEngine;

namespace TobrinResources {
class FarmResourceSlot;
}

namespace TobrinApp {

// Every object the program hands to QML, by root-context name, with the
// window whose documents read it: Main.qml gathers the main window's into its
// `program` object (app.rootobjects checks that list against this one), the
// desktop pet's window reads its own. Adding an object means one line here and
// filling it where the program starts it.
#define TOBRIN_ROOT_OBJECTS(X)                                                                               \
    X(farmStore, MainWindow)                                                                                 \
    X(tobrinApp, MainWindow)                                                                                 \
    X(localTools, MainWindow)                                                                                \
    X(farmMigration, MainWindow)                                                                             \
    X(scheduleStore, MainWindow)                                                                             \
    X(roomSettings, MainWindow)                                                                              \
    X(clipboardHistory, MainWindow)                                                                          \
    X(desktopPet, MainWindow)                                                                                \
    X(desktopInput, PetWindow)                                                                               \
    X(preferenceMigration, MainWindow)                                                                       \
    X(backupController, MainWindow)                                                                          \
    X(farmResources, MainWindow)                                                                             \
    X(resourceUpdates, MainWindow)                                                                           \
    X(socialSession, MainWindow)                                                                             \
    X(softwareController, MainWindow)                                                                        \
    X(shortcutStore, MainWindow)                                                                             \
    X(shortcutMigration, MainWindow)

// The program's objects as QML sees them. A null pointer is a normal state
// the documents handle.
struct RootObjects
{
#define TOBRIN_ROOT_OBJECT_MEMBER(name, window) QObject *name = nullptr;
    TOBRIN_ROOT_OBJECTS(TOBRIN_ROOT_OBJECT_MEMBER)
#undef TOBRIN_ROOT_OBJECT_MEMBER
};

enum class RootWindow {
    MainWindow,
    PetWindow
};

struct RootObjectEntry
{
    const char *name;
    RootWindow window;
    QObject *RootObjects::*member;
};

inline constexpr RootObjectEntry rootObjectEntries[] = {
#define TOBRIN_ROOT_OBJECT_ENTRY(name, window) {#name, RootWindow::window, &RootObjects::name},
    TOBRIN_ROOT_OBJECTS(TOBRIN_ROOT_OBJECT_ENTRY)
#undef TOBRIN_ROOT_OBJECT_ENTRY
};

// Registers "Tobrin.Playback" 1.0 and "Tobrin.Farm" 1.0; safe to call more than once.
void registerPlaybackTypes();

// One family with full CJK coverage for every window.
void applyApplicationFont();

// Lets the engine find the program's own module; enough to compile documents.
void prepareEngine(QQmlEngine &engine);

// Prepares the engine, sets the root-context objects and the "farm" image provider, then raises
// *warningsSeen on every later engine warning.
void setupEngine(QQmlApplicationEngine &engine, const RootObjects &objects,
                 std::shared_ptr<TobrinResources::FarmResourceSlot> farmSlot, bool *warningsSeen);

} // namespace TobrinApp
