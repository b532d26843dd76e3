/*
 * Checks an old configuration JSON strictly and turns its shortcuts and groups into an import
 * payload. The bytes pass a size limit, Qt's parser and then a structure scan for repeated keys
 * and deep nesting. The top-level keys and the purpose then choose between a bare local
 * configuration, a backup package and a share package. Preferences, device and schedule are only
 * validated, yet one bad section refuses the whole file. Each route ends in a result that holds
 * either a payload or an error text.
 */
#include "backup/legacyconfiguration.h"

#include "core/filesafety.h"
#include "stores/localtools.h"
#include "stores/schedulestore.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace TobrinBackup {

using TobrinCore::hasExactKeys;
using namespace Legacy;

// ---- structure scan ----

namespace {

bool isWhitespace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

void JsonStructureScan::skipWhitespace()
{
    while (!atEnd() && isWhitespace(peek()))
        ++m_pos;
}

// Reads the string at m_pos, which may be a key or, with a null key pointer, a plain value whose
// text is not needed. On success m_pos stands just past the closing quote.
bool JsonStructureScan::readKeyString(QString *key)
{
    if (atEnd() || peek() != '"')
        return false;
    const qsizetype start = m_pos++;
    while (!atEnd() && peek() != '"')
        m_pos += peek() == '\\' ? 2 : 1;
    if (atEnd())
        return false;
    ++m_pos;
    const QByteArray wrapped = '[' + m_bytes.mid(start, m_pos - start) + ']';
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !parsed.isArray() || !parsed.array().at(0).isString())
        return false;
    if (key)
        *key = parsed.array().at(0).toString();
    return true;
}

// Consumes the byte after a value: the closing bracket sets *closed, a comma leaves it false so
// that the caller goes on, and anything else fails.
bool JsonStructureScan::stepPastSeparator(char close, bool *closed)
{
    skipWhitespace();
    if (atEnd())
        return false;
    const char next = m_bytes.at(m_pos++);
    *closed = next == close;
    return *closed || next == ',';
}

bool JsonStructureScan::scanObject(int depth)
{
    ++m_pos;
    skipWhitespace();
    if (!atEnd() && peek() == '}') {
        ++m_pos;
        return true;
    }
    // The set belongs to this one object, so the same key may appear again in a nested or
    // neighbouring object.
    QSet<QString> seen;
    for (;;) {
        skipWhitespace();
        QString key;
        if (!readKeyString(&key) || seen.contains(key))
            return false;
        seen.insert(key);
        skipWhitespace();
        if (atEnd() || peek() != ':')
            return false;
        ++m_pos;
        bool closed = false;
        if (!scanValue(depth + 1) || !stepPastSeparator('}', &closed))
            return false;
        if (closed)
            return true;
    }
}

bool JsonStructureScan::scanArray(int depth)
{
    ++m_pos;
    skipWhitespace();
    if (!atEnd() && peek() == ']') {
        ++m_pos;
        return true;
    }
    for (;;) {
        bool closed = false;
        if (!scanValue(depth + 1) || !stepPastSeparator(']', &closed))
            return false;
        if (closed)
            return true;
    }
}

// Recursion passes through here for each nested value, so this one test bounds the depth of
// objects and arrays alike. The root has depth 0; in {"a":[1]} the array has depth 1 and the
// number depth 2.
bool JsonStructureScan::scanValue(int depth)
{
    if (depth > maxDepth)
        return false;
    skipWhitespace();
    if (atEnd())
        return false;
    switch (peek()) {
    case '{':
        return scanObject(depth);
    case '[':
        return scanArray(depth);
    case '"':
        return readKeyString(nullptr);
    default:
        // Numbers, true, false and null are only stepped over up to the next delimiter. Whether
        // the token is valid JSON was settled by the Qt parse that parseLegacyConfiguration runs
        // before this scan.
        while (!atEnd() && !isWhitespace(peek()) && peek() != ',' && peek() != ']' && peek() != '}')
            ++m_pos;
        return true;
    }
}

bool JsonStructureScan::scanDocument()
{
    m_pos = 0;
    skipWhitespace();
    // The root must be an object; a top-level array is refused even if its content is well formed.
    return !atEnd() && peek() == '{' && scanValue(0);
}

// ---- section checks ----

