// The editing operations of the shortcut store: choosing a target, saving,
// pinning, ordering, removing with undo, groups and opening.
#include "shortcuts/shortcutstore.h"

#include "shortcuts/nativetargets.h"
#include "shortcuts/shortcutdocument.h"
#include "shortcuts/shortcutkeys.h"
#include "shortcuts/targetdialog.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace TobrinShortcuts {

using namespace ShortcutKeys;

namespace {

// These texts reach the user through m_message. kSelectionChanged, kBindFailed and kItemChanged
// are fallbacks, used when the step that failed left no error text of its own.
const QString kGone = QStringLiteral("快捷方式已不存在。");
const QString kKindChange = QStringLiteral("修改类型请创建新的快捷方式。");
const QString kReselect = QStringLiteral("请重新选择本机项目。");
const QString kSelectionChanged = QStringLiteral("所选项目已变化，请重新选择。");
const QString kBindFailed = QStringLiteral("无法绑定所选项目。");
const QString kGroupGone = QStringLiteral("分组已不存在。");
const QString kSessionUnavailable = QStringLiteral("当前设备会话不可用。");
const QString kNeedsSelection = QStringLiteral("请先编辑此快捷方式，通过选择器重新选择本机目标。");
const QString kItemChanged = QStringLiteral("项目已变化，请重新选择。");
const QString kOpened = QStringLiteral("已请求系统打开所选项目。");
const QString kOpenFailed = QStringLiteral("系统未能打开此项目，请检查目标和默认应用。");

// Both ends included.
constexpr double kSelectionSeconds = 120;

// The kinds that go through the picker and carry a binding; a website has neither and is stored as
// an address.
bool isLocalKind(const QString &kind)
{
    return kind == u"application" || kind == u"folder" || kind == u"file";
}

// Serves items and groups alike, since both keep their identifier under kId. Gives the first match
// or -1, which callers must test before indexing.
int indexOfId(const QVariantList &list, const QString &id)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).toMap().value(kId).toString() == id)
            return i;
    }
    return -1;
}

int pinnedCount(const QVariantList &items)
{
    return int(std::count_if(items.cbegin(), items.cend(),
                             [](const QVariant &item) { return item.toMap().value(kPinned).toBool(); }));
}

} // namespace

// Unlike items(), these maps still hold the bindings, so an edit that saves them back loses
// nothing.
QVariantList ShortcutStore::itemList() const
{
    return m_document.value(kItems).toList();
}

QVariantList ShortcutStore::groupList() const
{
    return m_document.value(kGroups).toList();
}

// Works on a copy of m_document, so a refused or failed write leaves the current lists as they
// were. Keys other than the two lists are carried over.
bool ShortcutStore::saveLists(const QVariantList &items, const QVariantList &groups)
{
    QVariantMap document = m_document;
    document.insert(kItems, items);
    document.insert(kGroups, groups);
    return writeShortcutDocument(document);
}

// The provider is asked for its key on every call, because it must still match the one read in the
// constructor and used to validate the document.
bool ShortcutStore::liveProvider() const
{
    return healthy() && m_targets && m_targets->deviceKey() == m_deviceKey;
}

// Raising the generation is what stops a choice, capture, resolve or open already in progress:
// each compares the number it stored with the current one once control returns to it.
void ShortcutStore::cancelSelection()
{
    ++m_changeGeneration;
    dropSelection();
}

QVariantMap ShortcutStore::chooseTarget(const QString &kind)
{
    cancelSelection();
    if (!healthy() || !isLocalKind(kind))
        return {};
    const QPointer<ShortcutStore> self(this);
    // Must be read after cancelSelection has raised the counter; a number taken earlier would
    // never match below.
    const qint64 generation = m_changeGeneration;
    // A nested event loop: the store may be cancelled, ended or destroyed.
    const QString path = askForLocalTarget(kind);
    // `self` is tested first because the other conditions read members, which are gone if the
    // store was destroyed during the dialog.
    if (!self || m_changeGeneration != generation || !healthy() || path.isEmpty())
        return {};
    return captureSelection(kind, path);
}

