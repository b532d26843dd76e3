/*
 * Carries a backup from the user's choice to a scheduled restore, in steps that recheck their
 * conditions. The file dialogs lead to exportTo() or previewRestore(); a preview keeps the parsed
 * backup, a snapshot of the live profile and a reader for the source. confirm() then reads the
 * source again and schedules the restore only if the bytes, the profile fingerprints, the
 * generation and the time window still agree with the preview. Since dialogs, reads and callbacks
 * can let other work in, the generation taken at the start of a step is compared again after them.
 */
#include "backup/backupcontroller.h"

#include "backup/backupdocument.h"
#include "backup/importsupport.h"
#include "core/filesafety.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QStandardPaths>

#include <utility>

namespace TobrinBackup {

namespace {

constexpr qsizetype kSourceUnits = 160;

const QString kFilter = QStringLiteral("豆团备份 (*.json)");
const QString kPreviousTitle = QStringLiteral("本次恢复前的本地快照");

// A missing module, or one that is not an object, comes back as an empty object, so callers can
// chain lookups without checks.
QJsonObject moduleOf(const QJsonObject &document, const char *key)
{
    return document.value(QLatin1String("modules")).toObject().value(QLatin1String(key)).toObject();
}

// Reads modules.farm.farm.coins: the outer farm is the module, the inner one an object inside it.
// A missing or non-integer value counts as 0.
int coinsOf(const QJsonObject &document)
{
    return moduleOf(document, "farm")
        .value(QLatin1String("farm"))
        .toObject()
        .value(QLatin1String("coins"))
        .toInt();
}

// Why an export was not saved, in words the user can act on.
QString exportRefusal(SessionFailure failure, const QString &error)
{
    switch (failure) {
    case SessionFailure::NameTooLong:
        return QStringLiteral("备份未保存：文件名太长。请换一个较短的文件名再保存。");
    case SessionFailure::DiskFull:
        return QStringLiteral("备份未保存：目标磁盘已满。请清理磁盘空间，或换一个位置再保存。");
    case SessionFailure::ReadOnly:
        return QStringLiteral("备份未保存：目标磁盘是只读的。请换一个位置再保存。");
    default:
        return QStringLiteral("备份未保存：") + error;
    }
}

// Holds the path, not the contents, so each call reads the file as it is then. The preview and the
// confirmation rely on this to notice a source that changed between them.
Controller::Reader readerOf(const QString &path)
{
    return [path] { return TobrinCore::readFileLimited(path, kMaxDocumentBytes); };
}

} // namespace

// The session is borrowed, may be null and must outlive the controller; available() tests it
// before the other methods use it.
Controller::Controller(Session *session, Owner owner, Fingerprints fingerprints, Ready ready, Clock clock,
                       QObject *parent)
    : PreviewedImport(std::move(clock), End::Excluded, parent)
    , m_session(session)
    , m_owner(std::move(owner))
    , m_fingerprints(std::move(fingerprints))
    , m_ready(std::move(ready))
{
    m_notifier.start();
}

bool Controller::available() const
{
    // The order matters: the session is tested before it is used, and both callbacks before a
    // caller may invoke them. After a true result m_session and m_fingerprints can be used without
    // further tests.
    return !m_restoreQueued && m_session && m_session->holdsLock() && m_session->healthy() && m_fingerprints
        && m_ready && m_ready();
}

QString Controller::notice() const
{
    // A queued restore also makes available() false, but then nothing is wrong with the profile,
    // so no explanation is given.
    if (available() || m_restoreQueued || !m_explanation)
        return {};
    return m_explanation();
}

bool Controller::hasPrevious() const
{
    return m_session && QFileInfo::exists(previousBackupPath(m_session->root()));
}

void Controller::publishChanges()
{
    PreviewedImport::publishChanges();
    emit changed();
}

void Controller::dropPending()
{
    // m_restoreQueued is left alone: dropping a preview does not take back a restore that is
    // already scheduled.
    m_sourceReader = {};
    m_source = {};
    m_snapshot = {};
}

bool Controller::chooseExport()
{
    cancel();
    if (!available())
        return false;
    const qint64 generation = this->generation();
    // The dialog runs its own event loop, in which this controller may be deleted. The pointer
    // must therefore be tested first afterwards, before generation() or any member is touched.
    const QPointer<Controller> self(this);
    const QString suggested = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QStringLiteral("/豆团本地备份-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".json");
    const QString path = QFileDialog::getSaveFileName(nullptr, QStringLiteral("保存豆团本地备份"), suggested,
                                                      kFilter);
    if (!self || generation != this->generation() || path.isEmpty() || !available())
        return false;
    return exportTo(path);
}

bool Controller::exportTo(const QString &path)
{
    cancel();
    if (!available())
        return rejectWith(QStringLiteral("请先结束呼吸练习，并确认本地存档可用。"));
    try {
        const ProfileSnapshot snapshot = m_session->exportModules(m_owner, m_fingerprints());
        // SavedUnsynced counts as saved, because the file was written; the message below then
        // warns that the disk reported an error. Other failures end the export here.
        if (!m_session->saveBackupFile(path, snapshot.document)
            && m_session->lastFailure() != SessionFailure::SavedUnsynced)
            return rejectWith(exportRefusal(m_session->lastFailure(), m_session->lastError()));
    } catch (const std::exception &e) {
        return rejectWith(QStringLiteral("备份未保存：") + QString::fromUtf8(e.what()));
    }
    m_message = m_session->lastFailure() == SessionFailure::SavedUnsynced
        ? QStringLiteral("本地备份已写入，但磁盘在保存时报告了错误，这份备份可能没有完整保存。"
                         "请检查磁盘，或换一个位置再保存一份。")
        : QStringLiteral("本地备份已保存。文件目标需在恢复后重新选择；未包含剪贴板、凭据或系统授权。");
    publishChanges();
    return true;
}

bool Controller::chooseRestore(const QString &mode)
{
    cancel();
    if (!available())
        return false;
    const qint64 generation = this->generation();
    const QPointer<Controller> self(this);
    const QString path = QFileDialog::getOpenFileName(nullptr, QStringLiteral("选择豆团本地备份"), QString(),
                                                      kFilter);
    if (!self || generation != this->generation() || path.isEmpty() || !available())
        return false;
    // The path outsideFile() returns is the one that is read; the chosen path only supplies the
    // name shown in the preview.
    const QString source = m_session->outsideFile(path);
    if (source.isEmpty()) {
        cancel();
        return rejectWith(
            QStringLiteral("无法预览备份：backup file is a link or lies inside the live profile"));
    }
    return previewRestore(readerOf(source), QFileInfo(path).fileName(), mode);
}

bool Controller::previewPrevious()
{
    if (!hasPrevious())
        return rejectWith(QStringLiteral("没有可切回的备份。"));
    // The mode is fixed to restore, so the identity check in previewRestore() applies to this
    // backup too.
    return previewRestore(readerOf(previousBackupPath(m_session->root())), kPreviousTitle,
                          QStringLiteral("restore"));
}

bool Controller::previewRestore(const Reader &reader, const QString &name, const QString &mode)
{
    // Tested before cancel(), so a preview request arriving during a confirmation leaves its
    // pending data in place.
    if (m_busy || m_restoreQueued)
        return false;
    cancel();
    if (!available() || !reader || (mode != QLatin1String("restore") && mode != QLatin1String("copy")))
        return rejectWith(QStringLiteral("当前无法预览恢复。"));
    const qint64 generation = this->generation();
    // The window runs from before the read.
    const Window window{now(), true};
    if (!monotonicReading(window.start))
        return false;
    // The read may take long or let other work run, hence the second look at the generation and
    // availability.
    const QByteArray bytes = reader();
    if (generation != this->generation() || !available())
        return false;
    try {
        const QJsonObject backup = m_session->parseBackup(bytes);
        // A restore needs both IDs to match this profile; one differing ID is enough to refuse it.
        // In copy mode the IDs are not compared.
        if (mode == QLatin1String("restore")
            && (backup.value(QLatin1String("profileID")).toString() != m_owner.profileID
                || backup.value(QLatin1String("petInstanceID")).toString() != m_owner.petInstanceID))
            return rejectWith(
                QStringLiteral("这份备份属于另一个游客档案。请选择“复制到当前档案”，当前身份会保留。"));
        const ProfileSnapshot current = m_session->exportModules(m_owner, m_fingerprints());
        if (generation != this->generation() || !available() || !within(window))
            return rejectWith(QStringLiteral("预览已过期，请重新选择备份。"));
        // Pending state is stored only after the last check, so a refused preview leaves no
        // half-filled source or snapshot behind.
        m_source = backup;
        m_snapshot = current;
        m_sourceReader = reader;
        openWindow(window.start);
        const QJsonObject shortcuts = moduleOf(backup, "shortcuts");
        const QJsonArray items = shortcuts.value(QLatin1String("items")).toArray();
        // The hash covers the raw bytes as read, not the parsed object, and confirm() compares it
        // with a second read. Counts come out as 0 when the backup has no shortcuts module.
        m_preview = {
            {QStringLiteral("id"), newPreviewId()},
            {QStringLiteral("mode"), mode},
            {QStringLiteral("source"), Import::cutText(name, kSourceUnits)},
            {QStringLiteral("sourceSHA256"), TobrinCore::sha256Hex(bytes)},
            {QStringLiteral("coins"), coinsOf(backup)},
            {QStringLiteral("currentCoins"), coinsOf(current.document)},
            {QStringLiteral("shortcuts"), int(items.size())},
            {QStringLiteral("groups"), int(shortcuts.value(QLatin1String("groups")).toArray().size())},
            {QStringLiteral("reselect"), Import::reselectCount(shortcuts)},
            {QStringLiteral("includesSchedule"),
             backup.value(QLatin1String("modules")).toObject().contains(QLatin1String("schedule"))}};
    } catch (const std::exception &e) {
        return rejectWith(QStringLiteral("无法预览备份：") + QString::fromUtf8(e.what()));
    }
    m_message = QStringLiteral("预览尚未修改存档。确认后退出豆团，下次启动先完成整份恢复。");
    publishChanges();
    return true;
}

bool Controller::authorized(qint64 generation) const
{
    return generation == this->generation() && available() && withinWindow();
}

bool Controller::confirm(const QString &token)
{
    // Without a preview the stored id reads as an empty string, which an empty token would equal,
    // so empty tokens are refused separately.
    if (m_busy || !available() || token.isEmpty() || token != m_preview.value(QStringLiteral("id")).toString()
        || !m_sourceReader)
        return false;
    if (!withinWindow()) {
        cancel();
        return rejectWith(QStringLiteral("确认已过期，请重新预览。"));
    }
    // Set before publishChanges(), whose listeners may call back in: a nested confirm() or
    // previewRestore() is then turned away.
    m_busy = true;
    const qint64 generation = this->generation();
    const QString sha = m_preview.value(QStringLiteral("sourceSHA256")).toString();
    const QString mode = m_preview.value(QStringLiteral("mode")).toString();
    // Taking the reader and clearing the preview makes the token good for one attempt. The
    // snapshot and source are copied because dropPending() would empty the members while the steps
    // still use them.
    const Reader reader = std::exchange(m_sourceReader, Reader());
    const ProfileSnapshot snapshot = m_snapshot;
    const QJsonObject source = m_source;
    m_preview.clear();
    publishChanges();
    const bool done = confirmSteps(generation, sha, mode, reader, snapshot, source);
    m_busy = false;
    if (!done)
        return false;
    // Nothing in this class resets the flag, so available() stays false from here until the
    // restart.
    m_restoreQueued = true;
    m_source = {};
    m_snapshot = {};
    m_message = QStringLiteral("恢复计划已保存。豆团将退出，下次启动应用这份备份。");
    publishChanges();
    emit restartRequested();
    return true;
}

bool Controller::confirmSteps(qint64 generation, const QString &sha, const QString &mode,
                              const Reader &reader, const ProfileSnapshot &snapshot,
                              const QJsonObject &source)
{
    const QByteArray bytes = reader();
    // An equal hash means the object parsed at preview time still stands for the file, so it is
    // scheduled without parsing again.
    if (generation != this->generation() || !available() || !withinWindow()
        || TobrinCore::sha256Hex(bytes) != sha) {
        return rejectWith(QStringLiteral("来源、会话或有效期已变化，存档未修改。"));
    }
    try {
        const ProfileSnapshot fresh = m_session->exportModules(m_owner, m_fingerprints());
        // The profile is exported again because it may have changed since the preview; restoring
        // then would replace data the user did not see compared.
        if (fresh.fingerprints != snapshot.fingerprints) {
            return rejectWith(QStringLiteral("本地存档在预览后改变，请重新预览。"));
        }
        // Passed as a function rather than a result, so the session can ask again at the time it
        // schedules.
        const auto authorization = [this, generation] { return authorized(generation); };
        if (!m_session->scheduleRestore(source, m_owner, mode, snapshot, authorization)) {
            return rejectWith(QStringLiteral("未安排恢复：") + m_session->lastError());
        }
    } catch (const std::exception &e) {
        return rejectWith(QStringLiteral("未安排恢复：") + QString::fromUtf8(e.what()));
    }
    return true;
}

void Controller::invalidatePreview()
{
    if (!m_preview.isEmpty() || m_busy) {
        // The fingerprints are fetched only when available() holds, as the callback may be empty
        // otherwise. During a confirmation the preview is already cleared but m_snapshot is still
        // kept, which is why m_busy also leads here.
        const bool stale = !available() || m_fingerprints() != m_snapshot.fingerprints;
        if (stale) {
            cancel();
            m_message = QStringLiteral("本地数据或编辑状态已改变，请重新预览。");
        }
    }
    publishChanges();
}

} // namespace TobrinBackup
