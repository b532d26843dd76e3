/*
 * Signs this device in with a six-digit code tied to an e-mail address, and signs it out again.
 * requestCode keeps the challenge the service returns, verifyCode sends its id back with the code,
 * and verified adopts the session only once it has been stored. All of it works on the shared hub
 * state, and authBusy keeps the two requests from overlapping. A session to be given up moves into
 * a stored revocation queue first and is revoked from there.
 */
#include "social/socialsignin.h"

#include "social/socialclient_p.h"

#include <QRegularExpression>

namespace PetSocial {

void SocialSignIn::requestCode(const QString &email, const QString &invite)
{
    static const QRegularExpression address(QStringLiteral("\\A[^\\s@]+@[^\\s@]+\\.[^\\s@]+\\z"));
    if (hub.signedIn())
        return hub.reportError(QStringLiteral("sign_out_first"));
    if (authBusy)
        return;
    if (email.size() > 254 || !address.match(email).hasMatch() || invite.size() > 256)
        return hub.reportError(QStringLiteral("email"));
    if (hub.transport.shuttingDown || hub.credentials.restoringCredentials)
        return;
    // A new session has to be stored to be kept, so without ready credentials no code is requested
    // and their error is shown instead.
    if (!hub.credentials.credentialsReady) {
        hub.status = credentialStatusText(hub.credentials.credentialError);
        return hub.emitChanged();
    }
    const QString normalized = email.trimmed().toLower();
    if (normalized != challengeEmail)
        registrationInviteRequired = false;
    challengeEmail = normalized;
    authBusy = true;
    // Dropped before sending, so that a failed request leaves no older challenge for verifyCode to
    // use.
    emailChallenge = {};
    hub.status = QStringLiteral("正在发送验证码…");
    hub.emitChanged();
    const QJsonObject body{{QStringLiteral("deviceID"), hub.deviceID},
                           {QStringLiteral("email"), normalized},
                           {QStringLiteral("invite"), invite},
                           {QStringLiteral("product"), serviceProduct()}};
    hub.transport.request(
        QStringLiteral("/v1/auth/request"), body, true, QString(),
        [this](const Result &result) {
            authBusy = false;
            if (result.error.isEmpty()) {
                registrationInviteRequired = false;
                if (validateChallenge(result.body)) {
                    emailChallenge = result.body;
                    hub.status = QStringLiteral("验证码已发送，请在10分钟内填写");
                } else {
                    hub.status = statusText(QStringLiteral("protocol"));
                }
            } else {
                if (result.error == QLatin1String("registration_closed"))
                    registrationInviteRequired = true;
                hub.status = statusText(result.error);
            }
            hub.emitChanged();
        },
        hub.transport.timeout(15000), false);
}

void SocialSignIn::verifyCode(const QString &code)
{
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{6}\\z"));
    if (hub.signedIn())
        return hub.reportError(QStringLiteral("sign_out_first"));
    if (authBusy || hub.transport.shuttingDown || hub.credentials.restoringCredentials)
        return;
    if (!hub.credentials.credentialsReady) {
        hub.status = credentialStatusText(hub.credentials.credentialError);
        return hub.emitChanged();
    }
    // An expiresAt that is missing or not a number reads as 0 and so counts as expired.
    if (!digits.match(code).hasMatch() || emailChallenge.isEmpty()
        || emailChallenge.value(QLatin1String("expiresAt")).toDouble() <= double(hub.clock.now()))
        return hub.reportError(QStringLiteral("invalid_code"));
    authBusy = true;
    hub.status = QStringLiteral("正在验证邮箱…");
    hub.emitChanged();
    const QJsonObject body{
        {QStringLiteral("challengeID"), emailChallenge.value(QLatin1String("challengeID"))},
        {QStringLiteral("code"), code},
        {QStringLiteral("deviceID"), hub.deviceID},
        {QStringLiteral("deviceName"), QStringLiteral("Windows Qt")},
        {QStringLiteral("product"), serviceProduct()}};
    // Captured at send time, so that verified can tell whether the transport moved to another
    // generation while the reply was on its way.
    const QString sentGeneration = hub.transport.generation;
    hub.transport.request(
        QStringLiteral("/v1/auth/verify"), body, true, QString(),
        [this, sentGeneration](const Result &result) { verified(result, sentGeneration); },
        hub.transport.timeout(15000), true);
}

void SocialSignIn::verified(const Result &result, const QString &sentGeneration)
{
    if (hub.transport.generation != sentGeneration)
        return lateSignIn(result);
    authBusy = false;
    // Neither failure exit clears emailChallenge here, so another code can be tried until the
    // challenge expires.
    if (!result.error.isEmpty())
        return hub.reportError(result.error);
    if (!validateStoredSession(result.body)
        || result.body.value(QLatin1String("expiresAt")).toDouble() <= double(hub.clock.now()))
        return hub.reportError(QStringLiteral("protocol"));
    // persistCredentials takes no argument and works from the hub, so the session has to be in
    // place before the call. The owner changes only after the store succeeded.
    hub.session = result.body;
    if (hub.credentials.persistCredentials()) {
        hub.setOwner(hub.session);
        hub.status = QStringLiteral("登录成功");
        return hub.emitChanged();
    }
    // A session that cannot be stored is never kept.
    const QString token = tokenOf(hub.session);
    hub.session = {};
    hub.credentials.revokeAtOnce(token, false);
    hub.emitChanged();
}

// Handles a session opened for a generation that has passed. It is never adopted, but it is
// revoked rather than dropped, because the service has already issued it.
void SocialSignIn::lateSignIn(const Result &result)
{
    if (!result.error.isEmpty() || !validateStoredSession(result.body))
        return;
    const QString token = tokenOf(result.body);
    // With seven entries waiting this session becomes the eighth. With eight, or while the
    // credentials are not ready or still being restored, it bypasses the queue.
    if (hub.credentials.revocations().size() >= 8 || !hub.credentials.credentialsReady
        || hub.credentials.restoringCredentials)
        return hub.credentials.revokeAtOnce(token, true);
    const QJsonObject before = hub.credentials.credentialDocument;
    QJsonArray queue = hub.credentials.revocations();
    queue.append(result.body);
    hub.credentials.credentialDocument.insert(QStringLiteral("revocations"), queue);
    if (hub.credentials.persistCredentials())
        return hub.credentials.flushRevocations();
    // The entry that could not be stored is taken out again, so the document in memory matches its
    // state before the attempt.
    hub.credentials.credentialDocument = before;
    hub.credentials.revokeAtOnce(token, true);
}

void SocialSignIn::logout()
{
    if (hub.transport.shuttingDown)
        return;
    if (!hub.signedIn()) {
        // Stored credentials may still hold a login that is not loaded yet, so the wish to sign
        // out is remembered for later.
        if (hub.credentials.restoringCredentials || !hub.credentials.credentialsReady)
            hub.credentials.pendingLogout = true;
        hub.resetSession();
        if (hub.credentials.restoringCredentials)
            hub.status = QStringLiteral("已返回游客；正在完成原本机登录的退出，不会恢复旧账号");
        else if (hub.credentials.credentialsReady)
            hub.status = QStringLiteral("未登录，离线桌宠可正常使用");
        else
            hub.status = credentialStatusText(hub.credentials.credentialError)
                + QStringLiteral("；退出尚未完成，原登录凭据仍保留");
        emit hub.q->ownerChanged(hub.q->ownerId(), hub.q->petId());
        return hub.emitChanged();
    }
    // A full queue has no room to record this session, so the sign-out is refused and the account
    // stays signed in.
    if (hub.credentials.revocations().size() >= 8) {
        hub.status = QStringLiteral("请联网同步设备退出后再切换账号");
        return hub.emitChanged();
    }
    const QJsonObject keptSession = hub.session;
    const QJsonObject keptDocument = hub.credentials.credentialDocument;
    QJsonArray queue = hub.credentials.revocations();
    queue.append(hub.session);
    hub.credentials.credentialDocument.insert(QStringLiteral("revocations"), queue);
    // The session leaves its place and enters the queue in the same save. If that save fails, both
    // copies go back and the user remains signed in.
    hub.session = {};
    if (!hub.credentials.persistCredentials()) {
        hub.session = keptSession;
        hub.credentials.credentialDocument = keptDocument;
        return hub.emitChanged();
    }
    // Local state is reset only after the queue is stored, and the revocation is sent last, so
    // signing out does not depend on a connection.
    hub.resetSession();
    hub.status = QStringLiteral("已退出本机，联网后同步撤销此设备会话");
    emit hub.q->ownerChanged(hub.q->ownerId(), hub.q->petId());
    hub.emitChanged();
    hub.credentials.flushRevocations();
}

void SocialSignIn::resetChallenge()
{
    emailChallenge = {};
    registrationInviteRequired = false;
    challengeEmail.clear();
}

} // namespace PetSocial
