// The shared-activity and desktop side of the reference service: activity
// commands with revisions and status moves, claims with leases, displays.
#include "testing/socialreferenceservice.h"

#include <QJsonArray>

namespace TobrinTest {

using namespace SocialReply;

namespace {

// A missing key or a value that is not a string gives an empty string, so callers can compare the
// result without checking the record first.
QString idOf(const QJsonObject &record, const char *key = "id")
{
    return record.value(QLatin1String(key)).toString();
}

// With duplicate ids the first record wins, and -1 means none. It returns the position rather than
// the object because a changed record has to be written back with replace().
qsizetype indexById(const QJsonArray &records, const QString &id)
{
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (idOf(records.at(i).toObject()) == id)
            return i;
    }
    return -1;
}

bool flag(const QJsonObject &record, const QString &key)
{
    return record.value(key).toBool();
}

} // namespace

// Other words under the same prefix go on to handleAccount(). The prefix is 15 bytes long, so
// "/v1/activities/ready" leaves "ready". A word added here also needs its own branch in
// activityCommand(), or it would do nothing there but raise the revision.
bool SocialReferenceService::isActivityCommand(const QByteArray &path)
{
    static const QList<QByteArray> words{"invite", "accept", "ready", "started", "completed", "pulse"};
    return path.startsWith("/v1/activities/") && words.contains(path.mid(15));
}

// The choice is kept under the accepting account's id, inside the friendship both accounts share.
// Without a friendship the call changes nothing.
void SocialReferenceService::setAccepts(const QString &fromEmail, const QString &toEmail, bool desktop,
                                        bool receiveInvites)
{
    const QString from = idOf(m_accounts.value(fromEmail));
    const QString to = idOf(m_accounts.value(toEmail));
    auto friendship = m_friendships.find(pairKey(from, to));
    if (friendship == m_friendships.end())
        return;
    // If this side has no entry yet, operator[] creates one with the struct's defaults. The text
    // and action permissions are left as they were.
    Accepts &accepts = friendship->accepts[to];
    accepts.desktop = desktop;
    accepts.receiveInvites = receiveInvites;
    ++friendship->version;
}

// Sets only the flag and leaves the status alone, even if the recipient is ready already. The move
// to "scheduled" comes with a later "ready" command, so call this before the recipient sends its
// own.
void SocialReferenceService::markInitiatorReady(const QString &activityId)
{
    const qsizetype index = indexById(m_activities, activityId);
    if (index < 0)
        return;
    // toObject() yields a separate object, so the edits reach m_activities only through the
    // replace() at the end.
    QJsonObject activity = m_activities.at(index).toObject();
    activity.insert(QStringLiteral("initiatorReady"), true);
    activity.insert(QStringLiteral("revision"), activity.value(QLatin1String("revision")).toInt() + 1);
    m_activities.replace(index, activity);
}

// The order follows the QSet and is unspecified, so compare the result as a set.
QJsonArray SocialReferenceService::activeIds(const QSet<QString> &active)
{
    QJsonArray ids;
    for (const QString &id : active)
        ids.append(id);
    return ids;
}

// Both sides read the same stored activity, but "localDevice" depends on who asks. It is therefore
// set on a copy and not stored.
QJsonObject SocialReferenceService::activityView(const QJsonObject &activity, const QString &deviceId) const
{
    // Records a test put in directly keep their own "localDevice".
    if (!m_activityDevices.contains(idOf(activity)))
        return activity;
    const ActivityDevices devices = m_activityDevices.value(idOf(activity));
    QJsonObject view = activity;
    // The recipient's device is empty until "accept". Without the isEmpty() test, a caller that
    // gives no device id would match that empty entry.
    view.insert(QStringLiteral("localDevice"),
                !deviceId.isEmpty() && (devices.initiator == deviceId || devices.recipient == deviceId));
    return view;
}

QJsonArray SocialReferenceService::activitiesFor(const QString &accountId, const QString &deviceId) const
{
    QJsonArray mine;
    for (const QJsonValue &value : m_activities) {
        const QJsonObject activity = value.toObject();
        if (idOf(activity.value(QLatin1String("initiator")).toObject()) == accountId
            || idOf(activity.value(QLatin1String("recipient")).toObject()) == accountId)
            mine.append(activityView(activity, deviceId));
    }
    return mine;
}

