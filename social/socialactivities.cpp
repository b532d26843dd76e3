#include "social/socialclient_p.h"
#include "social/socialrecords.h"

// Shared activities: a dance two friends' pets start together on the service's
// clock. This device takes part in at most one (the local activity).
namespace PetSocial {

namespace {

constexpr double latencyLimitMs = 750;
constexpr double startWindowMs = 350;
constexpr double staleAnchorMs = 3000;

QString textOf(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)).toString();
}

bool isTrue(const QJsonObject &record, const char *key)
{
    return record.value(QLatin1String(key)) == QJsonValue(true);
}

} // namespace

// ---- Clocks ----

double SocialClient::State::serverTimeEstimate() const
{
    if (serverTimeReceivedAt < 0)
        return double(now());
    return serverTime + qMax(0.0, double(tick()) - serverTimeReceivedAt);
}

double SocialClient::State::activityTimeEstimate() const
{
    if (activityAnchorTick < 0)
        return double(now());
    return double(tick()) + activityAnchorServerTime - activityAnchorTick;
}

bool SocialClient::State::activityClockStale() const
{
    return activityAnchorTick >= 0 && double(tick()) - activityAnchorTick >= staleAnchorMs;
}

// ---- Permission ----

bool SocialClient::State::activityPermitted(const QJsonObject &activity, bool recipientInvitation) const
{
    const QString owner = ownerIdText();
    if (!desktopEventsEligible() || !validateActivity(activity, owner) || !isOpenActivity(activity)
        || activity.value(QLatin1String("expiresAt")).toDouble() <= serverTimeEstimate())
        return false;
    const bool ownerInvited = activity.value(QLatin1String("initiator")).toObject().value(QLatin1String("id"))
        == QJsonValue(owner);
    const QJsonObject peer = activity.value(QLatin1String(ownerInvited ? "recipient" : "initiator"))
                                 .toObject();
    const QJsonObject friendRecord = findFriend(textOf(peer, "id"));
    if (textOf(friendRecord, "status") != QLatin1String("accepted")
        || !isTrue(friendRecord, ownerInvited ? "canInvite" : "receiveInvites"))
        return false;
    return !recipientInvitation || (!ownerInvited && textOf(activity, "status") == QLatin1String("invited"));
}

// ---- What the owner does ----

void SocialClient::State::inviteActivity(const QString &recipientId)
{
    const QJsonObject friendRecord = findFriend(recipientId);
    if (!desktopEventsEligible() || !localActivityId.isEmpty() || !currentDesktopEvent.isEmpty()
        || recipientId.isEmpty() || textOf(friendRecord, "status") != QLatin1String("accepted")
        || !isTrue(friendRecord, "canInvite"))
        return reportError(QStringLiteral("activity_not_authorized"));
    // The inviting client names the activity; the service creates it under that id.
    beginLocalActivity(newUuid());
    activityCommand(QStringLiteral("invite"), localActivityId,
                    {{QStringLiteral("recipientID"), recipientId},
                     {QStringLiteral("action"), QStringLiteral("dance_vesko")}});
    emitChanged();
}

void SocialClient::State::acceptActivity(const QString &activityId)
{
    const QJsonObject activity = findObject(activities, QStringLiteral("id"), activityId);
    if (!localActivityId.isEmpty() || !activityPermitted(activity, true))
        return reportError(QStringLiteral("activity_not_authorized"));
    beginLocalActivity(activityId);
    cancelDesktopEvents(QStringLiteral("invitation-accepted"));
    activityCommand(QStringLiteral("accept"), activityId, {});
    emitChanged();
}

void SocialClient::State::declineActivity(const QString &activityId)
{
    const QJsonObject activity = findObject(activities, QStringLiteral("id"), activityId);
    if (activity.value(QLatin1String("recipient")).toObject().value(QLatin1String("id"))
            == QJsonValue(ownerIdText())
        && textOf(activity, "status") == QLatin1String("invited"))
        cancelLocalActivity(QStringLiteral("decline"), QStringLiteral("declined"), activityId);
}

void SocialClient::State::stopActivity(const QString &activityId)
{
    const QString id = activityId.isEmpty() ? localActivityId : activityId;
    if (!id.isEmpty() && !findObject(activities, QStringLiteral("id"), id).isEmpty())
        cancelLocalActivity(QStringLiteral("cancel"), QStringLiteral("user"), id);
}

