/*
 * Handles the sound of one action at a time: request asks the store, receive passes the bytes to
 * prepare, and prepare builds a new player and loads it. The loaded signal then tells the owner,
 * and until setReady is called play does nothing. m_generation ties the steps together: stop
 * raises it, and load or error callbacks that carry an older number are ignored. Trouble ends up
 * as text in m_warning, which stop leaves in place.
 */
#include "playback/actionsound.h"

#include "playback/diagnosticepoch.h"
#include "playback/packcatalog.h"
#include "playback/sharedframestore.h"
#include "playback/soundplayer.h"

#include <QCoreApplication>

namespace PetPlayback {

namespace {

// Marks code that runs inside a callback of the audio binding.
class CallbackScope
{
public:
    explicit CallbackScope(int &depth)
        : m_depth(depth)
    {
        // A counter rather than a flag, so that the end of a nested callback does not clear the
        // mark of the outer one.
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
    // Set before the call, so that awaits() already accepts an answer that comes back while
    // requestAudio still runs.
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
    // Exactly 33554432 bytes still pass; one more, or none at all, sets a warning and leaves the
    // current player as it is.
    if (bytes.isEmpty() || bytes.size() > maxBytes) {
        m_warning = QStringLiteral("Audio buffer size invalid");
        return;
    }
    const quint64 generation = m_generation;
    // Any previous sound goes first.
    m_player.reset();
    m_preparedAt = nowNs;

    SoundPlayer::Setup setup;
    setup.instanceID = m_instanceID;
    setup.outputs = m_outputs;
    setup.clockMs = m_clockMs;
    setup.volume = m_volume;
    setup.loaded = [this, generation] { onLoaded(generation); };
    setup.failed = [this, generation](const QString &text) { onMediaError(text, generation); };
    setup.warned = [this](const QString &text) {
        CallbackScope scope(m_callbackDepth);
        m_warning = text;
        Q_EMIT warned();
    };
    // The remainder keeps the value within int: generation 2147483648 is reported as 0, not as a
    // negative number.
    setup.generation = [this] { return int(m_generation % 2'147'483'648ULL); };
    setup.diagnosticNs = &diagnosticNs;
    QString error;
    m_player = makeSoundPlayer(std::move(setup), &error);
    if (!m_player) {
        m_warning = error;
        return;
    }
    m_player->load(bytes, clip.audio, clip.loop);
}

void ActionSound::onLoaded(quint64 generation)
{
    if (generation != m_generation || !m_player)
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
    // A sound prepared at 0 ns survives a check at 5000000000 ns and is dropped at 5000000001 ns.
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
    // A player with a warning counts as settled, so a failed sound does not keep the owner
    // waiting.
    return !m_pending && (!m_player || m_ready || !m_warning.isEmpty());
}

void ActionSound::seek(qint64 positionMs)
{
    if (m_player)
        m_player->seek(positionMs);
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
    return m_player ? m_player->routeDiagnostics() : QJsonObject();
}

QObject *ActionSound::player() const
{
    return m_player ? m_player->mediaPlayer() : nullptr;
}

QObject *ActionSound::binding() const
{
    return m_player ? m_player->binding() : nullptr;
}

void ActionSound::stop()
{
    // Raised first, so that a load or error callback arriving during the teardown below already
    // counts as old.
    ++m_generation;
    if (m_store)
        m_store->cancelAudio(m_instanceID);
    if (m_player)
        m_player->stop();
    // The binding may still be inside its own refresh.
    release(m_callbackDepth > 0);
    m_pending = false;
    m_ready = false;
}

void ActionSound::release(bool deferred)
{
    if (!m_player || !deferred) {
        m_player.reset();
        return;
    }
    // The object outlives this call until the queued event is gone, though m_player is empty at
    // once, so it is silenced now.
    m_player->silence();
    // Deleted with the event, run or dropped.
    std::shared_ptr<SoundPlayer> later(m_player.release());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [later] { Q_UNUSED(later) }, Qt::QueuedConnection);
}

} // namespace PetPlayback