// Keeps the full binding in the store and hands the caller just a random token and the path to
// show; the token comes back later as the `selection` of saveShortcut. The old selection is
// dropped first, so a failed capture leaves none behind.
QVariantMap ShortcutStore::captureSelection(const QString &kind, const QString &path)
{
    cancelSelection();
    if (!healthy() || !m_targets)
        return {};
    const qint64 generation = m_changeGeneration;
    // Taken before the capture, so time spent in the provider counts towards the 120 seconds.
    const double now = m_clock();
    if (!std::isfinite(now) || m_targets->deviceKey() != m_deviceKey)
        return {};
    const QPointer<ShortcutStore> self(this);
    // This shared pointer keeps the provider alive through the call even if the store is destroyed
    // meanwhile.
    const std::shared_ptr<NativeTargets> targets = m_targets;
    QString error;
    const QVariantMap binding = targets->captureTarget(kind, path, &error);
    if (!self)
        return {};
    if (!healthy() || m_changeGeneration != generation || !validateTargetBinding(binding)) {
        rejectWith(error.isEmpty() ? kBindFailed : error, false);
        return {};
    }
    const QString token = newShortcutId();
    m_pendingSelection = QVariantMap{{kToken, token}, {kKind, kind}, {kBinding, binding}};
    m_selectionTime = now;
    return QVariantMap{{kToken, token}, {kTarget, binding.value(kPath)}};
}

// Checks the token, then has the provider resolve the binding again and refuses if that gives no
// URL. The URL is just this proof and is discarded. `binding` is written on success alone, and the
// selection stays pending, so a save the document rules refuse can be retried with the same token.
bool ShortcutStore::resolveSelection(const QString &kind, const QString &selection, QVariantMap *binding)
{
    const double now = m_clock();
    // The empty test is needed because a dropped selection has an empty token too, which would
    // match. A choice made at 1000 is accepted up to and including 1120 and refused at 1120.5; a
    // clock that has gone back behind 1000 also makes it stale.
    const bool stale = selection.isEmpty() || m_pendingSelection.value(kToken).toString() != selection
        || m_pendingSelection.value(kKind).toString() != kind || !std::isfinite(now) || m_selectionTime > now
        || now - m_selectionTime > kSelectionSeconds;
    if (stale)
        return rejectWith(kReselect, false);
    const QVariantMap chosen = m_pendingSelection.value(kBinding).toMap();
    const qint64 generation = m_changeGeneration;
    QString error;
    QUrl url;
    if (liveProvider()) {
        const QPointer<ShortcutStore> self(this);
        const std::shared_ptr<NativeTargets> targets = m_targets;
        url = targets->resolveTarget(kind, chosen, &error);
        if (!self)
            return false;
    }
    // Without a live provider the URL is still empty, so that case is refused here as well.
    if (url.isEmpty() || m_changeGeneration != generation || !healthy())
        return rejectWith(error.isEmpty() ? kSelectionChanged : error, false);
    *binding = chosen;
    return true;
}

bool ShortcutStore::saveShortcut(const QString &id, const QString &name, const QString &kind,
                                 const QString &website, const QString &selection, bool pinned,
                                 const QString &group, const QString &color)
{
    return storeShortcut(id, name, kind, website, selection, pinned, group, color, true);
}

// Because storeShortcut rebuilds the whole item, editing an existing one through this overload
// sets its colour to blue.
bool ShortcutStore::saveShortcut(const QString &id, const QString &name, const QString &kind,
                                 const QString &website, const QString &selection, bool pinned,
                                 const QString &group)
{
    return saveShortcut(id, name, kind, website, selection, pinned, group, QStringLiteral("blue"));
}

// As above, and an existing item also loses its group.
bool ShortcutStore::saveShortcut(const QString &id, const QString &name, const QString &kind,
                                 const QString &website, const QString &selection, bool pinned)
{
    return saveShortcut(id, name, kind, website, selection, pinned, QString(), QStringLiteral("blue"));
}

