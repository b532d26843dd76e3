/*
 * Keeps the on-disk content cache to strict rules: which paths and names are acceptable, how files
 * are read and published, what the state record may say, and who holds the locks. Paths pass
 * through requireSafeCachePath before they are used, and reads then work on open descriptors, so a
 * swapped entry is caught. A release is checked in two parts, verifyReleaseTree for its names and
 * kinds and verifyStoredFile for the bytes. Errors come in two kinds that callers can tell apart:
 * fail() when the cache's content is wrong, CacheIoError when the system could not answer.
 */
#include "content/contentcache.h"
#include "content/contentupdatestore_p.h"
#include "content/contentlog.h"

#include "core/fail.h"
#include "core/filelock.h"
#include "core/handle.h"
#include "core/filesafety.h"
#include "core/savefile.h"
#include "core/strictjson.h"
#include "resources/releaseconstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TobrinUpdates {

namespace {

constexpr qint64 kStateLimit = 4'096;
// Sixteen digits, as many as isReleaseId accepts before the dash.
constexpr qint64 kMaxSequence = 9'007'199'254'740'991;

using TobrinCore::fail;

// parseCacheState demands exactly these keys, so initialCacheState has to write each of them, with
// null for an unset pointer. A key added in one place only would make fresh states unreadable.
const QStringList &stateKeys()
{
    static const QStringList keys = {QStringLiteral("schemaVersion"),    QStringLiteral("product"),
                                     QStringLiteral("storageNamespace"), QStringLiteral("deviceScope"),
                                     QStringLiteral("trustSHA256"),      QStringLiteral("current"),
                                     QStringLiteral("previous"),         QStringLiteral("highestSequence")};
    return keys;
}

// lstat of the entry; false when nothing is there (or a parent is no
// directory). Permissions, descriptors or memory failing is no answer.
bool lstatEntry(const QString &path, struct stat *status)
{
    if (::lstat(QFile::encodeName(path).constData(), status) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    throw CacheIoError("Cannot examine cache entry");
}

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};

void requireStateString(const QJsonObject &state, const char *key, const QString &expected)
{
    const QJsonValue value = state.value(QLatin1String(key));
    if (!value.isString() || value.toString() != expected)
        fail("Cache schema/trust incompatible; preserved");
}

// A pointer is null or a release id whose number does not exceed the highest sequence: with
// highest 11, an id starting "12-" is refused. The id pattern is tested first, so the part before
// the dash has at most 16 digits and toLongLong cannot overflow.
void requirePointer(const QJsonValue &value, qint64 highest)
{
    if (value.isNull())
        return;
    if (!value.isString() || !isReleaseId(value.toString())
        || value.toString().section(QLatin1Char('-'), 0, 0).toLongLong() > highest)
        fail("Invalid cache release pointer");
}

} // namespace