// ---- What the local presenter reports ----

void SocialClient::State::activityReady(const QString &activityId)
{
    const QString status = textOf(findObject(activities, QStringLiteral("id"), activityId), "status");
    if (status == QLatin1String("preparing") || status == QLatin1String("scheduled"))
        activityCommand(QStringLiteral("ready"), activityId, {});
}

void SocialClient::State::activityStarted(const QString &activityId)
{
    const QJsonObject activity = findObject(activities, QStringLiteral("id"), activityId);
    const QJsonValue startAt = activity.value(QLatin1String("startAt"));
    const double elapsed = activityTimeEstimate() - startAt.toDouble();
    if (textOf(activity, "status") == QLatin1String("scheduled") && startAt.isDouble() && elapsed >= 0
        && elapsed <= startWindowMs)
        return activityCommand(QStringLiteral("started"), activityId, {});
    // Before the start counts as late as well: the two pets would not dance together.
    if (!activityId.isEmpty() && activityId == localActivityId)
        cancelLocalActivity(QStringLiteral("late-start"));
}

void SocialClient::State::activityCompleted(const QString &activityId)
{
    activityCommand(QStringLiteral("completed"), activityId, {});
}

void SocialClient::State::activityFailed(const QString &activityId)
{
    if (!activityId.isEmpty() && activityId == localActivityId)
        cancelLocalActivity(QStringLiteral("failed"), QStringLiteral("resource-unavailable"), activityId);
}

// ---- Commands ----

