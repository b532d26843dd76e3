#include "social/socialclient_p.h"

namespace PetSocial {

namespace {

constexpr int roundLimit = 20;
constexpr int queueLimit = 100;
constexpr int seenLimit = 1000;
constexpr double sendLifetimeMs = 86400000;
constexpr double actionLifetimeMs = 120000;

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Refusals that no resend can change: the operation is kept, marked.
bool refusedForGood(int httpStatus)
{
    return httpStatus == 400 || httpStatus == 403 || httpStatus == 404 || httpStatus == 409
        || httpStatus == 426;
}

// The owner is nobody's friend: a record of the owner's own id would let a
// dance or an invitation be addressed to the owner.
QJsonArray friendsOtherThan(const QJsonArray &records, const QString &ownerId)
{
    QJsonArray kept;
    for (const QJsonValue &record : records) {
        if (record.toObject().value(QLatin1String("profile")).toObject().value(QLatin1String("id"))
            != QJsonValue(ownerId))
            kept.append(record);
    }
    return kept;
}

Result localFailure(const char *code)
{
    Result result;
    result.error = QString::fromLatin1(code);
    return result;
}

// The request of one operation: path and body.
std::pair<QString, QJsonObject> requestOf(const QJsonObject &operation)
{
    const QString kind = text(operation, "kind");
    if (kind == QLatin1String("send")) {
        QJsonObject body{{QStringLiteral("version"), 1},
                         {QStringLiteral("clientID"), operation.value(QLatin1String("id"))},
                         {QStringLiteral("recipientID"), operation.value(QLatin1String("recipientID"))},
                         {QStringLiteral("body"), operation.value(QLatin1String("body"))},
                         {QStringLiteral("createdAt"), operation.value(QLatin1String("createdAt"))}};
        if (operation.contains(QLatin1String("replyTo")))
            body.insert(QStringLiteral("replyTo"), operation.value(QLatin1String("replyTo")));
        return {QStringLiteral("/v1/messages/send"), body};
    }
    if (kind == QLatin1String("action.send"))
        return {QStringLiteral("/v1/performances/send"),
                {{QStringLiteral("version"), 1},
                 {QStringLiteral("clientID"), operation.value(QLatin1String("id"))},
                 {QStringLiteral("recipientID"), operation.value(QLatin1String("recipientID"))},
                 {QStringLiteral("action"), QStringLiteral("dance_vesko")},
                 {QStringLiteral("createdAt"), operation.value(QLatin1String("createdAt"))}}};
    if (kind.startsWith(QLatin1String("action.")))
        return {QStringLiteral("/v1/performances/receipt"),
                {{QStringLiteral("performanceID"), operation.value(QLatin1String("messageID"))},
                 {QStringLiteral("kind"), kind.mid(7)}}};
    if (kind.startsWith(QLatin1String("activity.")))
        return {QStringLiteral("/v1/activities/") + kind.mid(9),
                {{QStringLiteral("version"), 1},
                 {QStringLiteral("activityID"), operation.value(QLatin1String("messageID"))}}};
    return {QStringLiteral("/v1/messages/receipt"),
            {{QStringLiteral("messageID"), operation.value(QLatin1String("messageID"))},
             {QStringLiteral("kind"), kind}}};
}

// The expiry text of an operation that may no longer be sent, or empty.
QString expiryOf(const QJsonObject &operation, double now)
{
    const QString kind = text(operation, "kind");
    const double age = now - operation.value(QLatin1String("createdAt")).toDouble();
    if (kind == QLatin1String("send") && age > sendLifetimeMs)
        return statusText(QStringLiteral("send_expired"));
    if (kind == QLatin1String("action.send") && age > actionLifetimeMs)
        return statusText(QStringLiteral("action_expired"));
    return {};
}

bool isNullOrAbsent(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined();
}

} // namespace

void SocialClient::State::refresh()
{
    if (shuttingDown || !configured)
        return;
    flushRevocations();
    if (syncBusy || mutationBusy || !signedIn())
        return;
    syncRound = newUuid();
    syncBusy = true;
    flush(0);
}

void SocialClient::State::flush(int sent)
{
    if (!syncBusy || !signedIn())
        return;
    for (qsizetype i = 0; i < operations.size(); ++i) {
        QJsonObject operation = operations.at(i).toObject();
        if (!isPendingOperation(operation))
            continue;
        if (sent >= roundLimit)
            break;
        if (operation.value(QLatin1String("ownerID")) != QJsonValue(ownerIdText()))
            return handleSyncFailure(localFailure("protocol"));
        const QString expired = expiryOf(operation, double(now()));
        if (expired.isEmpty())
            return sendOperation(operation, sent);
        operation.insert(QStringLiteral("failure"), expired);
        operations.replace(i, operation);
        if (!saveAccountCache()) {
            syncBusy = false;
            return emitChanged();
        }
        return flush(sent + 1);
    }
    const qint64 sentEpoch = syncEpoch;
    const qint64 sentRevision = activityRevision;
    const QString round = syncRound;
    request(
        QStringLiteral("/v1/sync"), {}, false, text(session, "token"),
        [this, sentEpoch, sentRevision, round](const Result &result) {
            handleSyncReply(result, sentEpoch, sentRevision, round);
        },
        timeout(15000), false);
}

void SocialClient::State::sendOperation(const QJsonObject &operation, int sent)
{
    const auto [path, body] = requestOf(operation);
    const QString id = text(operation, "id");
    const QString round = syncRound;
    request(
        path, body, true, text(session, "token"),
        [this, id, sent, round](const Result &result) { handleFlushReply(result, id, sent, round); },
        timeout(15000), false);
}

void SocialClient::State::handleFlushReply(const Result &result, const QString &operationId, int sent,
                                           const QString &round)
{
    if (!syncBusy || round != syncRound)
        return;
    if (!result.error.isEmpty() && !refusedForGood(result.httpStatus))
        return handleSyncFailure(result);
    const QJsonArray before = operations;
    for (qsizetype i = 0; i < operations.size(); ++i) {
        QJsonObject operation = operations.at(i).toObject();
        if (operation.value(QLatin1String("id")) != QJsonValue(operationId))
            continue;
        if (result.error.isEmpty()) {
            operations.removeAt(i);
        } else {
            operation.insert(QStringLiteral("failure"), statusText(result.error));
            operations.replace(i, operation);
        }
        break;
    }
    if (!saveAccountCache()) {
        operations = before;
        syncBusy = false;
        return emitChanged();
    }
    emitChanged();
    flush(sent + 1);
}

bool SocialClient::State::checkSnapshot(const QJsonObject &snapshot) const
{
    const QJsonValue snapshotProfile = snapshot.value(QLatin1String("profile"));
    if (snapshot.value(QLatin1String("version")) != QJsonValue(1) || !snapshotProfile.isObject()
        || !validateProfile(snapshotProfile.toObject())
        || snapshotProfile.toObject().value(QLatin1String("id")) != QJsonValue(ownerIdText())
        || !isSafeInteger(snapshot.value(QLatin1String("serverTime"))) || !checkAccountData(snapshot, true))
        return false;
    const QJsonValue friendList = snapshot.value(QLatin1String("friends"));
    const QJsonValue deviceList = snapshot.value(QLatin1String("devices"));
    const QJsonValue blockedList = snapshot.value(QLatin1String("blocked"));
    if (!friendList.isArray() || friendList.toArray().size() > 50 || !deviceList.isArray()
        || deviceList.toArray().size() > 8 || !blockedList.isArray() || blockedList.toArray().size() > 100)
        return false;
    for (const QJsonValue &record : friendList.toArray()) {
        if (!record.isObject() || !validateFriend(record.toObject()))
            return false;
    }
    for (const QJsonValue &id : blockedList.toArray()) {
        if (!id.isString() || !isCanonicalUuid(id.toString()))
            return false;
    }
    for (const QJsonValue &record : deviceList.toArray()) {
        if (!record.isObject() || !validateDevice(record.toObject()))
            return false;
    }
    return true;
}

QJsonArray SocialClient::State::mergeActivities(const QJsonArray &incoming) const
{
    // Of two copies the higher revision is newer; ties go to the service.
    QJsonArray merged;
    for (const QJsonValue &value : incoming) {
        const QJsonObject record = value.toObject();
        const QJsonObject held = findObject(activities, QStringLiteral("id"), text(record, "id"));
        const bool keepHeld = !held.isEmpty()
            && held.value(QLatin1String("revision")).toDouble()
                > record.value(QLatin1String("revision")).toDouble();
        merged.append(keepHeld ? held : record);
    }
    return merged;
}

void SocialClient::State::takeInNew(const QJsonArray &records, QJsonArray &fresh, bool invitationsOnly)
{
    const QJsonValue owner(ownerIdText());
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        const QJsonValue id = record.value(QLatin1String("id"));
        const bool known = seen.contains(id);
        if (invitationsOnly) {
            if (record.value(QLatin1String("recipient")).toObject().value(QLatin1String("id")) == owner
                && record.value(QLatin1String("status")) == QJsonValue(QStringLiteral("invited")) && !known)
                fresh.append(record);
        } else {
            if (record.value(QLatin1String("recipientID")) != owner)
                continue;
            if (!known)
                fresh.append(record);
        }
        if (!known)
            seen.append(id);
        while (seen.size() > seenLimit)
            seen.removeFirst();
    }
}

