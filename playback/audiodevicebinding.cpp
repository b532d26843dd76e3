/*
 * Keeps a QMediaPlayer connected to the default audio output while outputs come and go. start and
 * the outputsChanged signal go through requestRefresh, which merges requests into one pending
 * refresh with a due time; refresh, called directly or by the debounce timer, carries it out once
 * that time has come. It then binds a fresh QAudioOutput, detaches when no output is usable, or
 * gives up for good when the binding budget is spent. stop is final: nothing here resets m_closed,
 * so a later start binds nothing.
 */
#include "playback/audiodevicebinding.h"

#include "playback/diagnosticepoch.h"
#include "core/filesafety.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace PetPlayback {

namespace {

const QString giveUpWarning = QStringLiteral("Audio route notification budget exhausted; output detached");

bool isUsable(const AudioOutputInfo &device, const QList<AudioOutputInfo> &outputs)
{
    // The default must also be in the list read just before it, so a default that has already left
    // the list counts as no output.
    return !device.isNull() && device.mode == QAudioDevice::Output && outputs.contains(device);
}

} // namespace

AudioDeviceBinding::AudioDeviceBinding(QMediaPlayer *player, const QString &ownerInstanceID, QObject *parent)
    : AudioDeviceBinding(player, ownerInstanceID, nullptr, {}, parent)
{ }

AudioDeviceBinding::AudioDeviceBinding(QMediaPlayer *player, const QString &ownerInstanceID,
                                       std::shared_ptr<AudioOutputSource> outputs,
                                       TobrinCore::MonotonicMsClock clockMs, QObject *parent)
    : QObject(parent)
    , m_player(player)
    , m_ownerInstanceID(ownerInstanceID)
    , m_outputs(std::move(outputs))
    , m_clock(std::move(clockMs))
{
    if (!player || ownerInstanceID.trimmed().isEmpty())
        throw std::invalid_argument("Audio binding requires a player and local owner instance ID");
    if (!m_outputs)
        m_outputs = std::make_shared<SystemAudioOutputSource>();
    if (!m_clock) {
        m_elapsed.start();
        m_clock = TobrinCore::MonotonicMsClock([this] { return m_elapsed.elapsed(); });
    }
    // Times are counted from here, so elapsedMs starts near zero whatever the clock's own origin.
    m_clockOrigin = m_clock();

    m_debounce = new QTimer(this);
    m_debounce->setObjectName(QStringLiteral("debounce"));
    m_debounce->setSingleShot(true);
    m_debounce->setTimerType(Qt::PreciseTimer);
    connect(m_debounce, &QTimer::timeout, this, &AudioDeviceBinding::refresh);

    // QMediaPlayer drops every connection of its own in its destructor, so
    // its destroyed() never arrives; a child of the player dies with it and
    // tells us instead.
    m_playerWatch = new QObject(player);
    connect(m_playerWatch, &QObject::destroyed, this, [this] {
        // Cleared before stop(), which would otherwise call setAudioOutput on a player that is
        // being destroyed.
        m_player = nullptr;
        stop();
    });
}

AudioDeviceBinding::~AudioDeviceBinding()
{
    stop();
    if (m_playerWatch) {
        // Disconnected first, or deleting the watch would be taken for the player's death.
        disconnect(m_playerWatch, nullptr, this, nullptr);
        delete m_playerWatch.data();
    }
}

void AudioDeviceBinding::setDiagnosticClock(qint64 (*clockNs)())
{
    m_diagnosticNs = clockNs;
}

void AudioDeviceBinding::setGenerationProvider(std::function<int()> provider)
{
    m_generationProvider = std::move(provider);
}

void AudioDeviceBinding::setWarningSink(std::function<void(const QString &)> sink)
{
    m_warningSink = std::move(sink);
}

void AudioDeviceBinding::setVolume(float volume)
{
    // NaN is handled apart because clamp would pass it through; 1.7 becomes 1.0 and -0.2 becomes
    // 0.0.
    m_volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    if (m_output)
        m_output->setVolume(m_volume);
}

