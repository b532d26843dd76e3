#pragma once

#include "resources/contentmodule.h"
#include "content/contentupdatestore.h"
#include "core/handle.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <QList>
#include <QStringList>

#include <memory>
#include <stdexcept>

#include <sys/types.h>

class QFileInfo;

namespace TobrinCore {
class FileLock;
}

// File primitives of the content cache. Every one checks its path first and
// throws std::runtime_error with a short English text.
namespace TobrinUpdates {

// A failure of the disk or the system rather than of the cache's content:
// it says nothing about whether a release is damaged.
class CacheIoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Bound of a "release.json" document and of its decoded payload.
constexpr qint64 kReleaseDocumentBytes = 1'048'576;

// Symbolic links stand in for junctions here; test this before exists().
bool isLinkOrJunction(const QFileInfo &info);

// The kind of the entry itself (the S_IFMT bits of lstat, so a link is a
// link); 0 when nothing is there. Any other failure to look is a CacheIoError:
// an entry that cannot be examined must never pass for a missing one.
mode_t examineCacheEntry(const QString &path);

struct CacheEntry
{
    QString name;
    mode_t kind = 0; // as examineCacheEntry gives it
};

// Every entry of a directory but "." and "..", each examined without following
// links. A directory that is gone, or no longer a directory, fails with
// missingMessage; one that cannot be opened or read to the end, or an entry
// that cannot be examined, is a CacheIoError.
QList<CacheEntry> listCacheDirectory(const QString &directory, const char *missingMessage);

// The path when it is clean, absolute and has no link on or above it.
QString requireSafeCachePath(const QString &path);
// One new owner-only (0700) directory, synced with the folder that names it.
void createRestrictedDirectory(const QString &path);
// Syncs a cache folder, so that the names made in it or removed from it
// outlive a power cut; a failing disk is a CacheIoError with the message.
void syncCacheFolder(const QString &folder, const char *message);
// The whole regular file, at most maxBytes; links and special files refused
// on the opened descriptor, so nothing swapped in can block the reader.
QByteArray readCacheFile(const QString &path, qint64 maxBytes);

// One checked cache folder, held open: its files are read beside its
// descriptor, as readCacheFile reads them, without checking the folder's path
// again for each (file names are safe resource names, never paths).
class CacheFolder
{
public:
    explicit CacheFolder(const QString &path);
    QByteArray read(const QString &name, qint64 maxBytes) const;

private:
    TobrinCore::HandleHolder m_fd;
};

// Write-once: a synced temporary file renamed onto a name that must not exist.
void publishResourceFile(const QString &path, const QByteArray &bytes);
// Atomic replacement of the state file, owner read and write only.
void publishState(const QString &path, const QByteArray &bytes);

QJsonObject parseCacheState(const QByteArray &bytes, const ContentUpdateStore::Options &options);
QJsonObject initialCacheState(const ContentUpdateStore::Options &options);

// Module ids and file names of releases.
bool isSafeResourceName(const QString &name);
// "<sequence>-<first 16 hex digits of the document's SHA-256>".
QString releaseIdFor(const QByteArray &releaseJson, const ContentRelease &release);
bool isReleaseId(const QString &text);

// The file's bytes once their size and SHA-256 match the listed ones.
QByteArray verifyStoredFile(const QString &moduleDir, const ContentFile &file);
QByteArray verifyStoredFile(const CacheFolder &module, const ContentFile &file);
void verifyReleaseTree(const QString &releaseDir, const ContentRelease &release);

// A lock file taken without waiting: an advisory flock held for the life of
// the returned object, so a file that no process holds is free whatever it
// contains (empty, another host's, a reused process id). Empty when another
// holder has it. Releasing the lock deletes the file.
std::shared_ptr<TobrinCore::FileLock> tryCacheLock(const QString &path);

// ".update.lock" of the partition at root, taken without waiting: empty while
// another holder has it. Something of ours at its name that is no plain file
// (a FIFO, a folder) is moved aside, never opened, and the lock taken; any
// other cause fails with what is wrong and the path, a lock that cannot be
// created (an unreadable or read-only root, a full disk) as a CacheIoError.
std::shared_ptr<TobrinCore::FileLock> tryUpdateLock(const QString &root);

// What tryUpdateLock moved aside in the partition at root: the names
// ".update.lock.aside-<uuid>" of entries that are no plain file nor link (a
// lock file that went aside in a race goes back at once, and one that could
// not is left to its holder). Empty when the root cannot be listed.
QStringList locksMovedAside(const QString &root);
// Removes those of the names that are still such entries of ours. Only the
// holder of the partition's update lock may call it.
void removeLocksMovedAside(const QString &root, const QStringList &names);

// The release id a state pointer holds; empty for null.
QString statePointer(const QJsonObject &state, const char *key);

// Compact JSON in Qt's key order, as the state file is written.
QByteArray compactState(const QJsonObject &state);

} // namespace TobrinUpdates
