#pragma once

#include <QMap>
#include <QString>

#include <functional>

namespace TobrinBackup {
class Controller;
class Session;
} // namespace TobrinBackup

namespace TobrinShortcuts {
class ShortcutStore;
}

namespace TobrinStores {
class FarmStore;
class LocalTools;
class ScheduleStore;
} // namespace TobrinStores

namespace TobrinApp {

// What the predicates read. The stores are the program's own; the function
// objects answer for objects that live elsewhere or may be absent, and an
// empty one answers as if that object were idle.
struct ShellContext
{
    const bool *quitting = nullptr;
    const TobrinStores::FarmStore *farm = nullptr;
    const TobrinStores::LocalTools *tools = nullptr;
    const TobrinStores::ScheduleStore *schedule = nullptr;
    const TobrinShortcuts::ShortcutStore *shortcuts = nullptr;
    const TobrinBackup::Session *backupSession = nullptr;       // absent: ready
    const TobrinBackup::Controller *backupController = nullptr; // absent: idle
    std::function<bool()> petDragging;                          // the desktop pet is being dragged
    std::function<bool()> modalActive;                          // a modal widget is active
    std::function<bool()> contentBusy;                          // the content-update controller works
    std::function<bool()> playerIdle;                           // no player, or it plays "idle"
    std::function<bool()> migrationPreviewOpen; // a farm, preference or shortcut migration preview
    std::function<bool()> softwareBusy;         // the software update works
};

// Stores healthy, no breathing session, schedule not being edited.
bool backupReady(const ShellContext &context);
// While backupReady is false: the part that is not ready, and what to do.
QString backupNotReady(const ShellContext &context);
// Nothing the user is doing would be disturbed by switching the pet's content.
bool contentSwitchAllowed(const ShellContext &context);
// The program is idle enough to hand over a software update.
bool softwareUpdateIdle(const ShellContext &context);
// Backup module key to the revision of the live store.
QMap<QString, QString> backupFingerprints(const ShellContext &context);

} // namespace TobrinApp
