#include "playback/actionsound.h"

#include "playback/audiodevicebinding.h"
#include "playback/packcatalog.h"
#include "playback/sharedframestore.h"

#include <QBuffer>
#include <QMediaPlayer>
#include <QUrl>

namespace PetPlayback {

namespace {

// Marks code that runs inside a callback of the audio binding.
class CallbackScope
{
public:
    explicit CallbackScope(int &depth)
        : m_depth(depth)
    {
        ++m_depth;
    }
    ~CallbackScope() { --m_depth; }
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;

private:
    int &m_depth;
};

} // namespace

ActionSound::ActionSound(SharedFrameStore *store, const QString &instanceID)
    : m_store(store)
    , m_instanceID(instanceID)
{ }

ActionSound::~ActionSound()
{
    release(false);
}

void ActionSound::setOutputs(std::shared_ptr<AudioOutputSource> outputs, TobrinCore::MonotonicMsClock clockMs)
{
    m_outputs = std::move(outputs);
    m_clockMs = std::move(clockMs);
}

void ActionSound::request(const QString &audio)
{
    m_pending = true;
    m_store->requestAudio(m_instanceID, audio, m_generation);
}

void ActionSound::receive(const QByteArray &bytes, const QString &error, const CatalogClip &clip,
                          qint64 nowNs)
{
    m_pending = false;
    if (error.isEmpty())
        prepare(bytes, clip, nowNs);
    else
        m_warning = error;
}

void ActionSound::prepare(const QByteArray &bytes, const CatalogClip &clip, qint64 nowNs)
{
    if (bytes.isEmpty() || bytes.size() > maxBytes) {
        m_warning = QStringLiteral("Audio buffer size invalid");
        return;
    }
    const quint64 generation = m_generation;

    // Any previous sound objects go first, binding before player before buffer.
    delete m_binding;
    m_binding = nullptr;
    delete m_player;
    m_player = nullptr;
    delete m_buffer;
    m_buffer = new QBuffer;
    m_buffer->setData(bytes);
    m_buffer->open(QIODevice::ReadOnly);
    m_preparedAt = nowNs;

    m_player = new QMediaPlayer;
    m_binding = new AudioDeviceBinding(m_player, m_instanceID, m_outputs, m_clockMs);
    m_binding->setGenerationProvider([this] { return int(m_generation % 2'147'483'648ULL); });
    m_binding->setWarningSink([this](const QString &text) {
        CallbackScope scope(m_callbackDepth);
        m_warning = text;
        Q_EMIT warned();
    });
    m_binding->setVolume(m_volume);
    m_binding->start();

    // Queued: the player reports some states from inside setSourceDevice,
    // and a receiver that drops the sound right then would stop and reset
    // the player in the middle of its own call.
    connect(
        m_player, &QMediaPlayer::mediaStatusChanged, this,
        [this, generation](QMediaPlayer::MediaStatus status) {
            onMediaStatusChanged(int(status), generation);
        },
        Qt::QueuedConnection);
    connect(
        m_player, &QMediaPlayer::errorOccurred, this,
        [this, generation](QMediaPlayer::Error, const QString &errorString) {
            onMediaError(errorString, generation);
        },
        Qt::QueuedConnection);
    m_player->setLoops(clip.loop ? int(QMediaPlayer::Infinite) : 1);
    m_player->setSourceDevice(m_buffer, QUrl(QStringLiteral("memory:///") + clip.audio));
}

void ActionSound::onMediaStatusChanged(int status, quint64 generation)
{
    if (generation != m_generation || !m_player)
        return;
    if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia)
        return;
    if (!m_ready)
        Q_EMIT loaded();
}

void ActionSound::onMediaError(const QString &errorString, quint64 generation)
{
    if (generation != m_generation)
        return;
    m_warning = errorString;
    m_ready = false;
    Q_EMIT failed();
}

bool ActionSound::giveUpWhenLate(qint64 nowNs)
{
    if (!loading() || nowNs - m_preparedAt <= preparationTimeoutNs)
        return false;
    m_warning = QStringLiteral("Audio preparation timed out");
    stop();
    return true;
}

bool ActionSound::loading() const
{
    return m_player && !m_ready && m_warning.isEmpty();
}

bool ActionSound::settled() const
{
    return !m_pending && (!m_player || m_ready || !m_warning.isEmpty());
}

void ActionSound::seek(qint64 positionMs)
{
    if (m_player)
        m_player->setPosition(positionMs);
}

void ActionSound::play()
{
    if (m_player && m_ready)
        m_player->play();
}

void ActionSound::pause()
{
    if (m_player)
        m_player->pause();
}

QJsonObject ActionSound::routeDiagnostics() const
{
    return m_binding ? m_binding->diagnostics() : QJsonObject();
}

void ActionSound::stop()
{
    ++m_generation;
    if (m_store)
        m_store->cancelAudio(m_instanceID);
    if (m_player) {
        disconnect(m_player, nullptr, this, nullptr);
        m_player->stop();
        m_player->setSourceDevice(nullptr, QUrl());
    }
    // The binding may still be inside its own refresh.
    release(m_callbackDepth > 0);
    m_pending = false;
    m_ready = false;
}

void ActionSound::release(bool deferred)
{
    AudioDeviceBinding *binding = m_binding;
    QObject *player = m_player;
    QObject *buffer = m_buffer;
    m_binding = nullptr;
    m_player = nullptr;
    m_buffer = nullptr;
    if (deferred) {
        if (binding) {
            binding->setWarningSink({});
            binding->setGenerationProvider({});
            binding->stop();
            binding->deleteLater();
        }
        if (player)
            player->deleteLater();
        if (buffer)
            buffer->deleteLater();
    } else {
        delete binding;
        delete player;
        delete buffer;
    }
}

} // namespace PetPlayback
