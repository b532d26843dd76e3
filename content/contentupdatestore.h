#pragma once

#include "content/contentsnapshot.h"
#include "content/resourcesession.h"
#include "resources/modulevalidation.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace TobrinUpdates {

struct CacheEntry;

namespace Internal {
struct StoreHooks;
class StoreFactory;
} // namespace Internal

// One partition of the content cache: signed releases under "releases",
// "state.json" naming the current and previous release, reader leases under
// ".readers". Every operation re-reads the state under ".update.lock"; the
// store keeps no open file between operations. Run it off the GUI thread:
// opening a release hashes every file, and a staged one is decoded in full.
class ContentUpdateStore
{
public:
    struct Options
    {
        QString cacheRoot;
        QString deviceScope;
        int clientBuild = 0;
        qint64 sequenceFloor = 0;
    };

    struct MaintenanceReport
    {
        bool busy = false;
        qint64 removedBytes = 0;
        QStringList removed;
        QStringList kept;
    };

    // Fixed values: the codes an update result has always carried.
    enum class UpdateCode : qint32 {
        Published = 0, // a release newer than the highest activated one is published
        Current = 1,   // the service's newest release is the current one
        Busy = 2,      // the cache was busy; nothing was done
    };

    struct UpdateResult
    {
        UpdateCode code = UpdateCode::Busy;
        std::shared_ptr<ContentSnapshot> snapshot; // empty when busy
    };

    // Creates a new partition or checks an existing one; throws
    // std::runtime_error and never repairs or resets an existing cache.
    explicit ContentUpdateStore(Options options);
    // Trusts releases signed with trustKey (a raw 32-byte Ed25519 public key)
    // in place of this build's release key; a test service signs with its own.
    ContentUpdateStore(Options options, QByteArray trustKey);
    ~ContentUpdateStore();
    ContentUpdateStore(const ContentUpdateStore &) = delete;
    ContentUpdateStore &operator=(const ContentUpdateStore &) = delete;

    QString instanceId() const { return m_instanceId; }

    QJsonObject readCacheState() const;

    std::shared_ptr<ContentSnapshot> openRelease(const QString &releaseId,
                                                 std::shared_ptr<const ResourceSession> session);
    std::shared_ptr<ContentSnapshot> openReleaseDirectory(const QString &directory,
                                                          const QByteArray &releaseJson,
                                                          std::shared_ptr<const ResourceSession> session);
    void activate(std::shared_ptr<ContentSnapshot> snapshot, std::shared_ptr<const ResourceSession> session);
    // The current release, else the previous one; empty when neither opens.
    std::shared_ptr<ContentSnapshot> openCurrent(std::shared_ptr<const ResourceSession> session);
    MaintenanceReport maintain(std::shared_ptr<const ResourceSession> session);
    // Fetches, stages, verifies and publishes the service's newest release
    // without activating it. Throws std::runtime_error for all but busy.
    UpdateResult update(std::shared_ptr<const ResourceSession> session);

private:
    friend class Internal::StoreFactory;
    ContentUpdateStore(Options options, QByteArray trustKey,
                       std::shared_ptr<const Internal::StoreHooks> hooks);

    void construct();
    void createPartition();
    QString path(const QString &relative) const;
    void requireSession(const std::shared_ptr<const ResourceSession> &session, const char *message) const;
    std::shared_ptr<ContentSnapshot> openDirectory(const QString &directory, const QByteArray &releaseJson,
                                                   std::shared_ptr<const ResourceSession> session,
                                                   TobrinResources::PictureCheck pictures);
    void verifyModule(const QString &moduleDir, const ContentModule &module,
                      const std::shared_ptr<const ResourceSession> &session,
                      TobrinResources::PictureCheck pictures) const;
    std::shared_ptr<ContentSnapshot> openForCurrent(const QString &releaseId,
                                                    const std::shared_ptr<const ResourceSession> &session);
    // True, with a line in the log, when nothing is at the release's name.
    bool currentMissing(const QString &releaseId) const;
    void sweepLeases(const QList<CacheEntry> &entries, QStringList *leased) const;
    bool removeHistorical(const QString &name, const QJsonObject &startState,
                          MaintenanceReport *report) const;

    std::shared_ptr<ContentSnapshot> openPublished(const QString &releaseId,
                                                   const std::shared_ptr<const ResourceSession> &session);
    std::shared_ptr<ContentSnapshot> stageAndPublish(const QByteArray &releaseJson,
                                                     const ContentRelease &release,
                                                     const QJsonObject &startState,
                                                     const std::shared_ptr<const ResourceSession> &session);
    void stageFiles(const QString &stage, const ContentRelease &release, const QJsonObject &startState,
                    const std::shared_ptr<const ResourceSession> &session) const;
    void sweepStages() const;
    bool leaseHeld(const QString &releaseId) const;

    Options m_options;
    QByteArray m_trustKey;
    std::shared_ptr<const Internal::StoreHooks> m_hooks;
    QString m_instanceId;
    QMutex m_mutex;
};

} // namespace TobrinUpdates
