/*
 * Runs the one activity this device can share with a friend at a time, from invitation or
 * acceptance to its end. beginLocalActivity claims localActivityId, activityCommand sends steps
 * for that id only, and the reply handler checks, stores and shows the returned record, then keeps
 * a pulse going. Replies also anchor an estimate of the service's clock, against which the start
 * is judged. Endings pass through reset, which changes activityGeneration so that late replies are
 * ignored. The merge functions reconcile cached records with those in a snapshot.
 */
#include "social/socialactivities.h"

#include "social/socialclient_p.h"
#include "social/socialrecords.h"

namespace PetSocial {

namespace {

constexpr double latencyLimitMs = 750;
constexpr double startWindowMs = 350;
constexpr double staleAnchorMs = 3000;

} // namespace

SocialActivities::SocialActivities(SocialClient::State &hub)
    : hub(hub)
    , activityGeneration(newUuid())
{
    // One pulse a second, against an anchor that goes stale after 3000 ms, leaves room for a few
    // lost or slow replies.
    pulseTimer.setInterval(1000);
    QObject::connect(&pulseTimer, &QTimer::timeout, hub.q, [this] { pulseActivity(); });
}

// ---- Clocks ----

double SocialActivities::activityTimeEstimate() const
{
    // A negative tick means that no reply has set an anchor yet, so the local clock stands in.
    if (activityAnchorTick < 0)
        return double(hub.clock.now());
    // Adds the ticks passed since the anchor to the service time held there. With 500000 anchored
    // at tick 10100, tick 10600 gives 500500. Later changes to the wall clock do not shift it.
    return double(hub.clock.tick()) + activityAnchorServerTime - activityAnchorTick;
}

bool SocialActivities::activityClockStale() const
{
    // Without an anchor the clock is not stale; it is merely unanchored.
    return activityAnchorTick >= 0 && double(hub.clock.tick()) - activityAnchorTick >= staleAnchorMs;
}

// ---- Permission ----

bool SocialActivities::activityPermitted(const QJsonObject &activity, bool recipientInvitation) const
{
    const QString owner = hub.ownerIdText();
    if (!hub.desktop.desktopEventsEligible() || !validateActivity(activity, owner)
        || !isOpenActivity(activity)
        || activity.value(QLatin1String("expiresAt")).toDouble() <= hub.sync.serverTimeEstimate())
        return false;
    // The side the owner is on decides both who the peer is and which friend permission counts:
    // canInvite when the owner invited, receiveInvites when the friend did.
    const bool ownerInvited = activity.value(QLatin1String("initiator")).toObject().value(QLatin1String("id"))
        == QJsonValue(owner);
    const QJsonObject peer = activity.value(QLatin1String(ownerInvited ? "recipient" : "initiator"))
                                 .toObject();
    const QJsonObject friendRecord = hub.findFriend(textOf(peer, "id"));
    if (textOf(friendRecord, "status") != QLatin1String("accepted")
        || !flagOf(friendRecord, ownerInvited ? "canInvite" : "receiveInvites"))
        return false;
    // With recipientInvitation set, the record must also be an invitation to the owner that is
    // still unanswered, which is what accepting requires.
    return !recipientInvitation || (!ownerInvited && textOf(activity, "status") == QLatin1String("invited"));
}

// ---- What the owner does ----

void SocialActivities::inviteActivity(const QString &recipientId)
{
    const QJsonObject friendRecord = hub.findFriend(recipientId);
    // Refused while another activity is running or anything is on the desktop, so an invitation
    // never displaces a shown event.
    if (!hub.desktop.desktopEventsEligible() || !localActivityId.isEmpty()
        || !hub.desktop.currentDesktopEvent.isEmpty() || recipientId.isEmpty()
        || textOf(friendRecord, "status") != QLatin1String("accepted") || !flagOf(friendRecord, "canInvite"))
        return hub.reportError(QStringLiteral("activity_not_authorized"));
    // The inviting client names the activity; the service creates it under that id.
    beginLocalActivity(newUuid());
    activityCommand(QStringLiteral("invite"), localActivityId,
                    {{QStringLiteral("recipientID"), recipientId},
                     {QStringLiteral("action"), QStringLiteral("dance_vesko")}});
    hub.emitChanged();
}

void SocialActivities::acceptActivity(const QString &activityId)
{
    const QJsonObject activity = findObject(hub.cache.activities, QStringLiteral("id"), activityId);
    if (!localActivityId.isEmpty() || !activityPermitted(activity, true))
        return hub.reportError(QStringLiteral("activity_not_authorized"));
    // The id must be claimed first, because activityCommand silently drops commands for any id
    // other than localActivityId.
    beginLocalActivity(activityId);
    hub.desktop.cancelDesktopEvents(QStringLiteral("invitation-accepted"));
    activityCommand(QStringLiteral("accept"), activityId, {});
    hub.emitChanged();
}

void SocialActivities::declineActivity(const QString &activityId)
{
    const QJsonObject activity = findObject(hub.cache.activities, QStringLiteral("id"), activityId);
    // Only the recipient of an unanswered invitation can decline it. The activity is usually not
    // the local one, so this withdraws its desktop event and queues the answer.
    if (activity.value(QLatin1String("recipient")).toObject().value(QLatin1String("id"))
            == QJsonValue(hub.ownerIdText())
        && textOf(activity, "status") == QLatin1String("invited"))
        cancelLocalActivity(QStringLiteral("decline"), QStringLiteral("declined"), activityId);
}

void SocialActivities::stopActivity(const QString &activityId)
{
    // An empty id means the local activity. An id without a cached record is ignored.
    const QString id = activityId.isEmpty() ? localActivityId : activityId;
    if (!id.isEmpty() && !findObject(hub.cache.activities, QStringLiteral("id"), id).isEmpty())
        cancelLocalActivity(QStringLiteral("cancel"), QStringLiteral("user"), id);
}

// ---- What the local presenter reports ----

void SocialActivities::activityReady(const QString &activityId)
{
    // An unknown id yields an empty status and so sends nothing.
    const QString status = textOf(findObject(hub.cache.activities, QStringLiteral("id"), activityId),
                                  "status");
    if (status == QLatin1String("preparing") || status == QLatin1String("scheduled"))
        activityCommand(QStringLiteral("ready"), activityId, {});
}

void SocialActivities::activityStarted(const QString &activityId)
{
    const QJsonObject activity = findObject(hub.cache.activities, QStringLiteral("id"), activityId);
    const QJsonValue startAt = activity.value(QLatin1String("startAt"));
    // Measured on the estimated service clock, which both devices can share. With startAt 10000,
    // estimates from 10000 to 10350 report the start; 9999 and 10351 do not.
    const double elapsed = activityTimeEstimate() - startAt.toDouble();
    if (textOf(activity, "status") == QLatin1String("scheduled") && startAt.isDouble() && elapsed >= 0
        && elapsed <= startWindowMs)
        return activityCommand(QStringLiteral("started"), activityId, {});
    // Before the start counts as late as well: the two pets would not dance together.
    if (!activityId.isEmpty() && activityId == localActivityId)
        cancelLocalActivity(QStringLiteral("late-start"));
}

void SocialActivities::activityCompleted(const QString &activityId)
{
    activityCommand(QStringLiteral("completed"), activityId, {});
}

void SocialActivities::activityFailed(const QString &activityId)
{
    if (!activityId.isEmpty() && activityId == localActivityId)
        cancelLocalActivity(QStringLiteral("failed"), QStringLiteral("resource-unavailable"), activityId);
}

// ---- Commands ----

void SocialActivities::activityCommand(const QString &command, const QString &activityId,
                                       const QJsonObject &extra)
{
    // The common gate for every command: anything for an activity that is no longer local, or sent
    // while signed out or not eligible, is dropped without an error.
    if (activityId.isEmpty() || activityId != localActivityId || !hub.signedIn()
        || !hub.desktop.desktopEventsEligible())
        return;
    const bool pulse = command == QLatin1String("pulse");
    // Pulses never overlap, so a slow connection does not pile them up. Other commands may still
    // go out while a pulse is pending.
    if (pulse && pulseInFlight)
        return;
    QJsonObject body{{QStringLiteral("version"), 1}, {QStringLiteral("activityID"), activityId}};
    // Extra fields go in last and would replace version or activityID if they used the same key.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        body.insert(it.key(), it.value());
    if (pulse)
        pulseInFlight = true;
    const QString sentGeneration = activityGeneration;
    const qint64 sentEpoch = hub.sync.syncEpoch;
    hub.transport.request(
        QStringLiteral("/v1/activities/") + command, body, true, hub.token(),
        [this, sentGeneration, sentEpoch, activityId, command](const Result &result) {
            // The generation catches an activity that ended and began again under the same id,
            // which comparing ids alone would miss; the epoch ties the reply to the sync state it
            // was sent under.
            if (sentGeneration != activityGeneration || sentEpoch != hub.sync.syncEpoch
                || activityId != localActivityId)
                return;
            handleActivityCommandReply(result, activityId, command);
        },
        hub.transport.timeout(3000), false);
}

void SocialActivities::pulseActivity()
{
    if (!localActivityId.isEmpty() && !pulseInFlight)
        activityCommand(QStringLiteral("pulse"), localActivityId, {});
}

void SocialActivities::handleActivityCommandReply(const Result &result, const QString &activityId,
                                                  const QString &command)
{
    // Cleared before any check can return, so the next pulse is not held back by a reply that has
    // been dealt with.
    if (command == QLatin1String("pulse"))
        pulseInFlight = false;
    if (!result.error.isEmpty()) {
        cancelLocalActivity(result.error);
        return hub.reportError(result.error);
    }
    const QJsonObject activity = result.body.value(QLatin1String("activity")).toObject();
    // The reply must be about the activity asked for and mark it as held by this device; otherwise
    // the local activity ends.
    if (!validateActivity(activity, hub.ownerIdText()) || textOf(activity, "id") != activityId
        || !flagOf(activity, "localDevice")) {
        cancelLocalActivity(QStringLiteral("protocol"));
        return hub.reportError(QStringLiteral("protocol"));
    }
    const QJsonValue serverTimeValue = result.body.value(QLatin1String("serverTime"));
    const double latency = result.receivedAt - result.sentAt;
    // A slow round trip makes the midpoint below too uncertain for a shared start. Exactly 750 ms
    // still passes, 751 ends the activity.
    if (!isSafeInteger(serverTimeValue) || latency < 0 || latency > latencyLimitMs) {
        cancelLocalActivity(QStringLiteral("activity-latency"));
        return hub.reportError(QStringLiteral("activity_latency"));
    }
    // The service's time belongs to the middle of the round trip; an older reply never moves it back.
    const double midpoint = (result.sentAt + result.receivedAt) * 0.5;
    // Sent at tick 10000 and received at 10200, the service time is anchored at 10100, at most 100
    // ms off.
    if (midpoint >= activityAnchorTick) {
        activityAnchorTick = midpoint;
        activityAnchorServerTime = serverTimeValue.toDouble();
    }
    const QJsonObject held = findObject(hub.cache.activities, QStringLiteral("id"), activityId);
    // A cached record wins only with a strictly higher revision: held 7 against a reply of 6 keeps
    // 7, while 6 against 6 takes the reply.
    const bool keepHeld = !held.isEmpty()
        && held.value(QLatin1String("revision")).toDouble()
            > activity.value(QLatin1String("revision")).toDouble();
    const QJsonObject chosen = keepHeld ? held : activity;
    if (!storeActivity(hub.cache.activities, chosen)) {
        cancelLocalActivity(QStringLiteral("failed"), QStringLiteral("storage"), QString());
        return hub.reportError(QStringLiteral("storage"));
    }
    if (!hub.cache.saveAccountCache())
        return cancelLocalActivity(QStringLiteral("failed"), QStringLiteral("storage"), QString());
    // Counts stored replies. keepLocalActivity compares it with the value from when a snapshot was
    // requested.
    ++activityRevision;
    // Must come before the permission check, which also fails for finished records: an activity
    // the service has closed ends here without a cancel being queued.
    if (!isOpenActivity(chosen))
        return endLocalActivity(QStringLiteral("activity-") + textOf(chosen, "status"));
    if (!activityPermitted(chosen, false))
        return cancelLocalActivity(QStringLiteral("local-policy"));
    // Starting a running QTimer restarts its interval, so the next pulse comes a full second after
    // the latest good reply.
    pulseTimer.start();
    hub.desktop.showDesktopEvent(QStringLiteral("activity"), chosen);
    hub.emitChanged();
}

// ---- Ending ----

void SocialActivities::beginLocalActivity(const QString &activityId)
{
    localActivityId = activityId;
    // A fresh generation makes replies to earlier commands unusable, and dropping the anchor keeps
    // an earlier activity's clock from judging this one's start.
    activityGeneration = newUuid();
    activityAnchorTick = -1;
}

void SocialActivities::cancelLocalActivity(const QString &command, const QString &reason,
                                           const QString &activityId)
{
    // A copy, not a reference: endLocalActivity clears localActivityId, yet the id is still needed
    // for the queue below.
    const QString id = activityId.isEmpty() ? localActivityId : activityId;
    if (id.isEmpty())
        return;
    // The local side ends at once, without waiting for the service. For another activity only its
    // own desktop event is withdrawn, and the local one goes on.
    if (id == localActivityId)
        endLocalActivity(reason);
    else if (hub.desktop.currentDesktopEvent.value(QLatin1String("eventId")) == QJsonValue(id))
        hub.desktop.cancelDesktopEvents(reason);
    // Queued, so the service hears of it even while it cannot be reached.
    const QString kind = QStringLiteral("activity.") + command;
    // Repeated cancels of the same kind and id leave a single queued operation.
    if (!hub.cache.hasPendingOperation(kind, id))
        hub.cache.queueOperation(kind, {{QStringLiteral("messageID"), id}});
}

// Clears the state without touching the desktop or announcing a change; endLocalActivity adds
// both.
void SocialActivities::reset()
{
    localActivityId.clear();
    activityGeneration = newUuid();
    activityAnchorTick = -1;
    pulseTimer.stop();
    // Needed because the reply to a pending pulse is now dropped before it could clear the flag,
    // and the next activity would never pulse.
    pulseInFlight = false;
}

void SocialActivities::endLocalActivity(const QString &reason)
{
    // Runs first, so the activity already counts as over when its desktop event is withdrawn and
    // listeners are told.
    reset();
    hub.desktop.cancelDesktopEvents(reason);
    hub.emitChanged();
}

// ---- The record list ----

bool SocialActivities::storeActivity(QJsonArray &list, const QJsonObject &record) const
{
    // Replacing a record leaves the size alone, so only a new one can push the list over the
    // limit.
    upsertById(list, record);
    if (list.size() <= activityLimit)
        return true;
    // A cache of more than the limit would be refused whole at the next load:
    // make room by dropping the oldest finished record that is not ours.
    const QString id = textOf(record, "id");
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject other = list.at(i).toObject();
        const QString otherId = textOf(other, "id");
        if (!isOpenActivity(other) && otherId != id && otherId != localActivityId) {
            list.removeAt(i);
            return true;
        }
    }
    // Nothing could be spared: the list is cut back to size and false tells the caller that
    // storing failed.
    list.removeLast();
    return false;
}

