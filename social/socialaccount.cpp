/*
 * Signs the owner in with an emailed code and signs them out again, with credentials on disk as
 * the deciding record. requestCode keeps a challenge, verifyCode redeems it, and verified installs
 * the session only once it has been persisted. Signing out moves the session into the revocations
 * list inside credentialDocument, which flushRevocations then empties one request at a time.
 * Sign-in requests share authBusy, and revocations have their own revocationBusy, so neither kind
 * blocks the other.
 */
#include "social/socialclient_p.h"

#include <QRegularExpression>

namespace PetSocial {

namespace {

const QString product = QStringLiteral("pet-tobrin");

QString tokenOf(const QJsonObject &session)
{
    return session.value(QLatin1String("token")).toString();
}

} // namespace

void SocialClient::State::requestCode(const QString &email, const QString &invite)
{
    // Anchored at both ends, so text around an address fails the match instead of being ignored. A
    // domain without a dot is refused as well.
    static const QRegularExpression address(QStringLiteral("\\A[^\\s@]+@[^\\s@]+\\.[^\\s@]+\\z"));
    if (signedIn())
        return reportError(QStringLiteral("sign_out_first"));
    if (authBusy)
        return;
    if (email.size() > 254 || !address.match(email).hasMatch() || invite.size() > 256)
        return reportError(QStringLiteral("email"));
    if (shuttingDown || restoringCredentials)
        return;
    if (!credentialsReady) {
        status = credentialStatusText(credentialError);
        return emitChanged();
    }
    const QString normalized = email.trimmed().toLower();
    // Compared before challengeEmail is overwritten: the invite requirement survives a retry for
    // the same address but not a switch to another one.
    if (normalized != challengeEmail)
        registrationInviteRequired = false;
    challengeEmail = normalized;
    authBusy = true;
    // The old challenge goes before the request is sent, so if the request fails, verifyCode finds
    // nothing to redeem and answers invalid_code.
    emailChallenge = {};
    status = QStringLiteral("正在发送验证码…");
    emitChanged();
    const QJsonObject body{{QStringLiteral("deviceID"), deviceID},
                           {QStringLiteral("email"), normalized},
                           {QStringLiteral("invite"), invite},
                           {QStringLiteral("product"), product}};
    request(
        QStringLiteral("/v1/auth/request"), body, true, QString(),
        [this](const Result &result) {
            authBusy = false;
            if (result.error.isEmpty()) {
                registrationInviteRequired = false;
                if (validateChallenge(result.body)) {
                    emailChallenge = result.body;
                    status = QStringLiteral("验证码已发送，请在10分钟内填写");
                } else {
                    status = statusText(QStringLiteral("protocol"));
                }
            } else {
                // The flag stays set after this failure, so a second attempt for the same address
                // still knows that an invite is needed.
                if (result.error == QLatin1String("registration_closed"))
                    registrationInviteRequired = true;
                status = statusText(result.error);
            }
            emitChanged();
        },
        timeout(15000), false);
}

void SocialClient::State::verifyCode(const QString &code)
{
    // \z, unlike $, does not tolerate a trailing newline, so a pasted code must be exactly six
    // digits.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{6}\\z"));
    if (signedIn())
        return reportError(QStringLiteral("sign_out_first"));
    if (authBusy || shuttingDown || restoringCredentials)
        return;
    if (!credentialsReady) {
        status = credentialStatusText(credentialError);
        return emitChanged();
    }
    // A missing expiresAt reads as 0 and so counts as expired, as does one equal to the current
    // time.
    if (!digits.match(code).hasMatch() || emailChallenge.isEmpty()
        || emailChallenge.value(QLatin1String("expiresAt")).toDouble() <= double(now()))
        return reportError(QStringLiteral("invalid_code"));
    authBusy = true;
    status = QStringLiteral("正在验证邮箱…");
    emitChanged();
    const QJsonObject body{
        {QStringLiteral("challengeID"), emailChallenge.value(QLatin1String("challengeID"))},
        {QStringLiteral("code"), code},
        {QStringLiteral("deviceID"), deviceID},
        {QStringLiteral("deviceName"), QStringLiteral("Windows Qt")},
        {QStringLiteral("product"), product}};
    // Taken at sending time. When the generation has moved on before the reply arrives, verified
    // must not install the session it carries.
    const QString sentGeneration = generation;
    request(
        QStringLiteral("/v1/auth/verify"), body, true, QString(),
        [this, sentGeneration](const Result &result) { verified(result, sentGeneration); }, timeout(15000),
        true);
}

void SocialClient::State::verified(const Result &result, const QString &sentGeneration)
{
    if (generation != sentGeneration)
        return lateSignIn(result);
    authBusy = false;
    if (!result.error.isEmpty())
        return reportError(result.error);
    // A well-formed session that has already expired is refused too, before it can replace the
    // current one.
    if (!validateStoredSession(result.body)
        || result.body.value(QLatin1String("expiresAt")).toDouble() <= double(now()))
        return reportError(QStringLiteral("protocol"));
    // Assigned before persisting and taken back below on failure; setOwner runs only after the
    // write succeeded.
    session = result.body;
    if (persistCredentials()) {
        setOwner(session);
        status = QStringLiteral("登录成功");
        return emitChanged();
    }
    // A session that cannot be stored is never kept.
    const QString token = tokenOf(session);
    session = {};
    revokeAtOnce(token, false);
    emitChanged();
}

// Handles a sign-in that succeeded after its generation had passed. The service holds a live
// session nobody here will use, so it is queued for revocation, or revoked directly when it cannot
// be queued.
void SocialClient::State::lateSignIn(const Result &result)
{
    if (!result.error.isEmpty() || !validateStoredSession(result.body))
        return;
    const QString token = tokenOf(result.body);
    // The list holds at most eight sessions: with seven waiting this one becomes the eighth, with
    // eight waiting it gets a single direct request instead.
    if (revocations().size() >= 8 || !credentialsReady || restoringCredentials)
        return revokeAtOnce(token, true);
    const QJsonObject before = credentialDocument;
    QJsonArray queue = revocations();
    queue.append(result.body);
    credentialDocument.insert(QStringLiteral("revocations"), queue);
    if (persistCredentials())
        return flushRevocations();
    // Restores the list as it was before the append, so memory does not claim a queued entry that
    // was never stored.
    credentialDocument = before;
    revokeAtOnce(token, true);
}

// One attempt whose result is ignored; nothing is queued, so a failure here is not retried.
void SocialClient::State::revokeAtOnce(const QString &token, bool survive)
{
    request(
        QStringLiteral("/v1/logout"), {}, true, token, [](const Result &) {}, timeout(15000), survive);
}

void SocialClient::State::logout()
{
    if (shuttingDown)
        return;
    if (!signedIn()) {
        // Stored credentials may still hold a login that has not been loaded, so the sign-out is
        // remembered for later.
        if (restoringCredentials || !credentialsReady)
            pendingLogout = true;
        resetSession();
        if (restoringCredentials)
            status = QStringLiteral("已返回游客；正在完成原本机登录的退出，不会恢复旧账号");
        else if (credentialsReady)
            status = QStringLiteral("未登录，离线桌宠可正常使用");
        else
            status = credentialStatusText(credentialError)
                + QStringLiteral("；退出尚未完成，原登录凭据仍保留");
        emit q->ownerChanged(q->ownerId(), q->petId());
        return emitChanged();
    }
    // A ninth entry is refused and the owner stays signed in, rather than dropping a revocation
    // that still has to reach the service.
    if (revocations().size() >= 8) {
        status = QStringLiteral("请联网同步设备退出后再切换账号");
        return emitChanged();
    }
    const QJsonObject keptSession = session;
    const QJsonObject keptDocument = credentialDocument;
    QJsonArray queue = revocations();
    queue.append(session);
    credentialDocument.insert(QStringLiteral("revocations"), queue);
    // Queueing the session and clearing it precede one write. If that write fails, both are
    // restored and the owner remains signed in.
    session = {};
    if (!persistCredentials()) {
        session = keptSession;
        credentialDocument = keptDocument;
        return emitChanged();
    }
    resetSession();
    status = QStringLiteral("已退出本机，联网后同步撤销此设备会话");
    emit q->ownerChanged(q->ownerId(), q->petId());
    emitChanged();
    flushRevocations();
}

void SocialClient::State::flushRevocations()
{
    const QJsonArray queue = revocations();
    if (revocationBusy || !configured || !credentialsReady || restoringCredentials || queue.isEmpty())
        return;
    revocationBusy = true;
    const QString token = tokenOf(queue.first().toObject());
    request(
        QStringLiteral("/v1/logout"), {}, true, token,
        [this, token](const Result &result) {
            revocationBusy = false;
            // A 401 counts as done, since the service no longer accepts that token. Other errors
            // leave the entry queued for a later call.
            if (!result.error.isEmpty() && result.httpStatus != 401)
                return;
            QJsonArray remaining;
            // Filters the current list by token, because entries may have been added meanwhile:
            // with A and B queued and C added while A is in flight, B and C remain.
            for (const QJsonValue &queued : revocations()) {
                if (tokenOf(queued.toObject()) != token)
                    remaining.append(queued);
            }
            credentialDocument.insert(QStringLiteral("revocations"), remaining);
            // Continues with the next entry only after the shorter list is stored; the empty list
            // ends the chain.
            if (persistCredentials())
                flushRevocations();
        },
        timeout(15000), true);
}

} // namespace PetSocial