void SocialClient::State::queueReceipts()
{
    const QJsonValue owner(ownerIdText());
    const auto receipts = [&](const QJsonArray &records, const char *stamp, const QString &kind) {
        for (const QJsonValue &value : records) {
            const QJsonObject record = value.toObject();
            if (operations.size() >= queueLimit)
                return;
            const QString id = text(record, "id");
            if (record.value(QLatin1String("recipientID")) != owner
                || !isNullOrAbsent(record.value(QLatin1String(stamp))) || hasPendingOperation(kind, id))
                continue;
            QJsonObject operation = newOperation(kind);
            operation.insert(QStringLiteral("messageID"), id);
            operations.append(operation);
        }
    };
    receipts(messages, "deliveredAt", QStringLiteral("received"));
    receipts(performances, "receivedAt", QStringLiteral("action.received"));
}

void SocialClient::State::handleSyncReply(const Result &result, qint64 sentEpoch, qint64 sentRevision,
                                          const QString &round)
{
    if (round != syncRound)
        return;
    if (sentEpoch != syncEpoch) {
        syncBusy = false;
        return;
    }
    if (!result.error.isEmpty())
        return handleSyncFailure(result);
    QJsonObject snapshot = result.body;
    for (const char *key : {"performances", "activities"}) {
        if (!snapshot.contains(QLatin1String(key)))
            snapshot.insert(QLatin1String(key), QJsonArray());
    }
    if (!checkSnapshot(snapshot))
        return handleSyncFailure(localFailure("protocol"));

    QJsonArray merged = mergeActivities(snapshot.value(QLatin1String("activities")).toArray());
    keepLocalActivity(merged, sentRevision, snapshot.value(QLatin1String("serverTime")).toDouble());
    const QJsonObject rollback = accountCacheDocument();
    QJsonArray newMessages, newPerformances, invitations;
    takeInNew(snapshot.value(QLatin1String("messages")).toArray(), newMessages, false);
    takeInNew(snapshot.value(QLatin1String("performances")).toArray(), newPerformances, false);
    takeInNew(merged, invitations, true);
    messages = snapshot.value(QLatin1String("messages")).toArray();
    performances = snapshot.value(QLatin1String("performances")).toArray();
    activities = merged;
    queueReceipts();
    if (!saveAccountCache()) {
        messages = rollback.value(QLatin1String("messages")).toArray();
        performances = rollback.value(QLatin1String("performances")).toArray();
        activities = rollback.value(QLatin1String("activities")).toArray();
        operations = rollback.value(QLatin1String("operations")).toArray();
        seen = rollback.value(QLatin1String("seen")).toArray();
        return handleSyncFailure(localFailure("storage"));
    }

    profile = snapshot.value(QLatin1String("profile")).toObject();
    friends = friendsOtherThan(snapshot.value(QLatin1String("friends")).toArray(), ownerIdText());
    devices = snapshot.value(QLatin1String("devices")).toArray();
    blocked = snapshot.value(QLatin1String("blocked")).toArray();
    online = true;
    serverTimeReceivedAt = result.receivedAt;
    serverTime = snapshot.value(QLatin1String("serverTime")).toDouble();
    syncBusy = false;
    status = QStringLiteral("已连接 · 消息保留30天");
    refreshTimer.setInterval(15000);
    activeVisits.clear();
    activePerformances.clear();
    for (const QJsonValue &id : snapshot.value(QLatin1String("activeVisits")).toArray()) {
        if (isCanonicalUuid(id.toString()))
            activeVisits.insert(id.toString());
    }
    for (const QJsonValue &id : snapshot.value(QLatin1String("activePerformances")).toArray()) {
        if (isCanonicalUuid(id.toString()))
            activePerformances.insert(id.toString());
    }
    recheckShownEvent();
    recheckLocalActivity();
    emitChanged();
    announce(invitations, newPerformances, newMessages);
}

void SocialClient::State::handleSyncFailure(const Result &result)
{
    online = false;
    serverTimeReceivedAt = -1;
    syncBusy = false;
    withdrawShownEvent(QStringLiteral("offline"));
    if (!localActivityId.isEmpty())
        cancelLocalActivity(QStringLiteral("offline"));
    if (result.httpStatus == 401) {
        logout();
        status = statusText(QStringLiteral("unauthorized"));
    } else {
        status = statusText(result.error.isEmpty() ? QStringLiteral("unavailable") : result.error);
    }
    refreshTimer.setInterval(60000);
    emitChanged();
}

void SocialClient::State::withdrawShownEvent(const QString &reason)
{
    if (!currentDesktopEvent.isEmpty())
        cancelDesktopEvents(reason);
}

} // namespace PetSocial
