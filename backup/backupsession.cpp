/*
 * Runs the backup session of one data root: it takes the coordinator lock, exports the stores as
 * one snapshot, writes backup files outside the root and records a restore as an intent file.
 * Construction ends either with the lock held or with the session unhealthy and the reason kept,
 * and the later operations test this before they start. A restore takes a snapshot from
 * exportModules to scheduleRestore, which exports again, compares the fingerprints and writes the
 * intent, but changes no store file. scheduleRestore and saveBackupFile turn exceptions into false
 * and a kept reason, whereas exportModules and parseBackup let them through.
 */
#include "backup/backupsession.h"

#include "backup/backupdocument.h"
#include "backup/backuplog.h"
#include "core/filelock.h"
#include "core/guardedstore.h"
#include "core/filesafety.h"
#include "core/storefiles.h"
#include "core/privatefolders.h"
#include "core/fail.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace TobrinBackup {

using TobrinCore::entryExists;
using TobrinCore::FileLock;
using TobrinCore::pathFreeOfLinks;
using TobrinCore::readFileLimited;
using TobrinCore::sha256Hex;

namespace {

// A kill between writing and renaming leaves a full private copy of the
// profile beside the intent or the previous backup; only the holder of the
// coordinator lock may clear them, as no other copy can be writing then.
void removeOwnLeftovers(const QString &root)
{
    for (const QLatin1StringView name : {kPendingName, kPreviousName})
        TobrinCore::removeSaveLeftovers(root, QString(name));
}

// Only the copies of this very target: the folder is the guest's own.
void removeExportLeftovers(const QString &target)
{
    const QFileInfo info(target);
    TobrinCore::removeSaveLeftovers(info.absolutePath(), info.fileName());
}

// "backup directory unavailable", the folder and why, in the system's words
// where it has them: a folder that cannot be written or reached says so, and
// one on a disk mounted read-only or full is coded as such for the user.
SessionError directoryUnavailable(const QString &folder, const QString &reason, int error = 0)
{
    const QString where = folder.isEmpty() ? reason : folder + QStringLiteral(": ") + reason;
    // Read-only is asked of the folder, not of the errno, so callers that pass no errno can still
    // get that code; it also wins over a full disk.
    const SessionFailure failure = TobrinCore::onReadOnlyFileSystem(folder) ? SessionFailure::ReadOnly
        : TobrinCore::isDiskFull(error)                                     ? SessionFailure::DiskFull
                                        : SessionFailure::DirectoryUnavailable;
    return SessionError(failure,
                        QString(QStringLiteral("backup directory unavailable: ") + where).toStdString());
}

// Why a backup file is not saved, coded for a text the user can act on.
SessionError exportFailure(const TobrinCore::DiskChange &written, const QString &target)
{
    // Has to come before the errno tests: once the new file is in place, even a disk-full error
    // from syncing it must not be told as "could not be saved".
    if (written.inPlace())
        return SessionError(SessionFailure::SavedUnsynced,
                            "backup file saved, but the disk reported an error");
    if (written.error == ENAMETOOLONG)
        return SessionError(SessionFailure::NameTooLong, "backup file name too long");
    if (TobrinCore::isDiskFull(written.error))
        return SessionError(SessionFailure::DiskFull, "backup file could not be saved: the disk is full");
    if (TobrinCore::onReadOnlyFileSystem(target))
        return SessionError(SessionFailure::ReadOnly,
                            "backup file could not be saved: the disk is read-only");
    return SessionError(SessionFailure::Other, "backup file could not be saved");
}

// "backup lock is linked", with the path and what lies there: only the
// user can move it away, as nothing of ours ever made it.
SessionError lockNotAFile(const QString &path)
{
    struct stat info
    { };
    // lstat describes a link itself rather than its target. If the entry cannot be examined, the
    // text falls back to the general wording.
    const QString what = ::lstat(QFile::encodeName(path).constData(), &info) == 0
        ? QStringLiteral(" is a %1, not a file").arg(QLatin1String(TobrinCore::kindName(info.st_mode)))
        : QStringLiteral(" is not a file");
    return SessionError(SessionFailure::LockNotAFile,
                        QString(QStringLiteral("backup lock is linked: ") + path + what).toStdString());
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The link on the path, with where it fails to lead when it leads nowhere.
QString linkReason(const QString &path)
{
    // Climbs from the path towards the root, so the link nearest the end is the one named: for
    // /a/link/b it tests /a/link/b, then /a/link. The size test ends the climb at "/".
    for (QString current = path; current.size() > 1; current = QFileInfo(current).absolutePath()) {
        if (!QFileInfo(current).isSymLink())
            continue;
        struct stat target
        { };
        // stat follows the link, so a failure means that its target is missing or cannot be
        // reached, and errno says which.
        if (::stat(QFile::encodeName(current).constData(), &target) != 0)
            return QStringLiteral("%1 is a link that leads nowhere: %2").arg(current, systemReason(errno));
        return current + QStringLiteral(" is a link");
    }
    return QStringLiteral("a link is on the path");
}

// Why the folder could not be made: the nearest folder that exists must be
// one we may write in.
QString creationReason(const QString &path)
{
    QString existing = path;
    struct stat info
    { };
    // Only "does not exist" climbs to the parent; another error, such as denied access, is the
    // answer itself. With only /data present, /data/x/y takes two steps up and leaves info
    // describing /data.
    while (::stat(QFile::encodeName(existing).constData(), &info) != 0) {
        if (errno != ENOENT || existing.size() <= 1)
            return systemReason(errno);
        existing = QFileInfo(existing).absolutePath();
    }
    // Reached when the path itself is a file; a path below a file already ends the loop above with
    // the same reason.
    if (!S_ISDIR(info.st_mode))
        return existing + QStringLiteral(": ") + systemReason(ENOTDIR);
    // AT_EACCESS asks with the effective user and group, the ones that count when a folder is
    // made; plain access() would use the real ones. Making an entry in a folder needs both write
    // and search permission.
    if (::faccessat(AT_FDCWD, QFile::encodeName(existing).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return existing + QStringLiteral(": ") + systemReason(errno);
    return QStringLiteral("cannot be created");
}

} // namespace

TobrinCore::DiskChange atomicWrite(const QString &path, const QByteArray &bytes, const Writer &writer)
{
    // Refused before the disk is touched, with error 0, so callers find no system reason to
    // report. The bound applies to the whole file, so an intent with its entries and the previous
    // backup has to fit in 8388608 bytes together.
    if (bytes.isEmpty() || bytes.size() > kMaxDocumentBytes || !pathFreeOfLinks(path))
        return {TobrinCore::DiskChange::Kind::NotDone, 0, QStringLiteral("refused")};
    TobrinCore::DiskChange written = TobrinCore::replaceFile(path, bytes, TobrinCore::WrittenMode::OwnerOnly,
                                                             writer);
    // Also logged when the new file is in place but its sync failed, as that is not done() either.
    if (!written.done())
        qCWarning(lcBackup, "could not write %s: %s", qUtf8Printable(path), qUtf8Printable(written.reason));
    return written;
}

QString pendingIntentPath(const QString &root)
{
    return root + u'/' + kPendingName;
}

QString previousBackupPath(const QString &root)
{
    return root + u'/' + kPreviousName;
}

// No exception from construct leaves the constructor, so the caller has to look at the session's
// state before using it.
Session::Session(const QString &root, const QString &device, ModuleList modules)
    : m_root(QDir::cleanPath(QFileInfo(root).absoluteFilePath()))
    , m_device(device)
    , m_modules(std::move(modules))
{
    try {
        construct(root);
    } catch (const std::exception &e) {
        m_healthy = false;
        rejectWith(e);
    }
}

// Destroying a unique_ptr needs the complete type, which FileLock is here through its include.
Session::~Session() = default;

void Session::construct(const QString &given)
{
    // Judged on the path as given, because m_root has already been made absolute and would hide a
    // relative or empty one.
    if (given.isEmpty() || QFileInfo(given).isRelative())
        throw directoryUnavailable(given,
                                   given.isEmpty() ? QStringLiteral("no folder given")
                                                   : QStringLiteral("not an absolute path"));
    // Tested before any folder is made, so that none is created through a link.
    if (!pathFreeOfLinks(m_root))
        throw directoryUnavailable(m_root, linkReason(m_root));
    if (!TobrinCore::makePrivateFolders(m_root))
        throw directoryUnavailable(m_root, creationReason(m_root));
    if (m_device.isEmpty() || m_device.size() > 256 || m_device.contains(QChar(u'\0')))
        throw SessionError(SessionFailure::DeviceUnavailable, "backup device unavailable");
    checkRegistry(m_modules);
    const QString lockPath = filePath(kCoordinatorLockName);
    if (!pathFreeOfLinks(lockPath))
        throw lockNotAFile(lockPath);
    auto lock = std::make_unique<FileLock>(lockPath);
    switch (lock->tryLock()) {
    case FileLock::Result::Taken:
        // The member keeps the lock beyond this function. Leftovers are cleared only after it is
        // taken, since before that another session could still be writing them.
        m_coordinatorLock = std::move(lock);
        removeOwnLeftovers(m_root);
        return;
    case FileLock::Result::Held:
        throw SessionError(SessionFailure::LockHeld, "another backup session is active");
    case FileLock::Result::NotRegular:
        throw lockNotAFile(lockPath);
    default:
        // A read-only or full folder is no other copy of the program.
        throw directoryUnavailable(m_root, systemReason(lock->error()), lock->error());
    }
}

bool Session::holdsLock() const
{
    return m_coordinatorLock && m_coordinatorLock->isLocked();
}

// The lock alone is not enough: a failed recovery clears m_healthy while the lock stays held, and
// exports, saves and new restores are then refused.
bool Session::usable() const
{
    return holdsLock() && m_healthy;
}

// Keeps the failure for the user: a SessionError brings its own code, and any other exception
// becomes Other. It returns false so that a catch block can return its result directly.
bool Session::rejectWith(const std::exception &error)
{
    const auto *coded = dynamic_cast<const SessionError *>(&error);
    m_lastFailure = coded ? coded->failure() : SessionFailure::Other;
    m_lastError = QString::fromUtf8(error.what());
    return false;
}

// The pointer leads into m_modules and is null for an unknown key. The recovery keeps such
// pointers and compares them by address, so the list must not change while they are in use.
const Module *Session::moduleFor(const QString &key) const
{
    for (const Module &m : m_modules) {
        if (m.key == key)
            return &m;
    }
    return nullptr;
}

TobrinCore::DiskChange Session::write(const QString &path, const QByteArray &bytes) const
{
    return atomicWrite(path, bytes, m_writer);
}

QJsonObject Session::parseBackup(const QByteArray &bytes) const
{
    QJsonObject document = parseCanonicalObject(bytes);
    validateBackup(document);
    return document;
}

void Session::validateBackup(const QJsonObject &document) const
{
    validateBackupDocument(document, m_modules);
}

// Reads the stores for one owner and throws on the first that does not fit, so no partial snapshot
// is returned. An empty expected map means there is nothing to compare with.
ProfileSnapshot Session::exportModules(const Owner &owner, const QMap<QString, QString> &expected)
{
    if (!usable())
        TobrinCore::fail("backup session unavailable");
    checkOwner(owner);
    if (owner.device != m_device)
        TobrinCore::fail("device changed");
    // Without its module the schedule would be left out of the backup unnoticed.
    if (!moduleFor(QStringLiteral("schedule"))
        && entryExists(filePath(TobrinCore::kScheduleFile.documentName())))
        TobrinCore::fail("schedule storage requires a registered backup codec");
    QJsonObject payloads;
    ProfileSnapshot snapshot;
    for (const Module &m : m_modules) {
        const QString path = filePath(m.fileName);
        if (!m.required && !entryExists(path))
            continue;
        const QByteArray bytes = readFileLimited(path, m.maxBytes);
        const QJsonObject document = parseCanonicalObject(bytes);
        if (!m.validateStored(document, owner))
            TobrinCore::fail("stored module or owner invalid");
        const QJsonObject payload = m.exportPortable(document);
        if (!m.validatePortable(payload))
            TobrinCore::fail("module export invalid");
        payloads.insert(m.key, payload);
        // Taken over the file's raw bytes, the same ones the payload came from, so it can later
        // serve as the restore entry's before state.
        snapshot.fingerprints.insert(m.key, sha256Hex(bytes));
    }
    // Comparing whole maps also catches an optional file that came or went: three fingerprints
    // then and four now differ even if the three are equal.
    if (!expected.isEmpty() && expected != snapshot.fingerprints)
        TobrinCore::fail("local files changed since snapshot");
    snapshot.document = buildBackupDocument(owner, payloads);
    validateBackup(snapshot.document);
    return snapshot;
}

bool Session::saveBackupFile(const QString &path, const QJsonObject &document)
{
    // Cleared first, so that after a success no earlier failure is still shown.
    m_lastFailure = SessionFailure::None;
    m_lastError.clear();
    try {
        if (!usable())
            TobrinCore::fail("backup session unavailable");
        validateBackup(document);
        const QString target = outsideFile(path);
        if (target.isEmpty() || !pathFreeOfLinks(target))
            TobrinCore::fail("backup export cannot overwrite live profile files");
        // Runs only once the target is known to lie outside the data root, so it cannot remove the
        // session's own copies there.
        removeExportLeftovers(target);
        // Asks for done(), not inPlace(): a file saved but not synced still returns false, with
        // SavedUnsynced as its code.
        if (const TobrinCore::DiskChange written = write(target, compactBytes(document)); !written.done())
            throw exportFailure(written, target);
        return true;
    } catch (const std::exception &e) {
        return rejectWith(e);
    }
}

QString Session::outsideFile(const QString &path) const
{
    const QString target = TobrinCore::resolvedPickedFile(path);
    if (target.isEmpty())
        return {};
    // The root as given and as resolved: a link above it must not hide it.
    for (const QString &root : {m_root, TobrinCore::resolvedPath(m_root)}) {
        // The added slash keeps siblings apart: with the root /data/pet, /data/pet/x is refused
        // and /data/pets/x is not. Ignoring case also refuses /Data/Pet/x, which is the same place
        // on a file system that ignores case.
        if (target.compare(root, Qt::CaseInsensitive) == 0
            || target.startsWith(root + u'/', Qt::CaseInsensitive))
            return {};
    }
    return target;
}

bool Session::scheduleRestore(const QJsonObject &backup, const Owner &owner, const QString &mode,
                              const ProfileSnapshot &snapshot, const Authorization &restoreAuthorization)
{
    try {
        scheduleSteps(backup, owner, mode, snapshot, restoreAuthorization);
        return true;
    } catch (const std::exception &e) {
        return rejectWith(e);
    }
}

// All checks come before the single write at the end, so a refusal leaves the stores as they were
// and no new intent behind.
void Session::scheduleSteps(const QJsonObject &backup, const Owner &owner, const QString &mode,
                            const ProfileSnapshot &snapshot, const Authorization &authorization)
{
    // An empty authorization function means no permission is asked for; a given one is called here
    // and again just before the write.
    if (!usable() || (authorization && !authorization()))
        TobrinCore::fail("backup authorization unavailable");
    checkOwner(owner);
    validateBackup(backup);
    if (owner.device != m_device || (mode != QLatin1String("restore") && mode != QLatin1String("copy")))
        TobrinCore::fail("restore mode or device invalid");
    validateBackup(snapshot.document);
    // An empty fingerprint map has to be refused here, as exportModules would take it as "nothing
    // to compare" and skip the test for changes.
    if (snapshot.fingerprints.isEmpty()
        || snapshot.document.value(QLatin1String("profileID")).toString() != owner.profileID
        || snapshot.document.value(QLatin1String("petInstanceID")).toString() != owner.petInstanceID)
        TobrinCore::fail("snapshot does not belong to receiving owner");
    const bool copy = mode == QLatin1String("copy");
    if (!copy
        && (backup.value(QLatin1String("profileID")).toString() != owner.profileID
            || backup.value(QLatin1String("petInstanceID")).toString() != owner.petInstanceID))
        TobrinCore::fail("different identity requires explicit copy mode");
    const QString pending = pendingIntentPath(m_root);
    // A second intent would overwrite the first before it was applied. The link test also catches
    // a dangling link.
    if (entryExists(pending) || !pathFreeOfLinks(pending))
        TobrinCore::fail("an earlier restore is pending");
    const ProfileSnapshot previous = exportModules(owner, snapshot.fingerprints);
    const QJsonObject carried = backup.value(QLatin1String("modules")).toObject();
    QJsonArray entries;
    for (const Module &m : m_modules) {
        if (!carried.contains(m.key) && !previous.fingerprints.contains(m.key))
            continue;
        // The backup carries this module but the receiver has no file for it; the recovery needs a
        // valid current file as the before state.
        if (!previous.fingerprints.contains(m.key))
            TobrinCore::fail("receiving module has not initialized");
        // A module the backup lacks keeps its current document. Only compact form parses, so
        // writing it compactly gives the same bytes; the after hash equals the before hash and the
        // recovery does not write the file again.
        const QJsonObject after = carried.contains(m.key)
            ? m.importFor(carried.value(m.key).toObject(), owner, copy)
            : parseCanonicalObject(readFileLimited(filePath(m.fileName), m.maxBytes));
        const QByteArray afterBytes = compactBytes(after);
        // Checked now with the same test and size bound the recovery applies, so a document it
        // would refuse does not get into an intent.
        if (!m.validateRestored(after, owner) || afterBytes.size() > m.maxBytes)
            TobrinCore::fail("restored module invalid");
        entries.append(QJsonObject{{QStringLiteral("key"), m.key},
                                   {QStringLiteral("file"), m.fileName},
                                   {QStringLiteral("beforeSHA256"), previous.fingerprints.value(m.key)},
                                   {QStringLiteral("afterSHA256"), sha256Hex(afterBytes)},
                                   {QStringLiteral("after"), after}});
    }
    const QJsonObject intent{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("product"), QStringLiteral("pet-tobrin")},
        {QStringLiteral("scope"), QStringLiteral("guest-device-local")},
        {QStringLiteral("profileID"), owner.profileID},
        {QStringLiteral("petInstanceID"), owner.petInstanceID},
        {QStringLiteral("device"), owner.device},
        {QStringLiteral("transactionID"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("createdAt"), QDateTime::currentMSecsSinceEpoch()},
        {QStringLiteral("sourceSHA256"), sha256Hex(compactBytes(backup))},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("previous"), previous.document}};
    // Asked again because permission may have run out during the export and the building of the
    // entries.
    if (authorization && !authorization())
        TobrinCore::fail("restore authorization expired");
    // An intent in place is applied at the next start, synced or not.
    if (!write(pending, compactBytes(intent)).inPlace())
        TobrinCore::fail("cannot save restore intent");
}

} // namespace TobrinBackup
