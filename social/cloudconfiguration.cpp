/*
 * Decides whether a portable configuration is acceptable as a whole. The entry point at the end
 * checks the top-level keys and the size, then hands each section that is present to its
 * validator, which descends through nested objects and lists. Nothing is repaired or reported in
 * detail: the first broken rule makes the result false, and an unknown key is enough. Id sets and
 * a running period count pass by reference between the helpers, so uniqueness and totals can hold
 * across several lists.
 */
#include "social/cloudconfiguration.h"

#include "social/socialchecks.h"
#include "core/filesafety.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

namespace PetSocial {

namespace {

QString key(const char *text)
{
    return QString::fromLatin1(text);
}

// A member that is missing or null.
bool isAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

// Adds the id's lower-case form to the set; false when it was there already.
bool insertUnique(QSet<QString> &seen, const QJsonValue &id)
{
    // A value that is not a string would become an empty id here, so callers test it with
    // isPortableId first.
    const QString lower = id.toString().toLower();
    if (seen.contains(lower))
        return false;
    seen.insert(lower);
    return true;
}

// The match is exact and case-sensitive, and a value that is not a string never matches.
bool isOneOf(const QJsonValue &value, std::initializer_list<const char *> words)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    for (const char *word : words) {
        if (text == QLatin1String(word))
            return true;
    }
    return false;
}

// All nine members are required: hasOnlyKeys rejects extras, and a missing member fails its own
// type or range check.
bool validatePreferences(const QJsonValue &section)
{
    static const QSet<QString> allowed{
        key("waterMinutes"),    key("movementMinutes"), key("breathingMinutes"),
        key("petScale"),        key("petAssetPack"),    key("waterEnabled"),
        key("movementEnabled"), key("reduceMotion"),    key("soundEnabled")};
    if (!section.isObject())
        return false;
    const QJsonObject object = section.toObject();
    if (!hasOnlyKeys(object, allowed))
        return false;
    const QJsonValue breathing = object.value(QLatin1String("breathingMinutes"));
    const QJsonValue scale = object.value(QLatin1String("petScale"));
    const double scaleValue = scale.toDouble();
    return isIntegerInRange(object.value(QLatin1String("waterMinutes")), 1, 240)
        && isIntegerInRange(object.value(QLatin1String("movementMinutes")), 1, 240)
        && isIntegerInRange(breathing, 1, 5) && breathing.toDouble() != 4 && scale.isDouble()
        && std::isfinite(scaleValue) && scaleValue >= 0.75 && scaleValue <= 1.4
        && isOneOf(object.value(QLatin1String("petAssetPack")), {"H3", "OriginalVideo"})
        && object.value(QLatin1String("waterEnabled")).isBool()
        && object.value(QLatin1String("movementEnabled")).isBool()
        && object.value(QLatin1String("reduceMotion")).isBool()
        && object.value(QLatin1String("soundEnabled")).isBool();
}

// The list must be there but may be empty. Only ids have to be unique; two entries may share the
// same hour and minute.
bool validateLegacyTimes(const QJsonValue &value)
{
    static const QSet<QString> allowed{key("id"), key("hour"), key("minute"), key("enabled")};
    if (!value.isArray() || value.toArray().size() > kPortableMaxTimes)
        return false;
    QSet<QString> ids;
    for (const QJsonValue &element : value.toArray()) {
        const QJsonObject time = element.toObject();
        if (!element.isObject() || !hasOnlyKeys(time, allowed)
            || !isPortableId(time.value(QLatin1String("id")))
            || !insertUnique(ids, time.value(QLatin1String("id")))
            || !isIntegerInRange(time.value(QLatin1String("hour")), 0, 23)
            || !isIntegerInRange(time.value(QLatin1String("minute")), 0, 59)
            || !time.value(QLatin1String("enabled")).isBool())
            return false;
    }
    return true;
}

// An empty list passes and a missing one fails. [1, 3, 7] is accepted, while [1, 1] fails as a
// duplicate and [0] is out of range.
bool validateWeekdays(const QJsonValue &value)
{
    if (!value.isArray() || value.toArray().size() > 7)
        return false;
    QSet<int> days;
    for (const QJsonValue &day : value.toArray()) {
        if (!isIntegerInRange(day, 1, 7) || days.contains(day.toInt()))
            return false;
        days.insert(day.toInt());
    }
    return true;
}

// JSON object keys are strings, so weekdays are matched as text here: "1" passes, "01" and "8"
// don't.
bool isWeekdayKey(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[1-7]\\z"));
    return pattern.match(text).hasMatch();
}

// The parsed date is written back and must equal the key, so each day has one accepted spelling; a
// day that doesn't exist, such as 30 February, fails as invalid.
bool isDateKey(const QString &text)
{
    const QDate date = QDate::fromString(text, Qt::ISODate);
    return date.isValid() && date.toString(Qt::ISODate) == text;
}

// Missing or null overrides pass. The caller supplies the key rule, and each value is a full
// period list that adds to the caller's count.
bool validateOverrides(const QJsonValue &value, bool (*keyValid)(const QString &), int &runningCount)
{
    if (isAbsent(value))
        return true;
    if (!value.isObject() || value.toObject().size() > kPortableMaxOverrideKeys)
        return false;
    const QJsonObject overrides = value.toObject();
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (!keyValid(it.key()) || !validatePortablePeriods(it.value(), runningCount))
            return false;
    }
    return true;
}

