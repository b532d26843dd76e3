/*
 * Decides whether paths, files and folders may be used for an install hand-off, and makes the
 * private folders, hardened files and frozen program copies it runs from. Paths go through
 * validateLocalPath first; items are then opened without following a final link and judged by
 * fstat on the descriptor, so the thing checked is the thing held. Two ownership rules exist:
 * requireOwnedStat wants this user and no access for others, while requireTrusted also admits
 * root's items and lets others read. There is no shared state; results travel as held descriptors,
 * and a failed check leaves by exception.
 */
#include "software/handoffsecurity.h"

#include "software/handoffposix_p.h"
#include "software/softwareerrors.h"
#include "software/softwareplatform.h"
#include "core/filesafety.h"
#include "core/privatefolders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace TobrinSoftware {

namespace Posix {

Q_LOGGING_CATEGORY(lcSoftware, "tobrin.software")

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// A slash at index 0 and no slash at all both give "/": "/a/b" becomes "/a", and "/a" becomes "/".
// Since "/" is its own parent, a loop that climbs with this must stop there itself.
QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The mask 077 covers read, write and execute for group and others, so 0700, 0600 and 0500 pass
// while 0750 leaves 050 and is refused. Root's items fail here too, unless the process itself runs
// as root.
void requireOwnedStat(const struct stat &info)
{
    requireHandoff(!S_ISLNK(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0);
}

// Files under /proc commonly report size 0, so the text is read until a read returns nothing
// instead of being sized by fstat. More than 65536 bytes in total is refused, not cut short.
QByteArray readProcFile(const QString &path)
{
    TobrinCore::HandleHolder file(::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC));
    requireHandoff(bool(file));
    QByteArray text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        requireHandoff(count >= 0 && text.size() + count <= 65536);
        if (count == 0)
            return text;
        text.append(buffer, count);
    }
}

} // namespace Posix