// handle() passes on only the paths it lists, so what remains after the three fixed ones is an
// activity command, and mid(15) is its word. A new path needs its branch above that last line.
HttpResponse SocialReferenceService::handleDesktop(const QByteArray &path, const QString &email,
                                                   const QString &deviceId, const QJsonObject &body)
{
    const QString me = idOf(m_accounts.value(email));
    if (path == "/v1/visits/claim")
        return claim(m_messages, m_activeVisits, "messageID", "message", me, body);
    if (path == "/v1/performances/claim")
        return claim(m_performances, m_activePerformances, "performanceID", "performance", me, body);
    if (path == "/v1/visits/displayed") {
        // claim() adds the id and endVisit() removes it, so a report made after the visit ended
        // gets 404 unless the message was claimed again.
        if (!m_activeVisits.contains(body.value(QLatin1String("messageID")).toString()))
            return failure(404, "not_found");
        return json(200, {{QStringLiteral("ok"), true}});
    }
    return activityCommand(path.mid(15), me, deviceId, body);
}

// One procedure for visits and performances; the caller supplies the records, the set of active
// ids and the key names. The id becomes active only after every check has passed.
HttpResponse SocialReferenceService::claim(const QJsonArray &records, QSet<QString> &active,
                                           const char *idKey, const char *replyKey, const QString &me,
                                           const QJsonObject &body)
{
    const QString id = body.value(QLatin1String(idKey)).toString();
    const qsizetype index = indexById(records, id);
    if (body.value(QLatin1String("version")) != QJsonValue(1) || index < 0)
        return failure(404, "not_found");
    const QJsonObject record = records.at(index).toObject();
    // The caller must be the recipient, and its own desktop setting for the sender decides. Expiry
    // is exclusive: a record with displayExpiresAt 5000 passes at 4999 and is refused at 5000. A
    // missing expiry reads as 0 and is refused too.
    if (idOf(record, "recipientID") != me || !accepts(idOf(record, "senderID"), me, &Accepts::desktop)
        || record.value(QLatin1String("displayExpiresAt")).toDouble() <= double(now()))
        return failure(403, "not_authorized");
    active.insert(id);
    // The lease runs one minute from this reply: a claim at 1000000 ends at 1060000. Claiming
    // again gives a later end, while the set still holds the id once.
    return json(200,
                {{QString::fromLatin1(replyKey), record},
                 {QStringLiteral("leaseExpiresAt"), double(now() + 60000)},
                 {QStringLiteral("permissionVersion"), 1}});
}

