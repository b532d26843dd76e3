/*
 * Keeps the account in step with the service in rounds. A round first sends the queued operations
 * one after another, then fetches a snapshot, checks it, stores it in the account cache and
 * publishes it to the hub. syncBusy marks a running round, while syncRound and syncEpoch let
 * replies recognize that they belong to an abandoned one. Cache changes are saved before the round
 * goes on, and a failed round marks the account offline and slows the refresh timer.
 */
#include "social/socialsync.h"

#include "core/filesafety.h"
#include "social/socialclient_p.h"

namespace PetSocial {

namespace {

constexpr int roundLimit = 20;
constexpr int queueLimit = 100;
constexpr int seenLimit = 1000;
constexpr double sendLifetimeMs = 86400000;
constexpr double actionLifetimeMs = 120000;

// Refusals that no resend can change: the operation is kept, marked.
bool refusedForGood(int httpStatus)
{
    // Other failures, such as 401 or 500, leave the operation pending and end the round, so it can
    // be sent again later.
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

// Gives a failure found on this side the same form as one from the transport, so that
// handleSyncFailure can take both.
Result localFailure(const char *code)
{
    Result result;
    result.error = QString::fromLatin1(code);
    return result;
}

// The request of one operation: path and body.
std::pair<QString, QJsonObject> requestOf(const QJsonObject &operation)
{
    const QString kind = textOf(operation, "kind");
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
    // This test has to stay ahead of the general prefix test below, which would turn the operation
    // into a receipt of kind "send".
    if (kind == QLatin1String("action.send"))
        return {QStringLiteral("/v1/performances/send"),
                {{QStringLiteral("version"), 1},
                 {QStringLiteral("clientID"), operation.value(QLatin1String("id"))},
                 {QStringLiteral("recipientID"), operation.value(QLatin1String("recipientID"))},
                 {QStringLiteral("action"), QStringLiteral("dance_vesko")},
                 {QStringLiteral("createdAt"), operation.value(QLatin1String("createdAt"))}}};
    // mid(7) drops the prefix, so "action.received" goes out as a receipt of kind "received".
    if (kind.startsWith(QLatin1String("action.")))
        return {QStringLiteral("/v1/performances/receipt"),
                {{QStringLiteral("performanceID"), operation.value(QLatin1String("messageID"))},
                 {QStringLiteral("kind"), kind.mid(7)}}};
    // The nine characters of the prefix are dropped and the rest ends the path. The operation's
    // messageID holds an activity id here, just as it holds a performance id above.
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
    const QString kind = textOf(operation, "kind");
    const double age = now - operation.value(QLatin1String("createdAt")).toDouble();
    // The comparison is strict: a dance aged 120000 ms is still sent, one aged 120001 ms has
    // expired. Messages get 24 hours, and receipts and activity steps have no age limit here.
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

SocialSync::SocialSync(SocialClient::State &hub)
    : hub(hub)
    , syncRound(newUuid())
{
    // Only the interval is set here, the timer is not started. hub.q has to be valid by now, since
    // it receives the timeout.
    refreshTimer.setInterval(15000);
    QObject::connect(&refreshTimer, &QTimer::timeout, hub.q, &SocialClient::refresh);
}

// Replies still under way carry the old round id and are ignored when they arrive. That is why
// syncBusy can be cleared at once without a late reply disturbing the next round.
void SocialSync::interrupt()
{
    ++syncEpoch;
    syncRound = newUuid();
    syncBusy = false;
    online = false;
    serverTimeReceivedAt = -1;
}

void SocialSync::reset()
{
    interrupt();
    refreshTimer.stop();
}

// Advances the last server time by the local ticks since it arrived: 1000000 received at tick 5000
// gives 1003000 at tick 8000. A negative serverTimeReceivedAt means there is no server time to
// build on, and the local clock is used. The lower bound of 0 keeps the estimate from falling
// below serverTime.
double SocialSync::serverTimeEstimate() const
{
    if (serverTimeReceivedAt < 0)
        return double(hub.clock.now());
    return serverTime + qMax(0.0, double(hub.clock.tick()) - serverTimeReceivedAt);
}

void SocialSync::refresh()
{
    if (hub.transport.shuttingDown || !hub.transport.configured)
        return;
    // Comes before the signed-in test, because sessions waiting for revocation have to go out even
    // when nobody is signed in.
    hub.credentials.flushRevocations();
    if (syncBusy || hub.changes.mutationBusy || !hub.signedIn())
        return;
    syncRound = newUuid();
    // Stays set across the asynchronous steps. A path that ends the round has to clear it, or
    // later refreshes would return early.
    syncBusy = true;
    flush(0);
}

// Deals with the first pending operation and returns; handleFlushReply calls again with a higher
// count. The search restarts at the front because handled entries are removed or marked. Once none
// is pending, or the limit is reached, the snapshot is requested.
void SocialSync::flush(int sent)
{
    if (!syncBusy || !hub.signedIn())
        return;
    for (qsizetype i = 0; i < hub.cache.operations.size(); ++i) {
        QJsonObject operation = hub.cache.operations.at(i).toObject();
        if (!isPendingOperation(operation))
            continue;
        // With 25 pending operations, 20 are handled in this round, then the snapshot is fetched
        // and the other five wait for the next round.
        if (sent >= roundLimit)
            break;
        // An operation of another account must not be sent with this account's token, so it stops
        // the round.
        if (operation.value(QLatin1String("ownerID")) != QJsonValue(hub.ownerIdText()))
            return handleSyncFailure(localFailure("protocol"));
        const QString expired = expiryOf(operation, double(hub.clock.now()));
        if (expired.isEmpty())
            return sendOperation(operation, sent);
        // An expired operation stays in the queue with its reason. The failure text makes it no
        // longer pending, so the next call passes over it, and it still counts towards the round
        // limit.
        operation.insert(QStringLiteral("failure"), expired);
        hub.cache.operations.replace(i, operation);
        if (!hub.cache.saveAccountCache()) {
            syncBusy = false;
            return hub.emitChanged();
        }
        return flush(sent + 1);
    }
    // These values are fixed at send time, so the reply can be compared with what has changed in
    // the meantime.
    const qint64 sentEpoch = syncEpoch;
    const qint64 sentRevision = hub.activities.activityRevision;
    const QString round = syncRound;
    hub.transport.request(
        QStringLiteral("/v1/sync"), {}, false, hub.token(),
        [this, sentEpoch, sentRevision, round](const Result &result) {
            handleSyncReply(result, sentEpoch, sentRevision, round);
        },
        hub.transport.timeout(15000), false);
}

void SocialSync::sendOperation(const QJsonObject &operation, int sent)
{
    const auto [path, body] = requestOf(operation);
    const QString id = textOf(operation, "id");
    const QString round = syncRound;
    hub.transport.request(
        path, body, true, hub.token(),
        [this, id, sent, round](const Result &result) { handleFlushReply(result, id, sent, round); },
        hub.transport.timeout(15000), false);
}

void SocialSync::handleFlushReply(const Result &result, const QString &operationId, int sent,
                                  const QString &round)
{
    if (!syncBusy || round != syncRound)
        return;
    // Leaves the queue untouched, so the operation is still pending in a later round.
    if (!result.error.isEmpty() && !refusedForGood(result.httpStatus))
        return handleSyncFailure(result);
    const QJsonArray before = hub.cache.operations;
    // Looked up by id, since the queue may have changed while the request was out and an index
    // could point at another entry.
    for (qsizetype i = 0; i < hub.cache.operations.size(); ++i) {
        QJsonObject operation = hub.cache.operations.at(i).toObject();
        if (operation.value(QLatin1String("id")) != QJsonValue(operationId))
            continue;
        if (result.error.isEmpty()) {
            hub.cache.operations.removeAt(i);
        } else {
            operation.insert(QStringLiteral("failure"), statusText(result.error));
            hub.cache.operations.replace(i, operation);
        }
        break;
    }
    // If the result cannot be stored, the old queue returns and the round ends. The operation is
    // pending again and a later round repeats it under the same id.
    if (!hub.cache.saveAccountCache()) {
        hub.cache.operations = before;
        syncBusy = false;
        return hub.emitChanged();
    }
    hub.emitChanged();
    flush(sent + 1);
}

// Accepts or refuses the snapshot as a whole: one bad record is enough to reject it. Nothing is
// changed here, so the caller can run it before touching the cache.
bool SocialSync::checkSnapshot(const QJsonObject &snapshot) const
{
    const QJsonValue snapshotProfile = snapshot.value(QLatin1String("profile"));
    // The profile has to be the signed-in owner's, which keeps another account's data out of this
    // cache.
    if (snapshot.value(QLatin1String("version")) != QJsonValue(1) || !snapshotProfile.isObject()
        || !validateProfile(snapshotProfile.toObject())
        || snapshotProfile.toObject().value(QLatin1String("id")) != QJsonValue(hub.ownerIdText())
        || !isSafeInteger(snapshot.value(QLatin1String("serverTime")))
        || !hub.cache.checkAccountData(snapshot, true))
        return false;
    const QJsonValue friendList = snapshot.value(QLatin1String("friends"));
    const QJsonValue deviceList = snapshot.value(QLatin1String("devices"));
    const QJsonValue blockedList = snapshot.value(QLatin1String("blocked"));
    // All three lists are required, and an absent one fails isArray. Exactly 50 friends, 8 devices
    // or 100 blocked ids still pass.
    if (!friendList.isArray() || friendList.toArray().size() > 50 || !deviceList.isArray()
        || deviceList.toArray().size() > 8 || !blockedList.isArray() || blockedList.toArray().size() > 100)
        return false;
    for (const QJsonValue &record : friendList.toArray()) {
        if (!record.isObject() || !validateFriend(record.toObject()))
            return false;
    }
    for (const QJsonValue &id : blockedList.toArray()) {
        if (!id.isString() || !TobrinCore::isCanonicalUuid(id.toString(), TobrinCore::NilUuid::Accepted))
            return false;
    }
    for (const QJsonValue &record : deviceList.toArray()) {
        if (!record.isObject() || !validateDevice(record.toObject()))
            return false;
    }
    return true;
}

// Collects in fresh the records addressed to the owner whose ids were not seen before, and
// remembers those ids so that they are announced once. With invitationsOnly, ids of the other
// activities are remembered too, so an activity first met in another state is not announced later
// as an invitation.
void SocialSync::takeInNew(const QJsonArray &records, QJsonArray &fresh, bool invitationsOnly)
{
    const QJsonValue owner(hub.ownerIdText());
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        const QJsonValue id = record.value(QLatin1String("id"));
        const bool known = hub.cache.seen.contains(id);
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
            hub.cache.seen.append(id);
        // The oldest ids go first. An id pushed out counts as new if its record turns up again.
        while (hub.cache.seen.size() > seenLimit)
            hub.cache.seen.removeFirst();
    }
}

// Queues a receipt for each record the owner received that has no stamp yet. An equal receipt that
// is still pending prevents a second one, since the stamp stays absent until the service has
// processed the first.
void SocialSync::queueReceipts()
{
    const QJsonValue owner(hub.ownerIdText());
    const auto receipts = [&](const QJsonArray &records, const char *stamp, const QString &kind) {
        for (const QJsonValue &value : records) {
            const QJsonObject record = value.toObject();
            // A full queue ends the pass. Records left out still lack their stamp, so a later
            // snapshot can queue them.
            if (hub.cache.operations.size() >= queueLimit)
                return;
            const QString id = textOf(record, "id");
            if (record.value(QLatin1String("recipientID")) != owner
                || !isNullOrAbsent(record.value(QLatin1String(stamp)))
                || hub.cache.hasPendingOperation(kind, id))
                continue;
            QJsonObject operation = hub.cache.newOperation(kind);
            operation.insert(QStringLiteral("messageID"), id);
            hub.cache.operations.append(operation);
        }
    };
    receipts(hub.cache.messages, "deliveredAt", QStringLiteral("received"));
    receipts(hub.cache.performances, "receivedAt", QStringLiteral("action.received"));
}

void SocialSync::handleSyncReply(const Result &result, qint64 sentEpoch, qint64 sentRevision,
                                 const QString &round)
{
    if (round != syncRound)
        return;
    // The round is current but the epoch has moved on, so the snapshot is dropped and the round
    // closed to let the next refresh start.
    if (sentEpoch != syncEpoch) {
        syncBusy = false;
        return;
    }
    if (!result.error.isEmpty())
        return handleSyncFailure(result);
    QJsonObject snapshot = result.body;
    // A reply without these keys counts as having empty lists. A value that is present goes to the
    // check unchanged.
    for (const char *key : {"performances", "activities"}) {
        if (!snapshot.contains(QLatin1String(key)))
            snapshot.insert(QLatin1String(key), QJsonArray());
    }
    if (!checkSnapshot(snapshot))
        return handleSyncFailure(localFailure("protocol"));

    QJsonArray merged = hub.activities.mergeActivities(snapshot.value(QLatin1String("activities")).toArray());
    hub.activities.keepLocalActivity(merged, sentRevision,
                                     snapshot.value(QLatin1String("serverTime")).toDouble());
    // Taken before takeInNew extends the seen ids and the records are replaced, so a failed save
    // has an earlier state to return to.
    const QJsonObject rollback = hub.cache.accountCacheDocument();
    QJsonArray newMessages, newPerformances, invitations;
    takeInNew(snapshot.value(QLatin1String("messages")).toArray(), newMessages, false);
    takeInNew(snapshot.value(QLatin1String("performances")).toArray(), newPerformances, false);
    takeInNew(merged, invitations, true);
    hub.cache.messages = snapshot.value(QLatin1String("messages")).toArray();
    hub.cache.performances = snapshot.value(QLatin1String("performances")).toArray();
    hub.cache.activities = merged;
    // Runs on the new records and before the save, so that records and their receipts are stored
    // together.
    queueReceipts();
    if (!hub.cache.saveAccountCache()) {
        hub.cache.restoreRecords(rollback);
        return handleSyncFailure(localFailure("storage"));
    }

    // The hub's visible state changes only from here on, after the save, so a storage failure does
    // not leave a half-applied snapshot.
    hub.profile = snapshot.value(QLatin1String("profile")).toObject();
    hub.friends = friendsOtherThan(snapshot.value(QLatin1String("friends")).toArray(), hub.ownerIdText());
    hub.devices = snapshot.value(QLatin1String("devices")).toArray();
    hub.blocked = snapshot.value(QLatin1String("blocked")).toArray();
    online = true;
    // The tick of arrival and the server time are stored as a pair, because serverTimeEstimate
    // counts forward from both.
    serverTimeReceivedAt = result.receivedAt;
    serverTime = snapshot.value(QLatin1String("serverTime")).toDouble();
    syncBusy = false;
    hub.status = QStringLiteral("已连接 · 消息保留30天");
    refreshTimer.setInterval(15000);
    hub.desktop.takeActive(snapshot);
    hub.desktop.recheckShownEvent();
    hub.activities.recheckLocalActivity();
    hub.emitChanged();
    // Announced last, when cache, profile and friends already hold the data the announcements
    // refer to.
    hub.desktop.announce(invitations, newPerformances, newMessages);
}

// Ends the round and withdraws what depends on a connection: the shown event and a running local
// activity. Queued operations are kept.
void SocialSync::handleSyncFailure(const Result &result)
{
    online = false;
    serverTimeReceivedAt = -1;
    syncBusy = false;
    hub.desktop.withdrawShownEvent(QStringLiteral("offline"));
    if (!hub.activities.localActivityId.isEmpty())
        hub.activities.cancelLocalActivity(QStringLiteral("offline"));
    // The service no longer accepts the token, so the account is signed out. logout writes a
    // status of its own, which is why the unauthorized text is set after it.
    if (result.httpStatus == 401) {
        hub.signIn.logout();
        hub.status = statusText(QStringLiteral("unauthorized"));
    } else {
        hub.status = statusText(result.error.isEmpty() ? QStringLiteral("unavailable") : result.error);
    }
    // Retries slow down to one a minute until a successful snapshot restores the 15 seconds.
    refreshTimer.setInterval(60000);
    hub.emitChanged();
}

} // namespace PetSocial
