/*
 * Resolves links in the base folders at start. pinResolvedBaseFolders has to run before the data
 * location for resolveRoots is looked up, or that location is still the unresolved one.
 */
#include "app/startuproots.h"

#include "core/filesafety.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace TobrinApp {

namespace {

void pinResolved(const char *name, const QString &path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return;
    const QString resolved = TobrinCore::resolvedPath(path);
    if (resolved != path)
        qputenv(name, QFile::encodeName(resolved));
}

} // namespace

void pinResolvedBaseFolders()
{
    // Qt falls back to a folder under the home when the variable is unset, so this may set it for
    // the first time.
    pinResolved("XDG_DATA_HOME", QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    pinResolved("XDG_RUNTIME_DIR", qEnvironmentVariable("XDG_RUNTIME_DIR"));
}

Roots resolveRoots(const QString &dataLocation, const QString &guestFolder, const QString &updatesFolder)
{
    // Plain joining: the folder names must bring their own leading slash, as "/updates" does.
    return {TobrinCore::resolvedPath(dataLocation + guestFolder),
            TobrinCore::resolvedPath(dataLocation + updatesFolder)};
}

} // namespace TobrinApp
