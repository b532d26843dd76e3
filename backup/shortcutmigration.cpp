/*
 * Copies shortcuts from an older configuration file in two steps, a preview and a confirm. The
 * preview reads the source, gets a preview map from the store and keeps the reader, the parsed
 * shortcuts and two digests as pending state. The confirm takes the preview's id, reads the source
 * again and commits only while source, store and generation are still the same. The file dialog
 * and the reader are each followed by a fresh check of the generation and the store.
 */
#include "backup/shortcutmigration.h"

#include "backup/importsupport.h"
#include "backup/legacyconfiguration.h"
#include "shortcuts/shortcutstore.h"
#include "core/filesafety.h"

#include <QFileInfo>

namespace TobrinBackup {

namespace {

constexpr qint32 maxShortcutFileBytes = 1048576;
constexpr qsizetype maxSourceUnits = 160;

// Clears the busy flag on every way out of a confirm.
struct BusyScope
{
    bool &flag;
    explicit BusyScope(bool &f)
        : flag(f)
    {
        flag = true;
    }
    ~BusyScope() { flag = false; }
};

} // namespace

ShortcutMigration::ShortcutMigration(TobrinShortcuts::ShortcutStore *store, Clock clock, QObject *parent)
    : PreviewedImport(std::move(clock), End::Excluded, parent)
    , m_store(store)
{
    if (store)
        connect(store, &TobrinShortcuts::ShortcutStore::changed, this, &ShortcutMigration::onStoreChanged);
    m_notifier.start();
}

bool ShortcutMigration::storeHealthy() const
{
    return m_store && m_store->healthy();
}

bool ShortcutMigration::available() const
{
    return storeHealthy();
}

QString ShortcutMigration::fileDigest() const
{
    // Dereferences m_store, so callers test the store first.
    return TobrinCore::sha256Hex(TobrinCore::readFileLimited(m_store->filePath(), maxShortcutFileBytes));
}

bool ShortcutMigration::storeUnchanged() const
{
    // The store's revision is compared with the SHA-256 of its file as well, so one string covers
    // both memory and disk.
    return storeHealthy() && !m_storeRevision.isEmpty() && m_store->revision() == m_storeRevision
        && fileDigest() == m_storeRevision;
}

void ShortcutMigration::dropPending()
{
    // These four describe one preview and go together; without a reader confirm() refuses.
    m_sourceReader = nullptr;
    m_pendingShortcuts = {};
    m_storeRevision.clear();
    m_sourceDigest.clear();
}

void ShortcutMigration::onStoreChanged()
{
    // confirm() empties m_preview before it commits, so a change signalled by its own commit does
    // not cancel anything here.
    if (!m_preview.isEmpty() && (!storeHealthy() || m_store->revision() != m_storeRevision)) {
        cancel();
        m_message = QStringLiteral("快捷方式已变化，请重新预览。");
    }
    publishChanges();
}

bool ShortcutMigration::chooseFile()
{
    if (m_busy)
        return false;
    cancel();
    if (!storeHealthy())
        return false;
    const qint64 generation = this->generation();
    QPointer<ShortcutMigration> guard(this);
    const QString path = Import::chooseJsonFile(QStringLiteral("选择旧豆团配置中的快捷方式"));
    // The object may be gone once the dialog returns, so guard is tested before any member is
    // read.
    if (!guard || generation != this->generation() || path.isEmpty() || !storeHealthy())
        return false;
    // The path is captured by value because confirm() runs this reader a second time, long after
    // this function has returned.
    const Reader reader = [path] { return TobrinCore::readFileLimited(path, Legacy::maxConfigurationBytes); };
    return prepareShortcutPreview(reader, QFileInfo(path).fileName());
}

bool ShortcutMigration::prepareShortcutPreview(Reader reader, const QString &sourceName)
{
    if (m_busy)
        return false;
    cancel();
    if (!storeHealthy() || !reader)
        return rejectWith(QStringLiteral("当前无法复制旧快捷方式。"));
    const qint64 generation = this->generation();
    const QString revision = m_store->revision();
    // The window runs from before the read.
    const Window window{now(), true};
    if (!monotonicReading(window.start))
        return false;
    const QByteArray bytes = reader();
    // m_store is a QPointer and turns null when the store is destroyed, hence the null test before
    // each use.
    const auto overtaken = [&] {
        return !m_store || generation != this->generation() || !m_store->healthy()
            || m_store->revision() != revision;
    };
    if (overtaken())
        return false;
    const LegacyShortcutImport parsed = parseLegacyConfiguration(bytes);
    if (!parsed.ok())
        return rejectWith(parsed.error);
    QString error;
    QVariantMap map = m_store->previewCopy(parsed.shortcuts, &error);
    if (map.isEmpty())
        return rejectWith(error);
    if (overtaken() || !within(window) || fileDigest() != revision)
        return rejectWith(QStringLiteral("来源读取期间存档或有效期已变化，请重新预览。"));
    m_sourceReader = std::move(reader);
    m_pendingShortcuts = parsed.shortcuts;
    m_storeRevision = revision;
    m_sourceDigest = TobrinCore::sha256Hex(bytes);
    openWindow(window.start);
    map.insert(QStringLiteral("id"), newPreviewId());
    map.insert(QStringLiteral("source"), Import::cutText(sourceName, maxSourceUnits));
    map.insert(QStringLiteral("format"), parsed.format);
    map.insert(QStringLiteral("reselect"), Import::reselectCount(parsed.shortcuts));
    m_preview = map;
    m_message = QStringLiteral("仅预览快捷方式和分组。确认后追加复制，当前项目保持原样。");
    publishChanges();
    return true;
}

bool ShortcutMigration::confirm(const QString &id)
{
    // With no preview the stored id reads as an empty string, so an empty id would match it
    // without its own test.
    if (m_busy || !storeHealthy() || id.isEmpty() || id != m_preview.value(QStringLiteral("id")).toString()
        || !m_sourceReader)
        return false;
    if (!withinWindow() || !storeUnchanged()) {
        cancel();
        return rejectWith(QStringLiteral("预览已过期或当前快捷方式已变化，请重新预览。"));
    }
    BusyScope busy(m_busy);
    // Local copies keep the values steady if the published change or the reader leads to the
    // members being cleared.
    const qint64 generation = this->generation();
    const QString digest = m_sourceDigest;
    const QString revision = m_storeRevision;
    const Reader reader = m_sourceReader;
    const QJsonObject payload = m_pendingShortcuts;
    // Clearing the preview and the reader first makes the id good for one confirm. m_storeRevision
    // stays, because storeUnchanged() fails once it is empty.
    m_preview.clear();
    m_sourceReader = nullptr;
    publishChanges();

    const QByteArray bytes = reader();
    const auto stillValid = [this, generation] {
        return generation == this->generation() && withinWindow() && storeUnchanged();
    };
    if (!stillValid() || TobrinCore::sha256Hex(bytes) != digest)
        return rejectWith(QStringLiteral("来源、存档或会话已变化，本次复制未提交。"));
    // The store receives the check itself and can ask it again during the commit, so the pending
    // revision is cleared only afterwards.
    if (!m_store->commitCopy(payload, revision, stillValid))
        return rejectWith(m_store ? m_store->message() : QString());
    m_pendingShortcuts = {};
    m_storeRevision.clear();
    m_sourceDigest.clear();
    m_message = QStringLiteral(
        "旧快捷方式已追加复制。本机项目请编辑并重新选择目标；原文件和其它资料保持不变。");
    publishChanges();
    return true;
}

} // namespace TobrinBackup
