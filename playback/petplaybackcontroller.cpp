#include "playback/petplaybackcontroller.h"

#include "playback/audiodevicebinding.h"
#include "playback/sharedframestore.h"
#include "playback/windowlifecycleobserver.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEvent>
#include <QMediaPlayer>
#include <QPointer>
#include <QStringBuilder>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace PetPlayback {

namespace {

const QString statusCleared = QStringLiteral("cleared");
const QString statusLoading = QStringLiteral("loading");
const QString statusPlaying = QStringLiteral("playing");
const QString statusPaused = QStringLiteral("paused");
const QString statusHeld = QStringLiteral("held");
const QString statusError = QStringLiteral("error");

// The time base of one action: frozen while paused, not running until the
// first frame is on screen and the sound is ready or has given up.
struct PlaybackClock
{
    qint64 startNs = 0;
    qint64 accumulatedNs = 0;
    bool running = false;
    bool paused = false;

    qint64 elapsed(qint64 now) const
    {
        if (!running)
            return 0;
        return paused ? accumulatedNs : accumulatedNs + std::max<qint64>(0, now - startNs);
    }

    void reset(qint64 now) { *this = PlaybackClock{now, 0, false, false}; }

    void setPaused(bool flag, qint64 now)
    {
        if (!running || flag == paused)
            return;
        if (flag)
            accumulatedNs += std::max<qint64>(0, now - startNs);
        else
            startNs = now;
        paused = flag;
    }
};

qint64 durationNs(const CatalogClip &clip)
{
    return std::llround(clip.duration * 1e9);
}

bool isSeen(const QObject *object)
{
    const auto *window = qobject_cast<const QWindow *>(object);
    return window && window->isExposed() && window->visibility() != QWindow::Minimized;
}

} // namespace

struct PetPlaybackController::Private
{
    QPointer<SharedFrameStore> store;
    QTimer timer;
    QElapsedTimer monotonic;
    TobrinCore::MonotonicNsClock clockNs;

    PackCatalog catalog;
    QString instanceID;
    QString action;
    QString status = statusCleared;
    QString error;
    QString audioWarning;
    PlaybackClock clock;
    QImage frame;
    QRect visible;
    QString frameKey;
    mutable QImage mask;
    mutable bool maskCurrent = false;
    QString contentIdentity;
    CatalogPresentation presentation;
    quint64 run = 0;
    quint64 audioGeneration = 0;
    quint64 frameSerial = 0;
    int displayedFrame = -1;
    int heldFrame = -1;
    bool cleared = false;
    bool userPaused = false;
    bool autoPaused = false;
    bool audioEnabled = false;
    bool audioPending = false;
    bool audioReady = false;
    qint64 audioPreparedAt = 0;
    float volume = 0.35f;
    QPointer<QObject> mainWindow;
    QPointer<QObject> desktopWindow;
    bool desktopWindowSet = false;
    QMetaObject::Connection mainWindowConnection;
    QMetaObject::Connection desktopWindowConnection;
    WindowLifecycleObserver lifecycle;
    bool lifecycleAttached = false;

    // Sound objects. While the binding calls back into us it must not be
    // deleted under it; see stopAudio.
    QBuffer *audioBuffer = nullptr;
    QMediaPlayer *mediaPlayer = nullptr;
    AudioDeviceBinding *audioBinding = nullptr;
    int audioCallbackDepth = 0;
    std::shared_ptr<AudioOutputSource> audioOutputs;
    TobrinCore::MonotonicMsClock audioClockMs;

    bool isPaused() const { return userPaused || autoPaused; }
    bool storeUsable() const { return store && !store->isRevoked(); }

    int clockFrame(const CatalogClip &clip, qint64 now) const
    {
        qint64 elapsed = clock.elapsed(now);
        if (clip.loop)
            elapsed %= std::max<qint64>(1, durationNs(clip));
        const double position = std::min(double(clip.frameCount - 1), double(elapsed) * clip.fps / 1e9);
        return std::max(0, int(std::trunc(position)));
    }

