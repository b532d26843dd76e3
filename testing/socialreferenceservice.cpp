/*
 * Answers the HTTP requests of an in-memory social service for tests. Each request enters through
 * handle(), which serves the two sign-in paths without a session and demands a known bearer token
 * for the rest. Sign-in takes two calls: requestCode() stores a challenge, and verify() trades it
 * for a session, creating the account if needed. Accounts and cloud records are keyed by e-mail,
 * while friendships and records name people by account id, so emailOfId() links the two. Snapshots
 * are built afresh from this shared state on each sync.
 */
#include "testing/socialreferenceservice.h"

#include "testing/socialrecordbuilder.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>

namespace TobrinTest {

namespace {

// The buffer is filled in 32-bit words, so the size must be a multiple of 4, or the last bytes
// stay zero. Each byte gives two digits: 8 bytes make a 16-digit friend code, 32 a 64-digit token.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}

} // namespace

namespace SocialReply {

HttpResponse json(int status, const QJsonObject &object)
{
    return HttpResponse{status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

// The body is an object with the code under "error", so clients can tell apart failures that share
// a status.
HttpResponse failure(int status, const char *code)
{
    return json(status, {{QStringLiteral("error"), QString::fromLatin1(code)}});
}

} // namespace SocialReply

using namespace SocialReply;

SocialReferenceService::SocialReferenceService(TobrinCore::WallMsClock wallClock, QObject *parent)
    : QObject(parent)
    , m_wallClock(std::move(wallClock))
{
    // The handler captures this; the server is a member, so both belong to the same object.
    m_http.setHandler([this](const HttpRequest &request) { return handle(request); });
}

// Reading time through here lets a test that supplies a clock move expiries and leases without
// waiting. Without one the system time is used, also in milliseconds since the epoch.
qint64 SocialReferenceService::now() const
{
    return m_wallClock ? m_wallClock() : QDateTime::currentMSecsSinceEpoch();
}

// Without a name, the part of the address before the @ is used, cut to 40 characters. Calling this
// for an existing address replaces the account with new ids, and records naming the old id no
// longer match it; verify() therefore checks first.
QJsonObject SocialReferenceService::addAccount(const QString &email, const QString &name)
{
    const QString local = email.section(QLatin1Char('@'), 0, 0).left(40);
    QJsonObject profile{{QStringLiteral("id"), SocialRecords::uuid()},
                        {QStringLiteral("petID"), SocialRecords::uuid()},
                        {QStringLiteral("name"), name.isEmpty() ? local : name},
                        {QStringLiteral("friendCode"), randomHex(8).toUpper()},
                        {QStringLiteral("characterID"), QStringLiteral("pemo")},
                        {QStringLiteral("appearance"), QStringLiteral("classic")},
                        {QStringLiteral("email"), email}};
    m_accounts.insert(email, profile);
    return profile;
}

// Accounts are keyed by e-mail, so this scans them all. An unknown id gives an empty string.
QString SocialReferenceService::emailOfId(const QString &id) const
{
    for (auto it = m_accounts.constBegin(); it != m_accounts.constEnd(); ++it) {
        if (it->value(QLatin1String("id")).toString() == id)
            return it.key();
    }
    return {};
}

// The scheme must be spelled exactly "Bearer " with its space, 7 characters. Anything else gives
// an empty token, which handle() answers with 401 because issued tokens have 64 digits.
QString SocialReferenceService::bearer(const HttpRequest &request) const
{
    const QByteArray header = request.headers.value("authorization");
    return header.startsWith("Bearer ") ? QString::fromUtf8(header.mid(7)) : QString();
}

HttpResponse SocialReferenceService::handle(const HttpRequest &request)
{
    // Runs before any state or time is read, so a clock moved in the hook already applies to this
    // request.
    if (m_beforeReply)
        m_beforeReply(request);
    // A body that is not a JSON object becomes an empty object; the handlers then reject it
    // through their own field checks.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const bool post = request.method == "POST";
    if (post && request.path == "/v1/auth/request")
        return requestCode(body);
    if (post && request.path == "/v1/auth/verify")
        return verify(body);
    const auto session = m_sessions.constFind(bearer(request));
    // The account is checked as well as the session, so a token left over from a removed account
    // gets 401 rather than an empty profile.
    if (session == m_sessions.constEnd() || !m_accounts.contains(session->email))
        return failure(401, "unauthorized");
    if (post && request.path == "/v1/logout") {
        m_sessions.remove(bearer(request));
        return json(200, {{QStringLiteral("ok"), true}});
    }
    if (request.method == "GET" && request.path == "/v1/sync")
        return json(200, snapshotFor(session->email, session->deviceID));
    if (post && request.path.startsWith("/v1/configuration/"))
        return configuration(request.path, session->email, body);
    // This must stay ahead of handleAccount(), which takes every POST not matched before it.
    if (post
        && (isActivityCommand(request.path) || request.path == "/v1/visits/claim"
            || request.path == "/v1/performances/claim" || request.path == "/v1/visits/displayed"))
        return handleDesktop(request.path, session->email, session->deviceID, body);
    if (!post)
        return failure(404, "not_found");
    return handleAccount(request.path, session->email, body);
}

QJsonObject SocialReferenceService::snapshotFor(const QString &email, const QString &deviceId) const
{
    const QJsonObject profile = m_accounts.value(email);
    const QJsonValue me = profile.value(QLatin1String("id"));
    const auto involving = [&me](const QJsonArray &records) {
        QJsonArray mine;
        for (const QJsonValue &record : records) {
            const QJsonObject object = record.toObject();
            if (object.value(QLatin1String("senderID")) == me
                || object.value(QLatin1String("recipientID")) == me
                || object.value(QLatin1String("initiator")).toObject().value(QLatin1String("id")) == me
                || object.value(QLatin1String("recipient")).toObject().value(QLatin1String("id")) == me)
                mine.append(record);
        }
        return mine;
    };
    QJsonArray friends;
    for (auto it = m_friendships.constBegin(); it != m_friendships.constEnd(); ++it) {
        const QStringList sides = it.key().split(QLatin1Char('|'));
        // The key holds the two account ids joined by "|". The index is 0 or 1, and ^ 1 turns it
        // into the other one, which picks the peer.
        if (sides.contains(me.toString()))
            friends.append(friendView(me.toString(), *it, sides.value(sides.indexOf(me.toString()) ^ 1)));
    }
    QJsonArray devices;
    QSet<QString> deviceIds;
    for (const Session &session : m_sessions) {
        // Signing in twice on one device leaves two sessions with the same device id, and the list
        // shows the device once.
        if (session.email == email && !deviceIds.contains(session.deviceID)) {
            deviceIds.insert(session.deviceID);
            devices.append(SocialRecords::device(session.deviceID, session.deviceName, session.created));
        }
    }
    QJsonObject snapshot{
        {QStringLiteral("version"), 1},
        {QStringLiteral("serverTime"), double(now())},
        {QStringLiteral("profile"), profile},
        {QStringLiteral("friends"), friends},
        {QStringLiteral("devices"), devices},
        {QStringLiteral("blocked"), QJsonArray::fromStringList(m_blocked.value(me.toString()))},
        {QStringLiteral("messages"), involving(m_messages)},
        {QStringLiteral("performances"), involving(m_performances)},
        {QStringLiteral("activities"), activitiesFor(me.toString(), deviceId)},
        {QStringLiteral("activeVisits"), activeIds(m_activeVisits)},
        {QStringLiteral("activePerformances"), activeIds(m_activePerformances)}};
    // Comes last, so the test's change sees the finished snapshot and is not overwritten.
    if (m_snapshotOverride)
        m_snapshotOverride(snapshot);
    return snapshot;
}

HttpResponse SocialReferenceService::requestCode(const QJsonObject &body)
{
    const QString email = body.value(QLatin1String("email")).toString();
    const QString invite = body.value(QLatin1String("invite")).toString();
    // The address is a key in several tables, so one with outer spaces or capitals is rejected
    // rather than normalised; otherwise one person could end up with two accounts.
    if (!email.contains(QLatin1Char('@')) || email != email.trimmed().toLower()
        || body.value(QLatin1String("product")).toString() != QLatin1String("pet-tobrin")
        || body.value(QLatin1String("deviceID")).toString().isEmpty())
        return failure(400, "email");
    // Closed registration stops only new addresses; existing accounts sign in without an
    // invitation.
    if (!m_accounts.contains(email) && !m_registrationOpen && !m_invites.contains(invite))
        return failure(403, "registration_closed");
    const QString id = SocialRecords::uuid();
    // Padded with zeros to six digits, so 42 becomes "000042". It stays a string, since verify()
    // compares text.
    const QString code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10,
                                                  QLatin1Char('0'));
    // Ten minutes in milliseconds.
    const qint64 expiresAt = now() + 600000;
    m_challenges.insert(id,
                        Challenge{email, code, body.value(QLatin1String("deviceID")).toString(), expiresAt});
    m_lastCodes.insert(email, code);
    // The reply does not contain the code; a test gets it from this signal or from lastCode().
    emit codeIssued(email, code);
    return json(200,
                {{QStringLiteral("version"), 1},
                 {QStringLiteral("challengeID"), id},
                 {QStringLiteral("expiresAt"), double(expiresAt)},
                 {QStringLiteral("retryAfter"), 60}});
}

// All mismatches give the same answer, including a code entered on another device than the one
// that asked. Expiry is exclusive: at exactly expiresAt the code no longer works.
HttpResponse SocialReferenceService::verify(const QJsonObject &body)
{
    const QString id = body.value(QLatin1String("challengeID")).toString();
    const auto challenge = m_challenges.constFind(id);
    if (challenge == m_challenges.constEnd() || challenge->expiresAt <= now()
        || challenge->code != body.value(QLatin1String("code")).toString()
        || challenge->deviceID != body.value(QLatin1String("deviceID")).toString()
        || body.value(QLatin1String("deviceName")).toString().isEmpty())
        return failure(400, "invalid_code");
    // Copied before erase(), which invalidates the iterator. Erasing makes the code usable once: a
    // second call with the same challenge gets "invalid_code".
    const QString email = challenge->email;
    m_challenges.erase(challenge);
    if (!m_accounts.contains(email))
        addAccount(email);
    const QString token = randomHex(32);
    const qint64 created = now();
    // 30 days are 2592000000 ms, more than a 32-bit int can hold, hence the LL.
    m_sessions.insert(token,
                      Session{email, body.value(QLatin1String("deviceID")).toString(),
                              body.value(QLatin1String("deviceName")).toString(), created,
                              created + 30LL * 86400000});
    return json(200,
                {{QStringLiteral("version"), 1},
                 {QStringLiteral("token"), token},
                 {QStringLiteral("expiresAt"), double(now() + 30LL * 86400000)},
                 {QStringLiteral("profile"), m_accounts.value(email)}});
}

// Each save gets a new random revision, even with the same content, so a client still holding the
// earlier one gets a conflict on its next put.
QJsonObject SocialReferenceService::putCloudRecord(const QString &email, const QJsonObject &configuration)
{
    const QJsonObject record{{QStringLiteral("schemaVersion"), 1},
                             {QStringLiteral("revision"), SocialRecords::uuid()},
                             {QStringLiteral("configuration"), configuration},
                             {QStringLiteral("updatedAt"), double(now())}};
    m_cloudRecords.insert(email, record);
    return record;
}

// One record per account, replaced only by a save that names the revision it read.
HttpResponse SocialReferenceService::configuration(const QByteArray &path, const QString &email,
                                                   const QJsonObject &body)
{
    if (body.value(QLatin1String("product")).toString() != QLatin1String("pet-tobrin"))
        return failure(400, "invalid_input");
    // An account without a record is shown as JSON null, which "get" returns and the comparison
    // below relies on.
    const QJsonValue current = m_cloudRecords.contains(email) ? QJsonValue(m_cloudRecords.value(email))
                                                              : QJsonValue(QJsonValue::Null);
    if (path == "/v1/configuration/get")
        return json(200, {{QStringLiteral("version"), 1}, {QStringLiteral("record"), current}});
    if (path != "/v1/configuration/put")
        return failure(404, "not_found");
    // expectedRevision must be present even for a first save, where it is null. Leaving it out is
    // a malformed request (400), not a conflict (409).
    if (body.value(QLatin1String("schemaVersion")) != QJsonValue(1)
        || !body.value(QLatin1String("configuration")).isObject()
        || !body.contains(QLatin1String("expectedRevision")))
        return failure(400, "invalid_input");
    const QJsonValue expected = body.value(QLatin1String("expectedRevision"));
    // The first save must expect null. If it stores revision A, a put expecting A succeeds and
    // stores B; another put still expecting A, or null, gets 409 and leaves B in place.
    if (current.isNull() ? !expected.isNull()
                         : expected != current.toObject().value(QLatin1String("revision")))
        return failure(409, "revision_conflict");
    const QJsonObject record = putCloudRecord(email, body.value(QLatin1String("configuration")).toObject());
    return json(200, {{QStringLiteral("version"), 1}, {QStringLiteral("record"), record}});
}

} // namespace TobrinTest
