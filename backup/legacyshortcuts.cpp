/*
 * Turns old shortcut and group records into the portable payload, all or nothing.
 * convertLegacyShortcuts runs convertShortcuts inside readOrRefuse; groups are converted first,
 * and the ids they leave in a set are what the items' group references are checked against. The
 * record helpers report a refusal as an empty object, for items with a text in a problem pointer,
 * and convertShortcuts turns that into a fail which readOrRefuse hands back as the error text.
 * Local paths and bookmarks are checked but left out of the payload.
 */
#include "backup/legacyconfiguration.h"

#include "core/clocks.h"
#include "core/fail.h"
#include "core/filesafety.h"
#include "shortcuts/shortcutdocument.h"

#include <QSet>

#include <cmath>
#include <stdexcept>

namespace TobrinBackup {

using TobrinCore::hasExactKeys;

namespace Legacy {

// A value that is not a string reads as empty text, so it comes back empty just like a malformed
// id.
QString canonicalUuid(const QJsonValue &value)
{
    // Either letter case is accepted here and written back in lower case.
    const QString lower = value.toString().toLower();
    return TobrinCore::isCanonicalUuid(lower) ? lower : QString();
}

// Both ends belong to the range. A numeric string such as "1" is refused, because the JSON type is
// tested before the value.
bool isFiniteNumberWithin(const QJsonValue &value, double low, double high)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number >= low && number <= high;
}

bool isWholeNumberWithin(const QJsonValue &value, double low, double high)
{
    // The range test runs first, so floor sees only finite numbers; 3.0 passes and 3.5 does not.
    return isFiniteNumberWithin(value, low, high) && std::floor(value.toDouble()) == value.toDouble();
}

bool isPackageTime(const QJsonValue &value)
{
    return isFiniteNumberWithin(value, -63113904000.0, double(TobrinCore::kLatestInstantSeconds));
}

bool isPlainName(const QJsonValue &value, qsizetype maximum)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    // Outer white space is refused rather than trimmed, so a name that passes can be copied into
    // the payload unchanged. The length counts UTF-16 units, so a character outside the basic
    // plane uses two.
    if (text.isEmpty() || text.size() > maximum || text != text.trimmed())
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isPresent(const QJsonValue &value)
{
    // A missing key reads as undefined, so an absent field and an explicit null are treated alike.
    return !value.isUndefined() && !value.isNull();
}

} // namespace Legacy

namespace {

using namespace Legacy;

constexpr qsizetype maxItems = 200;
constexpr qsizetype maxGroups = 20;
constexpr qsizetype maxNameUnits = 100;
constexpr qsizetype maxTargetUnits = 16384;
// The two bookmark limits work together: 262144 bytes encode to 349528 characters, which fits in
// 350000, while 350000 characters could still hold 262500 bytes, so the decoded size needs its own
// check.
constexpr qsizetype maxBookmarkChars = 350000;
constexpr qsizetype maxBookmarkBytes = 262144;

bool isOneOf(const QString &text, std::initializer_list<const char *> values)
{
    for (const char *v : values) {
        if (text == QLatin1String(v))
            return true;
    }
    return false;
}

// Whatever is not a website counts as local, so the kind must already have passed the list in
// convertItem.
bool isLocalKind(const QString &kind)
{
    return kind != QLatin1String("website");
}

// Empty when the group record is refused.
QJsonObject convertGroup(const QJsonObject &record, QSet<QString> *seen)
{
    const QString id = canonicalUuid(record.value(QLatin1String("id")));
    // Two keys in total, with "name" present and a usable "id", leave no room for an unknown key.
    // Ids are compared in lower case, so two spellings of one UUID count as a duplicate.
    if (record.size() != 2 || !record.contains(QLatin1String("name")) || id.isEmpty() || seen->contains(id)
        || !isPlainName(record.value(QLatin1String("name")), maxNameUnits))
        return {};
    seen->insert(id);
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), record.value(QLatin1String("name"))}};
}

bool keySetHolds(const QJsonObject &record, bool share)
{
    // The first list holds the required keys and the second the optional ones. A share record may
    // not carry "target" or "bookmark", and a local record may not carry "website".
    if (share)
        return hasExactKeys(record, {u"id", u"kind", u"name", u"pinned"},
                            {u"website", u"tagColor", u"groupID"});
    return hasExactKeys(record, {u"id", u"kind", u"name", u"pinned", u"target"},
                        {u"bookmark", u"tagColor", u"groupID"});
}

// The bookmark is checked for form and dropped: "" when fine, else the text.
const char *bookmarkProblem(const QJsonValue &bookmark)
{
    if (!isPresent(bookmark))
        return nullptr;
    if (!bookmark.isString() || bookmark.toString().size() > maxBookmarkChars)
        return "旧书签格式无效。";
    const QByteArray text = bookmark.toString().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray bytes = decoded ? decoded.decoded : QByteArray();
    // Encoding the bytes again must give the same text, which also refuses missing padding and
    // other variants a decoder might let through. A failed decoding leaves no bytes and so differs
    // from its non-empty text.
    if (bytes.size() > maxBookmarkBytes || bytes.toBase64() != text)
        return "旧书签编码无效。";
    return nullptr;
}

