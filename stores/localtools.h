#pragma once

#include "core/clocks.h"
#include "core/guardedstore.h"
#include "core/propertynotifier.h"
#include "core/storefiles.h"
#include "stores/reminderscheduler.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace TobrinStores {

// The nine companion settings, the reminders they drive and the guided
// breathing exercise, kept in "local-tools-v1.json" of the guest's folder.
class LocalTools : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool healthy READ healthy NOTIFY healthyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(QVariantMap settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(TobrinStores::ReminderScheduler *reminders READ reminders CONSTANT)
    Q_PROPERTY(QVariantMap breathing READ breathing NOTIFY breathingChanged)
    Q_PROPERTY(BreathingState breathingState READ breathingState NOTIFY breathingStateChanged)
    Q_PROPERTY(bool quiet READ quiet NOTIFY quietChanged)
    Q_PROPERTY(
        bool remindersPaused READ remindersPaused WRITE setRemindersPaused NOTIFY remindersPausedChanged)
    Q_PROPERTY(bool canRestoreSettings READ canRestoreSettings NOTIFY canRestoreSettingsChanged)
    Q_PROPERTY(QVariantMap contentContract READ contentContract CONSTANT)

public:
    // Where the breathing exercise stands; the panel compares against these.
    enum BreathingState {
        BreathingIdle,
        BreathingRunning,
        BreathingPaused,
        BreathingCompleted
    };
    Q_ENUM(BreathingState)

    using WallClock = TobrinCore::WallMsClock;
    using MonotonicSeconds = TobrinCore::MonotonicSecondsClock;

    static constexpr qint64 maxBytes = TobrinCore::kLocalToolsFile.maxBytes;

    // Empty clocks mean the system time and the steady clock.
    LocalTools(const QString &dir, const QString &profileID, const QString &petInstanceID,
               WallClock wallClock = {}, MonotonicSeconds monotonicSeconds = {}, bool timersEnabled = true,
               QObject *parent = nullptr);
    ~LocalTools() override;

    // The allowed "petAssetPack" values ("packs") and weathers ("weathers"),
    // in the order the interface lists them.
    static QVariantMap contentContract();
    // Exactly the nine settings, each with its type and allowed value.
    static bool validateSettings(const QJsonObject &settings);

    bool healthy() const { return m_file.healthy(); }
    QString error() const { return m_file.error(); }
    QVariantMap settings() const { return m_settings.toVariantMap(); }
    // Null only when the owner identity was refused at construction.
    ReminderScheduler *reminders() const { return m_reminders.get(); }
    QVariantMap breathing() const;
    BreathingState breathingState() const { return m_breathingState; }
    bool quiet() const;
    bool remindersPaused() const { return m_remindersPaused; }
    bool canRestoreSettings() const { return !m_beforePreferenceImport.isEmpty(); }
    bool readyForChanges() const;

    // What the backup and the preference migration compare and keep.
    QString revision() const { return m_file.revision(); }
    QString settingsRevision() const { return m_settingsRevision; }
    QJsonObject rollbackSnapshot() const { return m_beforePreferenceImport; }

    // Test seam, as the other stores have: replaces the write of each save.
    void setWriterForTesting(TobrinCore::FileWriter writer) { m_file.setWriterForTesting(std::move(writer)); }

    bool adoptPreferences(const QJsonObject &preferences, const QString &sourceSHA256,
                          const QString &expectedRevision);
    bool restorePreferences(const QString &expectedRevision);

    Q_INVOKABLE bool setSetting(const QString &key, const QVariant &value);
    Q_INVOKABLE void setRemindersPaused(bool paused);
    Q_INVOKABLE void presentBreathing(bool presented);
    Q_INVOKABLE void startBreathing();
    Q_INVOKABLE void pauseBreathing();
    Q_INVOKABLE void resumeBreathing();
    Q_INVOKABLE void resetBreathing();

public Q_SLOTS:
    // The 50 ms breathing tick; called directly when timers are off.
    void breathingTick();

Q_SIGNALS:
    // Anything of the store changed, the breathing exercise's ticks included.
    void changed();
    void healthyChanged();
    void errorChanged();
    void breathingChanged();
    void breathingStateChanged();
    void quietChanged();
    void remindersPausedChanged();
    void canRestoreSettingsChanged();
    void settingsChanged();

private:
    bool save(const QJsonObject &settings, const QJsonObject &beforePreferenceImport, int schemaVersion);
    bool replacePreferences(const QJsonObject &settings, const QJsonObject &beforePreferenceImport);
    void markUnhealthy(const QString &message);
    void applyReminderSettings();
    void updateReminderPause();
    void renewSettingsRevision();
    int breathingMinutes() const;
    double readClock() const;
    void startTimer();
    // Emits the signals of what changed, then `changed`.
    void publishChanges();

    QString m_profileID;
    QString m_petInstanceID;
    TobrinCore::GuardedStore m_file;
    std::unique_ptr<ReminderScheduler> m_reminders;
    MonotonicSeconds m_monotonicSeconds;
    bool m_timersEnabled;

    QJsonObject m_settings;
    QJsonObject m_beforePreferenceImport;
    int m_schemaVersion = 1;
    QString m_settingsRevision;
    bool m_remindersPaused = false;

    BreathingState m_breathingState = BreathingIdle;
    double m_remaining = 180;
    double m_endTime = 0;
    double m_lastTick = 0;
    bool m_presented = false;
    QTimer m_breathingTimer;
    TobrinCore::PropertyNotifier m_notifier{*this};
};

// The eight preferences an older edition knew: the settings without "weather".
bool normalizeSettings(const QJsonObject &preferences);

// The document the store writes for these values and owner.
QJsonObject composeLocalToolsDocument(const QJsonObject &settings, const QJsonObject &beforePreferenceImport,
                                      int schemaVersion, const QString &profileID,
                                      const QString &petInstanceID);

// Backup codecs of the "preferences" module.
bool validateLocalToolsDocument(const QJsonObject &document, const QString &profileID,
                                const QString &petInstanceID);
QJsonObject exportPortablePreferences(const QJsonObject &document);
bool validatePortablePreferences(const QJsonObject &payload);
QJsonObject buildLocalToolsDocument(const QJsonObject &portable, const QString &profileID,
                                    const QString &petInstanceID);

// The frame of a looping action of frameCount frames for the current breath:
// the rest frame with empty lungs, the peak frame with a full breath.
double breathingFrameIndex(const LocalTools &tools, int frameCount, int restFrame, int peakFrame);

} // namespace TobrinStores
