/*
 * Decides which single social event may be on the desktop and when it has to go. After a snapshot,
 * announce picks one item: an invitation is shown at once, while a performance or message is first
 * claimed from the server and shown when the reply passes the same checks again.
 * currentDesktopEvent holds what is shown, and while it is filled nothing new is announced or
 * claimed. A timer and recheckShownEvent keep testing the shown event through canContinueEvent and
 * withdraw it once its conditions no longer hold.
 */
#include "social/desktopevents.h"

#include "core/filesafety.h"
#include "social/socialclient_p.h"
#include "social/socialrecords.h"

namespace PetSocial {

namespace {

constexpr double eligibleSnapshotAgeMs = 30000;

// A missing or non-numeric member reads as 0, so a record without displayExpiresAt counts as long
// expired.
double numberOf(const QJsonObject &record, const char *key)
{
    const QJsonValue value = record.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : 0;
}

// Tells an explicit null from an absent member: a message without any readAt is not taken as
// unread.
bool isNullMember(const QJsonObject &record, const char *key)
{
    return record.contains(QLatin1String(key)) && record.value(QLatin1String(key)).isNull();
}

} // namespace

DesktopEvents::DesktopEvents(SocialClient::State &hub)
    : hub(hub)
{
    expiryTimer.setInterval(500);
    // hub.q is the context object, so the connection ends with it and the lambda is not called
    // afterwards.
    QObject::connect(&expiryTimer, &QTimer::timeout, hub.q, [this] { expireDesktopEvents(); });
    expiryTimer.start();
}

// The gate for showing, claiming and continuing alike, so turning on do-not-disturb also withdraws
// an event already shown at the next check. A negative serverTimeReceivedAt closes it. With a time
// received at tick 75000, the gate is open at 100000 (25000 ms old) and closed from 105000 on.
bool DesktopEvents::desktopEventsEligible() const
{
    return hub.sync.online && hub.sync.serverTimeReceivedAt >= 0
        && double(hub.clock.tick()) - hub.sync.serverTimeReceivedAt < eligibleSnapshotAgeMs
        && !hub.changes.mutationBusy && !hub.doNotDisturb && hub.localDesktopPolicy;
}

// ---- The event map ----

QVariantMap DesktopEvents::buildDesktopEvent(const QString &kind, const QJsonObject &record) const
{
    // The record's id serves as both event and session id; the generation lets canContinueEvent
    // refuse an event from an earlier one.
    const QString id = textOf(record, "id");
    QVariantMap event{{QStringLiteral("kind"), kind},
                      {QStringLiteral("eventId"), id},
                      {QStringLiteral("sessionId"), id},
                      {QStringLiteral("generation"), hub.transport.generation}};
    QString senderName;
    if (kind == QLatin1String("message") || kind == QLatin1String("performance")) {
        senderName = textOf(record, "senderName");
        event.insert(QStringLiteral("senderUserId"), textOf(record, "senderID"));
        event.insert(QStringLiteral("senderPetId"), textOf(record, "senderPetID"));
        event.insert(QStringLiteral("characterId"), textOf(record, "characterID"));
        event.insert(QStringLiteral("appearance"), textOf(record, "appearance"));
        // Expiry and server time are handed over together, so the receiver can work out the
        // remaining time without relying on the local clock.
        event.insert(QStringLiteral("expiresAt"), numberOf(record, "displayExpiresAt"));
        event.insert(QStringLiteral("serverTime"), hub.sync.serverTimeEstimate());
        if (kind == QLatin1String("message")) {
            event.insert(QStringLiteral("messageId"), id);
            event.insert(QStringLiteral("text"), textOf(record, "body"));
        } else {
            event.insert(QStringLiteral("actionId"), textOf(record, "action"));
        }
    } else {
        // The event describes the other side: if the owner is the initiator, the peer is the
        // recipient, otherwise the initiator. Invitations and activities both take this branch.
        const bool ownerInvited
            = record.value(QLatin1String("initiator")).toObject().value(QLatin1String("id"))
            == QJsonValue(hub.ownerIdText());
        const QJsonObject peer = record.value(QLatin1String(ownerInvited ? "recipient" : "initiator"))
                                     .toObject();
        senderName = textOf(peer, "name");
        const QJsonValue startAt = record.value(QLatin1String("startAt"));
        event.insert(QStringLiteral("senderUserId"), textOf(peer, "id"));
        event.insert(QStringLiteral("senderPetId"), textOf(peer, "petID"));
        event.insert(QStringLiteral("characterId"), textOf(peer, "characterID"));
        event.insert(QStringLiteral("appearance"), textOf(peer, "appearance"));
        event.insert(QStringLiteral("expiresAt"), numberOf(record, "expiresAt"));
        // Activities have their own time estimate, apart from the snapshot-based one used for
        // messages and performances.
        event.insert(QStringLiteral("serverTime"), hub.activities.activityTimeEstimate());
        event.insert(QStringLiteral("actionId"), textOf(record, "action"));
        event.insert(QStringLiteral("status"), textOf(record, "status"));
        event.insert(QStringLiteral("invitationStatus"), textOf(record, "status"));
        // An unset start stays an invalid value; 0 would look like a real start time.
        event.insert(QStringLiteral("startAt"),
                     startAt.isDouble() ? QVariant(startAt.toDouble()) : QVariant());
        event.insert(QStringLiteral("durationMS"), numberOf(record, "durationMS"));
        event.insert(QStringLiteral("localDevice"), flagOf(record, "localDevice"));
        event.insert(QStringLiteral("initiatorReady"), flagOf(record, "initiatorReady"));
        event.insert(QStringLiteral("recipientReady"), flagOf(record, "recipientReady"));
    }
    event.insert(QStringLiteral("senderName"), senderName);
    event.insert(QStringLiteral("petName"), QString(senderName + QStringLiteral("的豆团")));
    return event;
}

void DesktopEvents::showDesktopEvent(const QString &kind, const QJsonObject &record)
{
    const QVariantMap event = buildDesktopEvent(kind, record);
    // Stored before the signal, so a directly connected slot that calls back with this event id
    // finds it as the current one.
    currentDesktopEvent = QJsonObject::fromVariantMap(event);
    emit hub.q->desktopEvent(event);
}

// ---- Watching and withdrawing ----

bool DesktopEvents::canContinueEvent(const QString &eventId, const QString &eventGeneration) const
{
    // Tests the cheap, common conditions first: same generation, same event, and the desktop still
    // open to events. An id left over from an earlier event fails here.
    if (eventGeneration != hub.transport.generation || eventId.isEmpty()
        || currentDesktopEvent.value(QLatin1String("eventId")) != QJsonValue(eventId)
        || !desktopEventsEligible())
        return false;
    const QString kind = textOf(currentDesktopEvent, "kind");
    // Looks the record up in the cache again instead of trusting the shown event, so a message
    // read or a friend's permission withdrawn since then ends it. The id must also still be among
    // the active visits.
    if (kind == QLatin1String("message"))
        return canDisplayMessage(findObject(hub.cache.messages, QStringLiteral("id"), eventId))
            && activeVisits.contains(eventId);
    if (kind == QLatin1String("performance"))
        return canDisplayPerformance(findObject(hub.cache.performances, QStringLiteral("id"), eventId))
            && activePerformances.contains(eventId);
    const QJsonObject activity = findObject(hub.cache.activities, QStringLiteral("id"), eventId);
    if (kind == QLatin1String("invitation"))
        return hub.activities.activityPermitted(activity, true);
    // Any other kind is treated as the running activity: it must be the local one, on this device,
    // with a clock that is anchored and not stale.
    return eventId == hub.activities.localActivityId && hub.activities.activityPermitted(activity, false)
        && flagOf(activity, "localDevice") && hub.activities.activityAnchorTick >= 0
        && !hub.activities.activityClockStale();
}

void DesktopEvents::cancelDesktopEvents(const QString &reason)
{
    // The id is taken before the event is cleared, and the clearing comes before the signal, so a
    // slot that reacts by closing the event finds nothing left to close.
    const QString eventId = textOf(currentDesktopEvent, "eventId");
    currentDesktopEvent = {};
    emit hub.q->desktopCancelled(eventId, reason);
}

// cancelDesktopEvents emits its signal even with nothing shown, then with an empty id; this guard
// avoids that.
void DesktopEvents::withdrawShownEvent(const QString &reason)
{
    if (!currentDesktopEvent.isEmpty())
        cancelDesktopEvents(reason);
}

// Runs every 500 ms, so an event can outlast its expiry by about half a second. The shown event
// and the local activity are tested separately, because an activity may be running without an
// event on the desktop.
void DesktopEvents::expireDesktopEvents()
{
    if (!currentDesktopEvent.isEmpty()
        && !canContinueEvent(textOf(currentDesktopEvent, "eventId"), hub.transport.generation))
        cancelDesktopEvents(QStringLiteral("expired-or-policy"));
    if (!hub.activities.localActivityId.isEmpty() && hub.activities.activityClockStale())
        hub.activities.cancelLocalActivity(QStringLiteral("clock-stale"));
    // The activity clock moves: let its readers look again.
    if (!hub.activities.localActivityId.isEmpty())
        hub.emitChanged();
}

void DesktopEvents::closeDesktopEvent(const QString &eventId)
{
    // A late close for an event already replaced must not take down its successor.
    if (eventId.isEmpty() || currentDesktopEvent.value(QLatin1String("eventId")) != QJsonValue(eventId))
        return;
    const QString kind = textOf(currentDesktopEvent, "kind");
    // Stopping is left wholly to the activities part; nothing is cancelled here.
    if (kind == QLatin1String("activity"))
        return hub.activities.stopActivity(eventId);
    // The receipt goes out before the cancel, while the performance is still the current event.
    if (kind == QLatin1String("performance"))
        hub.messaging.performanceReceipt(eventId, QStringLiteral("stopped"));
    cancelDesktopEvents(QStringLiteral("closed"));
}

void DesktopEvents::recheckShownEvent()
{
    if (!currentDesktopEvent.isEmpty()
        && !canContinueEvent(textOf(currentDesktopEvent, "eventId"), hub.transport.generation))
        cancelDesktopEvents(QStringLiteral("permission-or-state-changed"));
}

// ---- Messages and performances on the desktop ----

bool DesktopEvents::canDisplayMessage(const QJsonObject &message) const
{
    // The sender is looked up in the friend list at each call, so a permission withdrawn there
    // takes effect without any change to the message. A read operation still pending counts as
    // read already, though the server's copy says null.
    const QString owner = hub.ownerIdText();
    const QJsonObject sender = hub.findFriend(textOf(message, "senderID"));
    return desktopEventsEligible() && validateMessage(message, owner)
        && message.value(QLatin1String("recipientID")) == QJsonValue(owner) && isNullMember(message, "readAt")
        && numberOf(message, "displayExpiresAt") > hub.sync.serverTimeEstimate()
        && textOf(sender, "status") == QLatin1String("accepted") && flagOf(sender, "receiveText")
        && flagOf(sender, "desktop")
        && !hub.cache.hasPendingOperation(QStringLiteral("read"), textOf(message, "id"));
}

bool DesktopEvents::canDisplayPerformance(const QJsonObject &performance) const
{
    const QString owner = hub.ownerIdText();
    const QJsonObject sender = hub.findFriend(textOf(performance, "senderID"));
    // The conditions mirror those for a message, with result in place of readAt and receiveActions
    // in place of receiveText; the friend's desktop flag is not asked.
    return desktopEventsEligible() && validatePerformance(performance, owner)
        && performance.value(QLatin1String("recipientID")) == QJsonValue(owner)
        && isNullMember(performance, "result")
        && numberOf(performance, "displayExpiresAt") > hub.sync.serverTimeEstimate()
        && textOf(sender, "status") == QLatin1String("accepted") && flagOf(sender, "receiveActions");
}

void DesktopEvents::claimMessage(const QJsonObject &message)
{
    if (!currentDesktopEvent.isEmpty() || !canDisplayMessage(message))
        return;
    const QString id = textOf(message, "id");
    // The epoch at sending is kept for the reply: if the sync state has moved on by then, the
    // claim belongs to an older state and is dropped.
    const qint64 sentEpoch = hub.sync.syncEpoch;
    hub.transport.request(
        QStringLiteral("/v1/visits/claim"),
        {{QStringLiteral("messageID"), id}, {QStringLiteral("version"), 1}}, true, hub.token(),
        [this, sentEpoch, id](const Result &result) {
            // Tested again because an invitation or another claim may have filled the desktop
            // while this request was under way.
            if (sentEpoch == hub.sync.syncEpoch && currentDesktopEvent.isEmpty())
                handleClaimMessageReply(result, id);
        },
        hub.transport.timeout(15000), false);
}

void DesktopEvents::claimPerformance(const QJsonObject &performance)
{
    if (!currentDesktopEvent.isEmpty() || !canDisplayPerformance(performance))
        return;
    const QString id = textOf(performance, "id");
    const qint64 sentEpoch = hub.sync.syncEpoch;
    hub.transport.request(
        QStringLiteral("/v1/performances/claim"),
        {{QStringLiteral("performanceID"), id}, {QStringLiteral("version"), 1}}, true, hub.token(),
        [this, sentEpoch, id](const Result &result) {
            // Failed claims stop here, so handleClaimPerformanceReply sees only replies without an
            // error.
            if (sentEpoch == hub.sync.syncEpoch && currentDesktopEvent.isEmpty() && result.error.isEmpty())
                handleClaimPerformanceReply(result, id);
        },
        hub.transport.timeout(15000), false);
}

// A lease must end after the estimated server time; with an estimate of 50000, a lease until 50000
// is refused and one until 50001 accepted.
bool DesktopEvents::validLease(const QJsonObject &body) const
{
    const QJsonValue lease = body.value(QLatin1String("leaseExpiresAt"));
    return isSafeInteger(lease) && lease.toDouble() > hub.sync.serverTimeEstimate()
        && isSafeInteger(body.value(QLatin1String("permissionVersion")));
}

void DesktopEvents::handleClaimMessageReply(const Result &result, const QString &messageId)
{
    if (result.httpStatus == 401)
        return hub.signIn.logout();
    if (!result.error.isEmpty())
        return;
    const QJsonObject message = result.body.value(QLatin1String("message")).toObject();
    // The server's copy is judged, not the one sent for: the message may have been read or have
    // expired meanwhile. A reply for another id is refused as well.
    if (textOf(message, "id") != messageId || !canDisplayMessage(message) || !validLease(result.body))
        return;
    // The active set and the cache are filled before the event is shown, because canContinueEvent
    // consults both; otherwise the next timer run would withdraw the message at once.
    activeVisits.insert(messageId);
    upsertById(hub.cache.messages, message);
    showDesktopEvent(QStringLiteral("message"), message);
    hub.emitChanged();
}

void DesktopEvents::handleClaimPerformanceReply(const Result &result, const QString &performanceId)
{
    const QJsonObject performance = result.body.value(QLatin1String("performance")).toObject();
    if (textOf(performance, "id") != performanceId || !canDisplayPerformance(performance))
        return;
    // Same order as for a message: canContinueEvent needs the id in the set and the record in the
    // cache.
    activePerformances.insert(performanceId);
    upsertById(hub.cache.performances, performance);
    showDesktopEvent(QStringLiteral("performance"), performance);
    hub.emitChanged();
}

void DesktopEvents::notifyDisplayed(const QString &eventId)
{
    // Reported only for a message that may still be shown. The reply is ignored, so a failed
    // report changes nothing locally.
    if (!canContinueEvent(eventId, hub.transport.generation)
        || textOf(currentDesktopEvent, "kind") != QLatin1String("message"))
        return;
    hub.transport.request(
        QStringLiteral("/v1/visits/displayed"), {{QStringLiteral("messageID"), eventId}}, true, hub.token(),
        [](const Result &) {}, hub.transport.timeout(15000), false);
}

// ---- After a snapshot ----

void DesktopEvents::takeActive(const QJsonObject &snapshot)
{
    // The snapshot replaces the sets instead of adding to them, so an id it no longer lists makes
    // the shown message or performance fail its next check.
    forgetActive();
    for (const QJsonValue &id : snapshot.value(QLatin1String("activeVisits")).toArray()) {
        // A value that is not a string becomes an empty one, which is no UUID and is skipped.
        if (TobrinCore::isCanonicalUuid(id.toString(), TobrinCore::NilUuid::Accepted))
            activeVisits.insert(id.toString());
    }
    for (const QJsonValue &id : snapshot.value(QLatin1String("activePerformances")).toArray()) {
        if (TobrinCore::isCanonicalUuid(id.toString(), TobrinCore::NilUuid::Accepted))
            activePerformances.insert(id.toString());
    }
}

void DesktopEvents::forgetActive()
{
    activeVisits.clear();
    activePerformances.clear();
}

// Invitations come before performances, and those before messages. Each list is searched from its
// end, and the first item that passes ends the search: with three messages of which the last is
// already read, the second is claimed and the first is left alone. A claim that fails later does
// not move on to the next candidate.
void DesktopEvents::announce(const QJsonArray &invitations, const QJsonArray &newPerformances,
                             const QJsonArray &newMessages)
{
    // A running local activity keeps the desktop to itself even when no event is shown.
    if (!currentDesktopEvent.isEmpty() || !hub.activities.localActivityId.isEmpty()
        || !desktopEventsEligible())
        return;
    for (qsizetype i = invitations.size() - 1; i >= 0; --i) {
        const QJsonObject invitation = invitations.at(i).toObject();
        if (hub.activities.activityPermitted(invitation, true))
            return showDesktopEvent(QStringLiteral("invitation"), invitation);
    }
    // One item per snapshot: the others are already seen and stay off the desktop.
    for (qsizetype i = newPerformances.size() - 1; i >= 0; --i) {
        const QJsonObject performance = newPerformances.at(i).toObject();
        if (canDisplayPerformance(performance))
            return claimPerformance(performance);
    }
    for (qsizetype i = newMessages.size() - 1; i >= 0; --i) {
        const QJsonObject message = newMessages.at(i).toObject();
        if (canDisplayMessage(message))
            return claimMessage(message);
    }
}

} // namespace PetSocial
