#pragma once

#include "core/filesafety.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace TobrinCore {

class FileLock;

// The texts one store records for each way opening or saving can fail.
// Stores that do not tell two causes apart give them the same text.
struct GuardedStoreMessages
{
    QString directoryUnsafe;   // directory linked or not creatable
    QString pathLinked;        // document or lock path is a link
    QString lockHeld;          // another instance holds the lock
    QString unreadable;        // cannot open, empty, above the cap
    QString corrupt;           // not JSON, or not an object
    QString mismatch;          // envelope, content or canonical bytes wrong
    QString saveTargetChanged; // a link appeared on the path since opening
    QString outsideChange;     // document changed, vanished, appeared or grew
    QString saveFailed;        // temporary file, write or commit failed
    QString readOnly;          // folder, lock or save failed on a disk mounted read-only
    // A save or the lock failed for want of space.
    QString diskFull = QStringLiteral("磁盘已满，无法保存。请清理磁盘空间后重新启动豆团。");
    // The new document is in place, but the disk failed the folder's sync
    // after it: it may not outlive a power cut. Never says it was not saved.
    QString syncFailed = QStringLiteral("已保存，但磁盘在保存时报告了错误，请检查磁盘后重新启动豆团。");
};

struct GuardedStoreSettings
{
    QString directory;    // absolute data directory
    QString documentName; // e.g. "farm-v1.json"
    QString lockPath;     // absolute; empty means document path + ".lock"
    qint64 maxBytes = 0;
    GuardedStoreMessages messages;
    // The document is made readable and writable by the owner only before it
    // replaces the old one; failing that fails the save.
    bool ownerOnly = false;
};

// The persistence discipline shared by every local JSON store: a link-free
// path, one lock taken without waiting, a size cap, canonical bytes, the
// digest of the last bytes read or written, refusal to overwrite an outside
// change, and atomic replacement. The owning store keeps its model; this
// class owns only the file side and the health of the store.
class GuardedStore
{
public:
    enum class Opening {
        Loaded,
        Fresh,
        Failed
    };

    // The cause of the last failure, one per text of GuardedStoreMessages;
    // Store is a failure the owning store recorded itself.
    enum class Failure {
        None,
        DirectoryUnsafe,
        PathLinked,
        LockHeld,
        Unreadable,
        Corrupt,
        Mismatch,
        SaveTargetChanged,
        OutsideChange,
        SaveFailed,
        ReadOnly,
        DiskFull,
        SyncFailed,
        Store
    };

    // Maps a parsed document to the exact document the store would write for
    // it, or nothing when the document is invalid. Opening refuses a file
    // whose bytes differ from that document's compact form.
    using Canonicalizer = std::function<std::optional<QJsonObject>(const QJsonObject &parsed)>;

    explicit GuardedStore(GuardedStoreSettings settings);
    ~GuardedStore();
    GuardedStore(const GuardedStore &) = delete;
    GuardedStore &operator=(const GuardedStore &) = delete;

    // Checks the path, takes the lock and reads the document if it exists.
    // Loaded: `loaded` holds the document and the store is healthy.
    // Fresh: no document yet; the store is healthy and must save its defaults.
    // Failed: the failure is recorded; nothing on disk was changed.
    Opening open(const Canonicalizer &canonicalize, QJsonObject *loaded = nullptr);

    // Saves a complete candidate document. On false the file, the remembered
    // digest and (by the caller's discipline) the live model are unchanged.
    // A store that is not healthy or lost its lock is refused silently. True
    // also when the document is in place but the disk failed the folder's
    // sync after it: the caller installs the candidate, as that is what the
    // disk shows, and the store is unhealthy with the syncFailed text.
    bool save(const QJsonObject &document);

    // Records a failure found by the store itself; the store stays unhealthy
    // for the rest of the run.
    void markUnhealthy(const QString &message);

    bool healthy() const { return m_healthy; }
    QString error() const { return m_error; }
    Failure failure() const { return m_failure; }
    // Opening refused the document itself: unreadable, not JSON or not canonical.
    bool documentRefused() const;
    QString documentPath() const { return m_documentPath; }
    QString lockPath() const { return m_lockPath; }
    bool holdsLock() const;
    // The remembered digest as 64 lower-case hexadecimal digits, or empty.
    QString revision() const;

    // The compact form every store writes and compares against.
    static QByteArray canonicalBytes(const QJsonObject &document);

    // Test seam: replaces the write into the save file, so a failed or short
    // write, or a failing flush, can be produced even where permissions do
    // not stop writes. The device is the store's QSaveFile.
    void setWriterForTesting(FileWriter writer) { m_writer = std::move(writer); }

    // Releases the lock and stops all writes, leaving the file as it is.
    void close(const QString &message);

private:
    enum class Check {
        Same,
        Changed
    };
    void markUnhealthy(Failure cause, const QString &message);
    // The failure of a write into the directory: a disk that turned
    // read-only or is full is told as such, anything else as `cause`.
    void markWriteFailed(Failure cause, const QString &message, int error = 0);
    Check compareWithRemembered() const;
    bool takeLock();

    GuardedStoreSettings m_settings;
    QString m_documentPath;
    QString m_lockPath;
    std::unique_ptr<FileLock> m_lock;
    QByteArray m_digest;
    QString m_error;
    Failure m_failure = Failure::None;
    bool m_healthy = false;
    FileWriter m_writer;
};

} // namespace TobrinCore