bool isLinkOrJunction(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

// A null pointer and a missing key both come back as an empty string.
QString statePointer(const QJsonObject &state, const char *key)
{
    const QJsonValue value = state.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// Returns only the file type bits, or 0 when nothing is there. S_ISDIR and its relatives are false
// for 0, so callers need no separate test for absence. A link is reported as a link, not as its
// target.
mode_t examineCacheEntry(const QString &path)
{
    struct stat status
    { };
    return lstatEntry(path, &status) ? status.st_mode & S_IFMT : 0;
}

QList<CacheEntry> listCacheDirectory(const QString &directory, const char *missingMessage)
{
    // The path check and the open are two steps; O_NOFOLLOW and O_DIRECTORY refuse a link or file
    // put at the name in between.
    TobrinCore::HandleHolder folder{::open(QFile::encodeName(requireSafeCachePath(directory)).constData(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (!folder) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            fail(missingMessage);
        throw CacheIoError("Cannot list cache directory");
    }
    // fdopendir takes the descriptor over only when it succeeds. Releasing the holder after the
    // check means it is closed once on either path, and fd stays usable for fstatat as long as dir
    // lives.
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(folder.get()));
    if (!dir)
        throw CacheIoError("Cannot list cache directory");
    const int fd = folder.release(); // closedir closes it now
    QList<CacheEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent *entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                throw CacheIoError("Cannot list cache directory");
            return entries;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status
        { };
        // Looked up relative to the open folder, so the answer concerns the folder being listed
        // even if its path now leads elsewhere.
        if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // removed while listed
            throw CacheIoError("Cannot examine cache entry");
        }
        entries.append({QFile::decodeName(entry->d_name), status.st_mode & S_IFMT});
    }
}

// Returns the path unchanged, so a call can wrap it in place. It need not exist, but none of its
// existing parts may be a link. Comparing with cleanPath refuses "/a//b", "/a/../b" and a trailing
// slash, and the root itself is never a cache path.
QString requireSafeCachePath(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || path != QDir::cleanPath(path)
        || path.contains(QChar(u'\0')) || path == QLatin1String("/"))
        fail("Clean absolute path required");
    // One lstat per entry from the path up to the root (a release opening
    // checks every file's path): an entry that is no link reads the same
    // through lstat as through stat, and one that cannot be read is absent.
    QByteArray entry = QFile::encodeName(path);
    // The first round looks at the path itself, which may be a file; later rounds look at its
    // parents, which must be folders. For "/a/b" the entries are "/a/b", "/a" and "/".
    for (bool above = false;; above = true) {
        struct stat status
        { };
        if (::lstat(entry.constData(), &status) == 0) {
            if (S_ISLNK(status.st_mode))
                fail("Symlink/junction rejected");
            if (above && !S_ISDIR(status.st_mode))
                fail("Parent is not directory");
        }
        if (entry == "/")
            return path;
        // A slash at index 0 is the root's own and has to stay, so "/a" becomes "/" and not an
        // empty string.
        const qsizetype slash = entry.lastIndexOf('/');
        entry.truncate(slash > 0 ? slash : 1);
    }
}

void createRestrictedDirectory(const QString &path)
{
    requireSafeCachePath(path);
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, hence the separate link test. mkdir
    // makes one level only and fails if the name was taken meanwhile, so success means the folder
    // is new.
    if (isLinkOrJunction(info) || info.exists() || !QDir().mkdir(path))
        fail("Cannot create new directory");
    // Set explicitly: the umask must not widen or narrow it.
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        fail("Cannot restrict directory");
    // The folder and its mode outlive a power cut only once it and the
    // folder that names it are synced.
    if (TobrinCore::syncFolderAt(path) != 0)
        throw CacheIoError("Cannot create new directory");
    syncCacheFolder(info.absolutePath(), "Cannot create new directory");
}

// The caller's message goes into the exception, while the folder and the system's reason go to the
// log only.
void syncCacheFolder(const QString &folder, const char *message)
{
    if (const int error = TobrinCore::syncFolderAt(requireSafeCachePath(folder)); error != 0) {
        qCWarning(lcContent) << "Cannot sync" << folder << ":" << std::strerror(error);
        throw CacheIoError(message);
    }
}

