/*
 * Answers the client's sign-in, logout, sync and cloud configuration requests from tables held in
 * memory. handle() routes each request by method and path. requestCode() stores a challenge,
 * verify() exchanges it for a session token, and that token then identifies the account for sync,
 * logout and configuration. Times come from the supplied wall clock, so tests can move expiry
 * without waiting. Refused requests get an HTTP error status with a short code in the JSON body.
 */
#include "socialreferenceservice.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUuid>

namespace TobrinTest {

namespace {

QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString randomHex(int bytes)
{
    QByteArray raw(bytes, '\0');
    // fillRange works in whole 32-bit words, so bytes must be a multiple of 4. A count of 8 fills
    // two words and gives 16 hex digits.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toHex());
}

HttpResponse json(int status, const QJsonObject &object)
{
    return HttpResponse{status, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

HttpResponse failure(int status, const char *code)
{
    return json(status, {{QStringLiteral("error"), QString::fromLatin1(code)}});
}

} // namespace

SocialReferenceService::SocialReferenceService(std::function<qint64()> wallClock, QObject *parent)
    : QObject(parent)
    , m_wallClock(std::move(wallClock))
{
    m_http.setHandler([this](const HttpRequest &request) { return handle(request); });
}

qint64 SocialReferenceService::now() const
{
    // Without a supplied clock the system time is used.
    return m_wallClock ? m_wallClock() : QDateTime::currentMSecsSinceEpoch();
}

QJsonObject SocialReferenceService::addAccount(const QString &email, const QString &name)
{
    const QString local = email.section(QLatin1Char('@'), 0, 0).left(40);
    QJsonObject profile{{QStringLiteral("id"), uuid()},
                        {QStringLiteral("petID"), uuid()},
                        {QStringLiteral("name"), name.isEmpty() ? local : name},
                        {QStringLiteral("friendCode"), randomHex(8).toUpper()},
                        {QStringLiteral("characterID"), QStringLiteral("pemo")},
                        {QStringLiteral("appearance"), QStringLiteral("classic")},
                        {QStringLiteral("email"), email}};
    // Accounts are keyed by e-mail, so adding the same address again replaces the profile and its
    // ids.
    m_accounts.insert(email, profile);
    return profile;
}

QString SocialReferenceService::bearer(const HttpRequest &request) const
{
    // The lookup uses a lower-case header name. A missing header or another scheme gives an empty
    // token.
    const QByteArray header = request.headers.value("authorization");
    return header.startsWith("Bearer ") ? QString::fromUtf8(header.mid(7)) : QString();
}

HttpResponse SocialReferenceService::handle(const HttpRequest &request)
{
    // The hook runs before any state or clock is read, so a time it sets already applies to this
    // request.
    if (m_beforeReply)
        m_beforeReply(request);
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const bool post = request.method == "POST";
    if (post && request.path.startsWith("/v1/configuration/"))
        return configuration(request, body);
    if (post && request.path == "/v1/auth/request")
        return requestCode(body);
    if (post && request.path == "/v1/auth/verify")
        return verify(body);
    if (post && request.path == "/v1/logout") {
        // remove() tells whether the token was known, so a second logout with the same token gets
        // 401.
        if (!m_sessions.remove(bearer(request)))
            return failure(401, "unauthorized");
        return json(200, {{QStringLiteral("ok"), true}});
    }
    if (request.method == "GET" && request.path == "/v1/sync") {
        if (!m_sessions.contains(bearer(request)))
            return failure(401, "unauthorized");
        // The lists are always empty, but each key is present, so the reply keeps its full shape.
        return json(200, {{QStringLiteral("version"), 1},
                          {QStringLiteral("serverTime"), double(now())},
                          {QStringLiteral("profile"), m_accounts.value(m_sessions.value(bearer(request)))},
                          {QStringLiteral("friends"), QJsonArray()},
                          {QStringLiteral("devices"), QJsonArray()},
                          {QStringLiteral("messages"), QJsonArray()},
                          {QStringLiteral("performances"), QJsonArray()},
                          {QStringLiteral("activities"), QJsonArray()}});
    }
    return failure(404, "not_found");
}

HttpResponse SocialReferenceService::requestCode(const QJsonObject &body)
{
    const QString email = body.value(QLatin1String("email")).toString();
    const QString invite = body.value(QLatin1String("invite")).toString();
    if (!email.contains(QLatin1Char('@')) || email != email.trimmed().toLower()
        || body.value(QLatin1String("product")).toString() != QLatin1String("pet-tobrin")
        || body.value(QLatin1String("deviceID")).toString().isEmpty())
        return failure(400, "email");
    // Known accounts may always ask for a code. A new address passes while registration is open or
    // with a listed invitation, which is not used up.
    if (!m_accounts.contains(email) && !m_registrationOpen && !m_invites.contains(invite))
        return failure(403, "registration_closed");
    const QString id = uuid();
    // Padded with zeros to six digits, so a drawn 42 becomes "000042".
    const QString code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10,
                                                  QLatin1Char('0'));
    // The challenge lasts 600000 ms, which is ten minutes on the service's clock.
    const qint64 expiresAt = now() + 600000;
    m_challenges.insert(id, Challenge{email, code, body.value(QLatin1String("deviceID")).toString(), expiresAt});
    // Stored before the signal is emitted, so a directly connected slot can already read the code
    // through lastCode().
    m_lastCodes.insert(email, code);
    emit codeIssued(email, code);
    return json(200, {{QStringLiteral("version"), 1},
                      {QStringLiteral("challengeID"), id},
                      {QStringLiteral("expiresAt"), double(expiresAt)},
                      {QStringLiteral("retryAfter"), 60}});
}

HttpResponse SocialReferenceService::verify(const QJsonObject &body)
{
    const QString id = body.value(QLatin1String("challengeID")).toString();
    const auto challenge = m_challenges.constFind(id);
    // A code counts as expired at the exact expiry time, and it must come from the device that
    // requested it. A failed attempt leaves the challenge in place, so the right code can still
    // follow.
    if (challenge == m_challenges.constEnd() || challenge->expiresAt <= now()
        || challenge->code != body.value(QLatin1String("code")).toString()
        || challenge->deviceID != body.value(QLatin1String("deviceID")).toString()
        || body.value(QLatin1String("deviceName")).toString().isEmpty())
        return failure(400, "invalid_code");
    // The address is copied first because erasing the challenge invalidates the iterator. The
    // erase also makes each challenge good for one sign-in.
    const QString email = challenge->email;
    m_challenges.erase(challenge);
    if (!m_accounts.contains(email))
        addAccount(email);
    // 32 random bytes give a token of 64 hex digits.
    const QString token = randomHex(32);
    m_sessions.insert(token, email);
    return json(200, {{QStringLiteral("version"), 1},
                      {QStringLiteral("token"), token},
                      {QStringLiteral("expiresAt"), double(now() + 30LL * 86400000)},
                      {QStringLiteral("profile"), m_accounts.value(email)}});
}

// Each store draws a new revision and checks no earlier one. Called directly by a test, it makes
// the revision a client read before outdated, so that client's next save gets 409.
QJsonObject SocialReferenceService::putCloudRecord(const QString &email, const QJsonObject &configuration)
{
    const QJsonObject record{{QStringLiteral("schemaVersion"), 1},
                             {QStringLiteral("revision"), uuid()},
                             {QStringLiteral("configuration"), configuration},
                             {QStringLiteral("updatedAt"), double(now())}};
    m_cloudRecords.insert(email, record);
    return record;
}

// One record per account, replaced only by a save that names the revision it read.
HttpResponse SocialReferenceService::configuration(const HttpRequest &request, const QJsonObject &body)
{
    // An unknown token maps to an empty e-mail, so the session is checked before the product, the
    // path or the body.
    const QString email = m_sessions.value(bearer(request));
    if (email.isEmpty())
        return failure(401, "unauthorized");
    if (body.value(QLatin1String("product")).toString() != QLatin1String("pet-tobrin"))
        return failure(400, "invalid_input");
    // An account without a record is represented by JSON null, both in the reply and in the
    // revision check below.
    const QJsonValue current = m_cloudRecords.contains(email) ? QJsonValue(m_cloudRecords.value(email))
                                                             : QJsonValue(QJsonValue::Null);
    if (request.path == "/v1/configuration/get")
        return json(200, {{QStringLiteral("version"), 1}, {QStringLiteral("record"), current}});
    if (request.path != "/v1/configuration/put")
        return failure(404, "not_found");
    // expectedRevision must be present even for a first save, where it is null; leaving it out is
    // invalid input and not a conflict.
    if (body.value(QLatin1String("schemaVersion")) != QJsonValue(1)
        || !body.value(QLatin1String("configuration")).isObject() || !body.contains(QLatin1String("expectedRevision")))
        return failure(400, "invalid_input");
    const QJsonValue expected = body.value(QLatin1String("expectedRevision"));
    // Without a record only null is accepted; with one, only its current revision. If two clients
    // both read revision A and the first saves, the record moves to B and the second save naming A
    // gets 409.
    if (current.isNull() ? !expected.isNull()
                         : expected != current.toObject().value(QLatin1String("revision")))
        return failure(409, "revision_conflict");
    const QJsonObject record = putCloudRecord(email, body.value(QLatin1String("configuration")).toObject());
    return json(200, {{QStringLiteral("version"), 1}, {QStringLiteral("record"), record}});
}

} // namespace TobrinTest