QJsonArray SocialActivities::mergeActivities(const QJsonArray &incoming) const
{
    // Of two copies the higher revision is newer; ties go to the service.
    QJsonArray merged;
    // The incoming list decides which records exist; a cached one missing from it is left out,
    // whatever its revision.
    for (const QJsonValue &value : incoming) {
        const QJsonObject record = value.toObject();
        const QJsonObject held = findObject(hub.cache.activities, QStringLiteral("id"), textOf(record, "id"));
        const bool keepHeld = !held.isEmpty()
            && held.value(QLatin1String("revision")).toDouble()
                > record.value(QLatin1String("revision")).toDouble();
        merged.append(keepHeld ? held : record);
    }
    return merged;
}

void SocialActivities::keepLocalActivity(QJsonArray &merged, qint64 sentRevision,
                                         double snapshotServerTime) const
{
    // An unchanged activityRevision means no command reply was stored since the snapshot was
    // requested, so the snapshot's silence about the local activity is believed.
    if (localActivityId.isEmpty() || activityRevision == sentRevision
        || !findObject(merged, QStringLiteral("id"), localActivityId).isEmpty())
        return;
    const QJsonObject held = findObject(hub.cache.activities, QStringLiteral("id"), localActivityId);
    // Kept only if created after the snapshot's service time, since such a snapshot could not have
    // listed it. Created at 5000, it survives a snapshot from 4900 but not one from 5100.
    if (isOpenActivity(held) && flagOf(held, "localDevice")
        && held.value(QLatin1String("createdAt")).toDouble() > snapshotServerTime)
        storeActivity(merged, held);
}

void SocialActivities::recheckLocalActivity()
{
    if (localActivityId.isEmpty())
        return;
    const QJsonObject held = findObject(hub.cache.activities, QStringLiteral("id"), localActivityId);
    // A friend's withdrawn permission, an expiry or the loss of this device's hold each end the
    // activity here, without waiting for the next reply.
    if (!activityPermitted(held, false) || !flagOf(held, "localDevice"))
        cancelLocalActivity(QStringLiteral("permission-or-state-changed"));
}

} // namespace PetSocial