namespace {

// The whole regular file at name beside the folder descriptor (AT_FDCWD for a
// whole path), at most maxBytes: links and special files are refused on the
// opened descriptor, so nothing swapped in can block the reader.
QByteArray readCacheEntry(int folder, const QByteArray &name, qint64 maxBytes)
{
    // This first look keeps pipes and devices from being opened at all, since opening some of them
    // has effects. It settles nothing about what the open below will find.
    struct stat onPath
    { };
    if (::fstatat(folder, name.constData(), &onPath, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            throw CacheIoError("Cannot examine cache entry");
        fail("Missing, special or oversized resource");
    }
    if (S_ISLNK(onPath.st_mode))
        fail("Symlink/junction rejected");
    if (!S_ISREG(onPath.st_mode) || onPath.st_size > maxBytes)
        fail("Missing, special or oversized resource");

    // Without O_NONBLOCK, opening a pipe put at the name since the look above would wait for a
    // writer. Regular files read the same with it.
    const TobrinCore::HandleHolder fd(
        ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // A link or a vanished entry is the cache's content changing; the
        // rest (permissions, descriptors, memory) is the system failing.
        if (errno == ELOOP || errno == ENOENT || errno == ENOTDIR)
            fail("Cannot open resource");
        throw CacheIoError("Cannot open resource");
    }
    // Kind and size are taken again from the descriptor, because only these describe the file
    // being read. The limit is applied before the buffer is allocated.
    struct stat status
    { };
    if (::fstat(fd.get(), &status) != 0)
        throw CacheIoError("Special resource rejected");
    if (!S_ISREG(status.st_mode) || status.st_size < 0 || status.st_size > maxBytes)
        fail("Special resource rejected");

    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qint64 done = 0;
    // A read may return less than asked: for 10,000 bytes, a first read of 4,096 leaves 5,904 to
    // fetch at offset 4,096. Bytes added to the file after fstat are not read.
    while (done < status.st_size) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, size_t(status.st_size - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw CacheIoError("Resource read failed");
        if (got == 0)
            fail("Resource read failed"); // cut short while read
        done += got;
    }
    return bytes;
}

} // namespace

QByteArray readCacheFile(const QString &path, qint64 maxBytes)
{
    requireSafeCachePath(path);
    return readCacheEntry(AT_FDCWD, QFile::encodeName(path), maxBytes);
}

// Checks the path once and then holds the folder open. Each read resolves its name against that
// descriptor, so several files come from the same folder even if the path is replaced meanwhile,
// and the parents are not examined again for every file.
CacheFolder::CacheFolder(const QString &path)
{
    requireSafeCachePath(path);
    m_fd = TobrinCore::HandleHolder(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (m_fd)
        return;
    // The same split as elsewhere: an entry that is missing, no folder or a link is the cache's
    // content, the rest is the system.
    if (errno == ENOENT)
        fail("Missing, special or oversized resource");
    if (errno == ENOTDIR)
        fail("Parent is not directory");
    if (errno == ELOOP)
        fail("Symlink/junction rejected");
    throw CacheIoError("Cannot open resource");
}

QByteArray CacheFolder::read(const QString &name, qint64 maxBytes) const
{
    // A name with a folder in it would pass through entries nobody checked.
    if (!isSafeResourceName(name))
        fail("Unsafe resource name");
    return readCacheEntry(m_fd.get(), QFile::encodeName(name), maxBytes);
}

// Writes a file that must not exist yet, readable by its owner only. The early check gives a clear
// message; the Refuse mode below is what holds against a file that appears later.
void publishResourceFile(const QString &path, const QByteArray &bytes)
{
    requireSafeCachePath(path);
    const QFileInfo info(path);
    if (isLinkOrJunction(info) || info.exists())
        fail("Resource destination exists");
    // Never over a file that appeared since the check above.
    const QString refused = TobrinCore::writeFileAtomically(path, bytes, TobrinCore::WrittenMode::OwnerOnly,
                                                            {}, TobrinCore::ExistingTarget::Refuse);
    if (!refused.isEmpty()) {
        qCWarning(lcContent) << "Resource file not published:" << refused;
        fail("Cannot publish resource file");
    }
}

// Unlike publishResourceFile, this replaces what is at the path. It fails only when the new state
// did not get into place; any other trouble is logged.
void publishState(const QString &path, const QByteArray &bytes)
{
    requireSafeCachePath(path);
    const TobrinCore::DiskChange written = TobrinCore::replaceFile(path, bytes,
                                                                   TobrinCore::WrittenMode::OwnerOnly);
    // In place though its folder sync failed: the state the disk shows is
    // the new one, and the caller goes on with it.
    if (written.inPlace() && !written.done())
        qCWarning(lcContent) << "State published, but the disk reported an error:" << written.reason;
    if (!written.inPlace()) {
        qCWarning(lcContent) << "State not published:" << written.reason;
        fail("Cannot atomically publish state");
    }
}

QJsonObject parseCacheState(const QByteArray &bytes, const ContentUpdateStore::Options &options)
{
    // The signing key built into the program is the trust key here; the Internal version takes it
    // as an argument, so a state can be parsed against another one.
    return Internal::parseCacheState(bytes, options,
                                     TobrinResources::ReleaseConstants::instance().releaseSigningKey());
}

QJsonObject initialCacheState(const ContentUpdateStore::Options &options)
{
    return Internal::initialCacheState(options,
                                       TobrinResources::ReleaseConstants::instance().releaseSigningKey());
}

namespace Internal {

QJsonObject parseCacheState(const QByteArray &bytes, const ContentUpdateStore::Options &options,
                            const QByteArray &trustKey)
{
    // Size, strict syntax and the exact key set come first, so the field checks below can count on
    // each key being present.
    const QJsonObject state = TobrinCore::readStrictObject(bytes, kStateLimit);
    TobrinCore::requireExactKeys(state, stateKeys());
    TobrinCore::requireIntegerField(state.value(QLatin1String("schemaVersion")), 1, 1);
    const auto &constants = TobrinResources::ReleaseConstants::instance();
    requireStateString(state, "product", constants.productId());
    requireStateString(state, "storageNamespace", constants.storageNamespace());
    requireStateString(state, "deviceScope", options.deviceScope);
    requireStateString(state, "trustSHA256", TobrinCore::sha256Hex(trustKey));
    // Read before the pointers, since it is the upper bound for both of them.
    const qint64 highest = TobrinCore::requireIntegerField(state.value(QLatin1String("highestSequence")), 0,
                                                           kMaxSequence);
    const QJsonValue current = state.value(QLatin1String("current"));
    const QJsonValue previous = state.value(QLatin1String("previous"));
    requirePointer(current, highest);
    requirePointer(previous, highest);
    // Two nulls are the fresh state and pass; the same release in both places does not. A null
    // current beside a set previous is accepted.
    if (!current.isNull() && previous == current)
        fail("Duplicate cache pointers");
    return state;
}

// Builds a state that parseCacheState accepts for the same options and key. With the highest
// sequence at 0 no release id fits yet, because ids start at 1, so both pointers can only be null.
QJsonObject initialCacheState(const ContentUpdateStore::Options &options, const QByteArray &trustKey)
{
    const auto &constants = TobrinResources::ReleaseConstants::instance();
    return QJsonObject{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("product"), constants.productId()},
        {QStringLiteral("storageNamespace"), constants.storageNamespace()},
        {QStringLiteral("deviceScope"), options.deviceScope},
        {QStringLiteral("trustSHA256"), TobrinCore::sha256Hex(trustKey)},
        {QStringLiteral("current"), QJsonValue::Null},
        {QStringLiteral("previous"), QJsonValue::Null},
        {QStringLiteral("highestSequence"), 0},
    };
}

} // namespace Internal

// Names are 1 to 100 plain ASCII characters starting with a letter or digit, so "data.json" passes
// while ".hidden", "a..b", "a." and anything with a slash fail. Windows device names are refused
// in any case and with any extension: "nul.txt" fails, "COM10.txt" passes.
bool isSafeResourceName(const QString &name)
{
    // \z is used because $ would also match before a trailing newline.
    static const QRegularExpression allowed(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9_.-]{0,99}\\z"));
    static const QRegularExpression reserved(
        QStringLiteral("\\A(?i:CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(?:\\..*)?\\z"),
        QRegularExpression::DotMatchesEverythingOption);
    return allowed.match(name).hasMatch() && !name.contains(QLatin1String(".."))
        && !name.endsWith(QLatin1Char('.')) && !reserved.match(name).hasMatch();
}

// A sequence number without leading zeros, a dash and 16 lowercase hex digits. requirePointer
// relies on this form when it splits at the dash.
bool isReleaseId(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[1-9][0-9]{0,15}-[a-f0-9]{16}\\z"));
    return pattern.match(text).hasMatch();
}

// For sequence 12 this gives "12-" and the first 16 digits of the digest. The digest covers the
// exact bytes, so the same release with different whitespace gets another id.
QString releaseIdFor(const QByteArray &releaseJson, const ContentRelease &release)
{
    return QString::number(release.sequence) + QLatin1Char('-') + TobrinCore::sha256Hex(releaseJson).left(16);
}

QByteArray verifyStoredFile(const QString &moduleDir, const ContentFile &file)
{
    // Opens the folder for this one file. To check several files of a module, open a CacheFolder
    // once and use the other overload.
    return verifyStoredFile(CacheFolder(moduleDir), file);
}

QByteArray verifyStoredFile(const CacheFolder &module, const ContentFile &file)
{
    // The declared size is also the read limit, so a larger file is refused before its bytes are
    // read; the comparison below catches a smaller one.
    QByteArray bytes = module.read(file.name, file.bytes);
    if (bytes.size() != file.bytes || TobrinCore::sha256Hex(bytes) != file.sha256)
        fail("Stored resource digest/size mismatch");
    return bytes;
}

// Compares the folder structure with the release's lists without reading any file. Nothing may be
// missing and nothing extra may be present, at the top level or inside a module.
void verifyReleaseTree(const QString &releaseDir, const ContentRelease &release)
{
    requireSafeCachePath(releaseDir);
    if (!S_ISDIR(examineCacheEntry(releaseDir)))
        fail("Release directory missing");
    const QList<CacheEntry> entries = listCacheDirectory(releaseDir, "Release directory missing");
    // Names in a folder are unique, so the right count together with every name being allowed
    // proves that none is missing. Two modules mean three entries: their folders and release.json.
    if (entries.size() != release.modules.size() + 1)
        fail("Unexpected release entries");
    QSet<QString> allowed = {QStringLiteral("release.json")};
    for (const ContentModule &module : release.modules)
        allowed.insert(module.id);
    for (const CacheEntry &entry : entries) {
        if (S_ISLNK(entry.kind) || !allowed.contains(entry.name))
            fail("Unsafe release tree");
    }
    for (const ContentModule &module : release.modules) {
        const QString moduleDir = releaseDir + QLatin1Char('/') + module.id;
        requireSafeCachePath(moduleDir);
        // The loop above refused links but did not ask for folders, so a plain file under a
        // module's name is caught here.
        if (!S_ISDIR(examineCacheEntry(moduleDir)))
            fail("Module directory missing");
        const QList<CacheEntry> files = listCacheDirectory(moduleDir, "Module directory missing");
        if (files.size() != module.files.size())
            fail("Unexpected module entries");
        QSet<QString> listed;
        for (const ContentFile &file : module.files)
            listed.insert(file.name);
        for (const CacheEntry &file : files) {
            // Only regular files count, so a subfolder or pipe with a listed name is refused as
            // well.
            if (!S_ISREG(file.kind) || !listed.contains(file.name))
                fail("Unsafe module tree");
        }
    }
}

namespace {

using TobrinCore::kindName;

// Shared by the code that moves an entry aside and the code that later recognises it; both must
// agree on the name.
const QString kAsideInfix = QStringLiteral(".aside-");

// Moves our own special file at the lock's name aside, never opening it. The
// name may be taken over between the look and the move: what was moved is
// checked, and a lock file of another holder goes straight back.
bool moveAsideOwnSpecial(const QString &path, const struct stat &seen)
{
    const QString aside = path + kAsideInfix + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(requireSafeCachePath(aside));
    // RENAME_NOREPLACE keeps the move from overwriting anything at the new name.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0)
        return errno == ENOENT; // gone already: try the lock again
    struct stat moved
    { };
    // Device and inode together identify the object, so a match proves that the thing moved is the
    // one examined before.
    if (::lstat(to.constData(), &moved) == 0 && moved.st_dev == seen.st_dev && moved.st_ino == seen.st_ino) {
        qCWarning(lcContent) << "Moved a" << kindName(seen.st_mode) << "away from the cache lock to" << aside;
        return true;
    }
    // Also without replacing: another process may have created a new lock file at the free name,
    // and that one must stay.
    if (::renameat2(AT_FDCWD, to.constData(), AT_FDCWD, from.constData(), RENAME_NOREPLACE) != 0)
        qCWarning(lcContent) << "A lock file moved aside could not go back:" << aside;
    return false;
}

} // namespace

namespace {

// Recognises only names that moveAsideOwnSpecial can have made. Regular files are left out,
// because one under such a name may be another holder's lock that could not be moved back.
bool isMovedAsideLock(const QString &name, mode_t kind)
{
    static const QString prefix = QStringLiteral(".update.lock") + kAsideInfix;
    return name.startsWith(prefix) && TobrinCore::isCanonicalUuid(name.sliced(prefix.size()))
        && !S_ISREG(kind) && !S_ISLNK(kind);
}

} // namespace

// Only collects names and changes nothing. If the root cannot be listed the result is empty.
QStringList locksMovedAside(const QString &root)
{
    QStringList names;
    try {
        for (const CacheEntry &entry : listCacheDirectory(root, "Cache root is not directory")) {
            if (isMovedAsideLock(entry.name, entry.kind))
                names.append(entry.name);
        }
    } catch (const std::exception &) {
        // Opening the partition says what is wrong with it.
    }
    return names;
}

void removeLocksMovedAside(const QString &root, const QStringList &names)
{
    for (const QString &name : names) {
        const QString path = requireSafeCachePath(root + u'/' + name);
        struct stat seen
        { };
        // The names come from an earlier listing, so each entry is examined again: it must still
        // exist, still be of the right kind and belong to this user. Otherwise it is left alone.
        if (!lstatEntry(path, &seen) || !isMovedAsideLock(name, seen.st_mode & S_IFMT)
            || seen.st_uid != ::geteuid())
            continue;
        // Folders are removed with their contents; anything else is unlinked without being opened.
        // A failure is logged and the remaining names are still tried.
        const bool removed = S_ISDIR(seen.st_mode) ? QDir(path).removeRecursively()
                                                   : ::unlink(QFile::encodeName(path).constData()) == 0;
        if (!removed)
            qCWarning(lcContent) << "Cannot remove what was moved away from the cache lock:" << path;
    }
}

// Returns the lock, or null when someone else holds it; a lock that cannot be created or replaced
// is an error. Take our own pipe at the lock's name: round 0 finds NotRegular and moves it aside,
// and round 1 tries again on the free name.
std::shared_ptr<TobrinCore::FileLock> tryUpdateLock(const QString &root)
{
    const QString path = requireSafeCachePath(root + QStringLiteral("/.update.lock"));
    bool movedAside = false;
    for (int round = 0; round < 4; ++round) {
        auto lock = std::make_shared<TobrinCore::FileLock>(path);
        switch (lock->tryLock()) {
        case TobrinCore::FileLock::Result::Taken:
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            return lock;
        case TobrinCore::FileLock::Result::Held:
            return {};
        case TobrinCore::FileLock::Result::Unwritable:
        case TobrinCore::FileLock::Result::NoSpace:
            throw CacheIoError(QStringLiteral("Cannot create cache lock %1: %2")
                                   .arg(path, QString::fromLocal8Bit(std::strerror(lock->error())))
                                   .toStdString());
        // The one result that goes on below the switch, where the entry at the name is examined.
        case TobrinCore::FileLock::Result::NotRegular:
            break;
        }
        struct stat seen
        { };
        if (::lstat(QFile::encodeName(path).constData(), &seen) != 0 || S_ISREG(seen.st_mode))
            continue; // changed under us: look again
        // A link, or an entry of another user, is never moved, only reported.
        if (S_ISLNK(seen.st_mode) || seen.st_uid != ::geteuid())
            fail(QStringLiteral("Cache lock %1 is a %2%3, not a file")
                     .arg(path, QLatin1String(kindName(seen.st_mode)),
                          S_ISLNK(seen.st_mode) ? QString() : QStringLiteral(" of another user")));
        // One move per call: if a second special entry turns up after the first was moved,
        // something keeps creating them, and the call gives up.
        if (movedAside || !moveAsideOwnSpecial(path, seen))
            fail(QStringLiteral("Cache lock %1 is a %2, not a file, and cannot be moved aside")
                     .arg(path, QLatin1String(kindName(seen.st_mode))));
        movedAside = true;
    }
    return {}; // changing all the time: someone else is at work there
}

// The simpler variant: a lock held elsewhere and a lock that cannot be created both give null, and
// nothing is moved aside. Callers that must tell these apart need tryUpdateLock.
std::shared_ptr<TobrinCore::FileLock> tryCacheLock(const QString &path)
{
    auto lock = std::make_shared<TobrinCore::FileLock>(requireSafeCachePath(path));
    if (lock->tryLock() != TobrinCore::FileLock::Result::Taken)
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return lock;
}

// QJsonObject keeps its keys sorted, so equal states give equal bytes. The result has to stay
// within kStateLimit for parseCacheState to read it back.
QByteArray compactState(const QJsonObject &state)
{
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

} // namespace TobrinUpdates
