#include "social/socialclient_p.h"
#include "social/socialrecords.h"

// What a friend did that the pet may show on the desktop: validated, handed out
// as one map, watched while shown and withdrawn with a reason. At most one.
namespace PetSocial {

namespace {

constexpr double eligibleSnapshotAgeMs = 30000;

QString textOf(const QJsonObject &record, const char *key)
{
    const QJsonValue value = record.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

bool flagOf(const QJsonObject &record, const char *key)
{
    const QJsonValue value = record.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

double numberOf(const QJsonObject &record, const char *key)
{
    const QJsonValue value = record.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : 0;
}

bool isNullMember(const QJsonObject &record, const char *key)
{
    return record.contains(QLatin1String(key)) && record.value(QLatin1String(key)).isNull();
}

} // namespace

bool SocialClient::State::desktopEventsEligible() const
{
    return online && serverTimeReceivedAt >= 0
        && double(tick()) - serverTimeReceivedAt < eligibleSnapshotAgeMs && !mutationBusy && !doNotDisturb
        && localDesktopPolicy;
}

// ---- The event map ----

QVariantMap SocialClient::State::buildDesktopEvent(const QString &kind, const QJsonObject &record) const
{
    const QString id = textOf(record, "id");
    QVariantMap event{{QStringLiteral("kind"), kind},
                      {QStringLiteral("eventId"), id},
                      {QStringLiteral("sessionId"), id},
                      {QStringLiteral("generation"), generation}};
    QString senderName;
    if (kind == QLatin1String("message") || kind == QLatin1String("performance")) {
        senderName = textOf(record, "senderName");
        event.insert(QStringLiteral("senderUserId"), textOf(record, "senderID"));
        event.insert(QStringLiteral("senderPetId"), textOf(record, "senderPetID"));
        event.insert(QStringLiteral("characterId"), textOf(record, "characterID"));
        event.insert(QStringLiteral("appearance"), textOf(record, "appearance"));
        event.insert(QStringLiteral("expiresAt"), numberOf(record, "displayExpiresAt"));
        event.insert(QStringLiteral("serverTime"), serverTimeEstimate());
        if (kind == QLatin1String("message")) {
            event.insert(QStringLiteral("messageId"), id);
            event.insert(QStringLiteral("text"), textOf(record, "body"));
        } else {
            event.insert(QStringLiteral("actionId"), textOf(record, "action"));
        }
    } else {
        const bool ownerInvited
            = record.value(QLatin1String("initiator")).toObject().value(QLatin1String("id"))
            == QJsonValue(ownerIdText());
        const QJsonObject peer = record.value(QLatin1String(ownerInvited ? "recipient" : "initiator"))
                                     .toObject();
        senderName = textOf(peer, "name");
        const QJsonValue startAt = record.value(QLatin1String("startAt"));
        event.insert(QStringLiteral("senderUserId"), textOf(peer, "id"));
        event.insert(QStringLiteral("senderPetId"), textOf(peer, "petID"));
        event.insert(QStringLiteral("characterId"), textOf(peer, "characterID"));
        event.insert(QStringLiteral("appearance"), textOf(peer, "appearance"));
        event.insert(QStringLiteral("expiresAt"), numberOf(record, "expiresAt"));
        event.insert(QStringLiteral("serverTime"), activityTimeEstimate());
        event.insert(QStringLiteral("actionId"), textOf(record, "action"));
        event.insert(QStringLiteral("status"), textOf(record, "status"));
        event.insert(QStringLiteral("invitationStatus"), textOf(record, "status"));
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

void SocialClient::State::showDesktopEvent(const QString &kind, const QJsonObject &record)
{
    const QVariantMap event = buildDesktopEvent(kind, record);
    currentDesktopEvent = QJsonObject::fromVariantMap(event);
    emit q->desktopEvent(event);
}

// ---- Watching and withdrawing ----

bool SocialClient::State::canContinueEvent(const QString &eventId, const QString &eventGeneration) const
{
    if (eventGeneration != generation || eventId.isEmpty()
        || currentDesktopEvent.value(QLatin1String("eventId")) != QJsonValue(eventId)
        || !desktopEventsEligible())
        return false;
    const QString kind = textOf(currentDesktopEvent, "kind");
    if (kind == QLatin1String("message"))
        return canDisplayMessage(findObject(messages, QStringLiteral("id"), eventId))
            && activeVisits.contains(eventId);
    if (kind == QLatin1String("performance"))
        return canDisplayPerformance(findObject(performances, QStringLiteral("id"), eventId))
            && activePerformances.contains(eventId);
    const QJsonObject activity = findObject(activities, QStringLiteral("id"), eventId);
    if (kind == QLatin1String("invitation"))
        return activityPermitted(activity, true);
    return eventId == localActivityId && activityPermitted(activity, false) && flagOf(activity, "localDevice")
        && activityAnchorTick >= 0 && !activityClockStale();
}

void SocialClient::State::cancelDesktopEvents(const QString &reason)
{
    const QString eventId = textOf(currentDesktopEvent, "eventId");
    currentDesktopEvent = {};
    emit q->desktopCancelled(eventId, reason);
}

void SocialClient::State::expireDesktopEvents()
{
    if (!currentDesktopEvent.isEmpty()
        && !canContinueEvent(textOf(currentDesktopEvent, "eventId"), generation))
        cancelDesktopEvents(QStringLiteral("expired-or-policy"));
    if (!localActivityId.isEmpty() && activityClockStale())
        cancelLocalActivity(QStringLiteral("clock-stale"));
    // The activity clock moves: let its readers look again.
    if (!localActivityId.isEmpty())
        emitChanged();
}

void SocialClient::State::closeDesktopEvent(const QString &eventId)
{
    if (eventId.isEmpty() || currentDesktopEvent.value(QLatin1String("eventId")) != QJsonValue(eventId))
        return;
    const QString kind = textOf(currentDesktopEvent, "kind");
    if (kind == QLatin1String("activity"))
        return stopActivity(eventId);
    if (kind == QLatin1String("performance"))
        performanceReceipt(eventId, QStringLiteral("stopped"));
    cancelDesktopEvents(QStringLiteral("closed"));
}

void SocialClient::State::recheckShownEvent()
{
    if (!currentDesktopEvent.isEmpty()
        && !canContinueEvent(textOf(currentDesktopEvent, "eventId"), generation))
        cancelDesktopEvents(QStringLiteral("permission-or-state-changed"));
}

// ---- Messages and performances on the desktop ----

bool SocialClient::State::canDisplayMessage(const QJsonObject &message) const
{
    const QString owner = ownerIdText();
    const QJsonObject sender = findFriend(textOf(message, "senderID"));
    return desktopEventsEligible() && validateMessage(message, owner)
        && message.value(QLatin1String("recipientID")) == QJsonValue(owner) && isNullMember(message, "readAt")
        && numberOf(message, "displayExpiresAt") > serverTimeEstimate()
        && textOf(sender, "status") == QLatin1String("accepted") && flagOf(sender, "receiveText")
        && flagOf(sender, "desktop") && !hasPendingOperation(QStringLiteral("read"), textOf(message, "id"));
}

bool SocialClient::State::canDisplayPerformance(const QJsonObject &performance) const
{
    const QString owner = ownerIdText();
    const QJsonObject sender = findFriend(textOf(performance, "senderID"));
    return desktopEventsEligible() && validatePerformance(performance, owner)
        && performance.value(QLatin1String("recipientID")) == QJsonValue(owner)
        && isNullMember(performance, "result")
        && numberOf(performance, "displayExpiresAt") > serverTimeEstimate()
        && textOf(sender, "status") == QLatin1String("accepted") && flagOf(sender, "receiveActions");
}

void SocialClient::State::claimMessage(const QJsonObject &message)
{
    if (!currentDesktopEvent.isEmpty() || !canDisplayMessage(message))
        return;
    const QString id = textOf(message, "id");
    const qint64 sentEpoch = syncEpoch;
    request(
        QStringLiteral("/v1/visits/claim"),
        {{QStringLiteral("messageID"), id}, {QStringLiteral("version"), 1}}, true,
        session.value(QLatin1String("token")).toString(),
        [this, sentEpoch, id](const Result &result) {
            if (sentEpoch == syncEpoch && currentDesktopEvent.isEmpty())
                handleClaimMessageReply(result, id);
        },
        timeout(15000), false);
}

void SocialClient::State::claimPerformance(const QJsonObject &performance)
{
    if (!currentDesktopEvent.isEmpty() || !canDisplayPerformance(performance))
        return;
    const QString id = textOf(performance, "id");
    const qint64 sentEpoch = syncEpoch;
    request(
        QStringLiteral("/v1/performances/claim"),
        {{QStringLiteral("performanceID"), id}, {QStringLiteral("version"), 1}}, true,
        session.value(QLatin1String("token")).toString(),
        [this, sentEpoch, id](const Result &result) {
            if (sentEpoch == syncEpoch && currentDesktopEvent.isEmpty() && result.error.isEmpty())
                handleClaimPerformanceReply(result, id);
        },
        timeout(15000), false);
}

bool SocialClient::State::validLease(const QJsonObject &body) const
{
    const QJsonValue lease = body.value(QLatin1String("leaseExpiresAt"));
    return isSafeInteger(lease) && lease.toDouble() > serverTimeEstimate()
        && isSafeInteger(body.value(QLatin1String("permissionVersion")));
}

void SocialClient::State::handleClaimMessageReply(const Result &result, const QString &messageId)
{
    if (result.httpStatus == 401)
        return logout();
    if (!result.error.isEmpty())
        return;
    const QJsonObject message = result.body.value(QLatin1String("message")).toObject();
    if (textOf(message, "id") != messageId || !canDisplayMessage(message) || !validLease(result.body))
        return;
    activeVisits.insert(messageId);
    upsertById(messages, message);
    showDesktopEvent(QStringLiteral("message"), message);
    emitChanged();
}

void SocialClient::State::handleClaimPerformanceReply(const Result &result, const QString &performanceId)
{
    const QJsonObject performance = result.body.value(QLatin1String("performance")).toObject();
    if (textOf(performance, "id") != performanceId || !canDisplayPerformance(performance))
        return;
    activePerformances.insert(performanceId);
    upsertById(performances, performance);
    showDesktopEvent(QStringLiteral("performance"), performance);
    emitChanged();
}

void SocialClient::State::notifyDisplayed(const QString &eventId)
{
    if (!canContinueEvent(eventId, generation)
        || textOf(currentDesktopEvent, "kind") != QLatin1String("message"))
        return;
    request(
        QStringLiteral("/v1/visits/displayed"), {{QStringLiteral("messageID"), eventId}}, true,
        session.value(QLatin1String("token")).toString(), [](const Result &) {}, timeout(15000), false);
}

// ---- After a snapshot ----

void SocialClient::State::announce(const QJsonArray &invitations, const QJsonArray &newPerformances,
                                   const QJsonArray &newMessages)
{
    if (!currentDesktopEvent.isEmpty() || !localActivityId.isEmpty() || !desktopEventsEligible())
        return;
    for (qsizetype i = invitations.size() - 1; i >= 0; --i) {
        const QJsonObject invitation = invitations.at(i).toObject();
        if (activityPermitted(invitation, true))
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

// ---- The client object ----

void SocialClient::showMessage(const QString &messageId)
{
    d->claimMessage(findObject(d->messages, QStringLiteral("id"), messageId));
}

void SocialClient::closeDesktopEvent(const QString &eventId)
{
    d->closeDesktopEvent(eventId);
}
void SocialClient::notifyDisplayed(const QString &eventId)
{
    d->notifyDisplayed(eventId);
}

bool SocialClient::canContinueEvent(const QString &eventId, const QString &eventGeneration)
{
    return d->canContinueEvent(eventId, eventGeneration);
}

} // namespace PetSocial
