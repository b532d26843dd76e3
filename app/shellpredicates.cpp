#include "app/shellpredicates.h"

#include "backup/backupcontroller.h"
#include "backup/backupsession.h"
#include "shortcuts/shortcutstore.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/schedulestore.h"

namespace TobrinApp {

namespace {

bool holds(const std::function<bool()> &condition)
{
    return condition && condition();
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
    return !c.backupController || (!c.backupController->restoreQueued() && c.backupController->preview().isEmpty());
}

bool backupSessionReady(const ShellContext &c)
{
    return !c.backupSession || (c.backupSession->holdsLock() && c.backupSession->healthy());
}

} // namespace

bool backupReady(const ShellContext &c)
{
    return c.farm->healthy() && c.tools->healthy() && c.shortcuts->healthy() && c.tools->readyForChanges()
           && scheduleSettled(c);
}

bool contentSwitchAllowed(const ShellContext &c)
{
    return !quitting(c) && !c.tools->quiet() && c.tools->readyForChanges() && !holds(c.petDragging)
           && backupQuiet(c) && !holds(c.migrationPreviewOpen) && !c.schedule->editing() && !holds(c.modalActive);
}

bool softwareUpdateIdle(const ShellContext &c)
{
    return !quitting(c) && !holds(c.contentBusy) && c.farm->healthy() && c.tools->healthy()
           && !c.tools->quiet() && c.tools->readyForChanges() && scheduleSettled(c) && !holds(c.modalActive)
           && !holds(c.petDragging) && backupSessionReady(c) && backupQuiet(c)
           && !(c.backupController && c.backupController->busy()) && !holds(c.migrationPreviewOpen)
           && (!c.playerIdle || c.playerIdle());
}

QMap<QString, QString> backupFingerprints(const ShellContext &c)
{
    return {{QStringLiteral("farm"), c.farm->revision()},
            {QStringLiteral("preferences"), c.tools->revision()},
            {QStringLiteral("shortcuts"), c.shortcuts->revision()},
            {QStringLiteral("schedule"), c.schedule->healthy() ? c.schedule->revision() : QString()}};
}

} // namespace TobrinApp