    // Nanoseconds until the clock reaches the next frame, or the end of a
    // clip that does not loop.
    qint64 untilNextChange(const CatalogClip &clip, int frame, qint64 now) const
    {
        const qint64 duration = std::max<qint64>(1, durationNs(clip));
        qint64 elapsed = clock.elapsed(now);
        if (clip.loop)
            elapsed %= duration;
        const qint64 next = frame + 1 < clip.frameCount ? qint64(std::ceil((frame + 1) * 1e9 / clip.fps))
                                                        : duration;
        return std::min(next, duration) - elapsed;
    }
};

// Marks code that runs inside a callback of the audio binding.
class AudioCallbackScope
{
public:
    explicit AudioCallbackScope(int &depth)
        : m_depth(depth)
    {
        ++m_depth;
    }
    ~AudioCallbackScope() { --m_depth; }
    AudioCallbackScope(const AudioCallbackScope &) = delete;
    AudioCallbackScope &operator=(const AudioCallbackScope &) = delete;

private:
    int &m_depth;
};

PetPlaybackController::PetPlaybackController(SharedFrameStore *store, PackCatalog catalog,
                                             const QString &instanceID, QObject *parent,
                                             TobrinCore::MonotonicNsClock clockNs)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    if (!store || !catalog.clips.contains(QStringLiteral("idle")) || !store->acquireInstance(instanceID))
        throw std::invalid_argument("Valid catalog, unique pet instance and live frame store required");

    d->store = store;
    d->contentIdentity = store->contentIdentity();
    d->catalog = std::move(catalog);
    d->instanceID = instanceID;
    d->monotonic.start();
    d->clockNs = std::move(clockNs);
    if (!d->clockNs)
        d->clockNs = TobrinCore::MonotonicNsClock([timer = &d->monotonic] { return timer->nsecsElapsed(); });
    d->clock.reset(now());
    d->timer.setInterval(tickIntervalMs);
    // Each tick sets the time to the next one; see scheduleTick.
    d->timer.setTimerType(Qt::PreciseTimer);
    d->timer.setSingleShot(false);

    connect(&d->timer, &QTimer::timeout, this, &PetPlaybackController::tick);
    connect(store, &SharedFrameStore::resourceReady, this, &PetPlaybackController::tick);
    connect(store, &SharedFrameStore::resourceFailed, this, &PetPlaybackController::onResourceFailed);
    connect(store, &SharedFrameStore::audioReady, this, &PetPlaybackController::onAudioReady);
    connect(store, &SharedFrameStore::revoked, this, &PetPlaybackController::clear);
    connect(store, &QObject::destroyed, this, [this] {
        d->store = nullptr;
        clear();
    });
}

PetPlaybackController::~PetPlaybackController()
{
    d->timer.stop();
    if (d->mainWindow)
        d->mainWindow->removeEventFilter(this);
    d->lifecycle.detach();
    if (d->desktopWindow)
        d->desktopWindow->removeEventFilter(this);
    disconnect(d->mainWindowConnection);
    disconnect(d->desktopWindowConnection);
    stopAudio();
    if (d->store)
        d->store->releaseInstance(d->instanceID);
}

QString PetPlaybackController::instanceID() const
{
    return d->instanceID;
}

QString PetPlaybackController::action() const
{
    return d->action;
}

QString PetPlaybackController::status() const
{
    return d->status;
}

QString PetPlaybackController::error() const
{
    return d->error;
}

bool PetPlaybackController::playing() const
{
    return !d->cleared && d->clock.running && !d->isPaused() && d->status != statusError;
}

bool PetPlaybackController::paused() const
{
    return d->isPaused();
}

bool PetPlaybackController::audioEnabled() const
{
    return d->audioEnabled;
}

QVariantList PetPlaybackController::actions() const
{
    return d->catalog.actionList();
}

