/*
 * Builds the client and gives callers one object through which to reach its parts. SocialClient
 * keeps no state of its own beyond d: its methods forward to the parts inside State, and its
 * properties are read from them on each call. Construction sets the two local ids, then prepares
 * the storage folder and credentials, and starts the notifier last; a failure on the way leaves a
 * client that is not configured, not an exception. setOwner() and resetSession() move the shared
 * state from one account to another, and shutdown() must run before State is deleted.
 */
#include "social/socialclient_p.h"

#include "core/fail.h"
#include "core/filesafety.h"
#include "core/privatefolders.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>
#include <QUuid>

Q_LOGGING_CATEGORY(lcSocial, "tobrin.social")

namespace PetSocial {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// C++ initialises members in the order of their declaration, not of this list, and transport is
// given production, so production has to be declared before it. The parts that receive *this get a
// State still under construction and must not use its later members yet.
SocialClient::State::State(SocialClient *q, const SocialClientSeam &seam)
    : q(q)
    , clock{seam.wallClock, seam.tickClock}
    , production(seam.productionOrigin.isEmpty() ? productionServiceOrigin() : seam.productionOrigin)
    , preview(seam.productionOrigin.isEmpty() ? previewServiceOrigin() : seam.previewOrigin)
    , keyFolder(seam.keyFolder)
    , status(QStringLiteral("未登录，离线桌宠可正常使用"))
    , transport(q, clock, seam, production)
    , credentials(*this)
    , signIn(*this)
    , cache(*this)
    , changes(*this)
    , sync(*this)
    , messaging(*this)
    , activities(*this)
    , desktop(*this)
    , cloud(*this)
{ }

SocialClient::State::~State() = default;

// Sets up address, storage and credentials in that order. An exception from a step ends in the
// catch below, so the constructor still completes.
void SocialClient::State::construct(const QString &dataDir, const QUrl &givenUrl,
                                    std::shared_ptr<CredentialStore> givenStore)
{
    transport.serviceUrl = givenUrl.isEmpty() ? production : givenUrl;
    // Storage is scoped by the address in effect, after any swap to the preview origin, so data
    // from two services does not share a folder.
    const QUrl scopeUrl = effectiveServiceUrl(transport.serviceUrl, production, preview);
    // Any address other than the production origin leaves the client unconfigured, and stored
    // credentials are then not restored.
    transport.configured = !production.isEmpty() && transport.serviceUrl == production;
    try {
        if (!TobrinCore::isCanonicalUuid(localProfileID, TobrinCore::NilUuid::Accepted)
            || !TobrinCore::isCanonicalUuid(petInstanceID, TobrinCore::NilUuid::Accepted)
            || !QDir::isAbsolutePath(dataDir) || QFileInfo(dataDir).isSymLink())
            TobrinCore::fail("scope");
        // Has to come before the vault is made, because it sets the storageDir the vault is given.
        prepareStorage(dataDir, scopeUrl);
        credentials.store = givenStore ? givenStore
                                       : std::make_shared<CredentialVault>(storageDir, keyFolder);
        // Put in place before the restore begins, so the document holds a revocations array even
        // when nothing is restored.
        credentials.credentialDocument.insert(QStringLiteral("revocations"), QJsonArray());
        if (transport.configured)
            credentials.restoreCredentials();
    } catch (const std::exception &error) {
        qCWarning(lcSocial) << "social client unavailable:" << error.what();
        transport.configured = false;
        status = statusText(QStringLiteral("credential_store"));
    }
    // Runs last on purpose of the order: with a foreign or empty address this text replaces the
    // credential text set in the catch block.
    if (production.isEmpty() || transport.serviceUrl != production)
        status = statusText(QStringLiteral("not_configured"));
}

void SocialClient::State::prepareStorage(const QString &dataDir, const QUrl &scopeUrl)
{
    // The folder must exist before the next step, since canonicalFilePath() returns an empty
    // string for a path that does not.
    if (!TobrinCore::makePrivateFolders(dataDir))
        TobrinCore::fail("directory");
    const QString canonical = QFileInfo(dataDir).canonicalFilePath();
    // One folder for each pair of service address and local profile. The text hashed is
    // "address|profile"; changing its form would make the client look in a new folder and no
    // longer find its earlier files.
    storageDir = canonical + QStringLiteral("/social-v1-")
        + sha256Hex(scopeUrl.toString() + QLatin1Char('|') + localProfileID);
    // The order matters: an empty canonical path would put the folder at the file system root, and
    // a link must be noticed before makePrivateFolders() works on that path.
    if (canonical.isEmpty() || QFileInfo(storageDir).isSymLink()
        || !TobrinCore::makePrivateFolders(storageDir))
        TobrinCore::fail("directory");
    // Applied at each start, so a folder that already existed is set to owner-only access as well.
    QFile::setPermissions(storageDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString devicePath = storageDir + QStringLiteral("/device.json");
    TobrinCore::removeSaveLeftovers(storageDir, QStringLiteral("device.json"));
    const QByteArray bytes = readBoundedFile(devicePath, 1024);
    // With nothing read, as on a first start, a new device id is made and stored, and later starts
    // read the same id back.
    if (bytes.isEmpty()) {
        deviceID = newUuid();
        const QJsonObject record{{QStringLiteral("deviceID"), deviceID},
                                 {QStringLiteral("localProfileID"), localProfileID},
                                 {QStringLiteral("version"), 1}};
        writePrivateFile(devicePath, QJsonDocument(record).toJson(QJsonDocument::Compact));
        return;
    }
    // Text that is not valid JSON gives an empty object, which then fails the version test. A
    // record that fails is reported, not overwritten with a new id.
    const QJsonObject record = QJsonDocument::fromJson(bytes).object();
    const QString id = record.value(QLatin1String("deviceID")).toString();
    if (record.value(QLatin1String("version")) != QJsonValue(1)
        || record.value(QLatin1String("localProfileID")) != QJsonValue(localProfileID)
        || !TobrinCore::isCanonicalUuid(id, TobrinCore::NilUuid::Accepted))
        TobrinCore::fail("device");
    deviceID = id;
}

void SocialClient::State::emitChanged()
{
    notifier.publish();
}

void SocialClient::State::reportError(const QString &code)
{
    // Set before publishing, so that whoever reacts to the change reads the new text.
    status = statusText(code);
    emitChanged();
}

// Takes over a verified session. The reset comes first because it clears the profile and the
// cache; run any later, it would wipe what the following lines fill in.
void SocialClient::State::setOwner(const QJsonObject &verified)
{
    resetSession();
    session = verified;
    profile = verified.value(QLatin1String("profile")).toObject();
    cache.loadAccountCache();
    // Sent after profile and cache are in place, so a listener that reads the properties at once
    // sees the new account's data.
    emit q->ownerChanged(q->ownerId(), q->petId());
    emitChanged();
    sync.refreshTimer.start();
    // Runs from the event loop once the present call has returned, and not at all if q is
    // destroyed before then.
    QTimer::singleShot(0, q, &SocialClient::refresh);
}

// Clears what belongs to one account: sync, activities, sign-in progress, busy flags, desktop
// events, lists and cache. It leaves the member session alone, so callers set or empty that
// themselves, as setOwner() does right after this call.
void SocialClient::State::resetSession()
{
    transport.newGeneration();
    sync.reset();
    activities.reset();
    cloud.reset();
    signIn.resetChallenge();
    signIn.authBusy = false;
    changes.mutationBusy = false;
    credentials.revocationBusy = false;
    desktop.forgetActive();
    desktop.cancelDesktopEvents(QStringLiteral("session-changed"));
    profile = {};
    friends = devices = blocked = QJsonArray();
    cache.clear();
}

// Searches the list in order and compares ids as JSON values, so a record without a profile or
// with an id that is not a string is passed over. An unknown peer gives an empty object.
QJsonObject SocialClient::State::findFriend(const QString &peerId) const
{
    for (const QJsonValue &value : friends) {
        const QJsonObject record = value.toObject();
        if (record.value(QLatin1String("profile")).toObject().value(QLatin1String("id"))
            == QJsonValue(peerId))
            return record;
    }
    return {};
}

// ---- The client object ----

SocialClient::SocialClient(const QString &dataDir, const QString &localProfileID,
                           const QString &petInstanceID, const QUrl &serviceUrl, QObject *parent,
                           std::shared_ptr<CredentialStore> store)
    : SocialClient(SocialClientSeam{}, dataDir, localProfileID, petInstanceID, serviceUrl, parent,
                   std::move(store))
{ }

SocialClient::SocialClient(const SocialClientSeam &seam, const QString &dataDir,
                           const QString &localProfileID, const QString &petInstanceID,
                           const QUrl &serviceUrl, QObject *parent, std::shared_ptr<CredentialStore> store)
    : QObject(parent)
    , d(new State(this, seam))
{
    // Both ids must be set before construct(), which checks them and uses the profile id in the
    // name of the storage folder.
    d->localProfileID = localProfileID;
    d->petInstanceID = petInstanceID;
    d->construct(dataDir, serviceUrl, std::move(store));
    // Started once construct() has settled address, status and credentials.
    d->notifier.start();
}

// The order is fixed: shutdown() and the thread pointer are both reached through d, so d is
// deleted last.
SocialClient::~SocialClient()
{
    shutdown();
    // The worker holds only shared pointers; give it a short while, then let it finish alone.
    QThread *worker = d->credentials.restoreThread;
    // Waits at most two seconds, so a slow credential store cannot hold up the exit for longer.
    if (worker && worker->isRunning())
        worker->wait(QDeadlineTimer(2000));
    delete d;
}

QUrl SocialClient::defaultServiceUrl()
{
    // Gives the built-in production origin, without the swap to preview and without any override
    // from a seam.
    return productionServiceOrigin();
}

// Can be called more than once; the destructor calls it again, and the guard then returns at once.
void SocialClient::shutdown()
{
    if (d->transport.shuttingDown)
        return;
    // Done before transport.close(), so the cancel command is handed over while the transport is
    // still open.
    if (!d->activities.localActivityId.isEmpty())
        d->activities.cancelLocalActivity(QStringLiteral("shutdown"));
    d->sync.refreshTimer.stop();
    d->activities.pulseTimer.stop();
    d->desktop.expiryTimer.stop();
    d->transport.close();
    d->emitChanged();
}

// An unchanged value returns early and so neither cancels anything nor publishes. A real change
// advances the sync epoch in both directions, but only withdrawing the permission cancels the
// local activity and the desktop events.
void SocialClient::setLocalDesktopPolicy(bool allowed)
{
    if (allowed == d->localDesktopPolicy)
        return;
    d->localDesktopPolicy = allowed;
    ++d->sync.syncEpoch;
    if (!allowed) {
        d->activities.cancelLocalActivity(QStringLiteral("local-policy"));
        d->desktop.cancelDesktopEvents(QStringLiteral("local-policy"));
    }
    d->emitChanged();
}

// Mirrors setLocalDesktopPolicy() with the sense turned round: here true is the value that
// cancels. Turning it off again does not bring back what was cancelled.
void SocialClient::setDoNotDisturb(bool value)
{
    if (value == d->doNotDisturb)
        return;
    d->doNotDisturb = value;
    ++d->sync.syncEpoch;
    if (value) {
        d->activities.cancelLocalActivity(QStringLiteral("do-not-disturb"));
        d->desktop.cancelDesktopEvents(QStringLiteral("do-not-disturb"));
    }
    d->emitChanged();
}

// ---- Properties ----

QVariantMap SocialClient::profile() const
{
    return d->profile.toVariantMap();
}
QVariantList SocialClient::friends() const
{
    // This and the list properties below convert on each read, so a caller gets its own copy and
    // changing it does not affect the client.
    return d->friends.toVariantList();
}
QVariantList SocialClient::messages() const
{
    return d->cache.messages.toVariantList();
}
QVariantList SocialClient::performances() const
{
    return d->cache.performances.toVariantList();
}
QVariantList SocialClient::activities() const
{
    return d->cache.activities.toVariantList();
}
QVariantList SocialClient::devices() const
{
    return d->devices.toVariantList();
}
QVariantList SocialClient::operations() const
{
    return d->cache.operations.toVariantList();
}

QStringList SocialClient::blocked() const
{
    QStringList ids;
    for (const QJsonValue &value : d->blocked) {
        // Entries that are not strings are left out, so the result can be shorter than the stored
        // list: ["a", 3] gives ["a"].
        if (value.isString())
            ids.append(value.toString());
    }
    return ids;
}

QString SocialClient::ownerId() const
{
    const QString id = d->ownerIdText();
    // The prefix keeps a guest apart from a signed-in account: with local profile P and no account
    // the result is "guest:P".
    return id.isEmpty() ? QStringLiteral("guest:") + d->localProfileID : id;
}

QString SocialClient::petId() const
{
    // Uses the same test as ownerId(), so both switch between guest and account together.
    if (d->ownerIdText().isEmpty())
        return d->petInstanceID;
    return d->profile.value(QLatin1String("petID")).toString();
}

QString SocialClient::deviceId() const
{
    return d->deviceID;
}
QString SocialClient::generation() const
{
    return d->transport.generation;
}
QString SocialClient::status() const
{
    return d->status;
}
bool SocialClient::online() const
{
    return d->sync.online;
}
bool SocialClient::busy() const
{
    // True while a sign-in step, an account change or a credential restore is under way; a sync in
    // progress does not count.
    return d->signIn.authBusy || d->changes.mutationBusy || d->credentials.restoringCredentials;
}
bool SocialClient::restoringCredentials() const
{
    return d->credentials.restoringCredentials;
}
QString SocialClient::credentialError() const
{
    return d->credentials.credentialError;
}
bool SocialClient::configured() const
{
    return d->transport.configured;
}
bool SocialClient::doNotDisturb() const
{
    return d->doNotDisturb;
}
bool SocialClient::registrationInviteRequired() const
{
    return d->signIn.registrationInviteRequired;
}
QVariantMap SocialClient::emailChallenge() const
{
    return d->signIn.emailChallenge.toVariantMap();
}
QString SocialClient::localActivityId() const
{
    return d->activities.localActivityId;
}
double SocialClient::activityServerTime() const
{
    // Worked out anew on each read, so a value kept by the caller goes out of date.
    return d->activities.activityTimeEstimate();
}
QVariantMap SocialClient::cloudConfiguration() const
{
    return d->cloud.view();
}

// ---- Sign-in, sign-out and the account ----

void SocialClient::resetEmailChallenge()
{
    // Ignored while a sign-in request is running or an account is signed in, so neither the
    // challenge in use nor the status text is lost.
    if (d->signIn.authBusy || d->signedIn())
        return;
    d->signIn.resetChallenge();
    d->status = QStringLiteral("输入邮箱获取验证码");
    d->emitChanged();
}

void SocialClient::requestCode(const QString &email, const QString &invite)
{
    d->signIn.requestCode(email, invite);
}
void SocialClient::requestCode(const QString &email)
{
    // The form without an invite passes an empty one, so both follow the same route.
    d->signIn.requestCode(email, QString());
}
void SocialClient::verifyCode(const QString &code)
{
    d->signIn.verifyCode(code);
}
void SocialClient::logout()
{
    d->signIn.logout();
}

void SocialClient::retryCredentialRestore()
{
    // Leaves a running sign-in undisturbed, since a restore would work on the credentials at the
    // same time.
    if (d->transport.shuttingDown || d->signIn.authBusy)
        return;
    d->credentials.restoreCredentials();
}

void SocialClient::refresh()
{
    d->sync.refresh();
}

void SocialClient::deleteAccount(const QString &confirmation)
{
    d->changes.deleteAccount(confirmation);
}
void SocialClient::updateProfile(const QString &name)
{
    d->changes.updateProfile(name);
}
void SocialClient::revokeDevice(const QString &deviceId)
{
    d->changes.revokeDevice(deviceId);
}
void SocialClient::requestFriend(const QString &friendCode)
{
    d->changes.requestFriend(friendCode);
}
void SocialClient::acceptFriend(const QString &peerId)
{
    // The action word goes to the service as written, so these four literals are part of its
    // protocol and not free to rename.
    d->changes.changeFriend(peerId, "accept");
}
void SocialClient::removeFriend(const QString &peerId)
{
    d->changes.changeFriend(peerId, "remove");
}
void SocialClient::blockFriend(const QString &peerId)
{
    d->changes.changeFriend(peerId, "block");
}
void SocialClient::unblockFriend(const QString &peerId)
{
    d->changes.changeFriend(peerId, "unblock");
}
void SocialClient::setFriendPermissions(const QString &peerId, bool receiveText, bool desktop,
                                        bool receiveActions)
{
    d->changes.setFriendPermissions(peerId, receiveText, desktop, receiveActions);
}
void SocialClient::setActivityPermission(const QString &peerId, bool enabled)
{
    d->changes.setActivityPermission(peerId, enabled);
}

// ---- Messages and performances ----

bool SocialClient::sendMessage(const QString &recipientId, const QString &text)
{
    return d->messaging.sendMessage(recipientId, text);
}
bool SocialClient::reply(const QString &messageId, const QString &text)
{
    return d->messaging.reply(messageId, text);
}
void SocialClient::markRead(const QString &messageId)
{
    d->messaging.markRead(messageId);
}
bool SocialClient::sendPerformance(const QString &recipientId)
{
    return d->messaging.sendPerformance(recipientId);
}
void SocialClient::performanceReceipt(const QString &eventId, const QString &kind)
{
    d->messaging.performanceReceipt(eventId, kind);
}

// ---- Desktop events ----

void SocialClient::showMessage(const QString &messageId)
{
    // An id that is not in the cache hands claimMessage() an empty record, not an error.
    d->desktop.claimMessage(findObject(d->cache.messages, QStringLiteral("id"), messageId));
}
void SocialClient::closeDesktopEvent(const QString &eventId)
{
    d->desktop.closeDesktopEvent(eventId);
}
void SocialClient::notifyDisplayed(const QString &eventId)
{
    d->desktop.notifyDisplayed(eventId);
}
bool SocialClient::canContinueEvent(const QString &eventId, const QString &eventGeneration)
{
    return d->desktop.canContinueEvent(eventId, eventGeneration);
}

// ---- Shared activities ----

void SocialClient::inviteActivity(const QString &recipientId)
{
    d->activities.inviteActivity(recipientId);
}
void SocialClient::acceptActivity(const QString &activityId)
{
    d->activities.acceptActivity(activityId);
}
void SocialClient::declineActivity(const QString &activityId)
{
    d->activities.declineActivity(activityId);
}
void SocialClient::stopActivity(const QString &activityId)
{
    d->activities.stopActivity(activityId);
}
void SocialClient::stopActivity()
{
    // The empty id stands for "no particular activity"; the overload above names one.
    d->activities.stopActivity(QString());
}
void SocialClient::activityReady(const QString &activityId)
{
    d->activities.activityReady(activityId);
}
void SocialClient::activityStarted(const QString &activityId)
{
    d->activities.activityStarted(activityId);
}
void SocialClient::activityCompleted(const QString &activityId)
{
    d->activities.activityCompleted(activityId);
}
void SocialClient::activityFailed(const QString &activityId)
{
    d->activities.activityFailed(activityId);
}

// ---- Account cache and cloud copy ----

void SocialClient::cancelOperation(const QString &operationId)
{
    d->cache.cancelOperation(operationId);
}
void SocialClient::clearLocalCache()
{
    d->cache.clearLocalCache();
}
void SocialClient::getCloudConfiguration()
{
    d->cloud.getCloudConfiguration();
}
bool SocialClient::putCloudConfiguration(const QVariantMap &portable)
{
    // The result comes straight from the cloud part, so a caller must look at it to learn whether
    // the copy was taken on.
    return d->cloud.putCloudConfiguration(portable);
}

} // namespace PetSocial
