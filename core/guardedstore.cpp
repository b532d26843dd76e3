/*
 * Keeps one JSON document on disk under a lock, and refuses to write once the file is not what the
 * store last saw. open() checks the paths, takes the lock, clears leftover copies, then reads and
 * verifies the document; it must succeed before save() will write. The digest remembered from the
 * last read or write links the two: save() compares the file with it before replacing the file.
 * Failures pass through markUnhealthy, which ends saving until a later open() succeeds.
 */
#include "core/guardedstore.h"

#include "core/filelock.h"
#include "core/filesafety.h"
#include "core/corelog.h"
#include "core/privatefolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <sys/stat.h>
#include <unistd.h>

namespace TobrinCore {

namespace {

// Missing is kept apart from Unreadable because only a missing document lets open() start fresh;
// an unreadable one must not be overwritten with defaults.
enum class Read {
    Ok,
    Missing,
    Unreadable
};

// Reads at most maxBytes + 1 bytes of a regular file, so an oversized or
// growing file never costs more than one cap's worth of memory.
Read readCapped(const QString &path, qint64 maxBytes, QByteArray *bytes)
{
    const QFileInfo info(path);
    // A dangling link fails exists(), yet it is not Missing: it falls through to the isFile() test
    // and becomes Unreadable.
    if (!info.exists() && !info.isSymLink())
        return Read::Missing;
    if (!info.isFile())
        return Read::Unreadable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Read::Unreadable;
    const qint64 size = file.size();
    // An empty file is Unreadable, not Missing, so a truncated document is not taken for a first
    // start.
    if (size < 1 || size > maxBytes)
        return Read::Unreadable;
    *bytes = file.read(maxBytes + 1);
    if (bytes->isEmpty() || bytes->size() > maxBytes)
        return Read::Unreadable;
    return Read::Ok;
}

} // namespace

GuardedStore::GuardedStore(GuardedStoreSettings settings)
    : m_settings(std::move(settings))
{
    m_documentPath = m_settings.directory + QLatin1Char('/') + m_settings.documentName;
    m_lockPath = m_settings.lockPath.isEmpty() ? m_documentPath + QStringLiteral(".lock")
                                               : m_settings.lockPath;
    m_writer = [](QIODevice &device, const QByteArray &bytes) { return device.write(bytes); };
}

// Defined here because the header only declares FileLock, and unique_ptr needs the complete type
// to delete it.
GuardedStore::~GuardedStore() = default;

void GuardedStore::markUnhealthy(const QString &message)
{
    markUnhealthy(Failure::Store, message);
}

// The latest failure replaces an earlier cause and text.
void GuardedStore::markUnhealthy(Failure cause, const QString &message)
{
    m_healthy = false;
    m_failure = cause;
    m_error = message;
}

void GuardedStore::markWriteFailed(Failure cause, const QString &message, int error)
{
    // The mount is looked at before the errno, so a read-only disk is named whatever error the
    // write gave. The default error 0 never counts as a full disk.
    if (onReadOnlyFileSystem(m_settings.directory))
        markUnhealthy(Failure::ReadOnly, m_settings.messages.readOnly);
    else if (isDiskFull(error))
        markUnhealthy(Failure::DiskFull, m_settings.messages.diskFull);
    else
        markUnhealthy(cause, message);
}

bool GuardedStore::documentRefused() const
{
    return m_failure == Failure::Unreadable || m_failure == Failure::Corrupt
        || m_failure == Failure::Mismatch;
}

void GuardedStore::close(const QString &message)
{
    // Writing is stopped before the lock is released, so the store is already unhealthy when
    // another process can take over the file.
    markUnhealthy(message);
    m_lock.reset();
}

bool GuardedStore::holdsLock() const
{
    return m_lock && m_lock->isLocked();
}

QString GuardedStore::revision() const
{
    return QString::fromLatin1(m_digest.toHex());
}

QByteArray GuardedStore::canonicalBytes(const QJsonObject &document)
{
    // QJsonObject keeps its keys sorted and the compact form has no spacing, so equal objects give
    // equal bytes whatever order their keys were inserted in.
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

GuardedStore::Opening GuardedStore::open(const Canonicalizer &canonicalize, QJsonObject *loaded)
{
    const GuardedStoreMessages &messages = m_settings.messages;
    // Tested before any folder is made, so that none is created through a link.
    if (QFileInfo(m_settings.directory).isRelative() || !pathFreeOfLinks(m_settings.directory)) {
        markUnhealthy(Failure::DirectoryUnsafe, messages.directoryUnsafe);
        return Opening::Failed;
    }
    if (!TobrinCore::makePrivateFolders(m_settings.directory)) {
        markWriteFailed(Failure::DirectoryUnsafe, messages.directoryUnsafe);
        return Opening::Failed;
    }
    if (!pathFreeOfLinks(m_documentPath) || !pathFreeOfLinks(m_lockPath)) {
        markUnhealthy(Failure::PathLinked, messages.pathLinked);
        return Opening::Failed;
    }

    if (!takeLock())
        return Opening::Failed;
    // Only after the lock is taken: before that, a matching copy could belong to a save another
    // instance is still making.
    removeSaveLeftovers(m_settings.directory, m_settings.documentName);

    QByteArray bytes;
    // The lock stays held when the document is refused below, until close() or destruction.
    switch (readCapped(m_documentPath, m_settings.maxBytes, &bytes)) {
    case Read::Missing:
        // The digest stays empty here, which compareWithRemembered reads as "no file expected".
        m_healthy = true;
        return Opening::Fresh;
    case Read::Unreadable:
        markUnhealthy(Failure::Unreadable, messages.unreadable);
        return Opening::Failed;
    case Read::Ok:
        break;
    }

    QJsonParseError parseError;
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !parsed.isObject()) {
        markUnhealthy(Failure::Corrupt, messages.corrupt);
        return Opening::Failed;
    }
    const std::optional<QJsonObject> canonical = canonicalize(parsed.object());
    // Valid JSON is not enough: a file holding {"a": 1} parses, but its compact form {"a":1} has
    // one byte less, so it is a mismatch. This also catches edits by hand that change only the
    // layout.
    if (!canonical || canonicalBytes(*canonical) != bytes) {
        markUnhealthy(Failure::Mismatch, messages.mismatch);
        return Opening::Failed;
    }

    m_digest = sha256(bytes);
    m_healthy = true;
    if (loaded)
        *loaded = *canonical;
    return Opening::Loaded;
}

// Age never breaks a lock: only whether a live process holds it counts.
bool GuardedStore::takeLock()
{
    const GuardedStoreMessages &messages = m_settings.messages;
    // Held locally and moved into m_lock only when taken, so holdsLock() stays false after a
    // failed attempt.
    auto lock = std::make_unique<FileLock>(m_lockPath);
    switch (lock->tryLock()) {
    case FileLock::Result::Taken:
        m_lock = std::move(lock);
        return true;
    case FileLock::Result::Held:
        markUnhealthy(Failure::LockHeld, messages.lockHeld);
        break;
    case FileLock::Result::NotRegular:
        markUnhealthy(Failure::PathLinked, messages.pathLinked);
        break;
    case FileLock::Result::Unwritable:
        // Goes through markWriteFailed because a read-only disk also makes the lock file
        // unwritable and has its own text.
        markWriteFailed(Failure::DirectoryUnsafe, messages.directoryUnsafe);
        break;
    case FileLock::Result::NoSpace:
        markUnhealthy(Failure::DiskFull, messages.diskFull);
        break;
    }
    return false;
}

GuardedStore::Check GuardedStore::compareWithRemembered() const
{
    QByteArray bytes;
    const Read read = readCapped(m_documentPath, m_settings.maxBytes, &bytes);
    // Without a remembered digest the store expects no file, so one that has appeared since counts
    // as a change. With a digest, a file that vanished, grew above the cap or cannot be read
    // counts as changed too.
    if (m_digest.isEmpty())
        return read == Read::Missing ? Check::Same : Check::Changed;
    if (read != Read::Ok)
        return Check::Changed;
    return sha256(bytes) == m_digest ? Check::Same : Check::Changed;
}

bool GuardedStore::save(const QJsonObject &document)
{
    const GuardedStoreMessages &messages = m_settings.messages;
    if (!m_healthy || !holdsLock())
        return false;
    // Checked again on each save, since a link may have been put on the path after open().
    if (!pathFreeOfLinks(m_settings.directory) || !pathFreeOfLinks(m_documentPath)) {
        markUnhealthy(Failure::SaveTargetChanged, messages.saveTargetChanged);
        return false;
    }
    if (compareWithRemembered() != Check::Same) {
        markUnhealthy(Failure::OutsideChange, messages.outsideChange);
        return false;
    }

    const QByteArray bytes = canonicalBytes(document);
    const DiskChange written = replaceFile(
        m_documentPath, bytes, m_settings.ownerOnly ? WrittenMode::OwnerOnly : WrittenMode::AsSaveFile,
        m_writer);
    // Logs both outcomes that are not clean successes; the wording tells whether the new document
    // is on disk.
    if (!written.done())
        qCWarning(lcCore, "%s %s: %s", qUtf8Printable(m_settings.documentName),
                  written.inPlace() ? "saved, but not synced" : "not saved", qUtf8Printable(written.reason));
    if (!written.inPlace()) {
        // The digest is left alone, as the old document is still in place, but the store is now
        // unhealthy and later saves are refused.
        markWriteFailed(Failure::SaveFailed, messages.saveFailed, written.error);
        return false;
    }
    // Updated even when the folder sync failed, so revision() describes the document now at the
    // path.
    m_digest = sha256(bytes);
    // What the disk shows is the new document: the store holds it, says the
    // disk reported an error, and writes no more to that disk this run.
    if (!written.done())
        markUnhealthy(Failure::SyncFailed, messages.syncFailed);
    return true;
}

} // namespace TobrinCore
