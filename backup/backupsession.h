#pragma once

#include "backup/backupmodule.h"
#include "core/filesafety.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class QIODevice;

namespace TobrinCore {
class FileLock;
}

namespace TobrinBackup {

// The live files of a profile, read once: the backup document and the digest
// of each file's bytes by module key.
struct ProfileSnapshot
{
    QJsonObject document;
    QMap<QString, QString> fingerprints;
};

using Writer = TobrinCore::FileWriter;

// Replaces the file atomically with owner-only permissions; unless it is in
// place an existing file is untouched. An empty writer writes the bytes as
// they are.
TobrinCore::DiskChange atomicWrite(const QString &path, const QByteArray &bytes, const Writer &writer = {});

// The refusals start-up words differently; the English text stays the message.
enum class SessionFailure {
    None,
    Other,
    LockHeld, // another running copy holds the coordinator or a store lock
    DeviceUnavailable,
    DirectoryUnavailable,
    LockNotAFile, // something other than a plain file lies at the coordinator lock's name
    ReadOnly,     // the folder or the target lies on a disk mounted read-only
    DiskFull,
    NameTooLong,  // the file system refuses the target's name
    SavedUnsynced // the backup file is in place, but the disk failed the folder's sync
};

// A refusal that carries its code, so that no caller compares texts.
class SessionError : public std::runtime_error
{
public:
    SessionError(SessionFailure failure, const std::string &text)
        : std::runtime_error(text)
        , m_failure(failure)
    { }
    SessionFailure failure() const { return m_failure; }

private:
    SessionFailure m_failure;
};

QString pendingIntentPath(const QString &root);
QString previousBackupPath(const QString &root);

// The only object that touches the store files on behalf of the backup. It
// holds the data root's coordinator lock for its whole life, so a second
// running copy stops at start-up. GUI thread only; never throws from its
// public operations except exportModules, parseBackup and validateBackup.
class Session
{
public:
    // Called after the previous backup is saved ("prepared", 0) and after
    // each module ("module", n); false stops the recovery.
    using InterruptHook = std::function<bool(const QString &stage, int count)>;
    using Authorization = std::function<bool()>;

    Session(const QString &root, const QString &device, ModuleList modules);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool healthy() const { return m_healthy; }
    QString lastError() const { return m_lastError; }
    SessionFailure lastFailure() const { return m_lastFailure; }
    QString root() const { return m_root; }
    bool holdsLock() const;
    const ModuleList &modules() const { return m_modules; }

    ProfileSnapshot exportModules(const Owner &owner, const QMap<QString, QString> &expected);
    bool saveBackupFile(const QString &path, const QJsonObject &document);
    // A backup file picked in a dialog, with its folder resolved: empty when
    // the file itself is a link or the path lies inside the data folder.
    QString outsideFile(const QString &path) const;
    bool scheduleRestore(const QJsonObject &backup, const Owner &owner, const QString &mode,
                         const ProfileSnapshot &snapshot, const Authorization &restoreAuthorization);
    bool recoverPending(const InterruptHook &interruptHook);

    QJsonObject parseBackup(const QByteArray &bytes) const;
    void validateBackup(const QJsonObject &document) const;

    // Test seam: replaces the write into each save file the session commits.
    void setWriterForTesting(Writer writer) { m_writer = std::move(writer); }

private:
    // The restore at start (backuprecovery.cpp).
    friend class Recovery;

    bool usable() const;
    void construct(const QString &given);
    bool rejectWith(const std::exception &error);
    void scheduleSteps(const QJsonObject &backup, const Owner &owner, const QString &mode,
                       const ProfileSnapshot &snapshot, const Authorization &authorization);
    const Module *moduleFor(const QString &key) const;
    QString filePath(const QString &name) const { return m_root + u'/' + name; }
    TobrinCore::DiskChange write(const QString &path, const QByteArray &bytes) const;

    QString m_root;
    QString m_device;
    QString m_lastError;
    SessionFailure m_lastFailure = SessionFailure::None;
    bool m_healthy = true;
    ModuleList m_modules;
    std::unique_ptr<TobrinCore::FileLock> m_coordinatorLock;
    Writer m_writer;
};

} // namespace TobrinBackup
