// The account side of the reference service: friends, messages,
// performances, activity endings, profile, devices and deletion.
#include "testing/socialreferenceservice.h"

#include "testing/socialrecordbuilder.h"

#include "core/filesafety.h"
#include "social/socialchecks.h"

#include <QJsonArray>

namespace TobrinTest {

using namespace SocialReply;

namespace {

// The type is checked first, so a number, null or missing member fails here instead of being read
// as an empty string.
bool isUuid(const QJsonValue &value)
{
    return value.isString() && TobrinCore::isCanonicalUuid(value.toString(), TobrinCore::NilUuid::Accepted);
}

// Gives an empty string for an empty or unknown profile, which callers use as "nobody".
QString idOf(const QJsonObject &profile)
{
    return profile.value(QLatin1String("id")).toString();
}

// Index of the record with `id` in `records`, -1 when none.
qsizetype indexOf(const QJsonArray &records, const QJsonValue &id, const char *key = "id")
{
    // The first match wins. The comparison includes the JSON type, so a missing id in a request
    // matches no record that has the key.
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (records.at(i).toObject().value(QLatin1String(key)) == id)
            return i;
    }
    return -1;
}

} // namespace

// Puts the smaller id first, so both directions find the same friendship: "b" and "a" give "a|b",
// as do "a" and "b". deleteAccount splits the key at '|' again, so ids must not contain that
// character.
QString SocialReferenceService::pairKey(const QString &first, const QString &second)
{
    return first < second ? first + QLatin1Char('|') + second : second + QLatin1Char('|') + first;
}

// Tells whether `to` lets `from` send something, with the flag naming the kind. The setting read
// is the recipient's, so the order of the ids matters here although the key ignores it. A pending
// friendship and an unknown pair both give false; blocking removes the friendship, so it ends up
// here too.
bool SocialReferenceService::accepts(const QString &from, const QString &to, bool Accepts::*flag) const
{
    const auto friendship = m_friendships.constFind(pairKey(from, to));
    return friendship != m_friendships.constEnd() && friendship->accepted
        && friendship->accepts.value(to).*flag;
}

QJsonObject SocialReferenceService::friendView(const QString &me, const Friendship &friendship,
                                               const QString &peer) const
{
    QJsonObject peerProfile = m_accounts.value(emailOfId(peer));
    // Accounts are stored with their email, which must not reach another user.
    peerProfile.remove(QStringLiteral("email"));
    // Supplies the shape of the record; the inserts below replace its fixed values with those of
    // this friendship.
    QJsonObject record = SocialRecords::friendRecord(peerProfile, friendship.requestedBy);
    const Accepts mine = friendship.accepts.value(me);
    const Accepts theirs = friendship.accepts.value(peer);
    record.insert(QStringLiteral("status"),
                  friendship.accepted ? QStringLiteral("accepted") : QStringLiteral("pending"));
    record.insert(QStringLiteral("version"), friendship.version);
    record.insert(QStringLiteral("receiveText"), mine.receiveText);
    record.insert(QStringLiteral("desktop"), mine.desktop);
    record.insert(QStringLiteral("receiveActions"), mine.receiveActions);
    record.insert(QStringLiteral("receiveInvites"), mine.receiveInvites);
    record.insert(QStringLiteral("canSend"), theirs.receiveText);
    record.insert(QStringLiteral("canSendActions"), theirs.receiveActions);
    record.insert(QStringLiteral("canInvite"), theirs.receiveInvites);
    return record;
}

// Makes two accounts friends at once, without request and accept. Both must exist already, or the
// key would be built from an empty id. A friendship the pair already has is replaced, together
// with its settings.
void SocialReferenceService::befriend(const QString &firstEmail, const QString &secondEmail)
{
    const QString first = idOf(m_accounts.value(firstEmail));
    const QString second = idOf(m_accounts.value(secondEmail));
    Friendship friendship;
    friendship.requestedBy = first;
    friendship.accepted = true;
    friendship.accepts.insert(first, Accepts{});
    friendship.accepts.insert(second, Accepts{});
    m_friendships.insert(pairKey(first, second), friendship);
}

