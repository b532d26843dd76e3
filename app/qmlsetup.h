#pragma once

#include <QObject>

#include <memory>

class QQmlApplicationEngine;
class QQmlEngine;

namespace TobrinResources {
class FarmResourceSlot;
}

namespace TobrinApp {

// The program's objects as QML sees them, by root-context name. A null
// pointer is a normal state the documents handle.
struct RootObjects
{
    QObject *farmStore = nullptr;
    QObject *tobrinApp = nullptr;
    QObject *localTools = nullptr;
    QObject *farmMigration = nullptr;
    QObject *scheduleStore = nullptr;
    QObject *roomSettings = nullptr;
    QObject *clipboardHistory = nullptr;
    QObject *desktopPet = nullptr;
    QObject *desktopInput = nullptr;
    QObject *preferenceMigration = nullptr;
    QObject *backupController = nullptr;
    QObject *farmResources = nullptr;
    QObject *resourceUpdates = nullptr;
    QObject *socialSession = nullptr;
    QObject *softwareController = nullptr;
    QObject *shortcutStore = nullptr;
    QObject *shortcutMigration = nullptr;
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
