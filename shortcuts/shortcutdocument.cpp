/*
 * Defines what a valid shortcut document is and converts between the stored form and a portable
 * one. The stored form carries its owner, a revision and full targets; the portable form carries
 * only a version, items and groups, with a website text in place of target and binding. One
 * validator serves both: a portable payload is turned into stored items inside a placeholder
 * envelope and then checked like any document. Building and exporting validate as well and give an
 * empty object on failure.
 */
#include "shortcuts/shortcutdocument.h"

#include "shortcuts/shortcutkeys.h"
#include "core/guardedstore.h"
#include "core/filesafety.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>

namespace TobrinShortcuts {

using TobrinCore::hasExactKeys;
using TobrinCore::isCanonicalUuid;
using namespace ShortcutKeys;

namespace {

// This value and the scope below go into each assembled document and are compared on validation,
// so changing either makes existing documents fail.
const QString kProductValue = QStringLiteral("pet-tobrin");
const QString kScopeValue = QStringLiteral("guest-device-local");
// Used as profile, pet and revision while a portable payload is checked, so it must itself pass
// isCanonicalUuid.
const QString kPlaceholderId = QStringLiteral("00000000-0000-4000-8000-000000000001");
const QString kPlaceholderDevice = QStringLiteral("portable-validation");

constexpr std::array<QStringView, 4> kKinds{u"website", u"application", u"folder", u"file"};
constexpr std::array<QStringView, 7> kColors{u"blue",  u"red",    u"orange", u"yellow",
                                             u"green", u"purple", u"gray"};

template<size_t N> bool oneOf(const QJsonValue &value, const std::array<QStringView, N> &list)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    return std::find(list.begin(), list.end(), QStringView(text)) != list.end();
}

bool hasNoControlCharacter(const QString &text)
{
    // Testing single UTF-16 units is enough, since no control character lies outside the basic
    // plane.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// Ids and folded names seen so far while walking one document.
struct Seen
{
    QSet<QString> groupIds;
    QSet<QString> groupNames;
    QSet<QString> itemIds;
    int pinned = 0;
};

bool validGroup(const QJsonValue &value, Seen &seen)
{
    if (!value.isObject())
        return false;
    const QJsonObject group = value.toObject();
    if (!hasExactKeys(group, {kId, kName}))
        return false;
    const QString id = group.value(kId).toString();
    if (!isCanonicalUuid(id) || seen.groupIds.contains(id) || !isValidShortcutName(group.value(kName)))
        return false;
    // Full folding makes "Straße" and "STRASSE" equal, so one document cannot hold both as group
    // names.
    const QString folded = foldedName(group.value(kName).toString());
    if (seen.groupNames.contains(folded))
        return false;
    seen.groupIds.insert(id);
    seen.groupNames.insert(folded);
    return true;
}

// Accepts three shapes: a website with no binding, a local item with neither target nor binding,
// and a local item whose target equals the path in its binding.
bool validItemTarget(const QJsonObject &item)
{
    const QJsonValue target = item.value(kTarget);
    const QJsonObject binding = item.value(kBinding).toObject();
    // The text must already be in the form validateWebsite returns. A scheme in capitals is
    // refused, for example, because QUrl writes it in lower case.
    if (item.value(kKind).toString() == u"website") {
        return binding.isEmpty() && isTextField(target, ShortcutLimits::maxWebsiteUnits, false)
            && validateWebsite(target.toString()) == target.toString();
    }
    if (isTextField(target, ShortcutLimits::maxPathUnits, true) && target.toString().isEmpty()
        && binding.isEmpty())
        return true; // needs a new selection
    return validateTargetBinding(binding) && target.isString()
        && target.toString() == binding.value(QStringLiteral("path")).toString();
}

// Relies on the group ids collected in seen, so the groups must have been walked first. Item ids
// and pins are recorded for the items that follow.
bool validItem(const QJsonValue &value, Seen &seen)
{
    if (!value.isObject())
        return false;
    const QJsonObject item = value.toObject();
    if (!hasExactKeys(item, {kBinding, kColor, kGroup, kId, kKind, kName, kPinned, kTarget}))
        return false;
    const QString id = item.value(kId).toString();
    const QJsonValue group = item.value(kGroup);
    // An empty group means ungrouped; any other text must name a group of this document.
    if (!isCanonicalUuid(id) || seen.itemIds.contains(id) || !isValidShortcutName(item.value(kName))
        || !oneOf(item.value(kKind), kKinds) || !item.value(kPinned).isBool()
        || !isTextField(group, ShortcutLimits::maxGroupIdUnits, true)
        || !(group.toString().isEmpty() || seen.groupIds.contains(group.toString()))
        || !oneOf(item.value(kColor), kColors) || !item.value(kBinding).isObject())
        return false;
    seen.itemIds.insert(id);
    // Only pinned items reach the increment, and a count equal to the limit still passes.
    if (item.value(kPinned).toBool() && ++seen.pinned > ShortcutLimits::maxPinned)
        return false;
    return validItemTarget(item);
}

bool validEnvelope(const QJsonObject &document, const QString &profileID, const QString &petInstanceID,
                   const QString &device)
{
    if (!hasExactKeys(document,
                      {kSchema, kProduct, kScope, kProfile, kPet, kDevice, kRevision, kItems, kGroups}))
        return false;
    // JSON has one number type, so 1 and 1.0 both pass, while the string "1" does not.
    const QJsonValue schema = document.value(kSchema);
    if (!schema.isDouble() || schema.toDouble() != 1.0)
        return false;
    // These compare JSON values, so a field of another type is unequal rather than converted.
    return document.value(kProduct) == kProductValue && document.value(kScope) == kScopeValue
        && document.value(kProfile) == profileID && document.value(kPet) == petInstanceID
        && document.value(kDevice) == device && isCanonicalUuid(document.value(kRevision).toString())
        && document.value(kItems).isArray() && document.value(kGroups).isArray();
}

// The portable form of one stored item: target and binding become `website`.
QJsonObject portableItem(QJsonObject item)
{
    // A local item loses its path and binding, which describe an object on the capturing device,
    // and gets an empty website text.
    const bool website = item.value(kKind).toString() == u"website";
    const QJsonValue target = item.take(kTarget);
    item.remove(kBinding);
    item.insert(kWebsite, website ? target.toString() : QString());
    return item;
}

// The stored form of one portable item (already checked): `website` becomes
// the target, with no binding.
QJsonObject storedItem(QJsonObject item)
{
    // For a local item the website is empty, which leaves target and binding empty too: the valid
    // state of an item that needs a new selection.
    item.insert(kTarget, item.take(kWebsite).toString());
    item.insert(kBinding, QJsonObject());
    return item;
}

// Checks nothing itself; callers that pass on a payload validate the result.
QJsonObject assemble(const QString &profileID, const QString &petInstanceID, const QString &device,
                     const QString &revision, const QJsonArray &items, const QJsonArray &groups)
{
    return QJsonObject{
        {kSchema, 1},          {kProduct, kProductValue}, {kScope, kScopeValue},
        {kProfile, profileID}, {kPet, petInstanceID},     {kDevice, device},
        {kRevision, revision}, {kItems, items},           {kGroups, groups},
    };
}

// The stored items of a payload, or false when an item breaks the portable form.
bool storedItems(const QJsonArray &portable, QJsonArray *out)
{
    for (const QJsonValue &value : portable) {
        if (!value.isObject())
            return false;
        const QJsonObject item = value.toObject();
        // Stored-form keys must be refused before the conversion, because storedItem would
        // overwrite them and the later exact-key check would then pass.
        if (!item.contains(kWebsite) || item.contains(kTarget) || item.contains(kBinding)
            || !item.value(kWebsite).isString())
            return false;
        if (item.value(kKind).toString() != u"website" && !item.value(kWebsite).toString().isEmpty())
            return false;
        out->append(storedItem(item));
    }
    return true;
}

} // namespace

QString websiteRefusedText()
{
    return QStringLiteral("请输入明确的 http:// 或 https:// 网页地址，不能包含账号密码。");
}

QString foldedName(const QString &name)
{
    const auto *source = reinterpret_cast<const UChar *>(name.utf16());
    // Full folding grows a text at most threefold.
    QString folded(name.size() * 3 + 1, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(reinterpret_cast<UChar *>(folded.data()), int32_t(folded.size()),
                                         source, int32_t(name.size()), U_FOLD_CASE_DEFAULT, &status);
    // If ICU fails, Qt folds the name instead, so the caller still gets a key to compare.
    if (U_FAILURE(status))
        return name.toCaseFolded();
    folded.truncate(length);
    return folded;
}

// The maximum counts UTF-16 units, so a character outside the basic plane, such as an emoji, takes
// two. A null character is refused at any position.
bool isTextField(const QJsonValue &value, qsizetype maximum, bool allowEmpty)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    return (allowEmpty || !text.isEmpty()) && text.size() <= maximum && !text.contains(QChar(0));
}

// A name with outer white space is refused, not trimmed, so the stored text is exactly what was
// checked.
bool isValidShortcutName(const QJsonValue &value)
{
    if (!isTextField(value, ShortcutLimits::maxNameUnits, false))
        return false;
    const QString name = value.toString();
    return name == name.trimmed() && hasNoControlCharacter(name);
}

bool isValidDevice(const QString &device)
{
    return isTextField(device, ShortcutLimits::maxDeviceUnits, false);
}

bool isValidOwner(const QString &profileID, const QString &petInstanceID, const QString &device)
{
    return isCanonicalUuid(profileID) && isCanonicalUuid(petInstanceID) && isValidDevice(device);
}

// Returns the normalised, fully encoded address, or empty on refusal. Outer white space is trimmed
// first and so is allowed here, but a stored target with such space fails validItemTarget, which
// compares it with this result.
QString validateWebsite(const QString &text, QString *error)
{
    // Default options: \s is ASCII white space only.
    static const QRegularExpression forbidden(QStringLiteral("[\\s\\x00-\\x1f\\x7f]"));
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // "https://@host" has empty user information but keeps the "@" in its authority.
    const bool refused = trimmed.isEmpty() || trimmed.size() > ShortcutLimits::maxWebsiteUnits
        || trimmed.contains(u'\\') || forbidden.match(trimmed).hasMatch() || !trimmed.contains(u"://")
        || !url.isValid() || (scheme != u"http" && scheme != u"https")
        || url.host(QUrl::FullyDecoded).isEmpty() || !url.userInfo().isEmpty()
        || url.authority().contains(u'@');
    if (refused) {
        if (error)
            *error = websiteRefusedText();
        return {};
    }
    return url.toString(QUrl::FullyEncoded);
}

// Checks only the form of a binding; whether the item still exists is not looked at here.
bool validateTargetBinding(const QJsonObject &binding)
{
    const QString kPath = QStringLiteral("path");
    const QString kIdentity = QStringLiteral("identity");
    const QString kBookmark = QStringLiteral("bookmark");
    if (!hasExactKeys(binding, {kPath, kIdentity, kBookmark})
        || !isTextField(binding.value(kPath), ShortcutLimits::maxPathUnits, false)
        || !binding.value(kPath).toString().startsWith(u'/')
        || !isTextField(binding.value(kIdentity), ShortcutLimits::maxIdentityUnits, false)
        || !isTextField(binding.value(kBookmark), ShortcutLimits::maxBookmarkUnits, false))
        return false;
    const QString bookmark = binding.value(kBookmark).toString();
    const auto decoded = QByteArray::fromBase64Encoding(
        bookmark.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &bytes = decoded.decoded;
    // Encoding the bytes again must give the same text, so a bookmark has one accepted spelling:
    // "YQ" decodes to "a" but encodes as "YQ==", and is refused.
    return decoded && !bytes.isEmpty() && bytes.size() <= ShortcutLimits::maxBookmarkBytes
        && QString::fromLatin1(bytes.toBase64()) == bookmark;
}

bool validateTargetBinding(const QVariantMap &binding)
{
    return validateTargetBinding(QJsonObject::fromVariantMap(binding));
}

// The order of steps matters: the envelope check makes sure groups and items are arrays, the
// counts bound the walk, and groups come before the items that refer to them.
bool validateShortcutDocument(const QJsonObject &document, const QString &profileID,
                              const QString &petInstanceID, const QString &device)
{
    if (!isValidOwner(profileID, petInstanceID, device)
        || !validEnvelope(document, profileID, petInstanceID, device))
        return false;
    const QJsonArray groups = document.value(kGroups).toArray();
    const QJsonArray items = document.value(kItems).toArray();
    if (groups.size() > ShortcutLimits::maxGroups || items.size() > ShortcutLimits::maxItems)
        return false;
    Seen seen;
    for (const QJsonValue &group : groups) {
        if (!validGroup(group, seen))
            return false;
    }
    for (const QJsonValue &item : items) {
        if (!validItem(item, seen))
            return false;
    }
    // The size limit applies to the canonical bytes of the whole document, envelope included.
    return TobrinCore::GuardedStore::canonicalBytes(document).size() <= ShortcutLimits::maxDocumentBytes;
}

QString newShortcutId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Each call makes a new revision, so two default documents of one owner differ. The owner is not
// checked here.
QJsonObject defaultShortcutDocument(const QString &profileID, const QString &petInstanceID,
                                    const QString &device)
{
    return assemble(profileID, petInstanceID, device, newShortcutId(), {}, {});
}

// The payload names no owner, so it is checked inside a placeholder document, under the same rules
// for names, groups, pins and size.
bool validatePortableShortcuts(const QJsonObject &payload)
{
    if (!hasExactKeys(payload, {kSchemaVersion, kItems, kGroups}))
        return false;
    const QJsonValue version = payload.value(kSchemaVersion);
    if (!version.isDouble() || version.toDouble() != 1.0 || !payload.value(kItems).isArray()
        || !payload.value(kGroups).isArray())
        return false;
    QJsonArray items;
    if (!storedItems(payload.value(kItems).toArray(), &items))
        return false;
    const QJsonObject placeholder = assemble(kPlaceholderId, kPlaceholderId, kPlaceholderDevice,
                                             kPlaceholderId, items, payload.value(kGroups).toArray());
    return validateShortcutDocument(placeholder, kPlaceholderId, kPlaceholderId, kPlaceholderDevice);
}

QJsonObject exportPortableShortcuts(const QJsonObject &document)
{
    // The document is checked against its own owner fields, so this tests their form and not whose
    // they are.
    if (!validateShortcutDocument(document, document.value(kProfile).toString(),
                                  document.value(kPet).toString(), document.value(kDevice).toString()))
        return {};
    QJsonArray items;
    for (const QJsonValue &item : document.value(kItems).toArray())
        items.append(portableItem(item.toObject()));
    // Ids, group links and pins are kept; owner and revision are left out.
    return QJsonObject{{kSchemaVersion, 1}, {kItems, items}, {kGroups, document.value(kGroups)}};
}

// Without copy the payload's ids are kept; with it every group and item gets a new one. Either way
// the result has a new revision, and a refusal gives an empty object.
QJsonObject buildShortcutDocument(const QJsonObject &payload, const QString &profileID,
                                  const QString &petInstanceID, const QString &device, bool copy)
{
    if (!validatePortableShortcuts(payload))
        return {};
    QHash<QString, QString> renamed;
    QJsonArray groups;
    for (const QJsonValue &value : payload.value(kGroups).toArray()) {
        QJsonObject group = value.toObject();
        if (copy) {
            const QString id = newShortcutId();
            renamed.insert(group.value(kId).toString(), id);
            group.insert(kId, id);
        }
        groups.append(group);
    }
    QJsonArray items;
    for (const QJsonValue &value : payload.value(kItems).toArray()) {
        QJsonObject item = storedItem(value.toObject());
        if (copy) {
            item.insert(kId, newShortcutId());
            // Validation has proved that a non-empty group names one of the payload's groups, so
            // the lookup finds it. If group "g1" became "g2" above, an item in "g1" now points to
            // "g2".
            const QString group = item.value(kGroup).toString();
            if (!group.isEmpty())
                item.insert(kGroup, renamed.value(group));
        }
        items.append(item);
    }
    const QJsonObject document = assemble(profileID, petInstanceID, device, newShortcutId(), items, groups);
    // The payload passed with placeholder owner values; the real ones can be longer or invalid, so
    // the finished document is checked again.
    return validateShortcutDocument(document, profileID, petInstanceID, device) ? document : QJsonObject();
}

} // namespace TobrinShortcuts
