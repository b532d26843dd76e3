// Append-copy of a portable payload into the live document: a preview, and a
// commit that recomputes the merge and saves only when nothing has changed.
#include "shortcuts/shortcutstore.h"

#include "shortcuts/nativetargets.h"
#include "shortcuts/shortcutdocument.h"
#include "shortcuts/shortcutkeys.h"

#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <QSet>

namespace TobrinShortcuts {

using namespace ShortcutKeys;

namespace {

const QString kUnavailable = QStringLiteral("当前快捷方式或待复制片段不可用。");
const QString kNothing = QStringLiteral("没有可复制的项目。");
// The 200 and 20 are fixed parts of this text, while the check reads ShortcutLimits, so a changed
// limit must be changed here as well.
const QString kTooMany = QStringLiteral("复制后会超过 200 项或 20 个分组，未采用任何项目。");
const QString kNameTooLong = QStringLiteral("同名分组追加后名称超过 100 字符，请先重命名当前分组。");
const QString kDoesNotFit = QStringLiteral("复制结果不符合当前存储限制。");
const QString kPreviewStale = QStringLiteral("当前快捷方式已变化，请重新预览。");
const QString kSessionChanged = QStringLiteral("预览会话或本地数据已变化，复制未提交。");

// The name a copied group gets: its own name, or with the first free suffix.
QString freeGroupName(const QString &name, const QSet<QString> &taken)
{
    // Names are compared folded, so "work" collides with "Work". The suffix goes on the original
    // name each time: with "Work" and "Work（2）" taken, "Work" becomes "Work（3）", not "Work（2）（3）".
    QString candidate = name;
    for (int n = 2; taken.contains(foldedName(candidate)); ++n)
        candidate = name + QStringLiteral("（%1）").arg(n);
    return candidate;
}

} // namespace

// Builds the merged document from copies of the live lists and saves nothing. An empty map means
// refusal; *preview is written only once the whole result has passed validation.
QVariantMap ShortcutStore::mergeShortcuts(const QJsonObject &payload, QVariantMap *preview,
                                          QString *error) const
{
    const auto refuse = [error](const QString &text) {
        if (error)
            *error = text;
        return QVariantMap();
    };
    if (!healthy() || !m_targets || m_targets->deviceKey() != m_deviceKey
        || !validatePortableShortcuts(payload)) {
        return refuse(kUnavailable);
    }
    // Copy mode gives groups and items new ids and points the items at the new groups, so copies
    // do not clash with live ids even when the same payload is copied twice.
    const QJsonObject copied = buildShortcutDocument(payload, m_profileID, m_petInstanceID, m_deviceKey,
                                                     true);
    const QJsonArray newGroups = copied.value(kGroups).toArray();
    const QJsonArray newItems = copied.value(kItems).toArray();
    QVariantList groups = groupList();
    QVariantList items = itemList();
    if (newGroups.isEmpty() && newItems.isEmpty())
        return refuse(kNothing);
    if (groups.size() + newGroups.size() > ShortcutLimits::maxGroups
        || items.size() + newItems.size() > ShortcutLimits::maxItems) {
        return refuse(kTooMany);
    }

    QSet<QString> taken;
    for (const QVariant &group : std::as_const(groups))
        taken.insert(foldedName(group.toMap().value(kName).toString()));
    QHash<QString, QString> finalNames;
    QVariantList previewGroups;
    int renamed = 0;
    for (const QJsonValue &value : newGroups) {
        QVariantMap group = value.toObject().toVariantMap();
        const QString name = group.value(kName).toString();
        const QString candidate = freeGroupName(name, taken);
        // The limit applies after the suffix, so a name that fitted alone can fail here.
        if (candidate.size() > ShortcutLimits::maxNameUnits)
            return refuse(kNameTooLong);
        if (candidate != name)
            ++renamed;
        group.insert(kName, candidate);
        // Copied names join the taken set too. With "A" live and "A" and "A（2）" copied, the first
        // becomes "A（2）" and the second therefore "A（2）（2）".
        taken.insert(foldedName(candidate));
        finalNames.insert(group.value(kId).toString(), candidate);
        groups.append(group);
        previewGroups.append(QVariantMap{{QStringLiteral("sourceName"), name}, {kName, candidate}});
    }

    // Live items keep their pins, and copies fill what is left in payload order: with one place
    // free and two pinned copies, the first stays pinned and the second is added unpinned.
    int pinned = int(std::count_if(items.cbegin(), items.cend(), [](const QVariant &item) {
        return item.toMap().value(kPinned).toBool();
    }));
    int unpinned = 0;
    QVariantList previewItems;
    for (const QJsonValue &value : newItems) {
        QVariantMap item = value.toObject().toVariantMap();
        if (item.value(kPinned).toBool()) {
            if (pinned < ShortcutLimits::maxPinned) {
                ++pinned;
            } else {
                item.insert(kPinned, false);
                ++unpinned;
            }
        }
        items.append(item);
        // kWebsite serves both as the kind's value and as a preview key. For a local kind the
        // preview text stays empty.
        const bool website = item.value(kKind).toString() == kWebsite;
        previewItems.append(QVariantMap{
            {kName, item.value(kName)},
            {kKind, item.value(kKind)},
            {kWebsite, website ? item.value(kTarget).toString() : QString()},
            {kPinned, item.value(kPinned)},
            {QStringLiteral("groupName"), finalNames.value(item.value(kGroup).toString())},
        });
    }

    // Only items and groups are replaced, so the merged map still carries the live revision.
    // Validating the whole also applies the document size limit, which the counts above do not
    // cover.
    QVariantMap merged = m_document;
    merged.insert(kItems, items);
    merged.insert(kGroups, groups);
    if (!validateShortcutDocument(QJsonObject::fromVariantMap(merged), m_profileID, m_petInstanceID,
                                  m_deviceKey)) {
        return refuse(kDoesNotFit);
    }
    if (preview) {
        *preview = QVariantMap{
            {QStringLiteral("addedItems"), qint64(newItems.size())},
            {QStringLiteral("addedGroups"), qint64(newGroups.size())},
            {QStringLiteral("renamedGroups"), renamed},
            {QStringLiteral("unpinnedItems"), unpinned},
            {kItems, previewItems},
            {kGroups, previewGroups},
        };
    }
    if (error)
        error->clear();
    return merged;
}

QVariantMap ShortcutStore::previewCopy(const QJsonObject &payload, QString *error) const
{
    QVariantMap preview;
    // A successful preview has its count fields even when a list is empty, so an empty map from
    // previewCopy means failure.
    if (mergeShortcuts(payload, &preview, error).isEmpty())
        return {};
    return preview;
}

bool ShortcutStore::commitCopy(const QJsonObject &payload, const QString &expectedRevision,
                               const std::function<bool()> &stillValid)
{
    // An empty expected revision is refused outright, so a caller cannot skip the comparison.
    if (expectedRevision.isEmpty() || expectedRevision != revision())
        return rejectWith(kPreviewStale, false);
    QString error;
    // The merge runs again on the live document, since previewCopy hands out only a summary and no
    // document to save.
    const QVariantMap merged = mergeShortcuts(payload, nullptr, &error);
    if (merged.isEmpty())
        return rejectWith(error, false);
    if (stillValid) {
        // The callback may delete this store, so the guard is tested before any member is touched
        // again.
        const QPointer<ShortcutStore> self(this);
        const bool valid = stillValid();
        if (!self)
            return false;
        if (!valid)
            return rejectWith(kSessionChanged, false);
    }
    // The caller's check may itself have saved.
    if (revision() != expectedRevision)
        return rejectWith(kSessionChanged, false);
    if (!writeShortcutDocument(merged))
        return false;
    // The selection is cancelled only after a successful write; a failed copy leaves it alone.
    cancelSelection();
    return true;
}

} // namespace TobrinShortcuts
