/*
 * Plays one in-memory sound with a QMediaPlayer whose output an AudioDeviceBinding looks after.
 * The constructor sets up and starts the binding; load() connects the player's reports to the
 * Setup callbacks and hands over the bytes, and seek, play and pause then go straight to the
 * player. A second load() needs stop() before it, which takes the old buffer from the player and
 * removes connections that would otherwise double.
 */
#include "playback/mediasoundplayer.h"

#include "playback/audiodevicebinding.h"

#include <QBuffer>
#include <QMediaPlayer>
#include <QUrl>

namespace PetPlayback {

MediaSoundPlayer::MediaSoundPlayer(Setup setup)
    : m_setup(std::move(setup))
{
    m_player = new QMediaPlayer;
    m_binding = new AudioDeviceBinding(m_player, m_setup.instanceID, m_setup.outputs, m_setup.clockMs);
    if (m_setup.diagnosticNs)
        m_binding->setDiagnosticClock(m_setup.diagnosticNs);
    m_binding->setGenerationProvider(m_setup.generation);
    m_binding->setWarningSink(m_setup.warned);
    m_binding->setVolume(m_setup.volume);
    m_binding->start();
}

// The binding goes before the player, the player before the bytes it reads.
MediaSoundPlayer::~MediaSoundPlayer()
{
    delete m_binding;
    delete m_player;
    delete m_buffer;
}

void MediaSoundPlayer::load(const QByteArray &bytes, const QString &name, bool loop)
{
    delete m_buffer;
    m_buffer = new QBuffer;
    m_buffer->setData(bytes);
    m_buffer->open(QIODevice::ReadOnly);
    // Queued: the player reports some states from inside setSourceDevice,
    // and a receiver that drops the sound right then would stop and reset
    // the player in the middle of its own call.
    QObject::connect(
        m_player, &QMediaPlayer::mediaStatusChanged, &m_context,
        [this](QMediaPlayer::MediaStatus status) {
            // Either status counts as loaded, so the callback can run more than once for one
            // sound. It is looked up on delivery, so silence() also mutes reports already queued.
            if ((status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)
                && m_setup.loaded)
                m_setup.loaded();
        },
        Qt::QueuedConnection);
    QObject::connect(
        m_player, &QMediaPlayer::errorOccurred, &m_context,
        [this](QMediaPlayer::Error, const QString &errorString) {
            if (m_setup.failed)
                m_setup.failed(errorString);
        },
        Qt::QueuedConnection);
    m_player->setLoops(loop ? int(QMediaPlayer::Infinite) : 1);
    // The bytes come from the buffer; the URL only tells the back end about the media, such as its
    // type by extension.
    m_player->setSourceDevice(m_buffer, QUrl(QStringLiteral("memory:///") + name));
}

void MediaSoundPlayer::seek(qint64 positionMs)
{
    m_player->setPosition(positionMs);
}

void MediaSoundPlayer::play()
{
    m_player->play();
}

void MediaSoundPlayer::pause()
{
    m_player->pause();
}

void MediaSoundPlayer::stop()
{
    // Disconnecting first keeps the status changes caused by the next two calls from being
    // reported.
    QObject::disconnect(m_player, nullptr, &m_context, nullptr);
    m_player->stop();
    m_player->setSourceDevice(nullptr, QUrl());
}

void MediaSoundPlayer::silence()
{
    // The player itself is not stopped here; only its reports and its output binding end.
    m_setup.loaded = {};
    m_setup.failed = {};
    m_binding->setWarningSink({});
    m_binding->setGenerationProvider({});
    m_binding->stop();
}

QJsonObject MediaSoundPlayer::routeDiagnostics() const
{
    return m_binding->diagnostics();
}

QObject *MediaSoundPlayer::mediaPlayer() const
{
    return m_player;
}

QObject *MediaSoundPlayer::binding() const
{
    return m_binding;
}

std::unique_ptr<SoundPlayer> MediaSoundBackend::makePlayer(SoundPlayer::Setup setup)
{
    return std::make_unique<MediaSoundPlayer>(std::move(setup));
}

} // namespace PetPlayback
