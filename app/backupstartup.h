#pragma once

#include <QString>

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

// What start-up does after the backup session is built: go on, or stop with
// exit code 22 after a line on standard error and, outside the interface
// check, a critical box with this text (refuseStart).
struct BackupStartup
{
    bool goOn = false;
    QString errorLine; // "Backup recovery stopped: ...\n"
    QString boxText;
};

inline const QString kRecoveryStoppedTitle = QStringLiteral("本地恢复未完成");

// Applies a pending restore when the session holds its lock and is healthy,
// and words every stop. Shows nothing.
BackupStartup recoverAtStart(TobrinBackup::Session &session);

// A change of any store, or of the schedule's editing state, may make an open
// backup preview stale.
void connectBackupController(TobrinBackup::Controller &controller, TobrinStores::FarmStore &farm,
                             TobrinStores::LocalTools &tools, TobrinShortcuts::ShortcutStore &shortcuts,
                             TobrinStores::ScheduleStore &schedule);

// A queued restore restarts through a queued exit, not quit(): Qt ignores
// quit() while a window refuses to close, and running on with a queued
// restore could change the files it is about to replace.
void connectRestart(TobrinBackup::Controller &controller);

} // namespace TobrinApp
