#pragma once

#include "core/clocks.h"
#include "playback/audiooutputsource.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QAudioOutput;
class QMediaPlayer;
class QTimer;

namespace PetPlayback {

// Keeps one player's sound on the current default output. Output changes
// come in bursts, so rebinding is debounced, spaced out and capped per
// object; at the cap the binding detaches for good and warns its owner.
// GUI thread only.
class AudioDeviceBinding : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxBindings = 32;
    static constexpr int debounceMs = 150;
    static constexpr int minimumBindIntervalMs = 500;
    static constexpr int maxEvents = 128;

    // Throws std::invalid_argument without a player or with a blank owner.
    AudioDeviceBinding(QMediaPlayer *player, const QString &ownerInstanceID, QObject *parent = nullptr);
    // An empty source means the system's outputs; an empty clock means a
    // monotonic clock started here. The clock reads milliseconds.
    AudioDeviceBinding(QMediaPlayer *player, const QString &ownerInstanceID,
                       std::shared_ptr<AudioOutputSource> outputs, TobrinCore::MonotonicMsClock clockMs,
                       QObject *parent = nullptr);
    ~AudioDeviceBinding() override;

    void setGenerationProvider(std::function<int()> provider);
    // The clock of the event times; diagnosticNs() unless set.
    void setDiagnosticClock(qint64 (*clockNs)());
    void setWarningSink(std::function<void(const QString &)> sink);

    void setVolume(float volume);
    void start();
    void requestRefresh(const QString &reason, bool immediate);
    // Runs a due refresh; the debounce timer calls it, so may a test.
    void refresh();
    void stop();

    QJsonObject diagnostics() const;

private:
    qint64 elapsedMs() const;
    void takeOutputOff();
    void record(const QString &name, const QString &reason = {});

    std::function<int()> m_generationProvider;
    std::function<void(const QString &)> m_warningSink;
    QPointer<QMediaPlayer> m_player;
    QPointer<QObject> m_playerWatch;
    QString m_ownerInstanceID;
    std::shared_ptr<AudioOutputSource> m_outputs;
    QTimer *m_debounce = nullptr;
    QElapsedTimer m_elapsed;
    TobrinCore::MonotonicMsClock m_clock;
    qint64 (*m_diagnosticNs)() = nullptr;
    qint64 m_clockOrigin = 0;
    QMetaObject::Connection m_outputsChangedConnection;
    std::unique_ptr<QAudioOutput> m_output;
    bool m_pending = false;
    bool m_bound = false;
    bool m_closed = false;
    bool m_degraded = false;
    int m_bindings = 0;
    qint64 m_dueMs = 0;
    qint64 m_lastBindMs = -1;
    bool m_enabled = false;
    bool m_started = false;
    bool m_muted = false;
    float m_volume = 0.35f;
    quint64 m_notifications = 0;
    quint64 m_typedExerciseRequests = 0;
    quint64 m_eventsDropped = 0;
    QString m_deviceIdSha256;
    QJsonArray m_events;
};

} // namespace PetPlayback
