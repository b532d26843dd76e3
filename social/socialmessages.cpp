#include "social/socialclient_p.h"

namespace PetSocial {

namespace {

bool validBody(const QString &body)
{
    return isBoundedString(body, 1000, false);
}

} // namespace

bool SocialClient::State::sendMessage(const QString &recipientId, const QString &text)
{
    const QString body = text.trimmed();
    if (!isCanonicalUuid(recipientId) || recipientId == ownerIdText() || !validBody(body)) {
        reportError(QStringLiteral("invalid_input"));
        return false;
    }
    return queueOperation(QStringLiteral("send"),
                          {{QStringLiteral("recipientID"), recipientId}, {QStringLiteral("body"), body}});
}

bool SocialClient::State::reply(const QString &messageId, const QString &text)
{
    const QJsonObject message = findObject(messages, QStringLiteral("id"), messageId);
    const QString body = text.trimmed();
    // A message the owner sent to themselves: the cache refuses a send to the owner.
    if (message.isEmpty() || message.value(QLatin1String("recipientID")) != QJsonValue(ownerIdText())
        || message.value(QLatin1String("senderID")) == QJsonValue(ownerIdText()) || ownerIdText().isEmpty()
        || !validBody(body)) {
        reportError(QStringLiteral("invalid_input"));
        return false;
    }
    return queueOperation(QStringLiteral("send"),
                          {{QStringLiteral("recipientID"), message.value(QLatin1String("senderID"))},
                           {QStringLiteral("body"), body},
                           {QStringLiteral("replyTo"), messageId}});
}

void SocialClient::State::markRead(const QString &messageId)
{
    const QJsonObject message = findObject(messages, QStringLiteral("id"), messageId);
    const QJsonValue readAt = message.value(QLatin1String("readAt"));
    if (message.isEmpty() || ownerIdText().isEmpty()
        || message.value(QLatin1String("recipientID")) != QJsonValue(ownerIdText())
        || !(readAt.isNull() || readAt.isUndefined())
        || hasPendingOperation(QStringLiteral("read"), messageId))
        return;
    if (queueOperation(QStringLiteral("read"), {{QStringLiteral("messageID"), messageId}})
        && currentDesktopEvent.value(QLatin1String("eventId")) == QJsonValue(messageId))
        cancelDesktopEvents(QStringLiteral("read-pending"));
}

bool SocialClient::State::sendPerformance(const QString &recipientId)
{
    const QJsonObject peer = findFriend(recipientId);
    if (!isCanonicalUuid(recipientId) || recipientId == ownerIdText()
        || peer.value(QLatin1String("status")) != QJsonValue(QStringLiteral("accepted"))
        || peer.value(QLatin1String("canSendActions")) != QJsonValue(true)) {
        reportError(QStringLiteral("action_not_authorized"));
        return false;
    }
    return queueOperation(QStringLiteral("action.send"),
                          {{QStringLiteral("recipientID"), recipientId},
                           {QStringLiteral("action"), QStringLiteral("dance_vesko")}});
}

void SocialClient::State::performanceReceipt(const QString &eventId, const QString &kind)
{
    static const QStringList kinds{QStringLiteral("started"), QStringLiteral("completed"),
                                   QStringLiteral("stopped"), QStringLiteral("failed")};
    const QJsonObject performance = findObject(performances, QStringLiteral("id"), eventId);
    const QString operationKind = QStringLiteral("action.") + kind;
    if (performance.isEmpty() || ownerIdText().isEmpty()
        || performance.value(QLatin1String("recipientID")) != QJsonValue(ownerIdText())
        || !kinds.contains(kind) || !activePerformances.contains(eventId)
        || hasPendingOperation(operationKind, eventId))
        return;
    queueOperation(operationKind, {{QStringLiteral("messageID"), eventId}});
    if (kind != QLatin1String("started")
        && currentDesktopEvent.value(QLatin1String("eventId")) == QJsonValue(eventId))
        cancelDesktopEvents(QStringLiteral("performance-") + kind);
}

bool SocialClient::sendMessage(const QString &recipientId, const QString &text)
{
    return d->sendMessage(recipientId, text);
}

bool SocialClient::reply(const QString &messageId, const QString &text)
{
    return d->reply(messageId, text);
}
void SocialClient::markRead(const QString &messageId)
{
    d->markRead(messageId);
}
bool SocialClient::sendPerformance(const QString &recipientId)
{
    return d->sendPerformance(recipientId);
}

void SocialClient::performanceReceipt(const QString &eventId, const QString &kind)
{
    d->performanceReceipt(eventId, kind);
}

} // namespace PetSocial
