#pragma once

#include "core/clocks.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace PetPlayback {

class AudioOutputSource;
class SharedFrameStore;
class SoundPlayer;
struct CatalogClip;

// The sound of the action a controller plays: asks the frame store for it,
// loads it into a player on the current output (the audio library is loaded
// with the first sound), and gives up with a warning when it fails or takes
// too long. Each request is a new generation; what
// arrives for an older one is dropped. GUI thread only.
class ActionSound : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 preparationTimeoutNs = 5'000'000'000;
    static constexpr qint64 maxBytes = 33'554'432;

    ActionSound(SharedFrameStore *store, const QString &instanceID);
    ~ActionSound() override;

    // Where later sounds learn the outputs, and the binding's clock in
    // milliseconds; empty means the system's outputs and a monotonic clock.
    void setOutputs(std::shared_ptr<AudioOutputSource> outputs, TobrinCore::MonotonicMsClock clockMs);

    void request(const QString &audio);
    // The store's answer to the current request; false when it is not one.
    bool awaits(quint64 generation) const { return m_pending && generation == m_generation; }
    // Takes the store's bytes, or its error as the warning. nowNs starts the
    // preparation's time limit.
    void receive(const QByteArray &bytes, const QString &error, const CatalogClip &clip, qint64 nowNs);
    // Drops the sound and any answer still on its way; the warning stays.
    void stop();
    void clearWarning() { m_warning.clear(); }
    // Past the time limit a sound that still loads is dropped with a warning;
    // true when that happened now.
    bool giveUpWhenLate(qint64 nowNs);

    // The player has loaded the sound; it starts only through play().
    void setReady() { m_ready = true; }
    void seek(qint64 positionMs);
    void play();
    void pause();

    bool pending() const { return m_pending; }
    bool ready() const { return m_ready; }
    bool hasPlayer() const { return m_player != nullptr; }
    // A player that still loads, without a warning.
    bool loading() const;
    // Nothing more to wait for: no sound asked for, or it is ready or has
    // given up.
    bool settled() const;
    QString warning() const { return m_warning; }
    quint64 generation() const { return m_generation; }
    bool inMemory() const { return m_player != nullptr; }
    QJsonObject routeDiagnostics() const;

    // The QMediaPlayer and its AudioDeviceBinding, or null, for tests.
    QObject *player() const;
    QObject *binding() const;

Q_SIGNALS:
    // The player has loaded the current sound; it is not ready yet.
    void loaded();
    // The player failed; the warning says why.
    void failed();
    // The output binding set a new warning.
    void warned();

private:
    void prepare(const QByteArray &bytes, const CatalogClip &clip, qint64 nowNs);
    void onLoaded(quint64 generation);
    void onMediaError(const QString &errorString, quint64 generation);
    void release(bool deferred);

    QPointer<SharedFrameStore> m_store;
    QString m_instanceID;
    std::shared_ptr<AudioOutputSource> m_outputs;
    TobrinCore::MonotonicMsClock m_clockMs;
    quint64 m_generation = 0;
    bool m_pending = false;
    bool m_ready = false;
    QString m_warning;
    qint64 m_preparedAt = 0;
    float m_volume = 0.35f;

    // While the binding calls back into us it must not be deleted under it;
    // see stop.
    std::unique_ptr<SoundPlayer> m_player;
    int m_callbackDepth = 0;
};

} // namespace PetPlayback
