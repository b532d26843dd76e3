#pragma once

// Inside of the social client, shared by its source files and its tests.

#include "social/credentialvault.h"
#include "social/socialchecks.h"
#include "social/socialclient.h"
#include "social/socialrecords.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QTimer>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;

Q_DECLARE_LOGGING_CATEGORY(lcSocial)

namespace PetSocial {

// What tests may change; never reachable from the command line or environment.
struct SocialClientSeam
{
    // Replace the built-in origins; loopback http is then allowed as well.
    QUrl productionOrigin;
    QUrl previewOrigin;
    std::function<qint64()> wallClock; // ms since the epoch
    std::function<qint64()> tickClock; // ms since boot, counting suspend
    QString keyFolder;
    QList<QSslCertificate> extraCertificates;
    int timeoutMs = 0; // 0: the normal time-outs
};

struct CredentialReadResult
{
    QByteArray bytes;
    QString error;
};

class SocialClient::State
{
public:
    using Callback = std::function<void(const Result &)>;

    State(SocialClient *q, const SocialClientSeam &seam);
    ~State();

    void construct(const QString &dataDir, const QUrl &serviceUrl, std::shared_ptr<CredentialStore> store);
    void prepareStorage(const QString &dataDir);

    // Transport.
    void request(const QString &path, const QJsonObject &body, bool post, const QString &token,
                 Callback callback, int timeoutMs, bool survive);
    int timeout(int normalMs) const { return seamTimeoutMs > 0 ? seamTimeoutMs : normalMs; }
    qint64 now() const;
    qint64 tick() const;

    void reportError(const QString &code);
    void emitChanged();
    void setOwner(const QJsonObject &verified);
    void resetSession();
    void refresh();

    // Credentials.
    void restoreCredentials();
    void completeRestore(const std::shared_ptr<CredentialReadResult> &result,
                         const QString &capturedGeneration, const QString &capturedToken);
    bool persistCredentials();
    QJsonArray revocations() const;

    // Sign-in and sign-out.
    void requestCode(const QString &email, const QString &invite);
    void verifyCode(const QString &code);
    void verified(const Result &result, const QString &sentGeneration);
    void lateSignIn(const Result &result);
    void logout();
    void flushRevocations();
    void revokeAtOnce(const QString &token, bool survive);

    // Shared activities.
    double serverTimeEstimate() const;
    double activityTimeEstimate() const;
    bool activityClockStale() const;
    bool activityPermitted(const QJsonObject &activity, bool recipientInvitation) const;
    void inviteActivity(const QString &recipientId);
    void acceptActivity(const QString &activityId);
    void declineActivity(const QString &activityId);
    void stopActivity(const QString &activityId);
    void activityReady(const QString &activityId);
    void activityStarted(const QString &activityId);
    void activityCompleted(const QString &activityId);
    void activityFailed(const QString &activityId);
    void activityCommand(const QString &command, const QString &activityId, const QJsonObject &extra);
    void pulseActivity();
    void handleActivityCommandReply(const Result &result, const QString &activityId, const QString &command);
    void beginLocalActivity(const QString &activityId);
    // An empty id means the local activity; the command is queued for the service.
    void cancelLocalActivity(const QString &command, const QString &reason, const QString &activityId);
    void cancelLocalActivity(const QString &reason)
    {
        cancelLocalActivity(QStringLiteral("cancel"), reason, {});
    }
    void endLocalActivity(const QString &reason);
    // Upserts within the cache's limit; false when the record could not be kept.
    bool storeActivity(QJsonArray &list, const QJsonObject &record) const;
    void keepLocalActivity(QJsonArray &merged, qint64 sentRevision, double snapshotServerTime) const;
    void recheckLocalActivity();

    // Desktop events.
    bool desktopEventsEligible() const;
    QVariantMap buildDesktopEvent(const QString &kind, const QJsonObject &record) const;
    void showDesktopEvent(const QString &kind, const QJsonObject &record);
    bool canContinueEvent(const QString &eventId, const QString &generation) const;
    void cancelDesktopEvents(const QString &reason);
    void expireDesktopEvents();
    void closeDesktopEvent(const QString &eventId);
    void recheckShownEvent();
    bool canDisplayMessage(const QJsonObject &message) const;
    bool canDisplayPerformance(const QJsonObject &performance) const;
    void claimMessage(const QJsonObject &message);
    void claimPerformance(const QJsonObject &performance);
    bool validLease(const QJsonObject &body) const;
    void handleClaimMessageReply(const Result &result, const QString &messageId);
    void handleClaimPerformanceReply(const Result &result, const QString &performanceId);
    void notifyDisplayed(const QString &eventId);

