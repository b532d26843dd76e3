/*
 * Sends account-level changes to the service: the profile name, devices, friendships, permissions
 * and deletion of the account. The invokables check their input and hand a path and a body to
 * State::change(), which suspends local work through suspendForChange(), sends the request and, on
 * success, asks for a refresh. Deletion sends its own request, because its reply also has to clear
 * the cache file, the credentials and the session. Both routes set mutationBusy before sending and
 * clear it first thing in the reply.
 */
#include "social/socialclient_p.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <unistd.h>

namespace PetSocial {

namespace {

QString tokenOf(const QJsonObject &session)
{
    return session.value(QLatin1String("token")).toString();
}

// Unlinks the file itself, never what a link at its place points to; a
// missing file counts as removed.
bool removeOwnFile(const QString &path)
{
    // errno is read only after unlink has failed; after a success it could still hold an older
    // error.
    const QByteArray name = QFile::encodeName(path);
    return ::unlink(name.constData()) == 0 || errno == ENOENT;
}

} // namespace

// Stops local work ahead of a change. The new epoch and round identifier no longer match values
// taken earlier, and visits and performances are dropped, not set aside. mutationBusy is still set
// on return, so the caller's reply handler has to clear it.
void SocialClient::State::suspendForChange(const QString &reason)
{
    if (!localActivityId.isEmpty())
        cancelLocalActivity(reason);
    ++syncEpoch;
    syncRound = newUuid();
    syncBusy = false;
    mutationBusy = true;
    online = false;
    serverTimeReceivedAt = -1;
    activeVisits.clear();
    activePerformances.clear();
    withdrawShownEvent(reason);
}

void SocialClient::State::change(const QString &path, const QJsonObject &body)
{
    if (shuttingDown || !signedIn() || !configured)
        return;
    suspendForChange(QStringLiteral("account-mutation"));
    emitChanged();
    request(
        path, body, true, tokenOf(session),
        [this](const Result &result) {
            mutationBusy = false;
            if (result.error.isEmpty()) {
                // The change shows through the next accepted snapshot, never before.
                syncBusy = false;
                refresh();
                return emitChanged();
            }
            // A 401 ends the session through logout() instead of showing an error. After other
            // errors the session stays, but the visits and performances cleared above are not put
            // back here.
            if (result.httpStatus == 401)
                return logout();
            reportError(result.error);
        },
        timeout(15000), false);
}

void SocialClient::State::deleteAccount(const QString &confirmation)
{
    // The comparison is exact: "delete" is refused before anything is suspended.
    if (confirmation != QLatin1String("DELETE"))
        return reportError(QStringLiteral("invalid_input"));
    if (shuttingDown || !configured || !signedIn() || authBusy || mutationBusy || restoringCredentials)
        return;
    suspendForChange(QStringLiteral("account-deletion"));
    status = QStringLiteral("正在删除账号及关联授权…");
    emitChanged();
    // Taken now and captured by value, so the reply removes the cache of the account that asked,
    // whatever the session is by then.
    const QString cachePath = accountCachePath();
    request(
        QStringLiteral("/v1/account/delete"), {{QStringLiteral("confirmation"), QStringLiteral("DELETE")}},
        true, tokenOf(session),
        [this, cachePath](const Result &result) { accountDeleted(result, cachePath); }, timeout(15000),
        false);
}

void SocialClient::State::accountDeleted(const Result &result, const QString &cachePath)
{
    mutationBusy = false;
    if (!result.error.isEmpty())
        return reportError(result.error);
    // Only the JSON value true confirms the deletion; 1, "true" or a missing member leaves the
    // cache file and the session in place.
    if (result.body.value(QLatin1String("ok")) != QJsonValue(true))
        return reportError(QStringLiteral("protocol"));
    const bool removed = removeOwnFile(cachePath);
    // The deleted session is gone at the service: it is not queued for revocation.
    session = {};
    // Both clean-up results are only remembered: the account is already gone at the service, so
    // the session is reset even when one of them fails, and the status text tells the two outcomes
    // apart.
    const bool written = persistCredentials();
    resetSession();
    status = removed && written
        ? QStringLiteral("账号、好友关系、关联消息与授权已由服务端删除，已返回游客模式")
        : QStringLiteral("服务端已删除账号并退出本机；部分本机缓存或已撤销凭据未能清理，请检查本机存储");
    emit q->ownerChanged(q->ownerId(), q->petId());
    emitChanged();
}

QJsonObject SocialClient::State::findFriend(const QString &peerId) const
{
    for (const QJsonValue &value : friends) {
        const QJsonObject record = value.toObject();
        if (record.value(QLatin1String("profile")).toObject().value(QLatin1String("id"))
            == QJsonValue(peerId))
            return record;
    }
    return {};
}

// ---- Invokables ----

void SocialClient::deleteAccount(const QString &confirmation)
{
    d->deleteAccount(confirmation);
}

void SocialClient::updateProfile(const QString &name)
{
    // Trimmed first, so a name of spaces alone becomes empty and is refused, and outer spaces do
    // not count towards the limit of 40.
    const QString trimmed = name.trimmed();
    if (!isBoundedString(trimmed, 40, false))
        return d->reportError(QStringLiteral("invalid_input"));
    d->change(QStringLiteral("/v1/profile"), {{QStringLiteral("name"), trimmed}});
}

void SocialClient::revokeDevice(const QString &deviceId)
{
    if (isCanonicalUuid(deviceId))
        d->change(QStringLiteral("/v1/devices/revoke"), {{QStringLiteral("deviceID"), deviceId}});
}

void SocialClient::requestFriend(const QString &friendCode)
{
    // Unlike $, \z does not match before a final line break, so the whole text must be 16 hex
    // digits. Upper-casing then gives the form validateProfile() expects: "0123456789abcdef" is
    // sent as "0123456789ABCDEF".
    static const QRegularExpression code(QStringLiteral("\\A[A-Fa-f0-9]{16}\\z"));
    const QString trimmed = friendCode.trimmed();
    if (!code.match(trimmed).hasMatch())
        return d->reportError(QStringLiteral("invalid_input"));
    d->change(QStringLiteral("/v1/friends/request"), {{QStringLiteral("friendCode"), trimmed.toUpper()}});
}

namespace {

// An id that is not a canonical UUID is dropped without an error message, unlike bad input to
// requestFriend().
void changeFriend(SocialClient::State &state, const QString &peerId, const char *action)
{
    if (isCanonicalUuid(peerId))
        state.change(QStringLiteral("/v1/friends/change"),
                     {{QStringLiteral("peerID"), peerId}, {QStringLiteral("action"), QLatin1String(action)}});
}

} // namespace

void SocialClient::acceptFriend(const QString &peerId)
{
    changeFriend(*d, peerId, "accept");
}
void SocialClient::removeFriend(const QString &peerId)
{
    changeFriend(*d, peerId, "remove");
}
void SocialClient::blockFriend(const QString &peerId)
{
    changeFriend(*d, peerId, "block");
}
void SocialClient::unblockFriend(const QString &peerId)
{
    changeFriend(*d, peerId, "unblock");
}

void SocialClient::setFriendPermissions(const QString &peerId, bool receiveText, bool desktop,
                                        bool receiveActions)
{
    // Texts on the desktop need texts.
    if (!isCanonicalUuid(peerId) || (desktop && !receiveText))
        return d->reportError(QStringLiteral("invalid_input"));
    // The three flags travel together, so a caller that wants to change one must pass the other
    // two as well.
    d->change(QStringLiteral("/v1/friends/change"),
              {{QStringLiteral("peerID"), peerId},
               {QStringLiteral("action"), QStringLiteral("permissions")},
               {QStringLiteral("receiveText"), receiveText},
               {QStringLiteral("desktop"), desktop},
               {QStringLiteral("receiveActions"), receiveActions}});
}

void SocialClient::setActivityPermission(const QString &peerId, bool enabled)
{
    if (isCanonicalUuid(peerId))
        d->change(QStringLiteral("/v1/friends/activity-permission"),
                  {{QStringLiteral("peerID"), peerId}, {QStringLiteral("enabled"), enabled}});
}

} // namespace PetSocial