HttpResponse SocialReferenceService::handleAccount(const QByteArray &path, const QString &email,
                                                   const QJsonObject &body)
{
    // Accounts are keyed by email, but friendships and records refer to ids. Handlers that need
    // the whole account or its sessions get the email, the others only the id.
    const QString me = idOf(m_accounts.value(email));
    if (path == "/v1/friends/request")
        return requestFriend(me, body);
    if (path == "/v1/friends/change")
        return changeFriend(me, body);
    if (path == "/v1/friends/activity-permission")
        return activityPermission(me, body);
    if (path == "/v1/messages/send")
        return sendMessage(email, body);
    if (path == "/v1/messages/receipt")
        return messageReceipt(me, body);
    if (path == "/v1/performances/send")
        return sendPerformance(email, body);
    if (path == "/v1/performances/receipt")
        return performanceReceipt(me, body);
    // The prefix is 15 characters long, so "/v1/activities/cancel" passes on "cancel". A word that
    // endActivity does not know is answered there with 400, not with the 404 below.
    if (path.startsWith("/v1/activities/"))
        return endActivity(me, path.mid(15), body);
    if (path == "/v1/profile")
        return updateProfile(email, body);
    if (path == "/v1/devices/revoke")
        return revokeDevice(email, body);
    if (path == "/v1/account/delete")
        return deleteAccount(email, body);
    return failure(404, "not_found");
}

HttpResponse SocialReferenceService::requestFriend(const QString &me, const QJsonObject &body)
{
    const QJsonValue code = body.value(QLatin1String("friendCode"));
    QString peer;
    for (const QJsonObject &profile : std::as_const(m_accounts)) {
        if (profile.value(QLatin1String("friendCode")) == code)
            peer = idOf(profile);
    }
    // An unknown code, the caller's own code, an existing or pending friendship and a block in
    // either direction all get the same answer, so the caller cannot tell a block from a wrong
    // code.
    if (peer.isEmpty() || peer == me || m_friendships.contains(pairKey(me, peer))
        || m_blocked.value(me).contains(peer) || m_blocked.value(peer).contains(me))
        return failure(404, "friend_unavailable");
    // Unlike befriend, this does not set accepted; the peer does that through changeFriend. Both
    // sides get their default settings now, so they exist before the request is accepted.
    Friendship friendship;
    friendship.requestedBy = me;
    friendship.accepts.insert(me, Accepts{});
    friendship.accepts.insert(peer, Accepts{});
    m_friendships.insert(pairKey(me, peer), friendship);
    return json(200, {{QStringLiteral("ok"), true}});
}

HttpResponse SocialReferenceService::changeFriend(const QString &me, const QJsonObject &body)
{
    const QString peer = body.value(QLatin1String("peerID")).toString();
    const QString action = body.value(QLatin1String("action")).toString();
    // The peer must be an existing account for every action, unblocking included.
    if (!isUuid(peer) || emailOfId(peer).isEmpty())
        return failure(404, "not_found");
    const QString key = pairKey(me, peer);
    auto friendship = m_friendships.find(key);
    // Blocking and unblocking come before the check for a friendship because they also work
    // between people who have none.
    if (action == QLatin1String("block")) {
        // Leaves the iterator found above invalid, so this branch must not use it any more.
        m_friendships.remove(key);
        // Listed once at most, so blocking twice changes nothing.
        if (!m_blocked.value(me).contains(peer))
            m_blocked[me].append(peer);
    } else if (action == QLatin1String("unblock")) {
        // Lifts the block only. The friendship that blocking removed does not come back and has to
        // be requested again.
        m_blocked[me].removeAll(peer);
    } else if (friendship == m_friendships.end()) {
        return failure(404, "not_found");
    } else if (action == QLatin1String("remove")) {
        // Either side may do this, and pending requests are included, so it also serves to decline
        // or withdraw one.
        m_friendships.erase(friendship);
    } else if (action == QLatin1String("accept")) {
        // Only the side that was asked can accept, and only once; the requester gets a conflict.
        if (friendship->accepted || friendship->requestedBy == me)
            return failure(409, "conflict");
        friendship->accepted = true;
        ++friendship->version;
    } else if (action == QLatin1String("permissions")) {
        const QJsonValue text = body.value(QLatin1String("receiveText"));
        const QJsonValue desktop = body.value(QLatin1String("desktop"));
        const QJsonValue actions = body.value(QLatin1String("receiveActions"));
        // All three settings must be sent as booleans, and desktop display needs text to be
        // received. The check comes before the first change, so a refused request leaves the
        // settings and the version as they were.
        if (!text.isBool() || !desktop.isBool() || !actions.isBool() || (desktop.toBool() && !text.toBool()))
            return failure(400, "invalid_input");
        // Only the caller's own side changes. receiveInvites is not touched here, as it has its
        // own request in activityPermission.
        Accepts &mine = friendship->accepts[me];
        mine.receiveText = text.toBool();
        mine.desktop = desktop.toBool();
        mine.receiveActions = actions.toBool();
        ++friendship->version;
    } else {
        return failure(400, "invalid_input");
    }
    return json(200, {{QStringLiteral("ok"), true}});
}

