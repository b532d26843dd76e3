/*
 * Decides whether the program may go on with its local data, and wires the backup controller to
 * the stores and the event loop. A failed recovery is turned into a line for standard error and a
 * longer box text, built from the session's last failure, a remedy where one is known, and whether
 * a recovery record is still on disk. Once running, store changes invalidate the controller's
 * preview, and a requested restart ends the event loop.
 */
#include "app/backupstartup.h"

#include "app/shellpredicates.h"

#include "backup/backupcontroller.h"
#include "backup/backupsession.h"
#include "core/filesafety.h"
#include "shortcuts/shortcutstore.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/schedulestore.h"

#include <QCoreApplication>

namespace TobrinApp {

namespace {

bool intentPresent(const QString &root)
{
    return TobrinCore::entryExists(TobrinBackup::pendingIntentPath(root));
}

// Causes that the user can remove, with the way to do it.
QString remedyFor(TobrinBackup::SessionFailure failure, const QString &root)
{
    using TobrinBackup::SessionFailure;
    if (failure == SessionFailure::DeviceUnavailable)
        // Each command on a line of its own, so the box never breaks one and
        // a whole line copies as it is.
        return QStringLiteral("这台电脑没有机器标识（/etc/machine-id 或 /var/lib/dbus/machine-id），"
                              "本地数据无法绑定到本机。请在终端运行下面任意一条命令创建机器标识，"
                              "再重新启动豆团：\n\nsudo systemd-machine-id-setup\n\n"
                              "sudo dbus-uuidgen --ensure=/etc/machine-id");
    if (failure == SessionFailure::ReadOnly)
        return QStringLiteral("数据文件夹所在的磁盘是只读的：\n") + root
            + QStringLiteral("\n请把这块磁盘重新挂载为可写，或检查它是否出错，再重新启动豆团。");
    if (failure == SessionFailure::DiskFull)
        return QStringLiteral("数据文件夹所在的磁盘已满：\n") + root
            + QStringLiteral("\n请清理磁盘空间，再重新启动豆团。");
    if (failure == SessionFailure::DirectoryUnavailable)
        return QStringLiteral("数据文件夹无法创建，或其中有符号链接：\n") + root
            + QStringLiteral("\n请确认该文件夹可写，并且不是链接。");
    if (failure == SessionFailure::LockNotAFile)
        return QStringLiteral("备份锁文件的位置被其他东西占用（不是普通文件）：\n") + root + u'/'
            + TobrinBackup::kCoordinatorLockName
            + QStringLiteral("\n豆团不会移动或删除它。请把它移到数据文件夹以外的地方，再重新启动豆团。");
    // The remaining failures get no remedy, and stopText then leaves that paragraph out. A held
    // lock is among them because stopText words it itself.
    return {};
}

QString stopText(const QString &error, bool held, bool intent, const QString &intentPath,
                 const QString &remedy)
{
    QString text = QStringLiteral("本地数据暂时无法安全打开。");
    if (held)
        text += QStringLiteral("请先关闭其他豆团实例再重新启动。");
    // This clause ends in a comma and the sentence appended next completes it, so the two must
    // stay together.
    if (intent)
        text += QStringLiteral("恢复记录已保留，");
    text += QStringLiteral("应用没有继续载入存档。");
    // While the lock is held, another instance may still be using the record, so moving it is
    // suggested only when the lock is not the cause.
    if (intent && !held) {
        text += QStringLiteral("\n\n如果恢复无法完成，可把恢复记录移到别处：\n") + intentPath
            + QStringLiteral("\n之后豆团会用现有数据启动。恢复一旦开始写入，同一文件夹中的"
                             "“backup-previous-v1.json”就保存着恢复前的数据。");
    }
    if (!remedy.isEmpty())
        text += QStringLiteral("\n\n") + remedy;
    return text + QStringLiteral("\n\n") + error;
}

} // namespace

BackupStartup recoverAtStart(TobrinBackup::Session &session)
{
    BackupStartup result;
    // The order matters: recoverPending runs only once the lock is held and the session is
    // healthy, and a failure of any of the three leads to the same stop below.
    if (session.holdsLock() && session.healthy() && session.recoverPending({})) {
        result.goOn = true;
        return result;
    }
    const QString error = session.lastError();
    result.errorLine = QStringLiteral("Backup recovery stopped: ") + error + u'\n';
    const bool held = session.lastFailure() == TobrinBackup::SessionFailure::LockHeld;
    // Looked up after the failed attempt, so the text describes the disk as recovery left it.
    const bool intent = intentPresent(session.root());
    result.boxText = stopText(error, held, intent, TobrinBackup::pendingIntentPath(session.root()),
                              remedyFor(session.lastFailure(), session.root()));
    return result;
}

void connectBackupController(TobrinBackup::Controller &controller, TobrinStores::FarmStore &farm,
                             TobrinStores::LocalTools &tools, TobrinShortcuts::ShortcutStore &shortcuts,
                             TobrinStores::ScheduleStore &schedule)
{
    using TobrinBackup::Controller;
    // Qt drops these connections when either the store or the controller is destroyed, so none
    // needs to be undone by hand.
    QObject::connect(&farm, &TobrinStores::FarmStore::changed, &controller, &Controller::invalidatePreview);
    QObject::connect(&tools, &TobrinStores::LocalTools::changed, &controller, &Controller::invalidatePreview);
    QObject::connect(&shortcuts, &TobrinShortcuts::ShortcutStore::changed, &controller,
                     &Controller::invalidatePreview);
    QObject::connect(&schedule, &TobrinStores::ScheduleStore::changed, &controller,
                     &Controller::invalidatePreview);
    QObject::connect(&schedule, &TobrinStores::ScheduleStore::draftChanged, &controller,
                     &Controller::invalidatePreview);
    ShellContext stores;
    stores.farm = &farm;
    stores.tools = &tools;
    stores.shortcuts = &shortcuts;
    stores.schedule = &schedule;
    // The lambda copies a struct of store addresses, not the stores, so they must outlive any call
    // the controller makes to it. The answer is worked out at each call and follows the stores'
    // current state.
    controller.setExplanation([stores] { return backupNotReady(stores); });
}

void connectRestart(TobrinBackup::Controller &controller)
{
    // The application object is the receiver, so it must exist before this is called. Queued
    // delivery lets the code that emitted the signal return to the event loop before the exit ends
    // it.
    QObject::connect(
        &controller, &TobrinBackup::Controller::restartRequested, QCoreApplication::instance(),
        [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

} // namespace TobrinApp
