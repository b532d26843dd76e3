#include "social/socialclient_p.h"

#include "net/request.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QUuid>

#include <time.h>

Q_LOGGING_CATEGORY(lcSocial, "tobrin.social")

namespace PetSocial {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

namespace {

qint64 bootMilliseconds()
{
    // Counts suspended time, like the tick count the timings are read from.
    struct timespec now
    { };
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

QList<QSslCertificate> certificatesFor(const SocialClientSeam &seam, const QUrl &production)
{
    QList<QSslCertificate> certificates = seam.extraCertificates;
    const QByteArray pem = developmentCertificatePem();
    if (!pem.isEmpty() && TobrinNet::isLoopback(production))
        certificates += QSslCertificate::fromData(pem, QSsl::Pem);
    return certificates;
}

} // namespace

SocialClient::State::State(SocialClient *q, const SocialClientSeam &seam)
    : q(q)
    , network(new QNetworkAccessManager(q))
    , production(seam.productionOrigin.isEmpty() ? productionServiceOrigin() : seam.productionOrigin)
    , preview(seam.productionOrigin.isEmpty() ? previewServiceOrigin() : seam.previewOrigin)
    , wallClock(seam.wallClock)
    , tickClock(seam.tickClock)
    , keyFolder(seam.keyFolder)
    , trustedCertificates(certificatesFor(seam, production))
    , seamTimeoutMs(seam.timeoutMs)
    , generation(newUuid())
    , status(QStringLiteral("未登录，离线桌宠可正常使用"))
    , configurationRequestId(newUuid())
    , activityGeneration(newUuid())
    , syncRound(newUuid())
{
    TobrinNet::applyPolicy(*network);
    refreshTimer.setInterval(15000);
    pulseTimer.setInterval(1000);
    expiryTimer.setInterval(500);
    QObject::connect(&refreshTimer, &QTimer::timeout, q, &SocialClient::refresh);
    QObject::connect(&expiryTimer, &QTimer::timeout, q, [this] { expireDesktopEvents(); });
    QObject::connect(&pulseTimer, &QTimer::timeout, q, [this] { pulseActivity(); });
    expiryTimer.start();
}

SocialClient::State::~State() = default;

qint64 SocialClient::State::now() const
{
    return wallClock ? wallClock() : QDateTime::currentMSecsSinceEpoch();
}

qint64 SocialClient::State::tick() const
{
    return tickClock ? tickClock() : bootMilliseconds();
}

void SocialClient::State::construct(const QString &dataDir, const QUrl &givenUrl,
                                    std::shared_ptr<CredentialStore> givenStore)
{
    serviceUrl = givenUrl.isEmpty() ? production : givenUrl;
    scopeUrl = effectiveServiceUrl(serviceUrl, production, preview);
    // An unset build setting leaves no origin: the client then never talks.
    configured = !production.isEmpty() && serviceUrl == production;
    try {
        if (!isCanonicalUuid(localProfileID) || !isCanonicalUuid(petInstanceID)
            || !QDir::isAbsolutePath(dataDir) || QFileInfo(dataDir).isSymLink())
            throw std::runtime_error("scope");
        prepareStorage(dataDir);
        store = givenStore ? givenStore : std::make_shared<CredentialVault>(storageDir, keyFolder);
        credentialDocument.insert(QStringLiteral("revocations"), QJsonArray());
        if (configured)
            restoreCredentials();
    } catch (const std::exception &error) {
        qCWarning(lcSocial) << "social client unavailable:" << error.what();
        configured = false;
        status = statusText(QStringLiteral("credential_store"));
    }
    if (production.isEmpty() || serviceUrl != production)
        status = statusText(QStringLiteral("not_configured"));
}

void SocialClient::State::prepareStorage(const QString &dataDir)
{
    if (!QDir().mkpath(dataDir))
        throw std::runtime_error("directory");
    const QString canonical = QFileInfo(dataDir).canonicalFilePath();
    storageDir = canonical + QStringLiteral("/social-v1-")
        + sha256Hex(scopeUrl.toString() + QLatin1Char('|') + localProfileID);
    if (canonical.isEmpty() || QFileInfo(storageDir).isSymLink() || !QDir().mkpath(storageDir))
        throw std::runtime_error("directory");
    QFile::setPermissions(storageDir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString devicePath = storageDir + QStringLiteral("/device.json");
    const QByteArray bytes = readBoundedFile(devicePath, 1024);
    if (bytes.isEmpty()) {
        deviceID = newUuid();
        const QJsonObject record{{QStringLiteral("deviceID"), deviceID},
                                 {QStringLiteral("localProfileID"), localProfileID},
                                 {QStringLiteral("version"), 1}};
        writePrivateFile(devicePath, QJsonDocument(record).toJson(QJsonDocument::Compact));
        return;
    }
    const QJsonObject record = QJsonDocument::fromJson(bytes).object();
    const QString id = record.value(QLatin1String("deviceID")).toString();
    if (record.value(QLatin1String("version")) != QJsonValue(1)
        || record.value(QLatin1String("localProfileID")) != QJsonValue(localProfileID)
        || !isCanonicalUuid(id))
        throw std::runtime_error("device");
    deviceID = id;
}

void SocialClient::State::emitChanged()
{
    emit q->changed();
}

void SocialClient::State::reportError(const QString &code)
{
    status = statusText(code);
    emitChanged();
}

void SocialClient::State::setOwner(const QJsonObject &verified)
{
    resetSession();
    session = verified;
    profile = verified.value(QLatin1String("profile")).toObject();
    loadAccountCache();
    emit q->ownerChanged(q->ownerId(), q->petId());
    emitChanged();
    refreshTimer.start();
    QTimer::singleShot(0, q, &SocialClient::refresh);
}

void SocialClient::State::resetSession()
{
    generation = newUuid();
    ++syncEpoch;
    activityGeneration = newUuid();
    syncRound = newUuid();
    configurationRequestId = newUuid();
    cloudRecord = {};
    cloudStatus.clear();
    cloudBusy = false;
    cloudLoaded = false;
    refreshTimer.stop();
    pulseTimer.stop();
    localActivityId.clear();
    activityAnchorTick = -1;
    const auto replies = inFlight;
    for (QNetworkReply *reply : replies) {
        if (!reply->property("survive").toBool())
            reply->abort();
    }
    online = authBusy = syncBusy = mutationBusy = revocationBusy = pulseInFlight = false;
    serverTimeReceivedAt = -1;
    activeVisits.clear();
    activePerformances.clear();
    cancelDesktopEvents(QStringLiteral("session-changed"));
    profile = {};
    emailChallenge = {};
    registrationInviteRequired = false;
    challengeEmail.clear();
    friends = messages = performances = activities = devices = operations = blocked = seen = QJsonArray();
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
    d->localProfileID = localProfileID;
    d->petInstanceID = petInstanceID;
    d->construct(dataDir, serviceUrl, std::move(store));
}

SocialClient::~SocialClient()
{
    shutdown();
    // The worker holds only shared pointers; give it a short while, then let it finish alone.
    if (d->restoreThread && d->restoreThread->isRunning())
        d->restoreThread->wait(QDeadlineTimer(2000));
    delete d;
}

QUrl SocialClient::defaultServiceUrl()
{
    return productionServiceOrigin();
}

void SocialClient::shutdown()
{
    if (d->shuttingDown)
        return;
    if (!d->localActivityId.isEmpty())
        d->cancelLocalActivity(QStringLiteral("shutdown"));
    d->shuttingDown = true;
    d->generation = newUuid();
    d->refreshTimer.stop();
    d->pulseTimer.stop();
    d->expiryTimer.stop();
    const auto replies = d->inFlight;
    for (QNetworkReply *reply : replies)
        reply->abort();
    emit changed();
}

void SocialClient::setLocalDesktopPolicy(bool allowed)
{
    if (allowed == d->localDesktopPolicy)
        return;
    d->localDesktopPolicy = allowed;
    ++d->syncEpoch;
    if (!allowed) {
        d->cancelLocalActivity(QStringLiteral("local-policy"));
        d->cancelDesktopEvents(QStringLiteral("local-policy"));
    }
    emit changed();
}

void SocialClient::setDoNotDisturb(bool value)
{
    if (value == d->doNotDisturb)
        return;
    d->doNotDisturb = value;
    ++d->syncEpoch;
    if (value) {
        d->cancelLocalActivity(QStringLiteral("do-not-disturb"));
        d->cancelDesktopEvents(QStringLiteral("do-not-disturb"));
    }
    emit changed();
}

QVariantMap SocialClient::profile() const
{
    return d->profile.toVariantMap();
}
QVariantList SocialClient::friends() const
{
    return d->friends.toVariantList();
}
QVariantList SocialClient::messages() const
{
    return d->messages.toVariantList();
}
QVariantList SocialClient::performances() const
{
    return d->performances.toVariantList();
}
QVariantList SocialClient::activities() const
{
    return d->activities.toVariantList();
}
QVariantList SocialClient::devices() const
{
    return d->devices.toVariantList();
}
QVariantList SocialClient::operations() const
{
    return d->operations.toVariantList();
}

QStringList SocialClient::blocked() const
{
    QStringList ids;
    for (const QJsonValue &value : d->blocked) {
        if (value.isString())
            ids.append(value.toString());
    }
    return ids;
}

QString SocialClient::ownerId() const
{
    const QString id = d->profile.value(QLatin1String("id")).toString();
    return id.isEmpty() ? QStringLiteral("guest:") + d->localProfileID : id;
}

QString SocialClient::petId() const
{
    if (d->profile.value(QLatin1String("id")).toString().isEmpty())
        return d->petInstanceID;
    return d->profile.value(QLatin1String("petID")).toString();
}

QString SocialClient::deviceId() const
{
    return d->deviceID;
}
QString SocialClient::generation() const
{
    return d->generation;
}
QString SocialClient::status() const
{
    return d->status;
}
bool SocialClient::online() const
{
    return d->online;
}
bool SocialClient::busy() const
{
    return d->authBusy || d->mutationBusy || d->restoringCredentials;
}
bool SocialClient::restoringCredentials() const
{
    return d->restoringCredentials;
}
QString SocialClient::credentialError() const
{
    return d->credentialError;
}
bool SocialClient::configured() const
{
    return d->configured;
}
bool SocialClient::doNotDisturb() const
{
    return d->doNotDisturb;
}
bool SocialClient::registrationInviteRequired() const
{
    return d->registrationInviteRequired;
}
QVariantMap SocialClient::emailChallenge() const
{
    return d->emailChallenge.toVariantMap();
}
QString SocialClient::localActivityId() const
{
    return d->localActivityId;
}

QVariantMap SocialClient::cloudConfiguration() const
{
    const QJsonValue revision = d->cloudRecord.value(QLatin1String("revision"));
    return QVariantMap{
        {QStringLiteral("loaded"), d->cloudLoaded},
        {QStringLiteral("busy"), d->cloudBusy},
        {QStringLiteral("status"), d->cloudStatus},
        {QStringLiteral("revision"), revision.isUndefined() ? QVariant() : revision.toVariant()},
        {QStringLiteral("portable"),
         d->cloudRecord.value(QLatin1String("configuration")).toObject().toVariantMap()},
        {QStringLiteral("ownerId"), ownerId()},
        {QStringLiteral("petId"), petId()},
        {QStringLiteral("generation"), d->generation}};
}

void SocialClient::resetEmailChallenge()
{
    if (d->authBusy || d->signedIn())
        return;
    d->emailChallenge = {};
    d->registrationInviteRequired = false;
    d->challengeEmail.clear();
    d->status = QStringLiteral("输入邮箱获取验证码");
    emit changed();
}

void SocialClient::requestCode(const QString &email, const QString &invite)
{
    d->requestCode(email, invite);
}
void SocialClient::requestCode(const QString &email)
{
    d->requestCode(email, QString());
}
void SocialClient::verifyCode(const QString &code)
{
    d->verifyCode(code);
}
void SocialClient::logout()
{
    d->logout();
}

void SocialClient::retryCredentialRestore()
{
    if (d->shuttingDown || d->authBusy)
        return;
    d->restoreCredentials();
}

void SocialClient::refresh()
{
    d->refresh();
}

} // namespace PetSocial
