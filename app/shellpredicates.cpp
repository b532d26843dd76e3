#include "app/shellpredicates.h"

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

} // namespace

bool backupReady(const ShellContext &c)
{
    return c.farm->healthy() && c.tools->healthy() && c.shortcuts->healthy() && c.tools->readyForChanges()
           && scheduleSettled(c);
}

bool contentSwitchAllowed(const ShellContext &c)
{
    return !quitting(c) && !c.tools->quiet() && c.tools->readyForChanges() && !holds(c.petDragging)
           && !holds(c.migrationPreviewOpen) && !c.schedule->editing() && !holds(c.modalActive);
}

bool softwareUpdateIdle(const ShellContext &c)
{
    return !quitting(c) && !holds(c.contentBusy) && c.farm->healthy() && c.tools->healthy()
           && !c.tools->quiet() && c.tools->readyForChanges() && scheduleSettled(c) && !holds(c.modalActive)
           && !holds(c.petDragging) && !holds(c.migrationPreviewOpen) && (!c.playerIdle || c.playerIdle());
}

QMap<QString, QString> backupFingerprints(const ShellContext &c)
{
    return {{QStringLiteral("farm"), c.farm->revision()},
            {QStringLiteral("preferences"), c.tools->revision()},
            {QStringLiteral("shortcuts"), c.shortcuts->revision()},
            {QStringLiteral("schedule"), c.schedule->healthy() ? c.schedule->revision() : QString()}};
}

} // namespace TobrinApp