int PetPlaybackController::displayedFrame() const
{
    return d->displayedFrame;
}

bool PetPlaybackController::userPaused() const
{
    return d->userPaused;
}

QImage PetPlaybackController::currentFrame() const
{
    return d->frame;
}

QImage PetPlaybackController::currentMask() const
{
    if (!d->maskCurrent) {
        d->mask = d->frame.isNull() ? QImage() : d->frame.convertToFormat(QImage::Format_Alpha8);
        d->maskCurrent = true;
    }
    return d->mask;
}

QRect PetPlaybackController::currentVisibleRect() const
{
    return d->visible;
}

QString PetPlaybackController::currentFrameKey() const
{
    return d->frameKey;
}

CatalogPresentation PetPlaybackController::currentPresentation() const
{
    return d->presentation;
}

QMediaPlayer *PetPlaybackController::mediaPlayerForTesting() const
{
    return d->mediaPlayer;
}

AudioDeviceBinding *PetPlaybackController::audioBindingForTesting() const
{
    return d->audioBinding;
}

void PetPlaybackController::setAudioOutputs(std::shared_ptr<AudioOutputSource> outputs,
                                            TobrinCore::MonotonicMsClock clockMs)
{
    d->audioOutputs = std::move(outputs);
    d->audioClockMs = std::move(clockMs);
}

int PetPlaybackController::nextTickMsForTesting() const
{
    return d->timer.isActive() ? d->timer.interval() : -1;
}

qint64 PetPlaybackController::now() const
{
    return d->clockNs();
}

bool PetPlaybackController::playAction(const QString &id)
{
    if (!d->storeUsable() || !d->catalog.clips.contains(id))
        return false;
    const CatalogClip &clip = *d->catalog.clips.constFind(id);

    ++d->run;
    stopAudio();
    d->heldFrame = -1;
    d->action = id;
    d->error.clear();
    d->audioWarning.clear();
    d->cleared = false;
    d->userPaused = false;
    d->status = statusLoading;
    d->clock.reset(now());
    d->displayedFrame = -1;

    const quint64 run = d->run;
    d->store->requestPages(d->instanceID, {clip.pages.value(0)});
    // A page the store refuses at once has already failed the action, and a
    // receiver of that failure may even have started another one.
    if (d->run != run || d->status == statusError)
        return true;
    if (d->audioEnabled && !clip.audio.isEmpty())
        requestAudio();

    d->timer.start(tickIntervalMs);
    Q_EMIT stateChanged();
    tick();
    return true;
}

void PetPlaybackController::stop()
{
    if (!d->cleared)
        playAction(QStringLiteral("idle"));
}

void PetPlaybackController::pause()
{
    d->userPaused = true;
    applyPause();
}

void PetPlaybackController::resume()
{
    d->userPaused = false;
    applyPause();
}

void PetPlaybackController::applyPause()
{
    const bool paused = d->isPaused();
    // A failed action keeps its clock frozen and stays silent; a player that
    // has nothing to play (fresh or cleared) keeps its status.
    if (d->status != statusError) {
        d->clock.setPaused(paused, now());
        if (d->mediaPlayer) {
            if (paused)
                d->mediaPlayer->pause();
            else if (d->clock.running && d->audioReady)
                d->mediaPlayer->play();
        }
        if (d->status != statusCleared)
            d->status = paused ? statusPaused : d->clock.running ? statusPlaying : statusLoading;
    }
    Q_EMIT stateChanged();
    tick();
}

