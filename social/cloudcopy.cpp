/*
 * Reads the account's cloud configuration and saves a new one over it in a two-step exchange. A
 * save needs an earlier successful read or save, because it sends the revision last received, and
 * a 409 answer means that another device has saved since. Both kinds of request go through
 * configurationRequest, which marks the copy busy and not loaded, and end in
 * handleConfigurationReply, which alone marks it loaded again. A new request id for each call lets
 * late replies be recognised and dropped.
 */
#include "social/cloudcopy.h"

#include "core/filesafety.h"
#include "social/cloudconfiguration.h"
#include "social/socialclient_p.h"

namespace PetSocial {

namespace {

bool isNumberOne(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() == 1;
}

// Checks a whole record before any of it is stored. A value that is not an object turns into an
// empty one here, so the lookups find nothing and the isObject test refuses it.
bool validCloudRecord(const QJsonValue &record, bool nullAllowed)
{
    // An account without a copy is a valid answer to a read, but a save must return the record it
    // made.
    if (nullAllowed && (record.isNull() || record.isUndefined()))
        return true;
    const QJsonObject object = record.toObject();
    const QJsonValue revision = object.value(QLatin1String("revision"));
    const QJsonValue configuration = object.value(QLatin1String("configuration"));
    return record.isObject() && isNumberOne(object.value(QLatin1String("schemaVersion")))
        && revision.isString()
        && TobrinCore::isCanonicalUuid(revision.toString(), TobrinCore::NilUuid::Accepted)
        && configuration.isObject() && validatePortableConfiguration(configuration.toObject());
}

} // namespace

CloudCopy::CloudCopy(SocialClient::State &hub)
    : hub(hub)
    , configurationRequestId(newUuid())
{ }

void CloudCopy::reset()
{
    // Renewing the id makes a reply still on its way fail the comparison in configurationRequest,
    // so it cannot refill the cleared record.
    configurationRequestId = newUuid();
    cloudRecord = {};
    cloudStatus.clear();
    cloudBusy = false;
    cloudLoaded = false;
}

QVariantMap CloudCopy::view() const
{
    const QJsonValue revision = cloudRecord.value(QLatin1String("revision"));
    return QVariantMap{
        {QStringLiteral("loaded"), cloudLoaded},
        {QStringLiteral("busy"), cloudBusy},
        {QStringLiteral("status"), cloudStatus},
        {QStringLiteral("revision"), revision.isUndefined() ? QVariant() : revision.toVariant()},
        {QStringLiteral("portable"),
         cloudRecord.value(QLatin1String("configuration")).toObject().toVariantMap()},
        {QStringLiteral("ownerId"), hub.q->ownerId()},
        {QStringLiteral("petId"), hub.q->petId()},
        {QStringLiteral("generation"), hub.transport.generation}};
}

void CloudCopy::getCloudConfiguration()
{
    if (!hub.signedIn() || cloudBusy || hub.transport.shuttingDown)
        return;
    configurationRequest(QStringLiteral("/v1/configuration/get"),
                         {{QStringLiteral("product"), serviceProduct()}});
}

// True means that the request was sent, not that the data was saved; the outcome arrives later
// through cloudStatus and cloudLoaded.
bool CloudCopy::putCloudConfiguration(const QVariantMap &portable)
{
    if (!hub.signedIn() || cloudBusy || hub.transport.shuttingDown || !cloudLoaded) {
        cloudStatus = QStringLiteral("请先读取当前账号的云端配置，再明确保存");
        hub.emitChanged();
        return false;
    }
    const QJsonObject configuration = QJsonObject::fromVariantMap(portable);
    if (!validatePortableConfiguration(configuration)) {
        cloudStatus = QStringLiteral("云端仅接受完整所选白名单字段，不能包含本机路径、凭据或授权");
        hub.emitChanged();
        return false;
    }
    // An empty cloudRecord while cloudLoaded is set comes from a read that found no copy. The
    // first save then sends null as the expected revision.
    const QJsonValue revision = cloudRecord.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                      : cloudRecord.value(QLatin1String("revision"));
    configurationRequest(QStringLiteral("/v1/configuration/put"),
                         {{QStringLiteral("product"), serviceProduct()},
                          {QStringLiteral("schemaVersion"), 1},
                          {QStringLiteral("expectedRevision"), revision},
                          {QStringLiteral("configuration"), configuration}});
    return true;
}

void CloudCopy::configurationRequest(const QString &path, const QJsonObject &body)
{
    cloudBusy = true;
    // Stays false if the request fails, so a save is refused until a read succeeds. cloudRecord is
    // kept, and view still shows it meanwhile.
    cloudLoaded = false;
    configurationRequestId = newUuid();
    const QString requestId = configurationRequestId;
    const QString sentPetId = hub.q->petId();
    const bool save = path.endsWith(QLatin1String("/put"));
    cloudStatus = save ? QStringLiteral("正在保存云端配置…") : QStringLiteral("正在读取云端配置…");
    hub.emitChanged();
    hub.transport.request(
        path, body, true, hub.token(),
        [this, requestId, sentPetId, save](const Result &result) {
            // The pet id is compared as well, so an answer requested under one pet is not stored
            // under another.
            if (requestId == configurationRequestId && sentPetId == hub.q->petId())
                handleConfigurationReply(result, save);
        },
        hub.transport.timeout(15000), false);
}

void CloudCopy::handleConfigurationReply(const Result &result, bool save)
{
    cloudBusy = false;
    if (result.error.isEmpty()) {
        const QJsonValue record = result.body.value(QLatin1String("record"));
        if (!validCloudRecord(record, !save) || !isNumberOne(result.body.value(QLatin1String("version")))) {
            cloudStatus = statusText(QStringLiteral("protocol"));
        } else {
            cloudRecord = record.toObject();
            cloudLoaded = true;
            if (cloudRecord.isEmpty())
                cloudStatus = QStringLiteral("此账号还没有云端配置");
            else
                cloudStatus = save ? QStringLiteral("云端配置已保存")
                                   : QStringLiteral("已读取当前云端配置；恢复仍需本机预览与确认");
        }
    } else {
        // After a 409 cloudLoaded is still false from the sending, which forces a new read before
        // the next save.
        cloudStatus = result.httpStatus == 409 ? QStringLiteral("云端配置已被其他设备更新，请重新读取后预览")
                                               : statusText(result.error);
        if (result.httpStatus == 401)
            hub.signIn.logout();
    }
    hub.emitChanged();
}

} // namespace PetSocial
