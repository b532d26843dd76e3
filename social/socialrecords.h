#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The checks of the account records the service delivers and of the queued
// operations kept in the account cache.
namespace PetSocial {

bool validateMessage(const QJsonObject &message, const QString &ownerId);
bool validatePerformance(const QJsonObject &performance, const QString &ownerId);
bool validateActivity(const QJsonObject &activity, const QString &ownerId);
// The most shared-activity records an account keeps.
inline constexpr qsizetype activityLimit = 100;

// "invited", "preparing" or "scheduled".
bool isOpenActivity(const QJsonObject &activity);
bool validateFriend(const QJsonObject &friendRecord);
bool validateDevice(const QJsonObject &device);

// The twelve kinds of queued operation.
const QStringList &operationKinds();
// One queued operation of `ownerId`: members, types and the key set of its kind.
bool validateOperation(const QJsonObject &operation, const QString &ownerId);
// Absent or empty "failure": the next flush sends it.
bool isPendingOperation(const QJsonObject &operation);

// Replaces the first element with the record's "id", else appends the record.
void upsertById(QJsonArray &array, const QJsonObject &record);

} // namespace PetSocial
