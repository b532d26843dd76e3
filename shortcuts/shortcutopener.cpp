/*
 * Hands a resolved URL to another process and reports whether that process started, not whether
 * the target was shown. A local program file is run itself; other targets go to xdg-open if the
 * given environment's PATH has it, or else to Qt.
 */
#include "shortcuts/shortcutopener.h"

#include "shortcuts/localitem.h"
#include "shortcuts/shortcutlog.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace TobrinShortcuts {

namespace {

bool startDetached(const QString &program, const QStringList &arguments, const QString &folder,
                   const QProcessEnvironment &environment)
{
    // An instance is used because the static startDetached cannot take an environment. The child
    // outlives this object.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment);
    return process.startDetached();
}

// Found on the user's PATH, not on the one this program runs with.
QString desktopOpener(const QProcessEnvironment &environment)
{
    const QStringList path = environment.value(QStringLiteral("PATH"))
                                 .split(QDir::listSeparator(), Qt::SkipEmptyParts);
    // The empty case is caught because findExecutable, given no paths, would search this program's
    // own PATH.
    return path.isEmpty() ? QString() : QStandardPaths::findExecutable(QStringLiteral("xdg-open"), path);
}

} // namespace

bool openShortcutTarget(const QUrl &url, const QProcessEnvironment &environment)
{
    if (url.isLocalFile() && isProgramFile(url.toLocalFile())) {
        const QString program = url.toLocalFile();
        if (startDetached(program, {}, QFileInfo(program).absolutePath(), environment))
            return true;
        qCWarning(lcShortcuts, "A shortcut program did not start");
        return false;
    }
    const QString opener = desktopOpener(environment);
    if (opener.isEmpty())
        return QDesktopServices::openUrl(url);
    // The opener gets a local target as a plain path, but a web address percent-encoded, with a
    // space as %20.
    const QString target = url.isLocalFile() ? url.toLocalFile() : QString::fromUtf8(url.toEncoded());
    if (startDetached(opener, {target}, QString(), environment))
        return true;
    qCWarning(lcShortcuts, "The desktop's opener did not start");
    return false;
}

} // namespace TobrinShortcuts