void SocialClient::State::activityCommand(const QString &command, const QString &activityId,
                                          const QJsonObject &extra)
{
    if (activityId.isEmpty() || activityId != localActivityId || !signedIn() || !desktopEventsEligible())
        return;
    const bool pulse = command == QLatin1String("pulse");
    if (pulse && pulseInFlight)
        return;
    QJsonObject body{{QStringLiteral("version"), 1}, {QStringLiteral("activityID"), activityId}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        body.insert(it.key(), it.value());
    if (pulse)
        pulseInFlight = true;
    const QString sentGeneration = activityGeneration;
    const qint64 sentEpoch = syncEpoch;
    request(
        QStringLiteral("/v1/activities/") + command, body, true,
        session.value(QLatin1String("token")).toString(),
        [this, sentGeneration, sentEpoch, activityId, command](const Result &result) {
            if (sentGeneration != activityGeneration || sentEpoch != syncEpoch
                || activityId != localActivityId)
                return;
            handleActivityCommandReply(result, activityId, command);
        },
        timeout(3000), false);
}

void SocialClient::State::pulseActivity()
{
    if (!localActivityId.isEmpty() && !pulseInFlight)
        activityCommand(QStringLiteral("pulse"), localActivityId, {});
}

void SocialClient::State::handleActivityCommandReply(const Result &result, const QString &activityId,
                                                     const QString &command)
{
    if (command == QLatin1String("pulse"))
        pulseInFlight = false;
    if (!result.error.isEmpty()) {
        cancelLocalActivity(result.error);
        return reportError(result.error);
    }
    const QJsonObject activity = result.body.value(QLatin1String("activity")).toObject();
    if (!validateActivity(activity, ownerIdText()) || textOf(activity, "id") != activityId
        || !isTrue(activity, "localDevice")) {
        cancelLocalActivity(QStringLiteral("protocol"));
        return reportError(QStringLiteral("protocol"));
    }
    const QJsonValue serverTimeValue = result.body.value(QLatin1String("serverTime"));
    const double latency = result.receivedAt - result.sentAt;
    if (!isSafeInteger(serverTimeValue) || latency < 0 || latency > latencyLimitMs) {
        cancelLocalActivity(QStringLiteral("activity-latency"));
        return reportError(QStringLiteral("activity_latency"));
    }
    // The service's time belongs to the middle of the round trip; an older reply never moves it back.
    const double midpoint = (result.sentAt + result.receivedAt) * 0.5;
    if (midpoint >= activityAnchorTick) {
        activityAnchorTick = midpoint;
        activityAnchorServerTime = serverTimeValue.toDouble();
    }
    const QJsonObject held = findObject(activities, QStringLiteral("id"), activityId);
    const bool keepHeld = !held.isEmpty()
        && held.value(QLatin1String("revision")).toDouble()
            > activity.value(QLatin1String("revision")).toDouble();
    const QJsonObject chosen = keepHeld ? held : activity;
    if (!storeActivity(activities, chosen)) {
        cancelLocalActivity(QStringLiteral("failed"), QStringLiteral("storage"), QString());
        return reportError(QStringLiteral("storage"));
    }
    if (!saveAccountCache())
        return cancelLocalActivity(QStringLiteral("failed"), QStringLiteral("storage"), QString());
    ++activityRevision;
    if (!isOpenActivity(chosen))
        return endLocalActivity(QStringLiteral("activity-") + textOf(chosen, "status"));
    if (!activityPermitted(chosen, false))
        return cancelLocalActivity(QStringLiteral("local-policy"));
    pulseTimer.start();
    showDesktopEvent(QStringLiteral("activity"), chosen);
    emitChanged();
}

// ---- Ending ----

void SocialClient::State::beginLocalActivity(const QString &activityId)
{
    localActivityId = activityId;
    activityGeneration = newUuid();
    activityAnchorTick = -1;
}

void SocialClient::State::cancelLocalActivity(const QString &command, const QString &reason,
                                              const QString &activityId)
{
    const QString id = activityId.isEmpty() ? localActivityId : activityId;
    if (id.isEmpty())
        return;
    if (id == localActivityId)
        endLocalActivity(reason);
    else if (currentDesktopEvent.value(QLatin1String("eventId")) == QJsonValue(id))
        cancelDesktopEvents(reason);
    // Queued, so the service hears of it even while it cannot be reached.
    const QString kind = QStringLiteral("activity.") + command;
    if (!hasPendingOperation(kind, id))
        queueOperation(kind, {{QStringLiteral("messageID"), id}});
}

void SocialClient::State::endLocalActivity(const QString &reason)
{
    localActivityId.clear();
    activityGeneration = newUuid();
    activityAnchorTick = -1;
    pulseTimer.stop();
    pulseInFlight = false;
    cancelDesktopEvents(reason);
    emitChanged();
}

// ---- The record list ----

bool SocialClient::State::storeActivity(QJsonArray &list, const QJsonObject &record) const
{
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
    list.removeLast();
    return false;
}

void SocialClient::State::keepLocalActivity(QJsonArray &merged, qint64 sentRevision,
                                            double snapshotServerTime) const
{
    if (localActivityId.isEmpty() || activityRevision == sentRevision
        || !findObject(merged, QStringLiteral("id"), localActivityId).isEmpty())
        return;
    const QJsonObject held = findObject(activities, QStringLiteral("id"), localActivityId);
    if (isOpenActivity(held) && isTrue(held, "localDevice")
        && held.value(QLatin1String("createdAt")).toDouble() > snapshotServerTime)
        storeActivity(merged, held);
}

void SocialClient::State::recheckLocalActivity()
{
    if (localActivityId.isEmpty())
        return;
    const QJsonObject held = findObject(activities, QStringLiteral("id"), localActivityId);
    if (!activityPermitted(held, false) || !isTrue(held, "localDevice"))
        cancelLocalActivity(QStringLiteral("permission-or-state-changed"));
}

// ---- The client object ----

void SocialClient::inviteActivity(const QString &recipientId)
{
    d->inviteActivity(recipientId);
}
void SocialClient::acceptActivity(const QString &activityId)
{
    d->acceptActivity(activityId);
}
void SocialClient::declineActivity(const QString &activityId)
{
    d->declineActivity(activityId);
}
void SocialClient::stopActivity(const QString &activityId)
{
    d->stopActivity(activityId);
}
void SocialClient::stopActivity()
{
    d->stopActivity(QString());
}
void SocialClient::activityReady(const QString &activityId)
{
    d->activityReady(activityId);
}
void SocialClient::activityStarted(const QString &activityId)
{
    d->activityStarted(activityId);
}
void SocialClient::activityCompleted(const QString &activityId)
{
    d->activityCompleted(activityId);
}
void SocialClient::activityFailed(const QString &activityId)
{
    d->activityFailed(activityId);
}

double SocialClient::activityServerTime() const
{
    return d->activityTimeEstimate();
}

} // namespace PetSocial