namespace {

bool isOneOf(const QJsonValue &value, std::initializer_list<const char *> values)
{
    // A value that is no string reads as an empty text, which matches none of the lists used here.
    const QString text = value.toString();
    for (const char *v : values) {
        if (text == QLatin1String(v))
            return true;
    }
    return false;
}

bool checkLocation(const QJsonValue &value)
{
    // A location that is not present passes, because it is optional in a room; one that is present
    // must have exactly these three keys.
    if (!isPresent(value))
        return true;
    const QJsonObject location = value.toObject();
    return value.isObject() && hasExactKeys(location, {u"name", u"latitude", u"longitude"}, {})
        && isPlainName(location.value(QLatin1String("name")), 60)
        && isFiniteNumberWithin(location.value(QLatin1String("latitude")), -90, 90)
        && isFiniteNumberWithin(location.value(QLatin1String("longitude")), -180, 180);
}

bool checkRoom(const QJsonValue &value)
{
    if (!isPresent(value))
        return true;
    const QJsonObject room = value.toObject();
    return value.isObject()
        && hasExactKeys(room, {u"mode", u"fixedWeather", u"fixedPhase", u"motion", u"usesDeviceLocation"},
                        {u"location"})
        && room.value(QLatin1String("usesDeviceLocation")).isBool()
        && isOneOf(room.value(QLatin1String("mode")), {"weather", "daylight", "fixed"})
        && isOneOf(room.value(QLatin1String("fixedWeather")),
                   {"clear", "cloudy", "rain", "storm", "snow", "fog"})
        && isOneOf(room.value(QLatin1String("fixedPhase")), {"day", "dusk", "night"})
        && isOneOf(room.value(QLatin1String("motion")), {"standard", "light", "off"})
        && checkLocation(room.value(QLatin1String("location")));
}

// Accepts up to 100 alarms, including none. Hours run from 0 to 23 and minutes from 0 to 59, both
// whole numbers.
bool checkAlarms(const QJsonValue &value)
{
    if (!value.isArray() || value.toArray().size() > 100)
        return false;
    QSet<QString> seen;
    for (const QJsonValue &element : value.toArray()) {
        const QJsonObject alarm = element.toObject();
        // Duplicates are looked up by the canonical id, so two spellings of one UUID count as the
        // same alarm.
        const QString id = canonicalUuid(alarm.value(QLatin1String("id")));
        if (!element.isObject() || id.isEmpty()
            || !hasExactKeys(alarm, {u"id", u"hour", u"minute", u"enabled"}, {}) || seen.contains(id)
            || !isWholeNumberWithin(alarm.value(QLatin1String("hour")), 0, 23)
            || !isWholeNumberWithin(alarm.value(QLatin1String("minute")), 0, 59)
            || !alarm.value(QLatin1String("enabled")).isBool())
            return false;
        seen.insert(id);
    }
    return true;
}

// Lower-cases the ids in place; false on the first bad element.
bool normalizeIdList(QJsonValue *value)
{
    if (!value->isArray())
        return false;
    QJsonArray list = value->toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // toObject returns a copy, so the changed element has to be put back into the list, and
        // the list into *value. After a failure *value still holds the old list.
        QJsonObject element = list.at(i).toObject();
        const QString id = canonicalUuid(element.value(QLatin1String("id")));
        if (!list.at(i).isObject() || id.isEmpty())
            return false;
        element.insert(QStringLiteral("id"), id);
        list.replace(i, element);
    }
    *value = list;
    return true;
}

bool normalizeOverrides(QJsonObject *plan, const QString &key)
{
    QJsonValue value = plan->value(key);
    // Missing overrides become an empty object, so the plan that reaches validatePlan has the key
    // in either case.
    if (!isPresent(value))
        value = QJsonObject();
    if (!value.isObject())
        return false;
    QJsonObject overrides = value.toObject();
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        QJsonValue list = it.value();
        if (!normalizeIdList(&list))
            return false;
        // The iterator refers to the entry inside overrides, so this assignment changes that
        // object; plan sees it only after the insert below.
        it.value() = list;
    }
    plan->insert(key, overrides);
    return true;
}

// The ids are normalized before validatePlan sees the plan. All changes are made to a local copy
// that is dropped on return, so only the verdict leaves this function.
bool checkWorkPlan(const QJsonValue &value)
{
    if (!isPresent(value))
        return true;
    if (!value.isObject())
        return false;
    QJsonObject plan = value.toObject();
    if (!hasExactKeys(plan, {u"periods", u"weekdays"}, {u"weeklyOverrides", u"dateOverrides"}))
        return false;
    QJsonValue periods = plan.value(QLatin1String("periods"));
    if (!normalizeIdList(&periods))
        return false;
    plan.insert(QStringLiteral("periods"), periods);
    return normalizeOverrides(&plan, QStringLiteral("weeklyOverrides"))
        && normalizeOverrides(&plan, QStringLiteral("dateOverrides")) && TobrinStores::validatePlan(plan);
}

} // namespace