// Each accepted command except "pulse" raises the revision by one. A full run goes from 1 at the
// invitation to 2 after "accept", 4 after both "ready", 6 after both "started" and 8 after both
// "completed".
HttpResponse SocialReferenceService::activityCommand(const QByteArray &word, const QString &me,
                                                     const QString &deviceId, const QJsonObject &body)
{
    const QString id = body.value(QLatin1String("activityID")).toString();
    if (body.value(QLatin1String("version")) != QJsonValue(1) || id.isEmpty())
        return failure(400, "invalid_input");
    if (word == "invite")
        return invite(me, deviceId, id, body);
    const qsizetype index = indexById(m_activities, id);
    if (index < 0)
        return failure(404, "not_found");
    QJsonObject activity = m_activities.at(index).toObject();
    // A reference into the hash, so the device set by "accept" is stored at once, unlike the
    // activity, which is a copy until replace().
    ActivityDevices &devices = m_activityDevices[id];
    const bool initiator = idOf(activity.value(QLatin1String("initiator")).toObject()) == me;
    const QString side = initiator ? QStringLiteral("initiator") : QStringLiteral("recipient");
    const QString status = idOf(activity, "status");
    if (word == "accept") {
        // A second "accept" finds the status "preparing" and gets 409, so the first device to
        // accept keeps the activity.
        if (initiator || status != QLatin1String("invited") || !devices.recipient.isEmpty())
            return failure(409, "activity_state");
        devices.recipient = deviceId;
        activity.insert(QStringLiteral("status"), QStringLiteral("preparing"));
    } else if ((initiator ? devices.initiator : devices.recipient) != deviceId) {
        // Later commands must come from the device that invited or accepted; another device of the
        // same account is refused. "accept" is handled before this test because the recipient has
        // no device until then.
        return failure(403, "activity_not_authorized");
    } else if (word == "ready") {
        activity.insert(side + QStringLiteral("Ready"), true);
        // The caller's flag is already set here, so the second side to report completes the pair.
        // The status is the one from before this command, so repeating "ready" once scheduled does
        // not move startAt.
        if (status == QLatin1String("preparing") && flag(activity, QStringLiteral("initiatorReady"))
            && flag(activity, QStringLiteral("recipientReady"))) {
            activity.insert(QStringLiteral("status"), QStringLiteral("scheduled"));
            // Both clients get the same absolute start. With the default delay of 1000, a second
            // "ready" at 500000 gives 501000.
            activity.insert(QStringLiteral("startAt"), double(now() + m_activityStartDelay));
        }
    } else if (word == "started") {
        activity.insert(side + QStringLiteral("Started"), true);
    } else if (word == "completed") {
        activity.insert(side + QStringLiteral("Done"), true);
        if (flag(activity, QStringLiteral("initiatorDone"))
            && flag(activity, QStringLiteral("recipientDone")))
            activity.insert(QStringLiteral("status"), QStringLiteral("completed"));
    }
    if (word != "pulse") {
        activity.insert(QStringLiteral("revision"), activity.value(QLatin1String("revision")).toInt() + 1);
        m_activities.replace(index, activity);
    }
    return json(200,
                {{QStringLiteral("version"), 1},
                 {QStringLiteral("serverTime"), double(now())},
                 {QStringLiteral("activity"), activityView(activity, deviceId)}});
}

HttpResponse SocialReferenceService::invite(const QString &me, const QString &deviceId, const QString &id,
                                            const QJsonObject &body)
{
    const QString recipient = body.value(QLatin1String("recipientID")).toString();
    if (body.value(QLatin1String("action")) != QJsonValue(QStringLiteral("dance_vesko")))
        return failure(400, "invalid_input");
    // The recipient's setting towards the caller counts, not the other way round.
    if (!accepts(me, recipient, &Accepts::receiveInvites))
        return failure(403, "activity_not_authorized");
    if (indexById(m_activities, id) >= 0)
        return failure(409, "activity_state");
    // The other side gets to see these profiles, so the e-mail is taken out of the copy. They are
    // fixed at the time of the invitation.
    const auto publicProfile = [this](const QString &accountId) {
        QJsonObject profile = m_accounts.value(emailOfId(accountId));
        profile.remove(QStringLiteral("email"));
        return profile;
    };
    // Read once, so createdAt, serverTime and the expiry two minutes later agree exactly.
    const double created = double(now());
    const QJsonObject activity{{QStringLiteral("version"), 1},
                               {QStringLiteral("id"), id},
                               {QStringLiteral("initiator"), publicProfile(me)},
                               {QStringLiteral("recipient"), publicProfile(recipient)},
                               {QStringLiteral("action"), QStringLiteral("dance_vesko")},
                               {QStringLiteral("durationMS"), 12375},
                               {QStringLiteral("status"), QStringLiteral("invited")},
                               {QStringLiteral("revision"), 1},
                               {QStringLiteral("createdAt"), created},
                               {QStringLiteral("expiresAt"), created + 120000},
                               {QStringLiteral("startAt"), QJsonValue::Null},
                               {QStringLiteral("initiatorReady"), false},
                               {QStringLiteral("recipientReady"), false},
                               {QStringLiteral("initiatorStarted"), false},
                               {QStringLiteral("recipientStarted"), false},
                               {QStringLiteral("initiatorDone"), false},
                               {QStringLiteral("recipientDone"), false}};
    m_activities.append(activity);
    // The empty recipient device is what "accept" tests for before it fills it in.
    m_activityDevices.insert(id, ActivityDevices{deviceId, QString()});
    return json(200,
                {{QStringLiteral("version"), 1},
                 {QStringLiteral("serverTime"), created},
                 {QStringLiteral("activity"), activityView(activity, deviceId)}});
}

} // namespace TobrinTest
