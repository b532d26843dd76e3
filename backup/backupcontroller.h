#pragma once

#include "backup/backupsession.h"
#include "backup/previewedimport.h"

#include <QMap>
#include <QString>

#include <functional>

namespace TobrinBackup {

// The interface side of the local backup, published to QML as
// `backupController`: export to a file, preview a backup for restore or for
// copy into this profile, and confirm, which schedules the restore and asks
// for a restart; the next start applies it. It owns no files.
class Controller : public TobrinBackup::PreviewedImport
{
    Q_OBJECT
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(bool restoreQueued READ restoreQueued NOTIFY restoreQueuedChanged)
    Q_PROPERTY(bool hasPrevious READ hasPrevious NOTIFY hasPreviousChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    using Fingerprints = std::function<QMap<QString, QString>()>;
    using Ready = std::function<bool()>;
    using Reader = std::function<QByteArray()>;
    using Explanation = std::function<QString()>;

    // An empty clock is the steady clock in milliseconds.
    Controller(Session *session, Owner owner, Fingerprints fingerprints, Ready ready, Clock clock,
               QObject *parent = nullptr);

    bool available() const;
    bool restoreQueued() const { return m_restoreQueued; }
    bool hasPrevious() const;
    bool busy() const { return m_busy; }
    // While the tab is unavailable: which part of the profile is not ready and
    // what to do about it. Empty while available or without an explanation.
    QString notice() const;
    void setExplanation(Explanation explanation) { m_explanation = std::move(explanation); }

    Q_INVOKABLE bool chooseExport();
    Q_INVOKABLE bool chooseRestore(const QString &mode);
    Q_INVOKABLE bool previewPrevious();
    Q_INVOKABLE bool confirm(const QString &token);

    // The working steps behind the dialogs.
    bool exportTo(const QString &path);
    bool previewRestore(const Reader &reader, const QString &name, const QString &mode);

    void invalidatePreview();

signals:
    void availableChanged();
    void restoreQueuedChanged();
    void hasPreviousChanged();
    void noticeChanged();
    // After every step, also when no property changed (busy is no property).
    void changed();
    void restartRequested();

private:
    void dropPending() override;
    void publishChanges() override;
    bool authorized(qint64 generation) const;
    bool confirmSteps(qint64 generation, const QString &sha, const QString &mode, const Reader &reader,
                      const ProfileSnapshot &snapshot, const QJsonObject &source);

    Session *m_session = nullptr;
    Owner m_owner;
    Fingerprints m_fingerprints;
    Ready m_ready;
    Explanation m_explanation;
    Reader m_sourceReader;
    ProfileSnapshot m_snapshot;
    QJsonObject m_source;
    bool m_busy = false;
    bool m_restoreQueued = false;
};

} // namespace TobrinBackup