// The plan itself and both kinds of overrides are optional, but a plan that is present needs
// weekdays and periods.
bool validateWorkPlan(const QJsonValue &value)
{
    static const QSet<QString> allowed{key("periods"), key("weekdays"), key("weeklyOverrides"),
                                       key("dateOverrides")};
    if (isAbsent(value))
        return true;
    const QJsonObject plan = value.toObject();
    if (!value.isObject() || !hasOnlyKeys(plan, allowed)
        || !validateWeekdays(plan.value(QLatin1String("weekdays"))))
        return false;
    // One total covers the base periods and both kinds of overrides: 5 base periods, 3 under a
    // weekday and 2 under a date are measured as 10 against kPortableMaxPeriods.
    int count = 0;
    return validatePortablePeriods(plan.value(QLatin1String("periods")), count)
        && validateOverrides(plan.value(QLatin1String("weeklyOverrides")), isWeekdayKey, count)
        && validateOverrides(plan.value(QLatin1String("dateOverrides")), isDateKey, count);
}

// legacyTimes is required and workPlan may be absent.
bool validateSchedule(const QJsonValue &section)
{
    static const QSet<QString> allowed{key("workPlan"), key("legacyTimes")};
    const QJsonObject schedule = section.toObject();
    return section.isObject() && hasOnlyKeys(schedule, allowed)
        && validateLegacyTimes(schedule.value(QLatin1String("legacyTimes")))
        && validateWorkPlan(schedule.value(QLatin1String("workPlan")));
}

// Only tests the value; the scheme added below is for parsing and doesn't reach the caller. The
// length limit applies to the text as given, before that prefix.
bool isPortableWebsite(const QJsonValue &value)
{
    // Whitespace, backslashes and NUL are refused before parsing, because QUrl's tolerant mode
    // mends some malformed input instead of rejecting it.
    static const QRegularExpression forbidden(QStringLiteral("[\\s\\\\\\x{0}]"));
    if (!value.isString())
        return false;
    QString text = value.toString();
    if (text.size() > kPortableMaxWebsite || forbidden.match(text).hasMatch())
        return false;
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("https://"));
    const QUrl url(text, QUrl::TolerantMode);
    // Other schemes, an empty host and an embedded user name or password all fail.
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host(QUrl::FullyDecoded).isEmpty() && url.userInfo().isEmpty();
}

// Besides checking, this fills groupIds with lower-case ids, which validateItem looks up; it has
// to run before the items are checked.
bool validateGroups(const QJsonValue &value, QSet<QString> &groupIds)
{
    static const QSet<QString> allowed{key("id"), key("name")};
    if (!value.isArray() || value.toArray().size() > kPortableMaxGroups)
        return false;
    for (const QJsonValue &element : value.toArray()) {
        const QJsonObject group = element.toObject();
        if (!element.isObject() || !hasOnlyKeys(group, allowed)
            || !isPortableId(group.value(QLatin1String("id")))
            || !insertUnique(groupIds, group.value(QLatin1String("id")))
            || !isPortableLabel(group.value(QLatin1String("name"))))
            return false;
    }
    return true;
}

bool validateItem(const QJsonObject &item, const QSet<QString> &groupIds)
{
    const QJsonValue kind = item.value(QLatin1String("kind"));
    const QJsonValue color = item.value(QLatin1String("tagColor"));
    const QJsonValue group = item.value(QLatin1String("groupID"));
    const QJsonValue website = item.value(QLatin1String("website"));
    if (!isPortableLabel(item.value(QLatin1String("name"))) || !item.value(QLatin1String("pinned")).isBool()
        || !isOneOf(kind, {"application", "folder", "file", "website"}))
        return false;
    if (!isAbsent(color) && !isOneOf(color, {"blue", "red", "orange", "yellow", "green", "purple", "gray"}))
        return false;
    // A group reference must name a group in the same document. Both sides are lower-cased, so a
    // difference in letter case doesn't break the link.
    if (!isAbsent(group) && (!isPortableId(group) || !groupIds.contains(group.toString().toLower())))
        return false;
    // Local kinds carry neither an address nor a path.
    return kind.toString() == QLatin1String("website") ? isPortableWebsite(website) : isAbsent(website);
}