void PetPlaybackController::tick()
{
    if (d->cleared || !d->storeUsable() || d->action.isEmpty() || d->status == statusError)
        return;
    const auto clipIt = d->catalog.clips.constFind(d->action);
    if (clipIt == d->catalog.clips.constEnd())
        return;
    const CatalogClip &clip = *clipIt;
    const qint64 at = now();
    const quint64 run = d->run;

    if (d->mediaPlayer && !d->audioReady && d->audioWarning.isEmpty()
        && at - d->audioPreparedAt > audioPreparationTimeoutNs) {
        d->audioWarning = QStringLiteral("Audio preparation timed out");
        stopAudio();
        Q_EMIT stateChanged();
        // A receiver may have cleared the pet or started another action.
        if (d->run != run || !d->storeUsable())
            return;
    }

    int frame = d->heldFrame;
    if (frame < 0) {
        if (d->clock.running && !clip.loop && d->clock.elapsed(at) >= durationNs(clip)) {
            complete();
            return;
        }
        frame = d->clockFrame(clip, at);
    }

    const int index = clip.pageIndexForFrame(frame);
    if (index < 0) {
        markUnhealthy(QStringLiteral("Frame descriptor missing"));
        return;
    }
    const CatalogPage page = clip.pages.at(index);
    QList<CatalogPage> wishes{page};
    if (clip.pages.size() > 1) {
        if (index + 1 < clip.pages.size())
            wishes.append(clip.pages.at(index + 1));
        else if (clip.loop)
            wishes.append(clip.pages.at(0));
    }
    d->store->requestPages(d->instanceID, wishes);
    // The store may report a failure of this very page at once; it has been
    // handled then, and a receiver may even have started another action or
    // revoked the store.
    if (d->run != run || d->cleared || d->status == statusError || !d->storeUsable())
        return;

    const QString pageError = d->store->pageError(page);
    if (!pageError.isEmpty()) {
        markUnhealthy(pageError);
        return;
    }

    if (frame != d->displayedFrame) {
        QRect visible;
        const QImage image = d->store->frameImage(page, frame, d->catalog.frameWidth, &visible);
        if (!image.isNull()) {
            d->frame = image;
            d->visible = visible;
            d->frameKey = d->contentIdentity % QLatin1Char('/') % page.key() % QLatin1Char('#')
                % QString::number(frame);
            d->mask = QImage();
            d->maskCurrent = false;
            d->presentation = clip.presentation;
            d->displayedFrame = frame;
            ++d->frameSerial;
            Q_EMIT frameChanged();
        }
    }

    if (!d->clock.running && d->displayedFrame >= 0 && !d->audioPending
        && (!d->mediaPlayer || d->audioReady || !d->audioWarning.isEmpty())) {
        d->clock.startNs = at;
        d->clock.accumulatedNs = 0;
        d->clock.running = true;
        d->clock.paused = false;
        d->clock.setPaused(d->isPaused(), at);
        d->status = d->isPaused() ? statusPaused : statusPlaying;
        if (d->mediaPlayer && d->audioReady && !d->isPaused())
            d->mediaPlayer->play();
        Q_EMIT stateChanged();
        if (d->run != run || d->cleared || d->status == statusError)
            return;
    }
    scheduleTick(clip, at);
}

