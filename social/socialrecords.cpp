/*
 * Decides whether JSON records have the exact shape the client relies on, and offers small helpers
 * for lists of them. Each validator is a plain yes or no without side effects or error text, so a
 * caller learns that a record is bad but not why. Messages and performances share validateItem for
 * their common fields, while activities and friends check nested profiles through validateProfile.
 * Messages, performances, activities and operations are also tied to the given owner. Operations
 * are held to a fixed set of keys; the other validators ignore fields they do not know.
 */
#include "social/socialrecords.h"

#include "core/filesafety.h"
#include "social/socialchecks.h"

#include <QSet>

namespace PetSocial {

namespace {

// A missing field or one that is not a string reads as empty text, which is no UUID, so it fails
// without a separate type check. The all-zero UUID is accepted.
bool uuidAt(const QJsonObject &record, const char *key)
{
    return TobrinCore::isCanonicalUuid(record.value(QLatin1String(key)).toString(),
                                       TobrinCore::NilUuid::Accepted);
}

// The type is checked first, so a number or null cannot pass as an empty word.
bool isOneOf(const QJsonValue &value, const QSet<QString> &words)
{
    return value.isString() && words.contains(value.toString());
}

// The field may be left out, but null is refused.
bool optionalBool(const QJsonValue &value)
{
    return value.isUndefined() || value.isBool();
}

// Version, ids, the owner as one side, and the sender's pet as shown.
bool validateItem(const QJsonObject &record, const QString &ownerId)
{
    // The owner may be on either side, so sent and received records both pass, while a record
    // between two other accounts fails.
    const QJsonValue owner(ownerId);
    return record.value(QLatin1String("version")) == QJsonValue(1) && uuidAt(record, "id")
        && uuidAt(record, "clientID") && uuidAt(record, "senderID") && uuidAt(record, "recipientID")
        && uuidAt(record, "senderPetID")
        && (record.value(QLatin1String("senderID")) == owner
            || record.value(QLatin1String("recipientID")) == owner)
        && isBoundedString(record.value(QLatin1String("senderName")), 40, false)
        && record.value(QLatin1String("characterID")) == QJsonValue(QStringLiteral("pemo"))
        && isBoundedString(record.value(QLatin1String("appearance")), 100, false)
        && isSafeInteger(record.value(QLatin1String("acceptedAt")))
        && isSafeInteger(record.value(QLatin1String("displayExpiresAt")));
}

} // namespace

// "replyTo" may be missing or null here, whereas a queued operation must leave it out when there
// is none.
bool validateMessage(const QJsonObject &message, const QString &ownerId)
{
    const QJsonValue replyTo = message.value(QLatin1String("replyTo"));
    return validateItem(message, ownerId) && uuidAt(message, "conversationID")
        && isBoundedString(message.value(QLatin1String("body")), 1000, false)
        && (replyTo.isUndefined() || replyTo.isNull()
            || TobrinCore::isCanonicalUuid(replyTo.toString(), TobrinCore::NilUuid::Accepted))
        && isOptionalSafeInteger(message.value(QLatin1String("deliveredAt")))
        && isOptionalSafeInteger(message.value(QLatin1String("readAt")));
}

bool validatePerformance(const QJsonObject &performance, const QString &ownerId)
{
    // The empty string stands for a performance without a result yet: a missing or null "result"
    // reads as empty text and passes.
    static const QSet<QString> results{QString(),
                                       QStringLiteral("completed"),
                                       QStringLiteral("stopped"),
                                       QStringLiteral("failed"),
                                       QStringLiteral("cancelled"),
                                       QStringLiteral("expired")};
    return validateItem(performance, ownerId)
        && performance.value(QLatin1String("action")) == QJsonValue(QStringLiteral("dance_vesko"))
        && isOptionalSafeInteger(performance.value(QLatin1String("receivedAt")))
        && isOptionalSafeInteger(performance.value(QLatin1String("startedAt")))
        && isOptionalSafeInteger(performance.value(QLatin1String("endedAt")))
        && results.contains(performance.value(QLatin1String("result")).toString());
}

// The owner is compared with the ids inside the two nested profiles, since an activity has no
// sender or recipient id of its own.
bool validateActivity(const QJsonObject &activity, const QString &ownerId)
{
    static const QSet<QString> statuses{
        QStringLiteral("invited"),      QStringLiteral("preparing"), QStringLiteral("scheduled"),
        QStringLiteral("completed"),    QStringLiteral("declined"),  QStringLiteral("cancelled"),
        QStringLiteral("disconnected"), QStringLiteral("failed"),    QStringLiteral("expired")};
    // Each of these must be present as a true or false value; a missing flag refuses the activity.
    static const char *const flags[] = {"localDevice",      "initiatorReady",   "recipientReady",
                                        "initiatorStarted", "recipientStarted", "initiatorDone",
                                        "recipientDone"};
    const QJsonValue initiator = activity.value(QLatin1String("initiator"));
    const QJsonValue recipient = activity.value(QLatin1String("recipient"));
    const QJsonValue revision = activity.value(QLatin1String("revision"));
    const QJsonValue startAt = activity.value(QLatin1String("startAt"));
    const QJsonValue status = activity.value(QLatin1String("status"));
    // Action and duration are fixed values, so an activity of 12000 ms is refused. The revision
    // starts at 1. "startAt" is optional in general, but a "scheduled" activity must have a real
    // time: without one both sides would have no common moment to start.
    if (activity.value(QLatin1String("version")) != QJsonValue(1) || !uuidAt(activity, "id")
        || !initiator.isObject() || !validateProfile(initiator.toObject()) || !recipient.isObject()
        || !validateProfile(recipient.toObject())
        || activity.value(QLatin1String("action")) != QJsonValue(QStringLiteral("dance_vesko"))
        || activity.value(QLatin1String("durationMS")) != QJsonValue(12375) || !isOneOf(status, statuses)
        || !isSafeInteger(revision) || revision.toDouble() < 1
        || !isSafeInteger(activity.value(QLatin1String("createdAt")))
        || !isSafeInteger(activity.value(QLatin1String("expiresAt"))) || !isOptionalSafeInteger(startAt)
        || (status.toString() == QLatin1String("scheduled") && !isSafeInteger(startAt)))
        return false;
    for (const char *flag : flags) {
        if (!activity.value(QLatin1String(flag)).isBool())
            return false;
    }
    const QJsonValue owner(ownerId);
    return initiator.toObject().value(QLatin1String("id")) == owner
        || recipient.toObject().value(QLatin1String("id")) == owner;
}

// Three of the nine statuses count as open. The other six, and a missing or unknown status, give
// false, so this can be asked of a record that was not validated before.
bool isOpenActivity(const QJsonObject &activity)
{
    static const QSet<QString> open{QStringLiteral("invited"), QStringLiteral("preparing"),
                                    QStringLiteral("scheduled")};
    return isOneOf(activity.value(QLatin1String("status")), open);
}

// The four permissions at the end may be missing, but the three before them may not. No owner is
// passed in, so "requestedBy" is checked as an id without comparing it with either side.
bool validateFriend(const QJsonObject &friendRecord)
{
    static const QSet<QString> statuses{QStringLiteral("pending"), QStringLiteral("accepted")};
    const QJsonValue profile = friendRecord.value(QLatin1String("profile"));
    const QJsonValue receiveText = friendRecord.value(QLatin1String("receiveText"));
    const QJsonValue desktop = friendRecord.value(QLatin1String("desktop"));
    // Desktop display implies receiving text: desktop true with receiveText false is refused,
    // while the other three combinations pass.
    return profile.isObject() && validateProfile(profile.toObject())
        && isOneOf(friendRecord.value(QLatin1String("status")), statuses)
        && uuidAt(friendRecord, "requestedBy") && isSafeInteger(friendRecord.value(QLatin1String("version")))
        && receiveText.isBool() && desktop.isBool() && friendRecord.value(QLatin1String("canSend")).isBool()
        && (!desktop.toBool() || receiveText.toBool())
        && optionalBool(friendRecord.value(QLatin1String("receiveActions")))
        && optionalBool(friendRecord.value(QLatin1String("canSendActions")))
        && optionalBool(friendRecord.value(QLatin1String("receiveInvites")))
        && optionalBool(friendRecord.value(QLatin1String("canInvite")));
}

// Both times are required integers here, unlike the optional times of messages and performances.
bool validateDevice(const QJsonObject &device)
{
    return uuidAt(device, "id") && isBoundedString(device.value(QLatin1String("name")), 40, false)
        && isSafeInteger(device.value(QLatin1String("created")))
        && isSafeInteger(device.value(QLatin1String("expires")));
}

// Built on first use and kept for the whole run, so the returned reference stays valid and does
// not depend on the start order of other statics. An operation whose kind is not in this list
// fails validateOperation.
const QStringList &operationKinds()
{
    static const QStringList kinds{QStringLiteral("send"),
                                   QStringLiteral("read"),
                                   QStringLiteral("received"),
                                   QStringLiteral("action.send"),
                                   QStringLiteral("action.received"),
                                   QStringLiteral("action.started"),
                                   QStringLiteral("action.completed"),
                                   QStringLiteral("action.stopped"),
                                   QStringLiteral("action.failed"),
                                   QStringLiteral("activity.cancel"),
                                   QStringLiteral("activity.decline"),
                                   QStringLiteral("activity.failed")};
    return kinds;
}

// Checks the common fields first, then those of the kind, and last that no other key is present.
// The owner must match, so an operation queued under one account is refused under another.
bool validateOperation(const QJsonObject &operation, const QString &ownerId)
{
    // "failure" is listed because an operation may carry it, not because it must; the other four
    // are required below.
    static const QStringList common{QStringLiteral("id"), QStringLiteral("ownerID"), QStringLiteral("kind"),
                                    QStringLiteral("createdAt"), QStringLiteral("failure")};
    static const QSet<QString> sendKeys = QSet<QString>(common.begin(), common.end())
        + QSet<QString>{QStringLiteral("recipientID"), QStringLiteral("body"), QStringLiteral("replyTo")};
    static const QSet<QString> actionKeys = QSet<QString>(common.begin(), common.end())
        + QSet<QString>{QStringLiteral("recipientID"), QStringLiteral("action")};
    static const QSet<QString> receiptKeys = QSet<QString>(common.begin(), common.end())
        + QSet<QString>{QStringLiteral("messageID")};

    const QJsonValue kindValue = operation.value(QLatin1String("kind"));
    const QString kind = kindValue.toString();
    const QJsonValue failure = operation.value(QLatin1String("failure"));
    if (!uuidAt(operation, "id") || operation.value(QLatin1String("ownerID")) != QJsonValue(ownerId)
        || !kindValue.isString() || !operationKinds().contains(kind)
        || !isSafeInteger(operation.value(QLatin1String("createdAt")))
        || !(failure.isUndefined() || isBoundedString(failure, 200, true)))
        return false;
    // Receipt keys are the default: the kinds other than the two sends refer to their target
    // through "messageID", the activity kinds included.
    const QSet<QString> *allowed = &receiptKeys;
    if (kind == QLatin1String("send") || kind == QLatin1String("action.send")) {
        const QString recipient = operation.value(QLatin1String("recipientID")).toString();
        // An operation addressed to the owner is refused, which is why SocialMessages turns such a
        // send or reply down beforehand.
        if (!TobrinCore::isCanonicalUuid(recipient, TobrinCore::NilUuid::Accepted) || recipient == ownerId)
            return false;
        if (kind == QLatin1String("send")) {
            // A null "replyTo" reads as empty text and is refused, so the key has to be left out
            // of a message that answers nothing.
            const QJsonValue replyTo = operation.value(QLatin1String("replyTo"));
            if (!isBoundedString(operation.value(QLatin1String("body")), 1000, false)
                || !(replyTo.isUndefined()
                     || TobrinCore::isCanonicalUuid(replyTo.toString(), TobrinCore::NilUuid::Accepted)))
                return false;
            allowed = &sendKeys;
        } else {
            if (operation.value(QLatin1String("action")) != QJsonValue(QStringLiteral("dance_vesko")))
                return false;
            allowed = &actionKeys;
        }
    } else if (!uuidAt(operation, "messageID")) {
        return false;
    }
    // A "read" operation with a "body", or a "send" with an "action", fails here even though its
    // required fields are right. A new field must be added to the matching key set first.
    for (auto it = operation.begin(); it != operation.end(); ++it) {
        if (!allowed->contains(it.key()))
            return false;
    }
    return true;
}

// A missing or empty "failure" means the operation is still waiting; a text there marks it as
// failed.
bool isPendingOperation(const QJsonObject &operation)
{
    return operation.value(QLatin1String("failure")).toString().isEmpty();
}

// Replaces the first record with the same id in place, which keeps the order, or appends at the
// end. With [A, B], a new B gives [A, new B], and C then gives [A, new B, C]. The record needs an
// id: two records without one compare as equal, and the later would replace the earlier.
void upsertById(QJsonArray &array, const QJsonObject &record)
{
    const QJsonValue id = record.value(QLatin1String("id"));
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (array.at(i).toObject().value(QLatin1String("id")) == id) {
            array.replace(i, record);
            return;
        }
    }
    array.append(record);
}

} // namespace PetSocial
