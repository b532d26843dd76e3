#pragma once

#include <QString>

namespace TobrinApp {

// Links that the user or the system put above the program's folders (a home
// on /var/home, a data folder moved to another disk and linked back) are
// resolved once at start; inside the resolved folders every link is still
// refused.

// Points XDG_DATA_HOME and XDG_RUNTIME_DIR at their resolved forms, so that
// every later QStandardPaths answer, and the update helper started later,
// see the same resolved folders. Call first in main, before any thread runs.
void pinResolvedBaseFolders();

// The folders of one run. The social folder and the software-update folder
// lie inside `data`.
struct Roots
{
    QString data;
    QString updates;
};

// The guest's data folder and the updates folder below the application's
// data location (the interface check passes its temporary folder for both),
// each resolved.
Roots resolveRoots(const QString &dataLocation, const QString &guestFolder, const QString &updatesFolder);

} // namespace TobrinApp