// Wakes the program only when something can change: at the next frame or
// the end of the clip while it plays, never while it is paused or held, and
// every 8 ms while it waits for a page, its first frame or its sound.
void PetPlaybackController::scheduleTick(const CatalogClip &clip, qint64 at)
{
    const int due = d->heldFrame >= 0 ? d->heldFrame : d->clockFrame(clip, at);
    const bool waiting = !d->clock.running || d->displayedFrame != due
        || (d->mediaPlayer && !d->audioReady && d->audioWarning.isEmpty());
    if (waiting) {
        d->timer.start(tickIntervalMs);
    } else if (d->heldFrame >= 0 || d->isPaused()) {
        d->timer.stop();
    } else {
        const qint64 waitNs = d->untilNextChange(clip, due, at);
        d->timer.start(int(std::clamp<qint64>((waitNs + 999'999) / 1'000'000, 1, 120'000)));
    }
}

void PetPlaybackController::complete()
{
    const QString id = d->action;
    const quint64 run = d->run;
    const int frameCount = d->catalog.clips.value(id).frameCount;
    const bool successful = !d->cleared && d->error.isEmpty() && d->displayedFrame >= 0 && d->clock.running
        && !d->audioPending && d->audioWarning.isEmpty() && !(d->mediaPlayer && !d->audioReady)
        && !d->isPaused() && d->displayedFrame == frameCount - 1;
    Q_EMIT playbackCompleted(id, run, successful);
    if (d->run == run && !d->cleared)
        playAction(QStringLiteral("idle"));
    Q_EMIT actionFinished(id);
}

void PetPlaybackController::markUnhealthy(const QString &text)
{
    d->error = text;
    d->status = statusError;
    d->clock.setPaused(true, now());
    d->timer.stop();
    stopAudio();
    Q_EMIT stateChanged();
}

void PetPlaybackController::onResourceFailed(const QString &key, const QString &text)
{
    if (d->cleared || d->status == statusError)
        return;
    const auto clipIt = d->catalog.clips.constFind(d->action);
    if (clipIt == d->catalog.clips.constEnd())
        return;
    const int frame = d->heldFrame >= 0 ? d->heldFrame : d->clockFrame(*clipIt, now());
    const int index = clipIt->pageIndexForFrame(frame);
    if (index >= 0 && clipIt->pages.at(index).key() == key)
        markUnhealthy(text);
}

void PetPlaybackController::clear()
{
    ++d->run;
    stopAudio();
    d->timer.stop();
    d->cleared = true;
    d->action.clear();
    d->status = statusCleared;
    d->error.clear();
    d->frame = QImage();
    d->visible = QRect();
    d->frameKey.clear();
    d->mask = QImage();
    d->maskCurrent = false;
    d->displayedFrame = -1;
    d->heldFrame = -1;
    ++d->frameSerial;
    d->clock.reset(now());
    if (d->store)
        d->store->requestPages(d->instanceID, {});
    Q_EMIT frameChanged();
    Q_EMIT stateChanged();
}

bool PetPlaybackController::hold(const QString &action, int frame)
{
    if (!d->storeUsable() || !d->catalog.clips.contains(action) || frame < 0
        || frame >= d->catalog.clips.value(action).frameCount)
        return false;
    if (action != d->action || d->heldFrame < 0) {
        const bool audioEnabled = d->audioEnabled;
        d->audioEnabled = false;
        const bool started = playAction(action);
        d->audioEnabled = audioEnabled;
        if (!started)
            return false;
        stopAudio();
    }
    const QString before = d->status;
    d->heldFrame = frame;
    d->userPaused = true;
    d->clock.setPaused(true, now());
    d->status = statusHeld;
    if (before != d->status)
        Q_EMIT stateChanged();
    tick();
    return true;
}

void PetPlaybackController::setAudioEnabled(bool on)
{
    if (on == d->audioEnabled)
        return;
    d->audioEnabled = on;
    stopAudio();
    if (on && d->heldFrame < 0 && !d->cleared && d->status != statusError && d->store) {
        const auto clipIt = d->catalog.clips.constFind(d->action);
        if (clipIt != d->catalog.clips.constEnd() && !clipIt->audio.isEmpty())
            requestAudio();
    }
    Q_EMIT stateChanged();
}

void PetPlaybackController::requestAudio()
{
    d->audioPending = true;
    d->store->requestAudio(d->instanceID, d->catalog.clips.value(d->action).audio, d->audioGeneration);
}

void PetPlaybackController::onAudioReady(const QString &instance, qulonglong generation,
                                         const QByteArray &bytes, const QString &error)
{
    if (instance != d->instanceID || generation != d->audioGeneration || d->cleared || !d->audioEnabled
        || !d->audioPending || d->status == statusError)
        return;
    d->audioPending = false;
    if (error.isEmpty()) {
        prepareAudio(bytes, generation);
        tick();
    } else {
        d->audioWarning = error;
        tick();
        Q_EMIT stateChanged();
    }
}

void PetPlaybackController::prepareAudio(const QByteArray &bytes, quint64 generation)
{
    if (bytes.isEmpty() || bytes.size() > maxAudioBytes) {
        d->audioWarning = QStringLiteral("Audio buffer size invalid");
        return;
    }
    const CatalogClip clip = d->catalog.clips.value(d->action);

    // Any previous sound objects go first, binding before player before buffer.
    delete d->audioBinding;
    d->audioBinding = nullptr;
    delete d->mediaPlayer;
    d->mediaPlayer = nullptr;
    delete d->audioBuffer;
    d->audioBuffer = new QBuffer;
    d->audioBuffer->setData(bytes);
    d->audioBuffer->open(QIODevice::ReadOnly);
    d->audioPreparedAt = now();

    d->mediaPlayer = new QMediaPlayer;
    d->audioBinding = new AudioDeviceBinding(d->mediaPlayer, d->instanceID, d->audioOutputs, d->audioClockMs);
    d->audioBinding->setGenerationProvider([this] { return int(d->audioGeneration % 2'147'483'648ULL); });
    d->audioBinding->setWarningSink([this](const QString &text) {
        AudioCallbackScope scope(d->audioCallbackDepth);
        setWarning(text);
    });
    d->audioBinding->setVolume(d->volume);
    d->audioBinding->start();

    // Queued: the player reports some states from inside setSourceDevice,
    // and a receiver that drops the sound right then would stop and reset
    // the player in the middle of its own call.
    connect(
        d->mediaPlayer, &QMediaPlayer::mediaStatusChanged, this,
        [this, generation](QMediaPlayer::MediaStatus status) {
            onMediaStatusChanged(int(status), generation);
        },
        Qt::QueuedConnection);
    connect(
        d->mediaPlayer, &QMediaPlayer::errorOccurred, this,
        [this, generation](QMediaPlayer::Error, const QString &errorString) {
            onMediaError(errorString, generation);
        },
        Qt::QueuedConnection);
    d->mediaPlayer->setLoops(clip.loop ? int(QMediaPlayer::Infinite) : 1);
    d->mediaPlayer->setSourceDevice(d->audioBuffer, QUrl(QStringLiteral("memory:///") + clip.audio));
}

void PetPlaybackController::onMediaStatusChanged(int status, quint64 generation)
{
    if (generation != d->audioGeneration || !d->mediaPlayer)
        return;
    if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia)
        return;
    if (d->audioReady || d->status == statusError)
        return;
    d->audioReady = true;
    if (d->clock.running) {
        const CatalogClip clip = d->catalog.clips.value(d->action);
        double seconds = double(d->clock.elapsed(now())) / 1e9;
        if (clip.loop)
            seconds = std::fmod(seconds, clip.duration);
        d->mediaPlayer->setPosition(qint64(std::trunc(seconds * 1000.0)));
        if (!d->isPaused())
            d->mediaPlayer->play();
    }
    tick();
}

void PetPlaybackController::onMediaError(const QString &errorString, quint64 generation)
{
    if (generation != d->audioGeneration)
        return;
    d->audioWarning = errorString;
    d->audioReady = false;
    tick();
    Q_EMIT stateChanged();
}

void PetPlaybackController::setWarning(const QString &text)
{
    d->audioWarning = text;
    Q_EMIT stateChanged();
}

void PetPlaybackController::stopAudio()
{
    ++d->audioGeneration;
    if (d->store)
        d->store->cancelAudio(d->instanceID);
    if (d->mediaPlayer) {
        disconnect(d->mediaPlayer, nullptr, this, nullptr);
        d->mediaPlayer->stop();
        d->mediaPlayer->setSourceDevice(nullptr, QUrl());
    }
    AudioDeviceBinding *binding = d->audioBinding;
    QObject *player = d->mediaPlayer;
    QObject *buffer = d->audioBuffer;
    d->audioBinding = nullptr;
    d->mediaPlayer = nullptr;
    d->audioBuffer = nullptr;
    if (d->audioCallbackDepth > 0) {
        // The binding is still inside its own refresh.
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
    d->audioPending = false;
    d->audioReady = false;
}

void PetPlaybackController::setMainWindow(QObject *window)
{
    if (d->mainWindow)
        d->mainWindow->removeEventFilter(this);
    disconnect(d->mainWindowConnection);
    // Detaching is final for the observer, so only an attached one is.
    if (d->lifecycleAttached)
        d->lifecycle.detach();
    d->mainWindow = window;
    if (window) {
        window->installEventFilter(this);
        if (auto *qwindow = qobject_cast<QWindow *>(window)) {
            d->lifecycle.attach(qwindow);
            d->lifecycleAttached = true;
        }
        d->mainWindowConnection = connect(window, &QObject::destroyed, this, [this] {
            d->mainWindow = nullptr;
            reevaluateAutoPause();
        });
    }
    if (d->desktopWindowSet)
        reevaluateAutoPause();
}

void PetPlaybackController::setDesktopWindow(QObject *window)
{
    if (d->desktopWindow)
        d->desktopWindow->removeEventFilter(this);
    disconnect(d->desktopWindowConnection);
    d->desktopWindow = window;
    if (window) {
        window->installEventFilter(this);
        d->desktopWindowConnection = connect(window, &QObject::destroyed, this, [this] {
            d->desktopWindow = nullptr;
            reevaluateAutoPause();
        });
    }
    d->desktopWindowSet = true;
    reevaluateAutoPause();
}

bool PetPlaybackController::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == d->mainWindow || watched == d->desktopWindow)
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide
            || event->type() == QEvent::WindowStateChange || event->type() == QEvent::Expose))
        queueAutoPause();
    return QObject::eventFilter(watched, event);
}

