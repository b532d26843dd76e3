#pragma once

// Inside of the social client, shared by its source files and its tests.

#include "social/credentialvault.h"
#include "social/socialchecks.h"
#include "social/socialclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QTimer>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QThread;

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

// A cookie jar that keeps nothing.
class NoCookies : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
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

    // Desktop events.
    bool desktopEventsEligible() const;
    bool canContinueEvent(const QString &eventId, const QString &generation) const;
    void cancelDesktopEvents(const QString &reason);
    void cancelLocalActivity(const QString &reason);
    void expireDesktopEvents();

    // Cloud configuration.
    void getCloudConfiguration();
    bool putCloudConfiguration(const QVariantMap &portable);
    void configurationRequest(const QString &path, const QJsonObject &body);
    void handleConfigurationReply(const Result &result, bool save);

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