bool checkLegacyPreferences(const QJsonValue &value)
{
    QJsonObject preferences = value.toObject();
    // The count of 9 includes petScale, which has a range of its own here. It is removed below, so
    // normalizeSettings receives the other eight.
    if (!value.isObject() || preferences.size() != 9
        || !isFiniteNumberWithin(preferences.value(QLatin1String("petScale")), 0.75, 1.4))
        return false;
    preferences.remove(QLatin1String("petScale"));
    return TobrinStores::normalizeSettings(preferences);
}

bool checkLegacyDevice(const QJsonValue &value)
{
    const QJsonObject device = value.toObject();
    // The pet's coordinates and the room may be missing, but both flags are required and an
    // unknown key refuses the section.
    return value.isObject()
        && hasExactKeys(device, {u"accessoryLayoutV1", u"accessoriesCollapsed"}, {u"petX", u"petY", u"room"})
        && device.value(QLatin1String("accessoryLayoutV1")).isBool()
        && device.value(QLatin1String("accessoriesCollapsed")).isBool()
        && (!isPresent(device.value(QLatin1String("petX")))
            || isFiniteNumberWithin(device.value(QLatin1String("petX")), -1e15, 1e15))
        && (!isPresent(device.value(QLatin1String("petY")))
            || isFiniteNumberWithin(device.value(QLatin1String("petY")), -1e15, 1e15))
        && checkRoom(device.value(QLatin1String("room")));
}

bool checkLegacySchedule(const QJsonValue &value)
{
    // The alarm list is required, though it may be empty; the work plan is optional.
    const QJsonObject schedule = value.toObject();
    return value.isObject() && hasExactKeys(schedule, {u"legacyTimes"}, {u"workPlan"})
        && checkAlarms(schedule.value(QLatin1String("legacyTimes")))
        && checkWorkPlan(schedule.value(QLatin1String("workPlan")));
}

// ---- the reader ----

