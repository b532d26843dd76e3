/*
 * Makes JSON records with plausible default values, which callers then adjust member by member.
 * Messages and performances start from one shared item that copies the sender's details out of a
 * profile, and each adds its own members. Activities embed whole profiles instead. Ids are random
 * on each call, while times derive from the moment the caller passes in, so nothing here reads the
 * clock.
 */
#include "testing/socialrecordbuilder.h"

#include <QJsonValue>
#include <QRandomGenerator>
#include <QUuid>

namespace TobrinTest::SocialRecords {

namespace {

// 30 days are 2592000000 ms, which is more than a 32-bit int holds, so the LL is needed to
// multiply in 64 bits.
constexpr qint64 displayLifetimeMs = 30LL * 86400000;

// The sender must be a profile object: a member it lacks comes back undefined, and Qt then leaves
// that key out of the record. Its values are copied, so a later change to the profile does not
// reach records already made.
QJsonObject itemFrom(const QJsonObject &sender, const QString &recipientId, qint64 acceptedAt)
{
    return {{QStringLiteral("version"), 1},
            {QStringLiteral("id"), uuid()},
            {QStringLiteral("clientID"), uuid()},
            {QStringLiteral("senderID"), sender.value(QLatin1String("id"))},
            {QStringLiteral("recipientID"), recipientId},
            {QStringLiteral("senderPetID"), sender.value(QLatin1String("petID"))},
            {QStringLiteral("senderName"), sender.value(QLatin1String("name"))},
            {QStringLiteral("characterID"), QStringLiteral("pemo")},
            {QStringLiteral("appearance"), sender.value(QLatin1String("appearance"))},
            {QStringLiteral("acceptedAt"), double(acceptedAt)},
            {QStringLiteral("displayExpiresAt"), double(acceptedAt + displayLifetimeMs)}};
}

} // namespace

QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QJsonObject profile(const QString &name, const QString &id)
{
    const quint64 code = QRandomGenerator::global()->generate64();
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("petID"), uuid()},
        {QStringLiteral("name"), name},
        {QStringLiteral("friendCode"), QStringLiteral("%1").arg(code, 16, 16, QLatin1Char('0')).toUpper()},
        {QStringLiteral("characterID"), QStringLiteral("pemo")},
        {QStringLiteral("appearance"), QStringLiteral("classic")}};
}

QJsonObject message(const QJsonObject &sender, const QString &recipientId, const QString &body,
                    qint64 acceptedAt)
{
    QJsonObject record = itemFrom(sender, recipientId, acceptedAt);
    // New on each call, so two messages between the same people share a conversation only if the
    // caller sets this member.
    record.insert(QStringLiteral("conversationID"), uuid());
    record.insert(QStringLiteral("body"), body);
    // Null keeps the key in the record, while an undefined value would drop it. The receipt code
    // tests deliveredAt for null to see whether a message has been delivered.
    record.insert(QStringLiteral("replyTo"), QJsonValue::Null);
    record.insert(QStringLiteral("deliveredAt"), QJsonValue::Null);
    record.insert(QStringLiteral("readAt"), QJsonValue::Null);
    return record;
}

QJsonObject performance(const QJsonObject &sender, const QString &recipientId, qint64 acceptedAt)
{
    QJsonObject record = itemFrom(sender, recipientId, acceptedAt);
    record.insert(QStringLiteral("action"), QStringLiteral("dance_vesko"));
    // All four start as null because nothing has happened yet; receipts fill them in later.
    for (const char *key : {"receivedAt", "startedAt", "endedAt", "result"})
        record.insert(QLatin1String(key), QJsonValue::Null);
    return record;
}

// Whoever ends an activity is checked against the "id" inside these two profiles, so both must
// carry one. The record starts at revision 1, expires one minute after createdAt, and has no start
// time and no flag set.
QJsonObject activity(const QJsonObject &initiator, const QJsonObject &recipient, const QString &status,
                     qint64 createdAt)
{
    QJsonObject record{{QStringLiteral("version"), 1},
                       {QStringLiteral("id"), uuid()},
                       {QStringLiteral("initiator"), initiator},
                       {QStringLiteral("recipient"), recipient},
                       {QStringLiteral("action"), QStringLiteral("dance_vesko")},
                       {QStringLiteral("durationMS"), 12375},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("revision"), 1},
                       {QStringLiteral("createdAt"), double(createdAt)},
                       {QStringLiteral("expiresAt"), double(createdAt + 60000)},
                       {QStringLiteral("startAt"), QJsonValue::Null}};
    for (const char *flag : {"localDevice", "initiatorReady", "recipientReady", "initiatorStarted",
                             "recipientStarted", "initiatorDone", "recipientDone"})
        record.insert(QLatin1String(flag), false);
    return record;
}

// The settings are fixed values for a plain accepted friend. The reference service overwrites them
// with the state it holds for the pair.
QJsonObject friendRecord(const QJsonObject &peer, const QString &requestedBy)
{
    return {{QStringLiteral("profile"), peer},
            {QStringLiteral("status"), QStringLiteral("accepted")},
            {QStringLiteral("requestedBy"), requestedBy},
            {QStringLiteral("version"), 1},
            {QStringLiteral("receiveText"), true},
            {QStringLiteral("desktop"), false},
            {QStringLiteral("canSend"), true}};
}

QJsonObject device(const QString &id, const QString &name, qint64 created)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("created"), double(created)},
            {QStringLiteral("expires"), double(created + 30LL * 86400000)}};
}

} // namespace TobrinTest::SocialRecords