// Creates an item when `id` is empty and otherwise replaces that item at its position. The kind of
// an existing item is fixed, so its target and binding can be kept without checking them against
// another kind.
bool ShortcutStore::storeShortcut(const QString &id, const QString &name, const QString &kind,
                                  const QString &website, const QString &selection, bool pinned,
                                  const QString &group, const QString &color, bool consumeSelection)
{
    if (!healthy())
        return false;
    QVariantList items = itemList();
    const int index = id.isEmpty() ? -1 : indexOfId(items, id);
    if (!id.isEmpty() && index < 0)
        return rejectWith(kGone, false);
    const QVariantMap existing = index >= 0 ? items.at(index).toMap() : QVariantMap();
    if (index >= 0 && existing.value(kKind).toString() != kind)
        return rejectWith(kKindChange, false);

    // Built from scratch, not from `existing`, so a field the caller wants unchanged must be
    // passed in again, as pin does.
    QVariantMap item{{kId, id.isEmpty() ? newShortcutId() : id},
                     {kKind, kind},
                     {kName, name.trimmed()},
                     {kPinned, pinned},
                     {kGroup, group},
                     {kColor, color},
                     {kBinding, QVariantMap()}};
    if (kind == kWebsite) {
        QString error;
        const QString address = validateWebsite(website, &error);
        if (address.isEmpty())
            return rejectWith(error, false);
        item.insert(kTarget, address);
    } else if (selection.isEmpty() && index >= 0) {
        // Kept as it is, also the empty binding of a restored item.
        item.insert(kTarget, existing.value(kTarget));
        item.insert(kBinding, existing.value(kBinding));
    } else {
        // Reached by a new local item or by an edit with a fresh choice. A new item with an empty
        // `selection` is refused inside resolveSelection.
        QVariantMap binding;
        if (!resolveSelection(kind, selection, &binding))
            return false;
        item.insert(kTarget, binding.value(kPath));
        item.insert(kBinding, binding);
    }

    if (index >= 0)
        items[index] = item;
    else
        items.append(item);
    if (!saveLists(items, groupList()))
        return false;
    ++m_changeGeneration;
    // Dropped after the save and not before, so a refused document does not cost the user the
    // choice.
    if (consumeSelection)
        dropSelection();
    return true;
}

// Sends the item's own values back with the new flag. The empty selection makes a local item keep
// its stored target and binding, which items() does not expose; a website has its address
// validated again.
bool ShortcutStore::pin(const QString &id, bool pinned)
{
    const QVariantList listed = items();
    const int index = indexOfId(listed, id);
    if (index < 0)
        return false;
    const QVariantMap item = listed.at(index).toMap();
    // A pin leaves a selection made in the editor usable.
    return storeShortcut(id, item.value(kName).toString(), item.value(kKind).toString(),
                         item.value(kTarget).toString(), QString(), pinned, item.value(kGroup).toString(),
                         item.value(kColor).toString(), false);
}

// Moves a pinned item past its pinned neighbour; unpinned items keep their places. With A pinned,
// B unpinned and C pinned, pinnedAt is [0, 2]; moving C by -1 swaps positions 2 and 0 and gives C,
// B, A.
bool ShortcutStore::move(const QString &id, int offset)
{
    if (offset != -1 && offset != 1)
        return false;
    QVariantList items = itemList();
    QList<int> pinnedAt;
    int found = -1;
    for (int i = 0; i < items.size(); ++i) {
        const QVariantMap item = items.at(i).toMap();
        if (!item.value(kPinned).toBool())
            continue;
        if (item.value(kId).toString() == id)
            found = int(pinnedAt.size());
        pinnedAt.append(i);
    }
    const int to = found + offset;
    // An unknown or unpinned id leaves `found` at -1. With offset 1 that makes `to` 0, which can
    // pass the range test, so `found` needs its own.
    if (found < 0 || to < 0 || to >= pinnedAt.size())
        return false;
    items.swapItemsAt(pinnedAt.at(found), pinnedAt.at(to));
    return saveLists(items, groupList());
}

bool ShortcutStore::remove(const QString &id)
{
    QVariantList items = itemList();
    const int index = indexOfId(items, id);
    if (index < 0)
        return false;
    const QVariantMap removed = items.takeAt(index).toMap();
    if (!saveLists(items, groupList()))
        return false;
    // Set after the save, so a failed removal does not overwrite an earlier undo. The write has
    // already published by now, hence the second publish for the undo state. One removal is
    // remembered; the next replaces it.
    m_undoItem = removed;
    m_undoIndex = index;
    publishChanges();
    return true;
}