HttpResponse SocialReferenceService::activityPermission(const QString &me, const QJsonObject &body)
{
    auto friendship = m_friendships.find(pairKey(me, body.value(QLatin1String("peerID")).toString()));
    // An "enabled" that is missing or not a boolean gets the same 404 as an unknown friendship.
    if (friendship == m_friendships.end() || !body.value(QLatin1String("enabled")).isBool())
        return failure(404, "not_found");
    friendship->accepts[me].receiveInvites = body.value(QLatin1String("enabled")).toBool();
    ++friendship->version;
    return json(200, {{QStringLiteral("ok"), true}});
}

// Checks the input, then looks for a resend, then for permission, and only then stores the
// message. The full sender profile is needed because the record copies its name, pet and
// appearance.
HttpResponse SocialReferenceService::sendMessage(const QString &email, const QJsonObject &body)
{
    const QJsonObject sender = m_accounts.value(email);
    const QString recipient = body.value(QLatin1String("recipientID")).toString();
    const QString text = body.value(QLatin1String("body")).toString();
    const QJsonValue replyTo = body.value(QLatin1String("replyTo"));
    // The length is counted in code points, not UTF-16 units: an emoji that takes two units counts
    // once, so 1000 of them still pass. replyTo may be left out or be a UUID, while an explicit
    // null is refused.
    if (body.value(QLatin1String("version")) != QJsonValue(1)
        || !isUuid(body.value(QLatin1String("clientID"))) || text.isEmpty() || text.toUcs4().size() > 1000
        || !(replyTo.isUndefined() || isUuid(replyTo)))
        return failure(400, "invalid_input");
    // The resend check runs before the permission check, so a client that missed the first answer
    // still gets its message back after the friendship has ended. The stored record is returned,
    // whatever text the resend carries.
    const qsizetype known = indexOf(m_messages, body.value(QLatin1String("clientID")), "clientID");
    if (known >= 0) // a resend of a delivered message
        return json(200, {{QStringLiteral("message"), m_messages.at(known)}});
    // Reads the recipient's receiveText. An unknown recipient has no friendship with the sender
    // and so gets the same 403.
    if (!accepts(idOf(sender), recipient, &Accepts::receiveText))
        return failure(403, "not_authorized");
    QJsonObject message = SocialRecords::message(sender, recipient, text, now());
    // Replaces the random clientID from the builder with the one in the request; without it a
    // resend would not be recognized and the message would be stored twice.
    message.insert(QStringLiteral("clientID"), body.value(QLatin1String("clientID")));
    // Without a replyTo the record keeps the null that the builder put in.
    if (!replyTo.isUndefined())
        message.insert(QStringLiteral("replyTo"), replyTo);
    m_messages.append(message);
    return json(200, {{QStringLiteral("message"), message}});
}

