#pragma once

// Inside of the social client, shared by its source files and its tests.

#include "core/propertynotifier.h"
#include "social/accountcache.h"
#include "social/accountchanges.h"
#include "social/cloudcopy.h"
#include "social/credentialvault.h"
#include "social/desktopevents.h"
#include "social/socialactivities.h"
#include "social/socialchecks.h"
#include "social/socialclient.h"
#include "social/socialclock.h"
#include "social/sociallog.h"
#include "social/socialcredentials.h"
#include "social/socialmessages.h"
#include "social/socialrecords.h"
#include "social/socialsignin.h"
#include "social/socialsync.h"
#include "social/socialtransport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>

#include <functional>
#include <memory>

namespace PetSocial {

// What tests may change; never reachable from the command line or environment.
struct SocialClientSeam
{
    // Replace the built-in origins; loopback http is then allowed as well.
    QUrl productionOrigin;
    QUrl previewOrigin;
    TobrinCore::WallMsClock wallClock;      // empty: the system clock
    TobrinCore::MonotonicMsClock tickClock; // empty: ms since boot, counting suspend
    QString keyFolder;
    QList<QSslCertificate> extraCertificates;
    int timeoutMs = 0; // 0: the normal time-outs
};

// The facade's inside: the facts every part reads (who is signed in, the
// account snapshot, the status line) and the parts, each owning its own state.
// Members are built in order and torn down in reverse.
class SocialClient::State
{
public:
    State(SocialClient *q, const SocialClientSeam &seam);
    ~State();

    void construct(const QString &dataDir, const QUrl &serviceUrl, std::shared_ptr<CredentialStore> store);
    void prepareStorage(const QString &dataDir, const QUrl &scopeUrl);

    void reportError(const QString &code);
    // Emits the signals of the client's properties that changed.
    void emitChanged();
    void setOwner(const QJsonObject &verified);
    void resetSession();

    QString ownerIdText() const { return profile.value(QLatin1String("id")).toString(); }
    bool signedIn() const { return !session.isEmpty(); }
    QString token() const { return tokenOf(session); }
    QJsonObject findFriend(const QString &peerId) const;

    SocialClient *const q;
    const SocialClock clock;
    const QUrl production;
    const QUrl preview;
    const QString keyFolder;

    QString storageDir;
    QString localProfileID;
    QString petInstanceID;
    QString deviceID;
    QString status;
    QJsonObject session;
    // The account as the last accepted snapshot (or the session) shows it.
    QJsonObject profile;
    QJsonArray friends, devices, blocked;
    bool doNotDisturb = false;
    bool localDesktopPolicy = true;

    SocialTransport transport;
    SocialCredentials credentials;
    SocialSignIn signIn;
    AccountCache cache;
    AccountChanges changes;
    SocialSync sync;
    SocialMessages messaging;
    SocialActivities activities;
    DesktopEvents desktop;
    CloudCopy cloud;
    TobrinCore::PropertyNotifier notifier{*q};
};

QString newUuid();

// Test access to the inside of a client.
class SocialClientTestAccess
{
public:
    static SocialClient::State &state(SocialClient &client) { return *client.d; }
};

} // namespace PetSocial
