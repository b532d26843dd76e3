/*
 * Sends the user's account changes to the service. The profile, device and friend methods check
 * their input and go through change(), which suspends local activity and sync, posts the request
 * and, on success, refreshes instead of editing local data. Deletion has stricter guards and its
 * own reply handler, which also removes the cache file and the session. Both paths raise
 * mutationBusy before the request, and the reply lowers it.
 */
#include "social/accountchanges.h"

#include "core/savefile.h"
#include "social/socialclient_p.h"

#include <QRegularExpression>

namespace PetSocial {

// Raises mutationBusy but never lowers it: a caller must go on to send a request whose reply
// handler does.
void AccountChanges::suspendForChange(const QString &reason)
{
    if (!hub.activities.localActivityId.isEmpty())
        hub.activities.cancelLocalActivity(reason);
    hub.sync.interrupt();
    mutationBusy = true;
    hub.desktop.forgetActive();
    hub.desktop.withdrawShownEvent(reason);
}

// Returns without an error report when shutting down, signed out or not configured, so the caller
// gets no sign that nothing was sent.
void AccountChanges::change(const QString &path, const QJsonObject &body)
{
    if (hub.transport.shuttingDown || !hub.signedIn() || !hub.transport.configured)
        return;
    suspendForChange(QStringLiteral("account-mutation"));
    hub.emitChanged();
    hub.transport.request(
        path, body, true, hub.token(),
        [this](const Result &result) {
            mutationBusy = false;
            if (result.error.isEmpty()) {
                // The change shows through the next accepted snapshot, never before.
                hub.sync.syncBusy = false;
                hub.sync.refresh();
                return hub.emitChanged();
            }
            // 401 means that the service no longer accepts the token, so the session is ended
            // instead of showing an error.
            if (result.httpStatus == 401)
                return hub.signIn.logout();
            hub.reportError(result.error);
        },
        hub.transport.timeout(15000), false);
}

// The confirmation must match exactly: "delete" or "DELETE " is refused with invalid_input. The
// guards after it return silently.
void AccountChanges::deleteAccount(const QString &confirmation)
{
    if (confirmation != QLatin1String("DELETE"))
        return hub.reportError(QStringLiteral("invalid_input"));
    if (hub.transport.shuttingDown || !hub.transport.configured || !hub.signedIn() || hub.signIn.authBusy
        || mutationBusy || hub.credentials.restoringCredentials)
        return;
    suspendForChange(QStringLiteral("account-deletion"));
    hub.status = QStringLiteral("正在删除账号及关联授权…");
    hub.emitChanged();
    // Taken before the request because the path depends on the owner id; the reply then removes
    // this owner's file even if the id has changed by that time.
    const QString cachePath = hub.cache.accountCachePath();
    hub.transport.request(
        QStringLiteral("/v1/account/delete"), {{QStringLiteral("confirmation"), QStringLiteral("DELETE")}},
        true, hub.token(), [this, cachePath](const Result &result) { accountDeleted(result, cachePath); },
        hub.transport.timeout(15000), false);
}

// Local data is touched only after both checks pass; a failed or unclear reply leaves the session
// and the cache file in place.
void AccountChanges::accountDeleted(const Result &result, const QString &cachePath)
{
    mutationBusy = false;
    if (!result.error.isEmpty())
        return hub.reportError(result.error);
    // Only a JSON true counts; a missing member, 1 or "true" is a protocol error.
    if (result.body.value(QLatin1String("ok")) != QJsonValue(true))
        return hub.reportError(QStringLiteral("protocol"));
    // The file itself, never what a link at its place leads to; a missing
    // file counts as removed.
    const bool removed = TobrinCore::removeFileDurably(cachePath).done();
    // The deleted session is gone at the service: it is not queued for revocation.
    hub.session = {};
    // Runs after the session was emptied. A failure here, or in removing the file, doesn't stop
    // the local sign-out; it only selects the other status text.
    const bool written = hub.credentials.persistCredentials();
    hub.resetSession();
    hub.status = removed && written
        ? QStringLiteral("账号、好友关系、关联消息与授权已由服务端删除，已返回游客模式")
        : QStringLiteral("服务端已删除账号并退出本机；部分本机缓存或已撤销凭据未能清理，请检查本机存储");
    emit hub.q->ownerChanged(hub.q->ownerId(), hub.q->petId());
    hub.emitChanged();
}

void AccountChanges::updateProfile(const QString &name)
{
    // Trimming comes first, so outer spaces don't count towards the 40 allowed.
    const QString trimmed = name.trimmed();
    if (!isBoundedString(trimmed, 40, false))
        return hub.reportError(QStringLiteral("invalid_input"));
    change(QStringLiteral("/v1/profile"), {{QStringLiteral("name"), trimmed}});
}

// A malformed id is dropped without an error report; changeFriend and setActivityPermission do the
// same.
void AccountChanges::revokeDevice(const QString &deviceId)
{
    if (TobrinCore::isCanonicalUuid(deviceId, TobrinCore::NilUuid::Accepted))
        change(QStringLiteral("/v1/devices/revoke"), {{QStringLiteral("deviceID"), deviceId}});
}

void AccountChanges::requestFriend(const QString &friendCode)
{
    // Exactly 16 hexadecimal digits in either case; " 0a1b2c3d4e5f6789 " is sent as
    // "0A1B2C3D4E5F6789".
    static const QRegularExpression code(QStringLiteral("\\A[A-Fa-f0-9]{16}\\z"));
    const QString trimmed = friendCode.trimmed();
    if (!code.match(trimmed).hasMatch())
        return hub.reportError(QStringLiteral("invalid_input"));
    change(QStringLiteral("/v1/friends/request"), {{QStringLiteral("friendCode"), trimmed.toUpper()}});
}

// The action is forwarded unchecked, so the caller has to supply a word that the service knows.
void AccountChanges::changeFriend(const QString &peerId, const char *action)
{
    if (TobrinCore::isCanonicalUuid(peerId, TobrinCore::NilUuid::Accepted))
        change(QStringLiteral("/v1/friends/change"),
               {{QStringLiteral("peerID"), peerId}, {QStringLiteral("action"), QLatin1String(action)}});
}

// All three flags go into each request, so a caller changing one also passes the current values of
// the others. desktop true with receiveText false is refused before anything is sent.
void AccountChanges::setFriendPermissions(const QString &peerId, bool receiveText, bool desktop,
                                          bool receiveActions)
{
    // Texts on the desktop need texts.
    if (!TobrinCore::isCanonicalUuid(peerId, TobrinCore::NilUuid::Accepted) || (desktop && !receiveText))
        return hub.reportError(QStringLiteral("invalid_input"));
    change(QStringLiteral("/v1/friends/change"),
           {{QStringLiteral("peerID"), peerId},
            {QStringLiteral("action"), QStringLiteral("permissions")},
            {QStringLiteral("receiveText"), receiveText},
            {QStringLiteral("desktop"), desktop},
            {QStringLiteral("receiveActions"), receiveActions}});
}

void AccountChanges::setActivityPermission(const QString &peerId, bool enabled)
{
    if (TobrinCore::isCanonicalUuid(peerId, TobrinCore::NilUuid::Accepted))
        change(QStringLiteral("/v1/friends/activity-permission"),
               {{QStringLiteral("peerID"), peerId}, {QStringLiteral("enabled"), enabled}});
}

} // namespace PetSocial
