#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>

// The whitelist of settings that may be kept in the account's cloud copy:
// companion preferences, the work schedule and the launcher shortcuts, never a
// local path, a binding or a credential. Pure checks; no store is read.
namespace PetSocial {

// Limits of one portable configuration.
inline constexpr qsizetype kPortableMaxBytes = 262144;
inline constexpr int kPortableMaxPeriods = 5000;
inline constexpr int kPortableMaxOverrideKeys = 5000;
inline constexpr int kPortableMaxItems = 2000;
inline constexpr int kPortableMaxGroups = 200;
inline constexpr int kPortableMaxPinned = 6;
inline constexpr int kPortableMaxTimes = 100;
inline constexpr int kPortableMaxWebsite = 16384;

bool validatePortableConfiguration(const QJsonObject &configuration);

bool isIntegerInRange(const QJsonValue &value, qint64 minimum, qint64 maximum);
bool hasOnlyKeys(const QJsonObject &object, const QSet<QString> &allowed);
// A non-blank string of at most 500 code points without NUL.
bool isPortableLabel(const QJsonValue &value);
// A UUID in either letter case, without braces.
bool isPortableId(const QJsonValue &value);
// One list of work periods; adds its length to the running count, which may not pass 5000.
bool validatePortablePeriods(const QJsonValue &value, int &runningCount);

} // namespace PetSocial
