#include "core/privatefolders.h"

#include "core/handle.h"
#include "core/savefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace TobrinCore {

namespace {

bool atOrBelow(const QString &path, const QString &top)
{
    return !top.isEmpty() && (path == top || path.startsWith(top + u'/'));
}

// One step down from the open folder: made 0700 when missing; a folder of
// ours (`own`) is opened without following a link and closed to 0700.
int stepInto(int folder, const QByteArray &name, bool own)
{
    const bool made = ::mkdirat(folder, name.constData(), 0700) == 0;
    if (!made && errno != EEXIST)
        return -1;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (made || own ? O_NOFOLLOW : 0);
    HandleHolder next(::openat(folder, name.constData(), flags));
    struct stat info
    { };
    if (next.get() < 0 || ::fstat(next.get(), &info) != 0)
        return -1;
    // What we made gets exactly 0700, whatever the umask took away.
    const bool ours = info.st_uid == ::geteuid();
    const bool tighten = made || (own && ours && (info.st_mode & 07077) != 0);
    if (tighten && ::fchmod(next.get(), 0700) != 0)
        return -1;
    // A new folder and its mode outlive a power cut only once both it and
    // the folder that names it are synced.
    if (made && (syncFolder(next.get()) != 0 || syncFolder(folder) != 0))
        return -1;
    return next.release();
}

} // namespace

QString ownDataTop()
{
    QString name = QCoreApplication::organizationName();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (name.isEmpty() || name.contains(u'/') || base.isEmpty() || QDir::isRelativePath(base))
        return {};
    return QDir::cleanPath(base + u'/' + name);
}

bool makePrivateFolders(const QString &path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return false;
    const QString clean = QDir::cleanPath(path);
    const QString top = ownDataTop();
    HandleHolder folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return false;
    QString current;
    for (const QString &name : clean.split(u'/', Qt::SkipEmptyParts)) {
        current += u'/' + name;
        HandleHolder next(stepInto(folder.get(), QFile::encodeName(name), atOrBelow(current, top)));
        if (next.get() < 0)
            return false;
        folder = std::move(next);
    }
    return true;
}

} // namespace TobrinCore