// The address of a website item or "" for a local one; null with *problem.
bool addressOf(const QJsonObject &record, const QString &kind, bool share, QString *address,
               const char **problem)
{
    if (share) {
        const QJsonValue website = record.value(QLatin1String("website"));
        // A shared local item must have no website, or null; a website item must have a string,
        // whose form convertItem checks later.
        if (isLocalKind(kind) ? isPresent(website) : !website.isString()) {
            *problem = "分享包的本机目标不能包含网址或路径。";
            return false;
        }
        *address = isLocalKind(kind) ? QString() : website.toString();
        return true;
    }
    const QJsonValue target = record.value(QLatin1String("target"));
    const QString text = target.toString();
    if (!target.isString() || text.size() > maxTargetUnits || text.contains(QChar(0))) {
        *problem = "旧目标字段无效。";
        return false;
    }
    // A local target may be empty, otherwise it must be an absolute path. It is only checked: the
    // address of a local item stays empty.
    if (isLocalKind(kind) && !text.isEmpty() && !text.startsWith(QLatin1Char('/'))) {
        *problem = "旧本机目标格式无效。";
        return false;
    }
    if ((*problem = bookmarkProblem(record.value(QLatin1String("bookmark")))))
        return false;
    *address = isLocalKind(kind) ? QString() : text;
    return true;
}

// Empty with *problem when the item record is refused.
QJsonObject convertItem(const QJsonObject &record, bool share, const QSet<QString> &groups,
                        QSet<QString> *seen, const char **problem)
{
    const QString id = canonicalUuid(record.value(QLatin1String("id")));
    const QString kind = record.value(QLatin1String("kind")).toString();
    // All identity checks come before the id is recorded, and the kind is settled here because
    // addressOf branches on it.
    if (!keySetHolds(record, share) || id.isEmpty() || seen->contains(id)
        || !isPlainName(record.value(QLatin1String("name")), maxNameUnits)
        || !record.value(QLatin1String("pinned")).isBool()
        || !isOneOf(kind, {"application", "folder", "file", "website"})) {
        *problem = "快捷方式标识、名称、类型或字段不受支持。";
        return {};
    }
    seen->insert(id);
    QString group;
    const QJsonValue groupID = record.value(QLatin1String("groupID"));
    if (isPresent(groupID)) {
        group = canonicalUuid(groupID);
        // The reference is lowered like the group ids, so a difference in letter case does not
        // break the link. An item without a group keeps the empty text.
        if (group.isEmpty() || !groups.contains(group)) {
            *problem = "分组引用无效。";
            return {};
        }
    }
    const QJsonValue tag = record.value(QLatin1String("tagColor"));
    // Absent or null means blue, but a value of another type reads as empty text and is refused
    // below.
    const QString color = isPresent(tag) ? tag.toString() : QStringLiteral("blue");
    if (!isOneOf(color, {"blue", "red", "orange", "yellow", "green", "purple", "gray"})) {
        *problem = "快捷方式颜色无效。";
        return {};
    }
    QString address;
    if (!addressOf(record, kind, share, &address, problem))
        return {};
    QString website;
    if (!isLocalKind(kind)) {
        website = TobrinShortcuts::validateWebsite(address);
        if (website.isEmpty()) {
            *problem = "仅复制明确的 http:// 或 https:// 网页地址。";
            return {};
        }
    }
    return {{QStringLiteral("id"), id},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("name"), record.value(QLatin1String("name"))},
            {QStringLiteral("website"), website},
            {QStringLiteral("pinned"), record.value(QLatin1String("pinned"))},
            {QStringLiteral("group"), group},
            {QStringLiteral("color"), color}};
}

QJsonObject convertShortcuts(const QJsonArray &items, const QJsonArray &groups, bool share)
{
    // Counted before any conversion: 201 items refuse the whole file instead of dropping the last
    // one.
    if (items.size() > maxItems || groups.size() > maxGroups)
        TobrinCore::fail("当前最多接收 200 个快捷方式和 20 个分组，未截断源数据。");
    QSet<QString> groupIds;
    QJsonArray outGroups;
    for (const QJsonValue &value : groups) {
        if (!value.isObject())
            TobrinCore::fail("分组不是对象。");
        const QJsonObject group = convertGroup(value.toObject(), &groupIds);
        if (group.isEmpty())
            TobrinCore::fail("分组标识、名称或字段不符合当前限制。");
        outGroups.append(group);
    }
    QSet<QString> itemIds;
    QJsonArray outItems;
    for (const QJsonValue &value : items) {
        if (!value.isObject())
            TobrinCore::fail("快捷方式不是对象。");
        const char *problem = nullptr;
        const QJsonObject item = convertItem(value.toObject(), share, groupIds, &itemIds, &problem);
        // An accepted item has seven keys, so an empty object can only mean refusal, and each
        // refusal has set problem.
        if (item.isEmpty())
            TobrinCore::fail(problem);
        outItems.append(item);
    }
    const QJsonObject payload{{QStringLiteral("schemaVersion"), 1},
                              {QStringLiteral("items"), outItems},
                              {QStringLiteral("groups"), outGroups}};
    // The assembled payload must also pass the rules for the set as a whole, which checks on
    // single records cannot cover.
    if (!TobrinShortcuts::validatePortableShortcuts(payload))
        TobrinCore::fail("快捷方式不符合当前数量、置顶、名称或分组限制。");
    return payload;
}

} // namespace

// Exceptions other than std::runtime_error pass through to the caller. A success clears old text
// from the error, so that an empty error means success.
QJsonObject readOrRefuse(QString *error, const std::function<QJsonObject()> &read)
{
    try {
        QJsonObject result = read();
        if (error)
            error->clear();
        return result;
    } catch (const std::runtime_error &refusal) {
        if (error)
            *error = QString::fromUtf8(refusal.what());
        return {};
    }
}

QJsonObject convertLegacyShortcuts(const QJsonArray &items, const QJsonArray &groups, bool share,
                                   QString *error)
{
    return readOrRefuse(error, [&] { return convertShortcuts(items, groups, share); });
}

} // namespace TobrinBackup