HttpResponse SocialReferenceService::messageReceipt(const QString &me, const QJsonObject &body)
{
    const qsizetype index = indexOf(m_messages, body.value(QLatin1String("messageID")));
    const QString kind = body.value(QLatin1String("kind")).toString();
    // Only the recipient may send receipts. The sender and strangers get the same answer as for an
    // unknown id.
    if (index < 0 || m_messages.at(index).toObject().value(QLatin1String("recipientID")).toString() != me)
        return failure(404, "not_found");
    QJsonObject message = m_messages.at(index).toObject();
    if (kind == QLatin1String("received") || kind == QLatin1String("read")) {
        // The first delivery time is kept. A "read" that arrives without a "received" before it
        // sets both times, so a read message always counts as delivered too, while a repeated
        // "read" renews only readAt.
        if (message.value(QLatin1String("deliveredAt")).isNull())
            message.insert(QStringLiteral("deliveredAt"), double(now()));
        if (kind == QLatin1String("read"))
            message.insert(QStringLiteral("readAt"), double(now()));
    } else {
        return failure(400, "invalid_input");
    }
    // toObject gave a copy, so the changed message must be put back into the array.
    m_messages.replace(index, message);
    return json(200, {{QStringLiteral("ok"), true}});
}

// Follows the order of sendMessage: input, resend by clientID, permission, store. The permission
// is the recipient's receiveActions, so someone who takes texts can still refuse performances.
HttpResponse SocialReferenceService::sendPerformance(const QString &email, const QJsonObject &body)
{
    const QJsonObject sender = m_accounts.value(email);
    const QString recipient = body.value(QLatin1String("recipientID")).toString();
    if (body.value(QLatin1String("action")) != QJsonValue(QStringLiteral("dance_vesko"))
        || !isUuid(body.value(QLatin1String("clientID"))))
        return failure(400, "invalid_input");
    const qsizetype known = indexOf(m_performances, body.value(QLatin1String("clientID")), "clientID");
    if (known >= 0)
        return json(200, {{QStringLiteral("performance"), m_performances.at(known)}});
    if (!accepts(idOf(sender), recipient, &Accepts::receiveActions))
        return failure(403, "action_not_authorized");
    QJsonObject performance = SocialRecords::performance(sender, recipient, now());
    // As with messages, the request's clientID must be in the stored record for a later resend to
    // find it.
    performance.insert(QStringLiteral("clientID"), body.value(QLatin1String("clientID")));
    m_performances.append(performance);
    return json(200, {{QStringLiteral("performance"), performance}});
}

HttpResponse SocialReferenceService::performanceReceipt(const QString &me, const QJsonObject &body)
{
    const qsizetype index = indexOf(m_performances, body.value(QLatin1String("performanceID")));
    const QString kind = body.value(QLatin1String("kind")).toString();
    if (index < 0 || m_performances.at(index).toObject().value(QLatin1String("recipientID")).toString() != me)
        return failure(404, "not_found");
    QJsonObject performance = m_performances.at(index).toObject();
    // Each kind fills its own time. The three endings share endedAt and are told apart by result,
    // which holds the kind itself, such as "stopped".
    if (kind == QLatin1String("received")) {
        performance.insert(QStringLiteral("receivedAt"), double(now()));
    } else if (kind == QLatin1String("started")) {
        performance.insert(QStringLiteral("startedAt"), double(now()));
    } else if (kind == QLatin1String("completed") || kind == QLatin1String("stopped")
               || kind == QLatin1String("failed")) {
        performance.insert(QStringLiteral("endedAt"), double(now()));
        performance.insert(QStringLiteral("result"), kind);
    } else {
        return failure(400, "invalid_input");
    }
    m_performances.replace(index, performance);
    return json(200, {{QStringLiteral("ok"), true}});
}