void AudioDeviceBinding::start()
{
    if (m_started)
        return;
    m_started = true;
    // Must precede the first request, since requestRefresh returns at once while m_enabled is
    // false.
    m_enabled = true;
    m_outputsChangedConnection = connect(m_outputs.get(), &AudioOutputSource::outputsChanged, this, [this] {
        ++m_notifications;
        requestRefresh(QStringLiteral("audioOutputsChanged"), false);
    });
    requestRefresh(QStringLiteral("initial"), true);
}

void AudioDeviceBinding::requestRefresh(const QString &reason, bool immediate)
{
    if (!m_enabled || m_closed || m_degraded)
        return;
    const qint64 now = elapsedMs();
    if (!m_pending) {
        // Later requests join the pending one without moving its due time.
        m_pending = true;
        // The refresh is due at the later of two times: the end of the debounce and the minimum
        // gap after the last bind. With the last bind at 1000 and now at 1010, even an immediate
        // request is due no earlier than 1000 + minimumBindIntervalMs. A negative m_lastBindMs
        // means nothing has been bound yet.
        const qint64 earliest = m_lastBindMs < 0 ? now : m_lastBindMs + minimumBindIntervalMs;
        m_dueMs = std::max(now + (immediate ? 0 : debounceMs), earliest);
    }
    record(QStringLiteral("refresh.request"), reason);
    // An immediate request runs refresh now, which starts the timer itself if the due time still
    // lies ahead. Otherwise a running timer is left alone, so a burst of notifications cannot push
    // the refresh back.
    if (immediate)
        refresh();
    else if (m_pending && !m_debounce->isActive())
        m_debounce->start(int(std::max<qint64>(0, m_dueMs - now)));
}

void AudioDeviceBinding::refresh()
{
    if (m_closed || m_degraded || !m_player)
        return;
    const QList<AudioOutputInfo> outputs = m_outputs->outputs();
    const AudioOutputInfo device = m_outputs->defaultOutput();
    const bool usable = isUsable(device, outputs);
    const qint64 now = elapsedMs();

    enum class Outcome {
        None,
        Bind,
        GiveUp,
        Detach
    };
    Outcome outcome = Outcome::None;
    // The outcome and its flags are settled before the player or the warning sink is called. The
    // device is not compared with the current one: a due request with a usable output makes a new
    // binding and uses up budget.
    if (m_pending && now >= m_dueMs) {
        m_pending = false;
        if (usable && m_bindings < maxBindings) {
            ++m_bindings;
            m_lastBindMs = now;
            m_bound = true;
            outcome = Outcome::Bind;
        } else if (usable) {
            // From here on requestRefresh and refresh return early, so the player stays without an
            // output.
            m_degraded = true;
            m_bound = false;
            outcome = Outcome::GiveUp;
        } else {
            // Losing the device costs no budget, and a later request can bind again.
            outcome = m_bound ? Outcome::Detach : Outcome::None;
            m_bound = false;
        }
    }
    if (m_pending) {
        // Called too early, so wait for the rest, at least 1 ms: due at 500 and now at 480 gives
        // 20 ms.
        m_debounce->start(int(std::max<qint64>(1, m_dueMs - now)));
        return;
    }
    if (outcome == Outcome::None) {
        record(QStringLiteral("refresh.no-output"));
        return;
    }

    takeOutputOff();
    switch (outcome) {
    case Outcome::Bind: {
        m_output = std::make_unique<QAudioOutput>(device.device);
        // Volume and mute are set before the player gets the output, so that it does not start
        // with QAudioOutput's defaults.
        m_output->setVolume(m_volume);
        m_output->setMuted(m_muted);
        m_player->setAudioOutput(m_output.get());
        // Only the hash is kept, so the raw device ID does not appear in the diagnostics.
        m_deviceIdSha256 = TobrinCore::sha256Hex(device.id);
        record(QStringLiteral("output.bound-fresh"));
        break;
    }
    case Outcome::GiveUp:
        record(QStringLiteral("output.degraded-budget"));
        if (m_warningSink)
            m_warningSink(giveUpWarning);
        break;
    case Outcome::Detach:
        record(QStringLiteral("output.detached-no-device"));
        break;
    case Outcome::None:
        break;
    }
}

