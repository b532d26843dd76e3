/*
 * Decides from the live stores and callbacks in ShellContext whether a backup, a pet content
 * switch or a software update may start now. Nothing is cached, so callers must ask again after a
 * change. The farm, tools, schedule and shortcuts pointers must be set; the quitting flag, the
 * backup objects and the callbacks may be absent.
 */
#include "app/shellpredicates.h"

#include "backup/backupcontroller.h"
#include "backup/backupsession.h"
#include "shortcuts/shortcutstore.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/schedulestore.h"

namespace TobrinApp {

namespace {

// For conditions that block: an empty function counts as false, so `!holds(...)` passes when the
// object is absent.
bool holds(const std::function<bool()> &condition)
{
    return condition && condition();
}

// An absent object counts as ready.
bool ready(const std::function<bool()> &condition)
{
    return !condition || condition();
}

bool quitting(const ShellContext &c)
{
    return c.quitting && *c.quitting;
}

bool scheduleSettled(const ShellContext &c)
{
    return c.schedule->healthy() && !c.schedule->editing();
}

// No backup preview open and no restore queued.
bool backupQuiet(const ShellContext &c)
{
    return !c.backupController
        || (!c.backupController->restoreQueued() && c.backupController->preview().isEmpty());
}

bool backupSessionReady(const ShellContext &c)
{
    return !c.backupSession || (c.backupSession->holdsLock() && c.backupSession->healthy());
}

} // namespace

// Tests the same six conditions as backupNotReady. Change both together, or a refused backup could
// come with an empty reason.
bool backupReady(const ShellContext &c)
{
    return c.farm->healthy() && c.tools->healthy() && c.shortcuts->healthy() && c.tools->readyForChanges()
        && scheduleSettled(c);
}

// Names only the first obstacle, store failures before the two the user can end: with an unhealthy
// farm and a schedule being edited, the text is about the farm.
QString backupNotReady(const ShellContext &c)
{
    const auto store = [](const QString &name, const QString &error) {
        return QStringLiteral("备份暂不可用：%1未就绪。%2").arg(name, error);
    };
    if (!c.farm->healthy())
        return store(QStringLiteral("农场存档"), c.farm->error());
    if (!c.tools->healthy())
        return store(QStringLiteral("陪伴设置"), c.tools->error());
    if (!c.shortcuts->healthy()) {
        const QString advice = c.shortcuts->advice();
        return store(QStringLiteral("快捷方式"), c.shortcuts->message())
            + (advice.isEmpty() ? QString() : u'\n' + advice);
    }
    if (!c.schedule->healthy())
        return store(QStringLiteral("日程"), c.schedule->error());
    if (!c.tools->readyForChanges())
        return QStringLiteral("备份暂不可用：请先结束呼吸练习。");
    if (c.schedule->editing())
        return QStringLiteral("备份暂不可用：请先保存或取消正在编辑的日程。");
    return {};
}

// Store health and the player do not matter here. softwareBusy here and contentBusy in
// softwareUpdateIdle keep the two kinds of update from overlapping.
bool contentSwitchAllowed(const ShellContext &c)
{
    return !quitting(c) && !c.tools->quiet() && c.tools->readyForChanges() && !holds(c.petDragging)
        && backupQuiet(c) && !holds(c.migrationPreviewOpen) && !c.schedule->editing() && !holds(c.modalActive)
        && !holds(c.softwareBusy);
}

// playerIdle goes through ready, not holds, because it must be true to pass; with holds, a program
// without a player could never update.
bool softwareUpdateIdle(const ShellContext &c)
{
    return !quitting(c) && !holds(c.contentBusy) && c.farm->healthy() && c.tools->healthy()
        && !c.tools->quiet() && c.tools->readyForChanges() && scheduleSettled(c) && !holds(c.modalActive)
        && !holds(c.petDragging) && backupSessionReady(c) && backupQuiet(c)
        && !(c.backupController && c.backupController->busy()) && !holds(c.migrationPreviewOpen)
        && ready(c.playerIdle);
}

// An unhealthy schedule keeps its key with an empty revision, so the map has the same four keys
// each time.
QMap<QString, QString> backupFingerprints(const ShellContext &c)
{
    return {{QStringLiteral("farm"), c.farm->revision()},
            {QStringLiteral("preferences"), c.tools->revision()},
            {QStringLiteral("shortcuts"), c.shortcuts->revision()},
            {QStringLiteral("schedule"), c.schedule->healthy() ? c.schedule->revision() : QString()}};
}

} // namespace TobrinApp