// Puts back the removed item with its binding, fitted to what has changed since. If the save
// fails, the item is not cleared here.
bool ShortcutStore::undo()
{
    if (!healthy() || m_undoItem.isEmpty())
        return false;
    QVariantMap item = m_undoItem;
    QVariantList items = itemList();
    const QVariantList groups = groupList();
    // With six others pinned by now, the item returns unpinned so that it does not exceed the
    // limit.
    if (pinnedCount(items) >= ShortcutLimits::maxPinned)
        item.insert(kPinned, false);
    if (indexOfId(groups, item.value(kGroup).toString()) < 0)
        item.insert(kGroup, QString());
    // The list may have shrunk: an item removed from index 5 goes to the end, index 3, of a list
    // that now holds three.
    items.insert(std::clamp(m_undoIndex, 0, int(items.size())), item);
    if (!saveLists(items, groups))
        return false;
    m_undoItem.clear();
    m_undoIndex = -1;
    publishChanges();
    return true;
}

// An empty `id` adds a group, any other renames that group in place. Items refer to groups by id,
// so a rename does not touch them.
bool ShortcutStore::saveGroup(const QString &id, const QString &name)
{
    QVariantList groups = groupList();
    const int index = id.isEmpty() ? -1 : indexOfId(groups, id);
    if (!id.isEmpty() && index < 0)
        return rejectWith(kGroupGone, false);
    const QVariantMap group{{kId, id.isEmpty() ? newShortcutId() : id}, {kName, name.trimmed()}};
    if (index >= 0)
        groups[index] = group;
    else
        groups.append(group);
    return saveLists(itemList(), groups);
}

bool ShortcutStore::removeGroup(const QString &id)
{
    QVariantList groups = groupList();
    bool removed = false;
    // Runs backwards so that a removal does not shift the entries still to be visited.
    for (qsizetype i = groups.size() - 1; i >= 0; --i) {
        if (groups.at(i).toMap().value(kId).toString() == id) {
            groups.removeAt(i);
            removed = true;
        }
    }
    if (!removed)
        return false;
    // Members are ungrouped in the same save, so the stored document does not point to the group
    // just removed. toMap() gives a copy, which is why the changed map is assigned back.
    QVariantList items = itemList();
    for (QVariant &entry : items) {
        QVariantMap item = entry.toMap();
        if (item.value(kGroup).toString() == id) {
            item.insert(kGroup, QString());
            entry = item;
        }
    }
    return saveLists(items, groups);
}

// Needs a live provider even for a website. The target is checked afresh on each opening, and
// nothing is opened if the store changed while that check ran.
bool ShortcutStore::open(const QString &id)
{
    if (!liveProvider())
        return rejectWith(kSessionUnavailable, false);
    const QVariantList items = itemList();
    const int index = indexOfId(items, id);
    if (index < 0)
        return rejectWith(kGone, false);
    const QVariantMap item = items.at(index).toMap();
    const QString kind = item.value(kKind).toString();
    const qint64 generation = m_changeGeneration;
    const QPointer<ShortcutStore> self(this);
    QString error;
    QUrl url;
    if (kind == kWebsite) {
        url = QUrl(validateWebsite(item.value(kTarget).toString(), &error), QUrl::TolerantMode);
    } else {
        const QVariantMap binding = item.value(kBinding).toMap();
        // A restored item has no binding until the user chooses its target again.
        if (binding.isEmpty())
            return rejectWith(kNeedsSelection, false);
        const std::shared_ptr<NativeTargets> targets = m_targets;
        url = targets->resolveTarget(kind, binding, &error);
        if (!self)
            return false;
    }
    if (!healthy() || m_changeGeneration != generation || url.isEmpty())
        return rejectWith(error.isEmpty() ? kItemChanged : error, false);
    const Opener opener = m_opener; // the store may go while it runs
    const bool opened = opener(url);
    // The opener may have run other code. If the store was changed or ended meanwhile, the result
    // is dropped and false is returned even when the target did open.
    if (!self || !healthy() || m_changeGeneration != generation)
        return false;
    m_message = opened ? kOpened : kOpenFailed;
    publishChanges();
    return opened;
}

} // namespace TobrinShortcuts