// Both lists are required, though either may be empty; with no groups, an item that carries a
// groupID fails.
bool validateShortcuts(const QJsonValue &section)
{
    static const QSet<QString> allowed{key("items"), key("groups")};
    static const QSet<QString> itemKeys{key("id"),     key("kind"),     key("name"),   key("website"),
                                        key("pinned"), key("tagColor"), key("groupID")};
    const QJsonObject shortcuts = section.toObject();
    const QJsonValue items = shortcuts.value(QLatin1String("items"));
    QSet<QString> groupIds;
    if (!section.isObject() || !hasOnlyKeys(shortcuts, allowed) || !items.isArray()
        || items.toArray().size() > kPortableMaxItems
        || !validateGroups(shortcuts.value(QLatin1String("groups")), groupIds))
        return false;
    QSet<QString> itemIds;
    int pinned = 0;
    for (const QJsonValue &element : items.toArray()) {
        const QJsonObject item = element.toObject();
        if (!element.isObject() || !hasOnlyKeys(item, itemKeys)
            || !isPortableId(item.value(QLatin1String("id")))
            || !insertUnique(itemIds, item.value(QLatin1String("id"))) || !validateItem(item, groupIds))
            return false;
        // The counter moves only for pinned items, so exactly kPortableMaxPinned of them pass and
        // one more fails.
        if (item.value(QLatin1String("pinned")).toBool() && ++pinned > kPortableMaxPinned)
            return false;
    }
    return true;
}

} // namespace

bool isIntegerInRange(const QJsonValue &value, qint64 minimum, qint64 maximum)
{
    return TobrinCore::jsonIntegerInRange(value, minimum, maximum);
}

// Says nothing about missing keys: an empty object passes, so callers must check the members they
// require.
bool hasOnlyKeys(const QJsonObject &object, const QSet<QString> &allowed)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!allowed.contains(it.key()))
            return false;
    }
    return true;
}

// A label of spaces alone fails, but outer spaces count towards the 500 because the length is
// checked untrimmed.
bool isPortableLabel(const QJsonValue &value)
{
    return isBoundedString(value, 500, false) && !value.toString().trimmed().isEmpty();
}

bool isPortableId(const QJsonValue &value)
{
    // Either letter case, as the service has always taken it.
    return value.isString()
        && TobrinCore::isCanonicalUuid(value.toString().toLower(), TobrinCore::NilUuid::Accepted);
}

// Adds this list's size to runningCount, which the caller starts at 0 and passes on from list to
// list. A missing list fails; an empty one passes.
bool validatePortablePeriods(const QJsonValue &value, int &runningCount)
{
    static const QSet<QString> allowed{key("id"), key("start"), key("end"), key("enabled")};
    if (!value.isArray())
        return false;
    const QJsonArray periods = value.toArray();
    // Capping the addition at one above the limit still makes a huge list fail, while keeping the
    // narrowing to int and the sum in range.
    runningCount += int(qMin<qsizetype>(periods.size(), kPortableMaxPeriods + 1));
    if (runningCount > kPortableMaxPeriods)
        return false;
    // The set is local to this call, so an override may reuse the id of a base period; only
    // repeats within one list fail.
    QSet<QString> ids;
    for (const QJsonValue &element : periods) {
        const QJsonObject period = element.toObject();
        const QJsonValue start = period.value(QLatin1String("start"));
        const QJsonValue end = period.value(QLatin1String("end"));
        // Start may be greater than end: 1320 to 360 passes, which allows a period across
        // midnight. Only equal values are refused, since they give no length.
        if (!element.isObject() || !hasOnlyKeys(period, allowed)
            || !isPortableId(period.value(QLatin1String("id")))
            || !insertUnique(ids, period.value(QLatin1String("id"))) || !isIntegerInRange(start, 0, 1439)
            || !isIntegerInRange(end, 0, 1439) || start.toDouble() == end.toDouble()
            || !period.value(QLatin1String("enabled")).isBool())
            return false;
    }
    return true;
}

// Each section is optional, but an empty configuration fails. The size is that of the compact
// UTF-8 form built here, so whitespace in the received text doesn't count.
bool validatePortableConfiguration(const QJsonObject &configuration)
{
    static const QSet<QString> allowed{key("preferences"), key("schedule"), key("shortcuts")};
    if (configuration.isEmpty() || !hasOnlyKeys(configuration, allowed)
        || QJsonDocument(configuration).toJson(QJsonDocument::Compact).size() > kPortableMaxBytes)
        return false;
    // Tests for the key and not for a value, so a section present as null still goes to its
    // validator and fails there.
    const auto sectionValid = [&](const char *name, bool (*check)(const QJsonValue &)) {
        const QString section = key(name);
        return !configuration.contains(section) || check(configuration.value(section));
    };
    return sectionValid("preferences", validatePreferences) && sectionValid("schedule", validateSchedule)
        && sectionValid("shortcuts", validateShortcuts);
}

} // namespace PetSocial
