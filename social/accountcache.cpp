/*
 * Keeps one owner's records in memory as JSON arrays and mirrors them to a file of that owner. A
 * load empties the arrays, reads the bounded file, checks it as a whole and only then restores it.
 * A file that can't be read or breaks a rule turns cacheWritable off, which makes later saves
 * refuse and leaves the file as it was. Queueing, cancelling and clearing change the arrays first,
 * then save, and put the old arrays back when the save fails, so memory doesn't run ahead of the
 * disk.
 */
#include "social/accountcache.h"

#include "social/socialclient_p.h"

#include "core/fail.h"
#include "core/filesafety.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace PetSocial {

namespace {

// 4 MiB (4 * 1024 * 1024), applied to the save and the load alike; an oversized document is
// refused before it can replace the file on disk.
constexpr qint64 cacheLimit = 4194304;

const QString damagedText = QStringLiteral("本机账号记录损坏，已保留原文件并暂停写入");

// A missing or non-array member yields an empty array, so restoring from a partial document
// empties the lists it lacks.
QJsonArray arrayAt(const QJsonObject &document, const char *key)
{
    return document.value(QLatin1String(key)).toArray();
}

} // namespace

// Hashing the owner id keeps its characters out of the file name. An empty id still gives a path,
// which is why saveAccountCache tests for an owner itself.
QString AccountCache::accountCachePath() const
{
    return hub.storageDir + QStringLiteral("/account-") + sha256Hex(hub.ownerIdText())
        + QStringLiteral(".json");
}

// loadAccountCache compares version and ownerID, and the five lists are read back by key in
// checkAccountData and restoreRecords, so a renamed key has to change in all of them.
QJsonObject AccountCache::accountCacheDocument() const
{
    return {{QStringLiteral("version"), 1},
            {QStringLiteral("ownerID"), hub.ownerIdText()},
            {QStringLiteral("messages"), messages},
            {QStringLiteral("performances"), performances},
            {QStringLiteral("activities"), activities},
            {QStringLiteral("operations"), operations},
            {QStringLiteral("seen"), seen}};
}

// Returns false for a locked cache, no owner, an oversized document or a failed write, and reports
// "storage" for each. Callers rely on that false to roll their arrays back.
bool AccountCache::saveAccountCache()
{
    bool saved = false;
    if (cacheWritable && !hub.ownerIdText().isEmpty()) {
        const QByteArray bytes = QJsonDocument(accountCacheDocument()).toJson(QJsonDocument::Compact);
        try {
            if (bytes.size() > cacheLimit)
                TobrinCore::fail("account cache above its limit");
            writePrivateFile(accountCachePath(), bytes);
            saved = true;
        } catch (const std::exception &error) {
            qCWarning(lcSocial) << "account cache not saved:" << error.what();
        }
    }
    if (!saved)
        hub.reportError(QStringLiteral("storage"));
    return saved;
}

// Needs the new owner to be set already, since both the path and the ownership check come from the
// current owner id.
void AccountCache::loadAccountCache()
{
    // Emptying first means that no early return below can leave the previous owner's records in
    // memory. The writable flag is reset too, so one owner's damaged file doesn't block the next
    // owner.
    clear();
    cacheWritable = true;
    const QString path = accountCachePath();
    // A save cut short by a kill can leave its full copy beside the file.
    TobrinCore::removeSaveLeftovers(hub.storageDir, QFileInfo(path).fileName());
    QByteArray bytes;
    try {
        bytes = readBoundedFile(path, cacheLimit);
    } catch (const std::exception &error) {
        qCWarning(lcSocial) << "account cache unreadable, kept as it is:" << error.what();
        cacheWritable = false;
        hub.status = damagedText;
        return;
    }
    // No bytes means no saved records: the lists stay empty and saving stays on, so the next save
    // writes the file.
    if (bytes.isEmpty())
        return;
    QJsonParseError error;
    const QJsonObject document = QJsonDocument::fromJson(bytes, &error).object();
    // A document that is not an object becomes an empty one and fails on its version. The owner is
    // compared as well, so a file copied to another owner's path is refused.
    if (error.error != QJsonParseError::NoError || document.value(QLatin1String("version")) != QJsonValue(1)
        || document.value(QLatin1String("ownerID")) != QJsonValue(hub.ownerIdText())
        || !checkAccountData(document, false)) {
        qCWarning(lcSocial) << "account cache breaks its rules, kept as it is";
        cacheWritable = false;
        hub.status = damagedText;
        return;
    }
    restoreRecords(document);
}

// Neither checks nor saves: a caller passes a document that was checked or was taken from this
// cache before.
void AccountCache::restoreRecords(const QJsonObject &document)
{
    messages = arrayAt(document, "messages");
    performances = arrayAt(document, "performances");
    activities = arrayAt(document, "activities");
    operations = arrayAt(document, "operations");
    seen = arrayAt(document, "seen");
}

void AccountCache::clear()
{
    messages = performances = activities = operations = seen = QJsonArray();
}