    // Cloud configuration.
    void getCloudConfiguration();
    bool putCloudConfiguration(const QVariantMap &portable);
    void configurationRequest(const QString &path, const QJsonObject &body);
    void handleConfigurationReply(const Result &result, bool save);
    // Account cache and operation queue.
    QString accountCachePath() const;
    QJsonObject accountCacheDocument() const;
    bool saveAccountCache();
    void loadAccountCache();
    bool checkAccountData(const QJsonObject &document, bool recordsOnly) const;
    bool queueOperation(const QString &kind, const QJsonObject &fields);
    bool hasPendingOperation(const QString &kind, const QString &messageID) const;
    QJsonObject newOperation(const QString &kind) const;
    void cancelOperation(const QString &operationId);
    void clearLocalCache();

    // Sync rounds.
    void flush(int sent);
    void sendOperation(const QJsonObject &operation, int sent);
    void handleFlushReply(const Result &result, const QString &operationId, int sent, const QString &round);
    void handleSyncReply(const Result &result, qint64 sentEpoch, qint64 sentRevision, const QString &round);
    void handleSyncFailure(const Result &result);
    bool checkSnapshot(const QJsonObject &snapshot) const;
    QJsonArray mergeActivities(const QJsonArray &incoming) const;
    void takeInNew(const QJsonArray &records, QJsonArray &fresh, bool invitationsOnly);
    void queueReceipts();
    // Puts one new item on the desktop; the desktop events decide.
    void announce(const QJsonArray &invitations, const QJsonArray &newPerformances,
                  const QJsonArray &newMessages);
    // Withdraws the shown desktop event, when there is one.
    void withdrawShownEvent(const QString &reason);

    // Account changes.
    void change(const QString &path, const QJsonObject &body);
    void suspendForChange(const QString &reason);
    void deleteAccount(const QString &confirmation);
    void accountDeleted(const Result &result, const QString &cachePath);
    QJsonObject findFriend(const QString &peerId) const;

    // Messages and performances.
    bool sendMessage(const QString &recipientId, const QString &text);
    bool reply(const QString &messageId, const QString &text);
    void markRead(const QString &messageId);
    bool sendPerformance(const QString &recipientId);
    void performanceReceipt(const QString &eventId, const QString &kind);

    QString ownerIdText() const { return profile.value(QLatin1String("id")).toString(); }

    bool signedIn() const { return !session.isEmpty(); }

    SocialClient *q;
    QNetworkAccessManager *network = nullptr;
    QTimer refreshTimer;
    QTimer pulseTimer;
    QTimer expiryTimer;

    QUrl production;
    QUrl preview;
    std::function<qint64()> wallClock;
    std::function<qint64()> tickClock;
    QString keyFolder;
    QList<QSslCertificate> trustedCertificates;
    int seamTimeoutMs = 0;

    QString storageDir;
    QString localProfileID;
    QString petInstanceID;
    QString deviceID;
    QString generation;
    QString status;
    QUrl serviceUrl;
    QUrl scopeUrl;
    std::shared_ptr<CredentialStore> store;
    bool restoringCredentials = false;
    bool credentialsReady = false;
    bool pendingLogout = false;
    QString credentialError;
    bool registrationInviteRequired = false;
    QString challengeEmail;
    QJsonObject credentialDocument;
    QJsonObject session;
    QJsonObject emailChallenge;
    QJsonObject profile;
    QJsonArray friends, devices, blocked;
    QJsonArray messages, performances, activities, operations, seen;
    QSet<QString> activeVisits, activePerformances;
    QJsonObject currentDesktopEvent;
    QJsonObject cloudRecord;
    QString cloudStatus;
    bool cloudBusy = false;
    bool cloudLoaded = false;
    QString configurationRequestId;
    QString localActivityId;
    QString activityGeneration;
    qint64 activityRevision = 0;
    double activityAnchorTick = -1;
    double activityAnchorServerTime = 0;
    bool pulseInFlight = false;
    QString syncRound;
    qint64 syncEpoch = 0;
    double serverTime = 0;
    double serverTimeReceivedAt = -1;
    QSet<QNetworkReply *> inFlight;
    bool configured = false;
    bool online = false;
    bool authBusy = false;
    bool syncBusy = false;
    bool mutationBusy = false;
    bool revocationBusy = false;
    bool cacheWritable = true;
    bool doNotDisturb = false;
    bool localDesktopPolicy = true;
    bool shuttingDown = false;

    QPointer<QThread> restoreThread;
};

QString newUuid();

// Test access to the inside of a client.
class SocialClientTestAccess
{
public:
    static SocialClient::State &state(SocialClient &client) { return *client.d; }
};

} // namespace PetSocial