namespace {

// A failure is a result with an empty payload; format still tells which kind of file was
// recognized, or is empty if that was not yet known.
LegacyShortcutImport failed(const QString &format, const char *message)
{
    return {QJsonObject(), format, QString::fromUtf8(message)};
}

bool checkPackageWrapper(const QJsonObject &package)
{
    // Both content keys are optional at this stage; parseLegacyConfiguration later demands the one
    // that fits the purpose and refuses the other. The version must be a JSON number, so 1 and 1.0
    // pass but "1" does not.
    return hasExactKeys(package, {u"format", u"version", u"id", u"createdAt", u"purpose"},
                        {u"backup", u"portable"})
        && package.value(QLatin1String("format")) == QJsonValue(QStringLiteral("pet-tobrin.configuration"))
        && package.value(QLatin1String("version")).isDouble()
        && package.value(QLatin1String("version")).toDouble() == 1
        && !canonicalUuid(package.value(QLatin1String("id"))).isEmpty()
        && isPackageTime(package.value(QLatin1String("createdAt")));
}

bool checkLocalConfiguration(const QJsonObject &c)
{
    // All seven keys are required and no others are accepted. For shortcuts and groups only the
    // array type is checked here; their elements go to convertLegacyShortcuts.
    return hasExactKeys(c,
                        {u"schemaVersion", u"revision", u"preferences", u"device", u"schedule", u"shortcuts",
                         u"groups"},
                        {})
        && c.value(QLatin1String("schemaVersion")).isDouble()
        && c.value(QLatin1String("schemaVersion")).toDouble() == 1
        && !canonicalUuid(c.value(QLatin1String("revision"))).isEmpty()
        && checkLegacyPreferences(c.value(QLatin1String("preferences")))
        && checkLegacyDevice(c.value(QLatin1String("device")))
        && checkLegacySchedule(c.value(QLatin1String("schedule")))
        && c.value(QLatin1String("shortcuts")).isArray() && c.value(QLatin1String("groups")).isArray();
}

LegacyShortcutImport finish(const QJsonObject &payload, const QString &format, const QString &error)
{
    // An empty payload means that the conversion gave nothing, and error is passed on. A payload
    // with both lists empty is refused separately, while a single item or a single group is enough
    // to go on.
    if (payload.isEmpty())
        return {QJsonObject(), format, error};
    if (payload.value(QLatin1String("items")).toArray().isEmpty()
        && payload.value(QLatin1String("groups")).toArray().isEmpty())
        return failed(format, "旧文件没有可复制的快捷方式或分组。");
    return {payload, format, QString()};
}

LegacyShortcutImport readSharePackage(const QJsonObject &package)
{
    const QString format = QStringLiteral("旧分享配置 v1");
    const QJsonObject portable = package.value(QLatin1String("portable")).toObject();
    if (!hasExactKeys(portable, {u"shortcuts"}, {u"preferences", u"schedule"})
        || !portable.value(QLatin1String("shortcuts")).isObject())
        return failed(format, "分享文件没有受支持的快捷方式片段。");
    const QJsonValue preferences = portable.value(QLatin1String("preferences"));
    // Preferences and schedule in a share are not imported, but a malformed one still refuses the
    // file. Leaving them out is allowed.
    if (isPresent(preferences) && !checkLegacyPreferences(preferences))
        return failed(format, "未采用的偏好片段结构无效。");
    const QJsonValue schedule = portable.value(QLatin1String("schedule"));
    if (isPresent(schedule) && !checkLegacySchedule(schedule))
        return failed(format, "未采用的日程片段结构无效。");
    const QJsonObject shortcuts = portable.value(QLatin1String("shortcuts")).toObject();
    if (!hasExactKeys(shortcuts, {u"items", u"groups"}, {})
        || !shortcuts.value(QLatin1String("items")).isArray()
        || !shortcuts.value(QLatin1String("groups")).isArray())
        return failed(format, "分享快捷方式片段格式无效。");
    QString error;
    const QJsonObject payload = convertLegacyShortcuts(shortcuts.value(QLatin1String("items")).toArray(),
                                                       shortcuts.value(QLatin1String("groups")).toArray(),
                                                       true, &error);
    return finish(payload, format, error);
}

LegacyShortcutImport readLocalConfiguration(const QJsonObject &configuration, const QString &format)
{
    // The checks come before the conversion, so no shortcut is taken from a configuration whose
    // other sections are invalid.
    if (!checkLocalConfiguration(configuration))
        return failed(format, "仅支持完整的旧 schema 1 配置，未知字段或无效片段未采用。");
    QString error;
    const QJsonObject payload = convertLegacyShortcuts(
        configuration.value(QLatin1String("shortcuts")).toArray(),
        configuration.value(QLatin1String("groups")).toArray(), false, &error);
    return finish(payload, format, error);
}

} // namespace

LegacyShortcutImport parseLegacyConfiguration(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxConfigurationBytes)
        return failed(QString(), "请选择 8 MiB 内的旧配置 JSON。");
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // The order matters: the scan relies on Qt having accepted the syntax, and Qt alone would not
    // report a repeated key but keep just one of its values.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || !JsonStructureScan(bytes).scanDocument())
        return failed(QString(), "JSON 无效、嵌套过深或含重复字段。");
    const QJsonObject top = document.object();
    const QString localLabel = QStringLiteral("旧本机配置 schema 1");
    // A file without a format key is taken as a bare configuration, and its strict key check then
    // decides. Once the key exists, the file must be a valid package.
    if (!top.contains(QLatin1String("format")))
        return readLocalConfiguration(top, localLabel);
    if (!checkPackageWrapper(top))
        return failed(localLabel, "旧配置包格式、版本或元数据不受支持。");
    if (top.value(QLatin1String("purpose")) == QJsonValue(QStringLiteral("backup"))) {
        const QString format = QStringLiteral("旧个人备份 v1");
        // contains also finds a key whose value is null, so a backup carrying "portable": null is
        // refused. The share branch below treats a stray "backup" the same way.
        if (!top.value(QLatin1String("backup")).isObject() || top.contains(QLatin1String("portable")))
            return failed(localLabel, "旧备份用途与内容不匹配。");
        return readLocalConfiguration(top.value(QLatin1String("backup")).toObject(), format);
    }
    // Any purpose other than backup or share ends here, including one that is no string, because
    // the comparison is between JSON values.
    if (top.value(QLatin1String("purpose")) != QJsonValue(QStringLiteral("share"))
        || !top.value(QLatin1String("portable")).isObject() || top.contains(QLatin1String("backup")))
        return failed(localLabel, "旧分享用途与内容不匹配。");
    return readSharePackage(top);
}

} // namespace TobrinBackup