// With recordsOnly the check ends after messages, performances and activities; operations and seen
// may then be missing or malformed without failing it.
bool AccountCache::checkAccountData(const QJsonObject &document, bool recordsOnly) const
{
    const QString owner = hub.ownerIdText();
    const QJsonValue messageValue = document.value(QLatin1String("messages"));
    const QJsonValue performanceValue = document.value(QLatin1String("performances"));
    const QJsonValue activityValue = document.value(QLatin1String("activities"));
    if (!messageValue.isArray() || !performanceValue.isArray() || !activityValue.isArray())
        return false;
    const QJsonArray messageList = messageValue.toArray();
    const QJsonArray performanceList = performanceValue.toArray();
    const QJsonArray activityList = activityValue.toArray();
    if (messageList.size() > 500 || performanceList.size() > 200 || activityList.size() > activityLimit)
        return false;
    // One set spans the three record lists, so a message and a performance with the same id fail
    // as duplicates.
    QSet<QString> ids;
    const auto unique = [&ids](const QJsonValue &record) {
        const QString id = record.toObject().value(QLatin1String("id")).toString();
        if (ids.contains(id))
            return false;
        ids.insert(id);
        return true;
    };
    for (const QJsonValue &record : messageList) {
        if (!validateMessage(record.toObject(), owner) || !unique(record))
            return false;
    }
    for (const QJsonValue &record : performanceList) {
        if (!validatePerformance(record.toObject(), owner) || !unique(record))
            return false;
    }
    for (const QJsonValue &record : activityList) {
        if (!validateActivity(record.toObject(), owner) || !unique(record))
            return false;
    }
    if (recordsOnly)
        return true;

    const QJsonValue operationValue = document.value(QLatin1String("operations"));
    const QJsonValue seenValue = document.value(QLatin1String("seen"));
    if (!operationValue.isArray() || !seenValue.isArray() || operationValue.toArray().size() > 100
        || seenValue.toArray().size() > 1000)
        return false;
    // Operations have their own set: an operation may share its id with a message, but not with
    // another operation.
    QSet<QString> operationIds;
    for (const QJsonValue &value : operationValue.toArray()) {
        const QJsonObject operation = value.toObject();
        const QString id = operation.value(QLatin1String("id")).toString();
        if (operationIds.contains(id) || !validateOperation(operation, owner))
            return false;
        operationIds.insert(id);
    }
    for (const QJsonValue &id : seenValue.toArray()) {
        if (!id.isString() || !TobrinCore::isCanonicalUuid(id.toString(), TobrinCore::NilUuid::Accepted))
            return false;
    }
    return true;
}

// Draws ids until one is not in the queue. The record is only returned; queueOperation appends it.
QJsonObject AccountCache::newOperation(const QString &kind) const
{
    QString id = newUuid();
    while (!findObject(operations, QStringLiteral("id"), id).isEmpty())
        id = newUuid();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("ownerID"), hub.ownerIdText()},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("createdAt"), double(hub.clock.now())}};
}

bool AccountCache::queueOperation(const QString &kind, const QJsonObject &fields)
{
    // With 99 queued, one more makes 100, the most that checkAccountData accepts at the next load;
    // the next call is refused.
    if (hub.ownerIdText().isEmpty() || operations.size() >= 100) {
        hub.reportError(QStringLiteral("queue_full"));
        return false;
    }
    QJsonObject record = newOperation(kind);
    // The given fields go in last, so one named like a base member, such as "kind", replaces it.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        record.insert(it.key(), it.value());
    const QJsonArray before = operations;
    operations.append(record);
    if (!saveAccountCache()) {
        operations = before;
        return false;
    }
    hub.status = QStringLiteral("待同步");
    hub.emitChanged();
    // The zero timer starts the refresh from the event loop, after the caller has returned, and is
    // dropped if the client is destroyed first.
    QTimer::singleShot(0, hub.q, &SocialClient::refresh);
    return true;
}

bool AccountCache::hasPendingOperation(const QString &kind, const QString &messageID) const
{
    for (const QJsonValue &value : operations) {
        const QJsonObject operation = value.toObject();
        if (operation.value(QLatin1String("kind")) == QJsonValue(kind)
            && operation.value(QLatin1String("messageID")) == QJsonValue(messageID)
            && isPendingOperation(operation))
            return true;
    }
    return false;
}

// An operation still pending is left in the queue even when its id matches; the save and the
// change signal follow in either case.
void AccountCache::cancelOperation(const QString &operationId)
{
    const QJsonArray before = operations;
    // Walking backwards keeps the indexes still to be visited valid after removeAt.
    for (qsizetype i = operations.size() - 1; i >= 0; --i) {
        const QJsonObject operation = operations.at(i).toObject();
        if (operation.value(QLatin1String("id")) == QJsonValue(operationId) && !isPendingOperation(operation))
            operations.removeAt(i);
    }
    if (!saveAccountCache())
        operations = before;
    hub.emitChanged();
}

void AccountCache::clearLocalCache()
{
    if (hub.ownerIdText().isEmpty())
        return;
    // Both calls come before the copies below, so a rollback restores the lists as these calls
    // left them.
    hub.q->stopActivity();
    hub.desktop.withdrawShownEvent(QStringLiteral("cache-cleared"));
    const QJsonArray keptMessages = messages;
    const QJsonArray keptPerformances = performances;
    const QJsonArray keptActivities = activities;
    // Operations and seen are left alone, so queued work survives the clearing.
    messages = performances = activities = QJsonArray();
    if (saveAccountCache()) {
        hub.status = QStringLiteral("本机消息缓存已清除；待发送记录保留，服务器记录仍可同步");
    } else {
        messages = keptMessages;
        performances = keptPerformances;
        activities = keptActivities;
    }
    hub.emitChanged();
}

} // namespace PetSocial