namespace {

constexpr qsizetype kMaxPathLength = 30000;
constexpr qint64 kMaxStateBytes = 4096;
// Buffer size for both copying and hashing, so memory use doesn't grow with the file: 2500000
// bytes go through as 1048576, 1048576 and 402848.
constexpr qint64 kHashChunkBytes = 1048576;

struct stat requireStat(const TobrinCore::HandleHolder &handle)
{
    struct stat info
    { };
    requireHandoff(::fstat(handle.get(), &info) == 0);
    return info;
}

// pread that retries interruptions; throws on error.
qint64 readAt(const TobrinCore::HandleHolder &file, char *buffer, qint64 size, qint64 offset)
{
    // pread leaves the descriptor's own position alone, so one held file can be copied and then
    // hashed, each from offset 0, with no rewinding in between. The result may be shorter than
    // asked, and 0 means end of file.
    for (;;) {
        const ssize_t count = ::pread(file.get(), buffer, size_t(size), off_t(offset));
        if (count >= 0)
            return count;
        requireHandoff(errno == EINTR);
    }
}

void copyBytes(const TobrinCore::HandleHolder &from, const TobrinCore::HandleHolder &to, qint64 bytes)
{
    requireHandoff(::ftruncate(to.get(), off_t(bytes)) == 0);
    QByteArray chunk(kHashChunkBytes, Qt::Uninitialized);
    for (qint64 offset = 0; offset < bytes;) {
        const qint64 count = readAt(from, chunk.data(), std::min(kHashChunkBytes, bytes - offset), offset);
        // A count of 0 here means the source ended before the promised length. The target already
        // has its full size from ftruncate, so carrying on would leave zeros at its end.
        requireHandoff(count > 0);
        // pwrite may take only part of a chunk: if 600000 of 1048576 bytes go in, the next round
        // writes the remaining 448576 at offset + 600000. An interrupted call returns -1, which
        // counts as 0 bytes done.
        for (qint64 done = 0; done < count;) {
            const ssize_t written = ::pwrite(to.get(), chunk.constData() + done, size_t(count - done),
                                             off_t(offset + done));
            requireHandoff(written > 0 || (written < 0 && errno == EINTR));
            done += std::max<ssize_t>(written, 0);
        }
        offset += count;
    }
}

// An in-memory file that may run; empty when the kernel refuses one.
TobrinCore::HandleHolder executableMemfd(const CopyCalls &calls)
{
    std::function<int(const char *, unsigned)> create = calls.memfdCreate;
    if (!create)
        create = [](const char *name, unsigned flags) { return ::memfd_create(name, flags); };
    // Asked for as executable (MFD_EXEC) where the kernel knows that flag;
    // older kernels refuse it and make every copy executable anyway.
    constexpr unsigned kMemfdExec = 0x0010;
    TobrinCore::HandleHolder copy(create("tobrin-sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING | kMemfdExec));
    // Only EINVAL, the answer to an unknown flag, earns a second try. After another error, such as
    // EACCES, the holder stays empty and sealedCopy turns to the unnamed file.
    if (!copy && errno == EINVAL)
        copy = TobrinCore::HandleHolder(create("tobrin-sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    return copy;
}

TobrinCore::HandleHolder sealedMemoryCopy(TobrinCore::HandleHolder copy, const TobrinCore::HandleHolder &file,
                                          qint64 bytes)
{
    // The bytes must be in before the seals go on, because F_SEAL_WRITE would make pwrite fail.
    // F_SEAL_SEAL then fixes the set of seals itself, and the size is compared last, when it can
    // no longer change.
    copyBytes(file, copy, bytes);
    requireHandoff(::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL)
                   == 0);
    requireHandoff(requireStat(copy).st_size == bytes);
    return copy;
}

// The copy as an unnamed file in our private folder: nobody else can reach
// it, it can never get a name, and once written it is read-only with no
// writer left (a file open for writing could not run anyway).
TobrinCore::HandleHolder unnamedCopy(const TobrinCore::HandleHolder &file, qint64 bytes,
                                     const TobrinCore::HandleHolder &folder, const CopyCalls &calls)
{
    requireHandoff(bool(folder));
    Posix::requireOwnedStat(requireStat(folder));
    std::function<int(int)> create = calls.unnamedFile;
    if (!create)
        create = [](int in) { return ::openat(in, ".", O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0700); };
    TobrinCore::HandleHolder writer(create(folder.get()));
    requireHandoff(bool(writer));
    copyBytes(file, writer, bytes);
    requireHandoff(::fchmod(writer.get(), 0500) == 0);
    // The file has no name, so it is reopened through /proc, which gives a separate read-only
    // open; a duplicated descriptor would still be writable. The reader must be open before the
    // writer is closed, since an unnamed file vanishes with its last descriptor.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(writer.get());
    TobrinCore::HandleHolder reader(::open(self.constData(), O_RDONLY | O_CLOEXEC));
    requireHandoff(bool(reader));
    writer.reset();
    struct statvfs volume
    { };
    const struct stat info = requireStat(reader);
    // Judged on the reader, after the writer has gone. A link count of 0 confirms the file has no
    // name, and the ST_NOEXEC test refuses a volume from which the copy could not be started.
    requireHandoff(::fstatvfs(reader.get(), &volume) == 0 && (volume.f_flag & ST_NOEXEC) == 0
                   && S_ISREG(info.st_mode) && info.st_nlink == 0 && info.st_uid == ::geteuid()
                   && (info.st_mode & 07777) == 0500 && info.st_size == bytes);
    return reader;
}

// Ours, or root's; writable by nobody else, except root's sticky folders.
// Refused naming the item: one of ours the user can close, any other not.
void requireTrusted(const struct stat &info, const QString &path)
{
    const bool ours = info.st_uid == ::geteuid();
    const bool roots = info.st_uid == 0;
    // Group write counts as well as write for others. Root's /tmp with mode 01777 passes through
    // the sticky exception; a folder of ours with 0775 leaves 020 and is refused as OpenToOthers,
    // and a sticky bit on our own folder doesn't help.
    const bool othersWrite = (info.st_mode & 022) != 0;
    const bool rootsSticky = roots && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    if ((ours || roots) && (!othersWrite || rootsSticky))
        return;
    throw HandoffRefusal(ours ? RefusalCause::OpenToOthers : RefusalCause::NotOurs, path);
}

QString recoveryMarkerPath()
{
    return installRoot() + u'/' + Platform::kRecoveryMarker;
}

} // namespace

QString validateLocalPath(const QString &path)
{
    // Comparing with cleanPath refuses "/a//b", "/a/../b" and "/a/", so a path has one spelling
    // and can be compared as plain text.
    requireHandoff(path.startsWith(u'/') && QDir::cleanPath(path) == path && path.size() < kMaxPathLength
                   && !path.contains(QChar(u'\0')));
    // Climbs from the full path towards the root: "/a/b/c", "/a/b", then "/a". If several
    // components are links, the deepest one is named in the refusal.
    for (QString current = path; current.size() > 1; current = Posix::parentFolder(current)) {
        struct stat info
        { };
        if (::lstat(Posix::nativePath(current).constData(), &info) == 0) {
            if (S_ISLNK(info.st_mode))
                throw HandoffRefusal(RefusalCause::SymbolicLink, current);
        } else {
            // A component that doesn't exist yet is accepted, so paths about to be created can be
            // validated too. Any other error, such as EACCES, leaves open whether a link is there
            // and is refused.
            requireHandoff(errno == ENOENT || errno == ENOTDIR);
        }
    }
    return path;
}

QString installRoot()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // A trailing slash would double up with the one that starts the suffix, and validateLocalPath
    // would refuse the joined path.
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    requireHandoff(!base.isEmpty());
    return validateLocalPath(base + Platform::kInstallRootSuffix);
}

bool recoveryMarkerExists()
{
    struct stat info
    { };
    const QByteArray marker = Posix::nativePath(recoveryMarkerPath());
    // Only a clear ENOENT counts as absent; with EACCES, for example, the answer is true and
    // readInstallState refuses. lstat makes a dangling link count as a marker as well.
    return ::lstat(marker.constData(), &info) == 0 || errno != ENOENT;
}

InstallState readInstallState()
{
    if (recoveryMarkerExists())
        throw HandoffRefusal(RefusalCause::RecoveryPending, recoveryMarkerPath());
    const QString root = installRoot();
    return parseInstallState(readGuardedFile(root + u'/' + Platform::kInstallStateFile, kMaxStateBytes));
}

QString installedExecutablePath(const InstallState &state)
{
    return validateLocalPath(installRoot() + u'/' + Platform::kVersionsFolder + u'/' + state.versionDir + u'/'
                             + Platform::kMainProgram);
}

TobrinCore::HandleHolder openGuardedFile(const QString &path, qint64 maximumBytes, bool directory)
{
    const QByteArray native = Posix::nativePath(validateLocalPath(path));
    // O_NOFOLLOW guards only the last component; the ones above it were looked at by
    // validateLocalPath. The type is not known until after the open, which is why O_NONBLOCK is
    // needed for files.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (directory ? O_DIRECTORY : 0);
    TobrinCore::HandleHolder handle(::open(native.constData(), flags));
    requireHandoff(bool(handle));
    const struct stat info = requireStat(handle);
    if (directory) {
        requireHandoff(S_ISDIR(info.st_mode));
    } else {
        // A second hard link would let the same content be changed under another name, so exactly
        // one is required. The size limit applies to files only; for a folder maximumBytes is
        // ignored.
        requireHandoff(S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_size >= 0
                       && info.st_size <= maximumBytes);
    }
    return handle;
}

QByteArray readGuardedFile(const QString &path, qint64 maximumBytes)
{
    return readOpenFile(openGuardedFile(path, maximumBytes, false), maximumBytes);
}

QByteArray readOpenFile(const TobrinCore::HandleHolder &file, qint64 maximumBytes)
{
    // The size is taken once: bytes appended later are not read, and a file that shrinks meanwhile
    // gives a count of 0 and is refused. An empty file returns an empty array without a read.
    const qint64 size = requireStat(file).st_size;
    requireHandoff(size <= maximumBytes);
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const qint64 count = readAt(file, bytes.data() + done, size - done, done);
        requireHandoff(count > 0);
        done += count;
    }
    return bytes;
}

TobrinCore::HandleHolder sealedCopy(const TobrinCore::HandleHolder &file, qint64 bytes,
                                    const TobrinCore::HandleHolder &folder, const CopyCalls &calls)
{
    requireHandoff(bytes >= 0 && requireStat(file).st_size == bytes);
    TobrinCore::HandleHolder memory = executableMemfd(calls);
    // The fallback depends only on getting the memory file. Once there is one, a failure while
    // copying or sealing throws and the unnamed file is not tried.
    if (memory)
        return sealedMemoryCopy(std::move(memory), file, bytes);
    // Any refusal, the kernel's setting among them: the other way, or none.
    return unnamedCopy(file, bytes, folder, calls);
}

QString hashOpenFile(const TobrinCore::HandleHolder &file)
{
    TobrinCore::Sha256 hash;
    QByteArray chunk(kHashChunkBytes, Qt::Uninitialized);
    for (qint64 offset = 0;;) {
        const qint64 count = readAt(file, chunk.data(), kHashChunkBytes, offset);
        if (count == 0)
            return QString::fromLatin1(hash.result().toHex());
        hash.addData(QByteArrayView(chunk.constData(), count));
        offset += count;
    }
}

void requireOwnedAcl(const QString &path)
{
    const QByteArray native = Posix::nativePath(validateLocalPath(path));
    // O_PATH needs no read permission on the item itself. Together with O_NOFOLLOW it opens a link
    // instead of failing, and requireOwnedStat then refuses it by its type.
    const TobrinCore::HandleHolder item(::open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    requireHandoff(bool(item));
    Posix::requireOwnedStat(requireStat(item));
}

void requireOwnedHandle(const TobrinCore::HandleHolder &item)
{
    Posix::requireOwnedStat(requireStat(item));
}

void requireHeldFolder(const QString &path, const TobrinCore::HandleHolder &folder)
{
    struct stat named
    { };
    requireHandoff(::lstat(Posix::nativePath(validateLocalPath(path)).constData(), &named) == 0);
    const struct stat held = requireStat(folder);
    // Inode numbers are unique only within one device, so both must match. A folder renamed away
    // and replaced under the same name shows up here.
    requireHandoff(S_ISDIR(held.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino);
    Posix::requireOwnedStat(held);
    requireHandoff((held.st_mode & 07777) == 0700);
}

void hardenFile(const QString &path, FileRole role)
{
    const QByteArray native = Posix::nativePath(validateLocalPath(path));
    requireOwnedAcl(Posix::parentFolder(path));
    const TobrinCore::HandleHolder file(
        ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    requireHandoff(bool(file));
    const struct stat before = requireStat(file);
    // Checked before fchmod, so a file that is not ours or has a second name keeps its mode. The
    // mode is read back afterwards instead of relying on the call's success alone.
    requireHandoff(S_ISREG(before.st_mode) && before.st_uid == ::geteuid() && before.st_nlink == 1);
    const mode_t mode = role == FileRole::Program ? 0700 : 0600;
    requireHandoff(::fchmod(file.get(), mode) == 0);
    const struct stat after = requireStat(file);
    Posix::requireOwnedStat(after);
    requireHandoff((after.st_mode & 07777) == mode && after.st_nlink == 1);
}

void createPrivateDirectory(const QString &path)
{
    const QByteArray native = Posix::nativePath(validateLocalPath(path));
    // mkdir fails on any existing item, a link included, so the open and fchmod below are reached
    // only after this call made a folder.
    requireHandoff(::mkdir(native.constData(), 0700) == 0);
    // The umask may have taken bits away; 0700 is set on the folder itself.
    const TobrinCore::HandleHolder folder(
        ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    requireHandoff(bool(folder) && ::fchmod(folder.get(), 0700) == 0);
    requireOwnedAcl(path);
}

void createPrivatePath(const QString &path)
{
    // Our own folders that an earlier run left open are closed first; what
    // is not ours stays as it is and is judged below.
    requireHandoff(TobrinCore::makePrivateFolders(validateLocalPath(path)));
    const QStringList names = path.split(u'/', Qt::SkipEmptyParts);
    TobrinCore::HandleHolder folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    requireHandoff(bool(folder));
    QString walked;
    for (const QString &name : names) {
        walked += u'/' + name;
        const QByteArray native = Posix::nativePath(name);
        const bool made = ::mkdirat(folder.get(), native.constData(), 0700) == 0;
        // EEXIST also covers a folder another process made a moment ago. It then counts as
        // existing: its mode is not changed, and requireTrusted decides.
        requireHandoff(made || errno == EEXIST);
        TobrinCore::HandleHolder next(
            ::openat(folder.get(), native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        requireHandoff(bool(next));
        // The umask may have taken bits away from a folder we made.
        requireHandoff(!made || ::fchmod(next.get(), 0700) == 0);
        const struct stat info = requireStat(next);
        requireHandoff(S_ISDIR(info.st_mode));
        requireTrusted(info, walked);
        // A folder made here must match 0700 exactly; the mask 07777 brings in the setuid, setgid
        // and sticky bits, so an inherited setgid bit would be noticed.
        requireHandoff(!made || (info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700));
        folder = std::move(next);
    }
}

void requirePrivateFolders(const QString &path)
{
    openPrivateFolders(path);
}

TobrinCore::HandleHolder openPrivateFolders(const QString &path)
{
    const QStringList names = validateLocalPath(path).split(u'/', Qt::SkipEmptyParts);
    TobrinCore::HandleHolder folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    requireHandoff(bool(folder));
    QString walked;
    // Each name is opened relative to the folder already held and checked, so renaming something
    // higher up can't divert the walk. "/" itself is not judged, and the path "/" has no names and
    // returns the root folder.
    for (const QString &name : names) {
        walked += u'/' + name;
        TobrinCore::HandleHolder next(::openat(folder.get(), Posix::nativePath(name).constData(),
                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        requireHandoff(bool(next));
        const struct stat info = requireStat(next);
        requireHandoff(S_ISDIR(info.st_mode));
        requireTrusted(info, walked);
        folder = std::move(next);
    }
    return folder;
}

TobrinCore::HandleHolder openPrivateFile(const QString &path, qint64 maximumBytes)
{
    // "/a/b" gives "b", to be opened inside the checked "/a". The path "/" leaves an empty name
    // and is refused.
    const QString name = validateLocalPath(path).mid(path.lastIndexOf(u'/') + 1);
    requireHandoff(!name.isEmpty());
    const TobrinCore::HandleHolder folder = openPrivateFolders(Posix::parentFolder(path));
    TobrinCore::HandleHolder file(::openat(folder.get(), Posix::nativePath(name).constData(),
                                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Not the release's fault, nor another user's: the installation lacks
    // the one plain file it should hold there.
    if (!file && errno == ENOENT)
        throw HandoffRefusal(RefusalCause::UnusableFile, path);
    requireHandoff(bool(file));
    const struct stat info = requireStat(file);
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_size < 0 || info.st_size > maximumBytes)
        throw HandoffRefusal(RefusalCause::UnusableFile, path);
    // The sticky exception needs a folder, so a file that group or others may write is refused
    // even when root owns it.
    requireTrusted(info, path);
    return file;
}

} // namespace TobrinSoftware
