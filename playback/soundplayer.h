#pragma once

#include "core/clocks.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtPlugin>

#include <functional>
#include <memory>

class QObject;

namespace PetPlayback {

class AudioOutputSource;

// One sound on the current output, as an action's sound drives it. The audio
// library behind it (Qt Multimedia and the sound server's client) is loaded
// with the first sound, so a start that plays none never loads it. GUI thread
// only.
class SoundPlayer
{
public:
    struct Setup
    {
        QString instanceID;
        // Empty: the system's outputs, and a monotonic clock in milliseconds.
        std::shared_ptr<AudioOutputSource> outputs;
        TobrinCore::MonotonicMsClock clockMs;
        float volume = 0.35f;
        // Loaded and failed come queued, never from inside a call on the
        // player; warned may come from inside the output binding's refresh.
        std::function<void()> loaded;
        std::function<void(const QString &)> failed;
        std::function<void(const QString &)> warned;
        // Tags what the output binding records.
        std::function<int()> generation;
        // The clock of the binding's event times: the caller's, since the
        // loaded library holds its own copy of this library's epoch.
        qint64 (*diagnosticNs)() = nullptr;
    };

    virtual ~SoundPlayer() = default;

    // Loads a sound from memory; it starts only through play().
    virtual void load(const QByteArray &bytes, const QString &name, bool loop) = 0;
    virtual void seek(qint64 positionMs) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Stops and drops the sound; nothing more is reported.
    virtual void stop() = 0;
    // Takes the output off and reports nothing more, for a player deleted
    // later because its binding may still be inside its own refresh.
    virtual void silence() = 0;
    virtual QJsonObject routeDiagnostics() const = 0;
    // The QMediaPlayer and its AudioDeviceBinding, for tests.
    virtual QObject *mediaPlayer() const = 0;
    virtual QObject *binding() const = 0;
};

// What the audio library offers.
class SoundBackend
{
public:
    virtual ~SoundBackend() = default;
    virtual std::unique_ptr<SoundPlayer> makePlayer(SoundPlayer::Setup setup) = 0;
};

// A player, loading the audio library on the first call; null, with the
// reason in `error`, when it cannot be loaded. The library is the program's
// own "tobrin-sound" beside it, or one linked in as a static plugin (tests).
std::unique_ptr<SoundPlayer> makeSoundPlayer(SoundPlayer::Setup setup, QString *error);

} // namespace PetPlayback

#define PetPlayback_SoundBackend_iid "org.tobrin.playback.SoundBackend/1"
Q_DECLARE_INTERFACE(PetPlayback::SoundBackend, PetPlayback_SoundBackend_iid)
