/*
 * Loads the shortcut document of one owner and device, keeps it in memory and writes each change
 * back through a guarded file. The constructor checks the identity before load() opens the file,
 * and edits end in writeShortcutDocument, which validates, saves and then replaces m_document.
 * Readers get lists derived from that document and cached until it is replaced. Refusals go
 * through rejectWith, which can also disable the store. m_changeGeneration ties this together: it
 * rises with changes, so an operation that gave up control can tell that its data is out of date.
 */
#include "shortcuts/shortcutstore.h"

#include "shortcuts/nativetargets.h"
#include "shortcuts/shortcutkeys.h"
#include "shortcuts/shortcutdocument.h"
#include "shortcuts/shortcutopener.h"
#include "core/clocks.h"
#include "core/filesafety.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QScopeGuard>

namespace TobrinShortcuts {

using namespace ShortcutKeys;

namespace {

const QString kIdentityUnavailable = QStringLiteral("本机快捷方式身份不可用。");
const QString kDocumentRefused = QStringLiteral("快捷方式格式、数量或置顶数量不符合限制。");
const QString kSaved = QStringLiteral("已保存。");
const QString kFileRefused = QStringLiteral("快捷方式损坏或所属设备／档案不符，原文件已保留。");

// The refusal stays (bound targets of another machine must not run here);
// moving the file aside starts an empty list, and a copied-in backup brings
// the shortcuts back with their targets to choose again.
QString refusedFileAdvice(const QString &folder)
{
    return QStringLiteral(
               "快捷方式文件“%1”来自另一台设备或另一个主目录（例如复制过来的数据文件夹），或已损坏，"
               "所以快捷方式和备份暂不可用。请退出豆团，把它从数据文件夹移到别处，再重新打开："
               "快捷方式列表会从空白开始，备份也重新可用。之后在“备份”中用“复制备份到当前档案…”"
               "载入以前导出的备份，可找回快捷方式，本机目标需要重新选择。\n数据文件夹：%2")
        .arg(kShortcutFile.documentName(), folder);
}

// Turns the data folder into the settings of the guarded file. An unreadable, a corrupt and a
// mismatched file share one text, so the user is not told which it was.
TobrinCore::GuardedStoreSettings fileSettings(const QString &dataDir)
{
    TobrinCore::GuardedStoreSettings settings;
    // An empty folder would silently mean the working directory.
    settings.directory = dataDir.isEmpty() ? QString() : QFileInfo(dataDir).absoluteFilePath();
    settings.documentName = kShortcutFile.documentName();
    settings.lockPath = settings.directory + u'/' + kShortcutFile.lockName();
    settings.maxBytes = kShortcutFile.maxBytes;
    settings.ownerOnly = true;
    TobrinCore::GuardedStoreMessages &m = settings.messages;
    m.directoryUnsafe = QStringLiteral("快捷方式目录无法安全打开。");
    m.pathLinked = m.directoryUnsafe;
    m.lockHeld = QStringLiteral("另一实例正在使用快捷方式，资料未修改。");
    m.unreadable = kFileRefused;
    m.corrupt = m.unreadable;
    m.mismatch = m.unreadable;
    m.outsideChange = QStringLiteral("快捷方式文件已被修改，保存已停止。");
    m.saveTargetChanged = m.outsideChange;
    m.saveFailed = QStringLiteral("快捷方式保存失败，当前修改未提交。");
    m.readOnly = QStringLiteral("快捷方式目录所在的磁盘是只读的，无法保存。");
    return settings;
}

// Strips the binding, so it does not leave the store with the public lists. A "file" item with an
// empty target gets needsSelection true; a website gets false whatever its target.
QVariantMap listedItem(QVariantMap item)
{
    item.remove(kBinding);
    const bool local = item.value(kKind).toString() != kWebsite;
    item.insert(QStringLiteral("needsSelection"), local && item.value(kTarget).toString().isEmpty());
    return item;
}

} // namespace

ShortcutStore::ShortcutStore(QString dataDir, QString profileID, QString petInstanceID,
                             std::shared_ptr<NativeTargets> targets, Opener opener, Clock clock,
                             QObject *parent)
    : QObject(parent)
    , m_profileID(std::move(profileID))
    , m_petInstanceID(std::move(petInstanceID))
    , m_file(fileSettings(dataDir))
    , m_targets(std::move(targets))
    , m_opener(opener ? std::move(opener) : Opener([](const QUrl &url) {
        return openShortcutTarget(url, QProcessEnvironment::systemEnvironment());
    }))
    , m_clock(std::move(clock))
{
    // However the opening ends, later changes are compared with what it left.
    const auto started = qScopeGuard([this] { m_notifier.start(); });
    // Without a provider the key stays empty, fails the owner check below and leaves the store
    // disabled.
    if (m_targets)
        m_deviceKey = m_targets->deviceKey();
    // The identity is checked before any folder, lock or file is touched.
    if (!isValidOwner(m_profileID, m_petInstanceID, m_deviceKey)) {
        rejectWith(kIdentityUnavailable, true);
        return;
    }
    load();
}

ShortcutStore::~ShortcutStore() = default;

// Call this once the state is final: directly connected handlers run inside the emit and may read
// or call the store.
void ShortcutStore::publishChanges()
{
    m_notifier.publish();
    Q_EMIT changed();
}

void ShortcutStore::load()
{
    // Ties the file to this owner and device: a document that fails the check is refused, a valid
    // one is taken unchanged.
    const auto canonicalize = [this](const QJsonObject &parsed) -> std::optional<QJsonObject> {
        if (!validateShortcutDocument(parsed, m_profileID, m_petInstanceID, m_deviceKey))
            return std::nullopt;
        return parsed;
    };
    QJsonObject loaded;
    switch (m_file.open(canonicalize, &loaded)) {
    case TobrinCore::GuardedStore::Opening::Failed:
        // Set before rejectWith, which publishes, so listeners find the advice together with the
        // error.
        if (m_file.documentRefused())
            m_advice = refusedFileAdvice(QFileInfo(m_file.documentPath()).absolutePath());
        rejectWith(m_file.error(), true);
        return;
    case TobrinCore::GuardedStore::Opening::Loaded:
        setDocument(loaded.toVariantMap());
        return;
    case TobrinCore::GuardedStore::Opening::Fresh:
        // The default document takes the normal write path, so it is validated and on disk before
        // it becomes current.
        writeShortcutDocument(
            defaultShortcutDocument(m_profileID, m_petInstanceID, m_deviceKey).toVariantMap());
        return;
    }
}

// Memory is replaced after the file, so m_document stays at the last saved state when a step
// fails. A document that breaks the rules is refused and the store goes on working; a failed save
// disables it.
bool ShortcutStore::writeShortcutDocument(QVariantMap document)
{
    if (!healthy() || !m_file.holdsLock())
        return false;
    // Replaced on each write, so two saves of the same lists still differ in revision.
    document.insert(kRevision, newShortcutId());
    const QJsonObject candidate = QJsonObject::fromVariantMap(document);
    if (!validateShortcutDocument(candidate, m_profileID, m_petInstanceID, m_deviceKey))
        return rejectWith(kDocumentRefused, false);
    if (!m_file.save(candidate))
        return rejectWith(m_file.error(), true);
    setDocument(candidate.toVariantMap());
    ++m_changeGeneration;
    m_message = kSaved;
    publishChanges();
    return true;
}

// Returns false so that callers can refuse in one statement. With `disable` the file is marked
// unhealthy, work in progress is made out of date and the pending selection goes.
bool ShortcutStore::rejectWith(const QString &text, bool disable)
{
    m_message = text;
    if (disable) {
        m_file.markUnhealthy(text);
        ++m_changeGeneration;
        dropSelection();
    }
    publishChanges();
    return false;
}

// Ends editing but keeps m_document, so the lists can still be read. The raised generation makes a
// dialog or provider call that returns later give up.
void ShortcutStore::endSession()
{
    ++m_changeGeneration;
    dropSelection();
    m_sessionLive = false;
    m_undoItem.clear();
    publishChanges();
}

// Leaves the generation alone, unlike cancelSelection, so it does not interrupt work in progress.
void ShortcutStore::dropSelection()
{
    m_pendingSelection.clear();
    m_selectionTime = 0;
}

// m_document must be replaced through here; otherwise lists() would go on returning the old cache.
void ShortcutStore::setDocument(QVariantMap document)
{
    m_document = std::move(document);
    m_lists.reset();
}

// Builds the three lists in one pass on first use. Pinned items follow document order, which is
// the order move() changes. The reference holds until the next setDocument, so the public getters
// return copies.
const ShortcutStore::Lists &ShortcutStore::lists() const
{
    if (m_lists)
        return *m_lists;
    Lists lists;
    for (const QVariant &entry : m_document.value(kItems).toList()) {
        const QVariantMap item = listedItem(entry.toMap());
        lists.items.append(item);
        if (item.value(kPinned).toBool())
            lists.pinned.append(item);
    }
    for (const QVariant &group : m_document.value(kGroups).toList()) {
        const QVariantMap map = group.toMap();
        lists.groups.append(QVariantMap{{kId, map.value(kId)}, {kName, map.value(kName)}});
    }
    // Counts rebuilds, not reads: repeated calls between two document changes add one at most.
    ++m_listBuilds;
    m_lists = std::move(lists);
    return *m_lists;
}

QVariantList ShortcutStore::items() const
{
    return lists().items;
}

QVariantList ShortcutStore::pinned() const
{
    return lists().pinned;
}

QVariantList ShortcutStore::groups() const
{
    return lists().groups;
}

} // namespace TobrinShortcuts
