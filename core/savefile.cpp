/*
 * Replaces and removes whole files so that a result reported as done is already on disk. A save
 * runs from open() through writes to device() to commit(): the bytes gather in a uniquely named
 * copy next to the target, are synced, and take the target's name in one step, followed by a sync
 * of the folder. The copy is made, renamed and unlinked relative to m_folder, the descriptor held
 * from open() on. m_copyName is set only while a copy may need removing, and cancel(), which the
 * destructor also runs, relies on that.
 */
#include "core/savefile.h"

#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TobrinCore {

namespace {

QString systemReason(const char *what, int error)
{
    return QLatin1String(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

constexpr QLatin1StringView kCopyInfix(".tobrin-saving-");
constexpr qsizetype kUuidLength = 36;

} // namespace

int syncFolder(int folder)
{
    if (::fsync(folder) == 0 || errno == EINVAL)
        return 0;
    return errno;
}

int syncFolderAt(const QString &folder)
{
    const HandleHolder held(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return held ? syncFolder(held.get()) : errno;
}

DiskChange removeFileDurably(const QString &path)
{
    const QFileInfo info(path);
    if (info.isRelative() || info.fileName().isEmpty())
        return {DiskChange::Kind::NotDone, EINVAL, QStringLiteral("not an absolute file path")};
    // The unlink and the sync share this descriptor, so both act on one folder even if its path is
    // renamed in between.
    const HandleHolder folder(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return {DiskChange::Kind::NotDone, errno, systemReason("cannot open the folder", errno)};
    // unlinkat without AT_REMOVEDIR never removes a folder nor follows a link.
    if (::unlinkat(folder.get(), QFile::encodeName(info.fileName()).constData(), 0) != 0) {
        if (errno == ENOENT)
            return {DiskChange::Kind::Done, 0, {}};
        return {DiskChange::Kind::NotDone, errno, systemReason("cannot remove", errno)};
    }
    if (const int error = syncFolder(folder.get()); error != 0)
        return {DiskChange::Kind::DoneUnsynced, error, systemReason("folder sync failed", error)};
    return {DiskChange::Kind::Done, 0, {}};
}

SaveFile::SaveFile(const QString &path, WrittenMode mode, ExistingTarget existing)
    : m_path(path)
    , m_mode(mode)
    , m_existing(existing)
{ }

SaveFile::~SaveFile()
{
    cancel();
}

QString SaveFile::copyPrefix(const QString &fileName)
{
    const QString prefix = fileName + kCopyInfix;
    // The limit counts encoded bytes, not characters. The infix takes 15 and the UUID 36, so a
    // name of up to 204 bytes keeps its own prefix (204 + 15 + 36 = 255); a longer one gets 1 + 16
    // + 15 bytes before the UUID, 68 in all.
    if (QFile::encodeName(prefix).size() + kUuidLength <= NAME_MAX)
        return prefix;
    return u'.' + sha256Hex(fileName.toUtf8()).left(16) + kCopyInfix;
}

QString SaveFile::failed(const char *what, int error)
{
    m_error = error;
    return systemReason(what, error);
}

QString SaveFile::open()
{
    if (m_folder)
        return QStringLiteral("already open");
    const QFileInfo target(m_path);
    if (target.isRelative() || target.fileName().isEmpty())
        return QStringLiteral("not an absolute file path");
    m_folder = HandleHolder(
        ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_folder)
        return failed("cannot open the folder", errno);
    const QByteArray name = QFile::encodeName(target.fileName());
    struct stat old
    { };
    const bool replacing = ::fstatat(m_folder.get(), name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    // copyPrefix() shortens an overlong name, so the copy could be made and only the final rename
    // would fail; this stops before anything is written.
    if (!replacing && errno == ENAMETOOLONG) {
        m_folder.reset();
        return failed("the name is too long", ENAMETOOLONG);
    }
    if (replacing && S_ISDIR(old.st_mode)) {
        m_folder.reset();
        return QStringLiteral("the target is a folder");
    }
    // An early answer only: a file that appears after this check is caught in putInPlace().
    if (replacing && m_existing == ExistingTarget::Refuse) {
        m_folder.reset();
        return QStringLiteral("the target exists");
    }
    // As QSaveFile: a file its owner made read-only is not replaced.
    if (replacing && S_ISREG(old.st_mode)
        && ::faccessat(m_folder.get(), name.constData(), W_OK, AT_EACCESS) != 0) {
        // The reason is built before reset(), whose close can overwrite errno.
        const QString reason = failed("the target is not writable", errno);
        m_folder.reset();
        return reason;
    }
    int fd = -1;
    // Until the mode below is set, nobody else may read what an older file
    // kept from them; a new file gets 0666 less the umask, as with QSaveFile.
    const mode_t first = replacing || m_mode == WrittenMode::OwnerOnly ? 0600 : 0666;
    // O_EXCL makes a taken name fail with EEXIST, the one error worth a fresh UUID; any other ends
    // the loop at once.
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        m_copyName = copyPrefix(target.fileName()) + QUuid::createUuid().toString(QUuid::WithoutBraces);
        fd = ::openat(m_folder.get(), QFile::encodeName(m_copyName).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, first);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const QString reason = failed("cannot make the copy", errno);
        m_copyName.clear();
        m_folder.reset();
        return reason;
    }
    m_copy.path = target.absolutePath() + u'/' + m_copyName;
    // On success m_copy owns fd and closes it. When open() fails QFile has not taken it, so it is
    // closed by hand.
    if (!m_copy.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        cancel();
        return QStringLiteral("cannot open the copy");
    }
    // 0 means no fchmod: a new file keeps what the umask left, such as 0644 from 0666 under 022. A
    // replaced file of mode 0640 has its copy start at 0600 and get 0640 here.
    const mode_t wanted = m_mode == WrittenMode::OwnerOnly ? 0600 : replacing ? old.st_mode & 0777 : 0;
    if (wanted != 0 && ::fchmod(fd, wanted) != 0) {
        const QString reason = failed("cannot set the copy's mode", errno);
        cancel();
        return reason;
    }
    return {};
}

QString SaveFile::commit()
{
    if (!m_copy.isOpen())
        return QStringLiteral("save file not open");
    // QFile may report an error remembered from an earlier write; with errno cleared, error() does
    // not pick up an unrelated leftover value.
    errno = 0;
    if (!m_copy.flush() || m_copy.error() != QFileDevice::NoError) {
        m_error = errno;
        const QString reason = QStringLiteral("flush failed: ") + m_copy.errorString();
        cancel();
        return reason;
    }
    // Must come before the rename, or a power cut could leave the target's name on a file whose
    // content never reached the disk.
    if (::fsync(m_copy.handle()) != 0) {
        const QString reason = failed("sync failed", errno);
        cancel();
        return reason;
    }
    m_copy.close();
    if (const int error = putInPlace(QFile::encodeName(QFileInfo(m_path).fileName())); error != 0) {
        const QString reason = error == EEXIST && m_existing == ExistingTarget::Refuse
            ? QStringLiteral("the target exists")
            : failed("rename failed", error);
        cancel();
        return reason;
    }
    // The copy now goes by the target's name, so cancel() must find nothing to unlink.
    m_copyName.clear();
    m_placed = true;
    // Without it a power cut can bring back the old file, or none.
    const int error = syncFolder(m_folder.get());
    m_folder.reset();
    return error == 0 ? QString() : failed("folder sync failed", error);
}

int SaveFile::putInPlace(const QByteArray &targetName) const
{
    const int folder = m_folder.get();
    const QByteArray copy = QFile::encodeName(m_copyName);
    if (m_existing == ExistingTarget::Replace)
        return ::renameat(folder, copy.constData(), folder, targetName.constData()) == 0 ? 0 : errno;
    if (::renameat2(folder, copy.constData(), folder, targetName.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without RENAME_NOREPLACE: a link refuses an existing
    // name just the same; the copy's own name goes after it.
    if (::linkat(folder, copy.constData(), folder, targetName.constData(), 0) != 0)
        return errno;
    ::unlinkat(folder, copy.constData(), 0);
    return 0;
}

void SaveFile::cancel()
{
    if (m_copy.isOpen())
        m_copy.close();
    // Runs before the folder is released, as the name is relative to it. After a commit or an
    // earlier cancel() both are empty and nothing is removed.
    if (m_folder && !m_copyName.isEmpty())
        ::unlinkat(m_folder.get(), QFile::encodeName(m_copyName).constData(), 0);
    m_copyName.clear();
    m_folder.reset();
}

} // namespace TobrinCore
