/*
 * Checks what the owner sends, reads or answers against the cached account and turns it into a
 * queued operation; the network is not used here. The three sending methods report an error code
 * and return false when they refuse, while the read mark and the performance receipt just return.
 * Those two also close the desktop event on show when it belongs to the same message or
 * performance.
 */
#include "social/socialmessages.h"

#include "core/filesafety.h"
#include "social/socialclient_p.h"

namespace PetSocial {

namespace {

// The same bound as in validateMessage and validateOperation, so a body accepted here also passes
// the check of the queued operation.
bool validBody(const QString &body)
{
    return isBoundedString(body, 1000, false);
}

} // namespace

// Blanks around the text are trimmed before the check and do not count towards the limit. Unlike
// sendPerformance, this does not look the recipient up among the friends.
bool SocialMessages::sendMessage(const QString &recipientId, const QString &text)
{
    const QString body = text.trimmed();
    if (!TobrinCore::isCanonicalUuid(recipientId, TobrinCore::NilUuid::Accepted)
        || recipientId == hub.ownerIdText() || !validBody(body)) {
        hub.reportError(QStringLiteral("invalid_input"));
        return false;
    }
    return hub.cache.queueOperation(
        QStringLiteral("send"),
        {{QStringLiteral("recipientID"), recipientId}, {QStringLiteral("body"), body}});
}

// The answer goes to the sender of the cached message, which must have been addressed to the
// owner. An id that is not in the cache is refused.
bool SocialMessages::reply(const QString &messageId, const QString &text)
{
    const QJsonObject message = findObject(hub.cache.messages, QStringLiteral("id"), messageId);
    const QString body = text.trimmed();
    // A message the owner sent to themselves: the cache refuses a send to the owner.
    if (message.isEmpty() || message.value(QLatin1String("recipientID")) != QJsonValue(hub.ownerIdText())
        || message.value(QLatin1String("senderID")) == QJsonValue(hub.ownerIdText())
        || hub.ownerIdText().isEmpty() || !validBody(body)) {
        hub.reportError(QStringLiteral("invalid_input"));
        return false;
    }
    return hub.cache.queueOperation(
        QStringLiteral("send"),
        {{QStringLiteral("recipientID"), message.value(QLatin1String("senderID"))},
         {QStringLiteral("body"), body},
         {QStringLiteral("replyTo"), messageId}});
}

void SocialMessages::markRead(const QString &messageId)
{
    const QJsonObject message = findObject(hub.cache.messages, QStringLiteral("id"), messageId);
    const QJsonValue readAt = message.value(QLatin1String("readAt"));
    // A message with a read time, or with a read mark still waiting in the queue, is left alone,
    // so repeated calls add no second operation.
    if (message.isEmpty() || hub.ownerIdText().isEmpty()
        || message.value(QLatin1String("recipientID")) != QJsonValue(hub.ownerIdText())
        || !(readAt.isNull() || readAt.isUndefined())
        || hub.cache.hasPendingOperation(QStringLiteral("read"), messageId))
        return;
    // The desktop event stays if the operation could not be queued or if another event is on show.
    if (hub.cache.queueOperation(QStringLiteral("read"), {{QStringLiteral("messageID"), messageId}})
        && hub.desktop.currentDesktopEvent.value(QLatin1String("eventId")) == QJsonValue(messageId))
        hub.desktop.cancelDesktopEvents(QStringLiteral("read-pending"));
}

// A stranger, a pending friend or a friend record without "canSendActions" is refused, because a
// missing field does not equal true.
bool SocialMessages::sendPerformance(const QString &recipientId)
{
    const QJsonObject peer = hub.findFriend(recipientId);
    if (!TobrinCore::isCanonicalUuid(recipientId, TobrinCore::NilUuid::Accepted)
        || recipientId == hub.ownerIdText()
        || peer.value(QLatin1String("status")) != QJsonValue(QStringLiteral("accepted"))
        || peer.value(QLatin1String("canSendActions")) != QJsonValue(true)) {
        hub.reportError(QStringLiteral("action_not_authorized"));
        return false;
    }
    return hub.cache.queueOperation(QStringLiteral("action.send"),
                                    {{QStringLiteral("recipientID"), recipientId},
                                     {QStringLiteral("action"), QStringLiteral("dance_vesko")}});
}

void SocialMessages::performanceReceipt(const QString &eventId, const QString &kind)
{
    static const QStringList kinds{QStringLiteral("started"), QStringLiteral("completed"),
                                   QStringLiteral("stopped"), QStringLiteral("failed")};
    const QJsonObject performance = findObject(hub.cache.performances, QStringLiteral("id"), eventId);
    // For example, "stopped" queues "action.stopped" and cancels with the reason
    // "performance-stopped". A new kind also needs its entry in operationKinds.
    const QString operationKind = QStringLiteral("action.") + kind;
    if (performance.isEmpty() || hub.ownerIdText().isEmpty()
        || performance.value(QLatin1String("recipientID")) != QJsonValue(hub.ownerIdText())
        || !kinds.contains(kind) || !hub.desktop.activePerformances.contains(eventId)
        || hub.cache.hasPendingOperation(operationKind, eventId))
        return;
    hub.cache.queueOperation(operationKind, {{QStringLiteral("messageID"), eventId}});
    // "started" leaves the event on show; the other three kinds end it, whatever queueOperation
    // returned.
    if (kind != QLatin1String("started")
        && hub.desktop.currentDesktopEvent.value(QLatin1String("eventId")) == QJsonValue(eventId))
        hub.desktop.cancelDesktopEvents(QStringLiteral("performance-") + kind);
}

} // namespace PetSocial