// Closes an activity for either participant. The last part of the path chooses the new status, and
// the answer carries the whole updated record with the server's time.
HttpResponse SocialReferenceService::endActivity(const QString &me, const QByteArray &word,
                                                 const QJsonObject &body)
{
    // Maps the word in the path to the status in the record; they differ for "cancel", which
    // becomes "cancelled", and "decline", which becomes "declined".
    static const QHash<QByteArray, QString> statuses{{"cancel", QStringLiteral("cancelled")},
                                                     {"decline", QStringLiteral("declined")},
                                                     {"failed", QStringLiteral("failed")}};
    const qsizetype index = indexOf(m_activities, body.value(QLatin1String("activityID")));
    if (!statuses.contains(word) || body.value(QLatin1String("version")) != QJsonValue(1))
        return failure(400, "invalid_input");
    // An unknown id becomes an empty object, whose participant ids are empty and do not match the
    // caller. The check below then answers 404, so replace is not reached with an index of -1.
    QJsonObject activity = index < 0 ? QJsonObject() : m_activities.at(index).toObject();
    if (idOf(activity.value(QLatin1String("initiator")).toObject()) != me
        && idOf(activity.value(QLatin1String("recipient")).toObject()) != me)
        return failure(404, "not_found");
    activity.insert(QStringLiteral("status"), statuses.value(word));
    // Raised with each change, so a client can tell a newer record from an older one: an activity
    // fresh from the builder goes from 1 to 2.
    activity.insert(QStringLiteral("revision"), activity.value(QLatin1String("revision")).toInt() + 1);
    m_activities.replace(index, activity);
    return json(200, {{QStringLiteral("activity"), activity}, {QStringLiteral("serverTime"), double(now())}});
}

HttpResponse SocialReferenceService::updateProfile(const QString &email, const QJsonObject &body)
{
    const QString name = body.value(QLatin1String("name")).toString();
    // Names with outer spaces are refused, not trimmed. The limit of 40 counts code points, as for
    // message texts.
    if (name.isEmpty() || name != name.trimmed() || name.toUcs4().size() > 40)
        return failure(400, "invalid_input");
    // The email must belong to an existing account, since operator[] would otherwise create one.
    // Friends see the new name in their next friendView, while messages already stored keep the
    // senderName copied when they were sent.
    m_accounts[email].insert(QStringLiteral("name"), name);
    return json(200, {{QStringLiteral("profile"), m_accounts.value(email)}});
}

HttpResponse SocialReferenceService::revokeDevice(const QString &email, const QJsonObject &body)
{
    const QString device = body.value(QLatin1String("deviceID")).toString();
    bool found = false;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // Both must match, so an account can revoke only its own devices. The loop goes on after a
        // hit because one device may have several sessions.
        if (it->email == email && it->deviceID == device) {
            // erase returns the next element, so the iterator is advanced only in the other
            // branch.
            it = m_sessions.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found ? json(200, {{QStringLiteral("ok"), true}}) : failure(404, "not_found");
}

HttpResponse SocialReferenceService::deleteAccount(const QString &email, const QJsonObject &body)
{
    // This and the next check come before any change, so a refused deletion leaves everything in
    // place.
    if (body.value(QLatin1String("confirmation")) != QJsonValue(QStringLiteral("DELETE")))
        return failure(400, "invalid_input");
    if (m_freshLoginRequired)
        return failure(403, "fresh_login_required");
    // Removes the account and keeps its id, which the friendships and records below are matched
    // by; once the account is gone, the id can no longer be looked up by email.
    const QString me = idOf(m_accounts.take(email));
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = it->email == email ? m_sessions.erase(it) : std::next(it);
    // Splitting the key compares whole ids, on whichever side of the '|' the account stands.
    for (auto it = m_friendships.begin(); it != m_friendships.end();)
        it = it.key().split(QLatin1Char('|')).contains(me) ? m_friendships.erase(it) : std::next(it);
    for (QJsonArray *records : {&m_messages, &m_performances}) {
        // Runs backwards because removeAt shifts the later records down: after removing index 2,
        // the old index 3 sits at 2 and has been checked already. Going forwards would skip it.
        for (qsizetype i = records->size() - 1; i >= 0; --i) {
            const QJsonObject record = records->at(i).toObject();
            // Records go whether the account sent or received them, so they also vanish for the
            // other side.
            if (record.value(QLatin1String("senderID")).toString() == me
                || record.value(QLatin1String("recipientID")).toString() == me)
                records->removeAt(i);
        }
    }
    return json(200, {{QStringLiteral("ok"), true}});
}

} // namespace TobrinTest
