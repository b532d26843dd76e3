#pragma once

#include "core/clocks.h"
#include "core/propertynotifier.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>

namespace TobrinStores {

// Index of a reminder kind ("water" 0, "movement" 1), or -1 for any other text.
int reminderKindIndex(const QString &kind);
QString reminderKindName(int index);

// Counts down the water and movement reminders in memory only; every start
// begins full intervals. The owning store pauses it and hands it the settings.
class ReminderScheduler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString petInstanceID READ petInstanceID CONSTANT)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(QString waterText READ waterText NOTIFY waterTextChanged)
    Q_PROPERTY(QString movementText READ movementText NOTIFY movementTextChanged)
    Q_PROPERTY(QString pendingKind READ pendingKind NOTIFY pendingKindChanged)

public:
    using Clock = TobrinCore::WallMsClock;

    static constexpr qint64 snoozeMs = 300000;

    // Throws std::invalid_argument for an empty pet instance identifier.
    // An empty clock means the system time.
    ReminderScheduler(const QString &petInstanceID, Clock clock, bool timersEnabled,
                      QObject *parent = nullptr);

    QString petInstanceID() const { return m_petInstanceID; }
    bool paused() const { return m_paused; }
    QString waterText() const { return countdownText(0); }
    QString movementText() const { return countdownText(1); }
    QString pendingKind() const;

    void configure(bool waterEnabled, int waterMinutes, bool movementEnabled, int movementMinutes);
    void setPaused(bool paused);

    // "mm:ss", rounded up to whole seconds; minutes are not capped.
    static QString formatCountdown(qint64 remainingMs);

    Q_INVOKABLE void complete(const QString &kind);
    Q_INVOKABLE void snooze(const QString &kind);

public Q_SLOTS:
    // The 1000 ms tick; called directly when timers are off.
    void tick();

Q_SIGNALS:
    void pausedChanged();
    void waterTextChanged();
    void movementTextChanged();
    void pendingKindChanged();
    void due(const QString &kind);
    void completed(const QString &kind);
    void snoozed(const QString &kind);
    void confirmedEpisode(const QString &kind, const QString &episodeId, const QString &petInstanceID);

private:
    struct Reminder
    {
        QString episode;
        bool enabled = true;
        bool pending = false;
        int minutes = 0;
        qint64 remaining = 0;
        qint64 dueAt = 0;
    };

    qint64 now() const;
    void startCountdown(Reminder &reminder, qint64 durationMs);
    void elapse();
    QString countdownText(int index) const;

    QString m_petInstanceID;
    Clock m_clock;
    bool m_paused = false;
    std::array<Reminder, 2> m_reminders;
    QTimer m_timer;
    TobrinCore::PropertyNotifier m_notifier{*this};
};

} // namespace TobrinStores
