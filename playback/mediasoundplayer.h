#pragma once

#include "playback/soundplayer.h"

#include <QObject>
#include <QPointer>

class QBuffer;
class QMediaPlayer;

namespace PetPlayback {

class AudioDeviceBinding;

// A sound through Qt Multimedia: a QMediaPlayer reading the bytes from
// memory, kept on the current output by an AudioDeviceBinding.
class MediaSoundPlayer final : public SoundPlayer
{
public:
    explicit MediaSoundPlayer(Setup setup);
    ~MediaSoundPlayer() override;

    void load(const QByteArray &bytes, const QString &name, bool loop) override;
    void seek(qint64 positionMs) override;
    void play() override;
    void pause() override;
    void stop() override;
    void silence() override;
    QJsonObject routeDiagnostics() const override;
    QObject *mediaPlayer() const override;
    QObject *binding() const override;

private:
    Setup m_setup;
    // Receives the player's reports, queued; gone with this player.
    QObject m_context;
    QBuffer *m_buffer = nullptr;
    QMediaPlayer *m_player = nullptr;
    AudioDeviceBinding *m_binding = nullptr;
};

// The audio library's entry, as a Qt plugin.
class MediaSoundBackend final : public QObject, public SoundBackend
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PetPlayback_SoundBackend_iid)
    Q_INTERFACES(PetPlayback::SoundBackend)

public:
    std::unique_ptr<SoundPlayer> makePlayer(SoundPlayer::Setup setup) override;
};

} // namespace PetPlayback