void PetPlaybackController::queueAutoPause()
{
    // Queued, so that it sees the window as the event left it.
    QMetaObject::invokeMethod(
        this, [this] { reevaluateAutoPause(); }, Qt::QueuedConnection);
}

void PetPlaybackController::reevaluateAutoPause()
{
    bool paused = false;
    if (!d->desktopWindowSet) {
        if (!d->mainWindow)
            return;
        paused = !isSeen(d->mainWindow);
    } else {
        paused = !(isSeen(d->mainWindow) || isSeen(d->desktopWindow));
    }
    if (paused != d->autoPaused) {
        d->autoPaused = paused;
        applyPause();
    }
}

QJsonObject PetPlaybackController::diagnostics() const
{
    QJsonObject object;
    object.insert(QStringLiteral("schema"), QStringLiteral("pet-playback-instance/v1"));
    object.insert(QStringLiteral("instanceID"), d->instanceID);
    object.insert(QStringLiteral("action"), d->action);
    object.insert(QStringLiteral("generation"), double(d->run));
    object.insert(QStringLiteral("status"), d->status);
    object.insert(QStringLiteral("frame"), d->displayedFrame);
    object.insert(QStringLiteral("frameSerial"), double(d->frameSerial));
    object.insert(QStringLiteral("frameBytes"), double(d->frame.isNull() ? 0 : d->frame.sizeInBytes()));
    object.insert(QStringLiteral("elapsedNs"), double(d->clock.elapsed(now())));
    object.insert(QStringLiteral("audioEnabled"), d->audioEnabled);
    object.insert(QStringLiteral("audioInMemory"), d->audioBuffer != nullptr);
    object.insert(QStringLiteral("audioWarning"), d->audioWarning);
    object.insert(QStringLiteral("audioGeneration"), double(d->audioGeneration));
    object.insert(QStringLiteral("audioRoute"),
                  d->audioBinding ? d->audioBinding->diagnostics() : QJsonObject());
    object.insert(QStringLiteral("lifecycle"), d->lifecycle.diagnostics());
    object.insert(QStringLiteral("audioAcceptance"),
                  QStringLiteral("Backend lifecycle only; physical audibility and AV timing require "
                                 "platform acceptance"));
    return object;
}

} // namespace PetPlayback
