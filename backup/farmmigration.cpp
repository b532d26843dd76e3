/*
 * Brings an old farm snapshot into the store in two steps: a preview, then a confirmation that
 * must carry the preview's id. Preparing an adoption or a step back cancels what was pending,
 * fills m_preview and opens the time window. An adoption also keeps the source's bytes and its
 * reader, so that confirm can read the source again and compare. The store's revision ties a
 * confirmation to the farm the preview was made against, and the store does the replacing itself.
 */
#include "backup/farmmigration.h"

#include "backup/importsupport.h"
#include "stores/farmstore.h"

#include <QFileInfo>

namespace TobrinBackup {

QByteArray FarmMigration::readFarmSnapshotFile(const QString &path, QString *error)
{
    // Refused and failed reads share one error text; a successful read leaves *error untouched.
    QByteArray bytes;
    if (Import::readRegularFile(path, maxSnapshotBytes, false, &bytes) == Import::ReadOutcome::Read)
        return bytes;
    *error = QStringLiteral("请选择 16 KiB 内的普通 JSON 文件。");
    return {};
}

FarmMigration::FarmMigration(TobrinStores::FarmStore *store, Clock clock, QObject *parent)
    : PreviewedImport(std::move(clock), End::Included, parent)
    , m_store(store)
{
    m_notifier.start();
}

bool FarmMigration::healthyStore() const
{
    return m_store && m_store->healthy();
}

void FarmMigration::dropPending()
{
    m_sourceBytes.clear();
    m_sourceReader = nullptr;
}

bool FarmMigration::previewNative()
{
    // This reader yields no bytes, only an error text, which previewFarm prefers to its own
    // wording when the store returns no preview.
    return previewFarm(
        [](QString *error) {
            *error = QStringLiteral("此平台请从文件选择旧农场 JSON 快照。");
            return QByteArray();
        },
        QStringLiteral("这台 Mac 上的旧豆团农场"));
}

bool FarmMigration::chooseFile()
{
    cancel();
    const qint64 generation = this->generation();
    QPointer<FarmMigration> guard(this);
    const QString path = Import::chooseJsonFile(QStringLiteral("选择旧豆团农场 JSON"));
    // The modal dialog runs an event loop, in which this object may be deleted or another preview
    // begun. The guard is tested first because generation() needs a living object.
    if (!guard || generation != this->generation() || path.isEmpty())
        return false;
    const Reader reader = [path](QString *error) { return readFarmSnapshotFile(path, error); };
    return previewFarm(reader, QFileInfo(path).fileName());
}

bool FarmMigration::previewFarm(Reader reader, const QString &sourceName)
{
    cancel();
    QString error;
    const QByteArray bytes = reader ? reader(&error) : QByteArray();
    QVariantMap map = m_store ? m_store->previewFarmSnapshot(bytes) : QVariantMap();
    if (map.isEmpty())
        return rejectWith(
            !error.isEmpty() ? error : QStringLiteral("旧农场无法通过检查，原文件和当前农场均未修改。"));
    map.insert(QStringLiteral("kind"), QStringLiteral("adopt"));
    map.insert(QStringLiteral("id"), newPreviewId());
    map.insert(QStringLiteral("source"), sourceName);
    m_sourceReader = std::move(reader);
    m_sourceBytes = bytes;
    m_preview = map;
    openWindow(now());
    m_message = QStringLiteral("请核对旧农场快照；采用只替换当前游客农场。");
    publishChanges();
    return true;
}

bool FarmMigration::prepareRestore()
{
    cancel();
    bool result = false;
    if (healthyStore() && m_store->canRestore()) {
        m_preview = QVariantMap{{QStringLiteral("kind"), QStringLiteral("restore")},
                                {QStringLiteral("id"), newPreviewId()},
                                {QStringLiteral("revision"), m_store->revision()},
                                {QStringLiteral("currentCoins"), m_store->coins()}};
        openWindow(now());
        result = true;
    } else {
        m_message = QStringLiteral("没有可切回的采用前农场。");
    }
    publishChanges();
    return result;
}

bool FarmMigration::confirm(const QString &id)
{
    const QVariantMap preview = m_preview;
    const QByteArray sourceBytes = m_sourceBytes;
    const Reader reader = m_sourceReader;
    const Window window = this->window();
    // The copies above come before cancel because dropPending clears the source bytes and reader.
    // Cancelling ahead of the checks means that a wrong id uses up the preview too.
    cancel();
    const QString revision = preview.value(QStringLiteral("revision")).toString();
    if (id.isEmpty() || id != preview.value(QStringLiteral("id")).toString() || !within(window) || !m_store
        || revision != m_store->revision())
        return rejectWith(QStringLiteral("预览已过期或当前农场已变化，请重新预览。"));
    const QString kind = preview.value(QStringLiteral("kind")).toString();
    bool result = false;
    if (kind == QLatin1String("restore")) {
        result = m_store->restoreFarmBeforeAdoption(revision);
    } else if (kind == QLatin1String("adopt") && reader) {
        QString ignored;
        // A failed read returns empty bytes, which differ from the content previewed, so an
        // unreadable source and a changed one end alike.
        if (reader(&ignored) != sourceBytes)
            return rejectWith(QStringLiteral("旧源已变化或不可读，请重新预览；未采用。"));
        // Reading takes time of its own, so the same window is checked again right before the
        // store is changed.
        if (!within(window))
            return rejectWith(QStringLiteral("读取旧源期间预览已过期，请重新预览。"));
        result = m_store->adoptFarmSnapshot(sourceBytes, revision);
    } else {
        return rejectWith(QStringLiteral("操作未提交，原文件已保留。"));
    }
    if (!result)
        return rejectWith(QStringLiteral("操作未提交，原文件已保留。"));
    m_message = m_store->status();
    publishChanges();
    return true;
}

} // namespace TobrinBackup