void AudioDeviceBinding::stop()
{
    if (m_closed)
        return;
    m_debounce->stop();
    disconnect(m_outputsChangedConnection);
    m_bound = false;
    m_closed = true;
    m_pending = false;
    if (m_player)
        m_player->setAudioOutput(nullptr);
    m_output.reset();
    m_deviceIdSha256.clear();
    // Recorded last, so that the event shows no output and no device hash.
    record(QStringLiteral("output.stopped"));
}

QJsonObject AudioDeviceBinding::diagnostics() const
{
    // The bound entry comes from m_output itself, not from m_bound. Counters sent as double stay
    // exact up to 2^53.
    return QJsonObject{
        {QStringLiteral("schema"), QStringLiteral("pet-audio-device-binding/v2")},
        {QStringLiteral("enabled"), m_enabled},
        {QStringLiteral("ownerInstanceID"), m_ownerInstanceID},
        {QStringLiteral("bound"), m_output != nullptr},
        {QStringLiteral("closed"), m_closed},
        {QStringLiteral("pending"), m_pending},
        {QStringLiteral("degraded"), m_degraded},
        {QStringLiteral("deviceIdSha256"), m_deviceIdSha256},
        {QStringLiteral("bindings"), m_bindings},
        {QStringLiteral("notifications"), double(m_notifications)},
        {QStringLiteral("typedExerciseRequests"), double(m_typedExerciseRequests)},
        {QStringLiteral("maxBindings"), maxBindings},
        {QStringLiteral("debounceMs"), debounceMs},
        {QStringLiteral("minimumBindIntervalMs"), minimumBindIntervalMs},
        {QStringLiteral("automaticErrorRetries"), 0},
        {QStringLiteral("events"), m_events},
        {QStringLiteral("eventsDropped"), double(m_eventsDropped)},
        {QStringLiteral("coverage"),
         QStringLiteral("Binding selection only; backend state is not audible output or "
                        "audiovisual sync; no real device switch is established by policy tests")},
    };
}

qint64 AudioDeviceBinding::elapsedMs() const
{
    return m_clock() - m_clockOrigin;
}

void AudioDeviceBinding::takeOutputOff()
{
    if (m_output) {
        // The next output starts where the user left this one.
        m_volume = m_output->volume();
        m_muted = m_output->isMuted();
        if (m_player)
            m_player->setAudioOutput(nullptr);
        m_output.reset();
    }
    m_deviceIdSha256.clear();
}

void AudioDeviceBinding::record(const QString &name, const QString &reason)
{
    // The first maxEvents events are kept; later ones are only counted.
    if (m_events.size() >= maxEvents) {
        ++m_eventsDropped;
        return;
    }
    QJsonObject event{
        {QStringLiteral("diagnosticNs"), double(m_diagnosticNs ? m_diagnosticNs() : diagnosticNs())},
        {QStringLiteral("elapsedMs"), double(elapsedMs())},
        {QStringLiteral("event"), name},
        {QStringLiteral("ownerInstanceID"), m_ownerInstanceID},
        {QStringLiteral("currentGeneration"), m_generationProvider ? m_generationProvider() : -1},
        {QStringLiteral("bound"), m_output != nullptr},
        {QStringLiteral("bindings"), m_bindings},
        {QStringLiteral("deviceIdSha256"), m_deviceIdSha256},
    };
    if (!reason.isEmpty())
        event.insert(QStringLiteral("reason"), reason);
    m_events.append(event);
}

} // namespace PetPlayback
