/*
 * Plays one action at a time by turning elapsed time into a frame number. playAction resets the
 * clock and asks for the first page; tick then shows the due frame, starts the clock once the
 * picture and sound allow it, and arms the timer for the next change. Store, sound and pause
 * signals lead back to tick, so it must cope with being called at any moment. Signals and store
 * calls can re-enter the controller, so methods save the run number first and stop if it has
 * changed. A failure freezes the action in the error status until playAction or clear resets it.
 */
#include "playback/petplaybackcontroller.h"

#include "playback/actionsound.h"
#include "playback/autopause.h"
#include "playback/playbackclock.h"
#include "playback/sharedframestore.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStringBuilder>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace PetPlayback {

namespace {

const QString statusCleared = QStringLiteral("cleared");
const QString statusLoading = QStringLiteral("loading");
const QString statusPlaying = QStringLiteral("playing");
const QString statusPaused = QStringLiteral("paused");
const QString statusHeld = QStringLiteral("held");
const QString statusError = QStringLiteral("error");

} // namespace

struct PetPlaybackController::Private
{
    Private(SharedFrameStore *frameStore, const QString &instance)
        : store(frameStore)
        , instanceID(instance)
        , sound(frameStore, instance)
    { }

    // Becomes null by itself when the store is destroyed, so test it before each use.
    QPointer<SharedFrameStore> store;
    QTimer timer;
    QElapsedTimer monotonic;
    TobrinCore::MonotonicNsClock clockNs;

    PackCatalog catalog;
    QString instanceID;
    QString action;
    QString status = statusCleared;
    QString error;
    PlaybackClock clock;
    QImage frame;
    QRect visible;
    QString frameKey;
    QString contentIdentity;
    CatalogPresentation presentation;
    // Raised by clear and by each playAction that passes its checks. A saved copy that no longer
    // matches means the action was replaced during a call.
    quint64 run = 0;
    quint64 frameSerial = 0;
    // -1 until a frame of the current action has been shown. Meanwhile the frame field may still
    // hold the previous action's picture.
    int displayedFrame = -1;
    int heldFrame = -1;
    // Starts false although the status starts as "cleared": stop() on a fresh controller plays
    // "idle", while after clear() it does nothing.
    bool cleared = false;
    // Kept apart from the automatic pause, so that the end of an automatic pause does not undo one
    // the user asked for.
    bool userPaused = false;
    bool audioEnabled = false;
    ActionSound sound;
    AutoPause autoPause;

    bool isPaused() const { return userPaused || autoPause.paused(); }
    bool storeUsable() const { return store && !store->isRevoked(); }
    const CatalogClip *currentClip() const
    {
        // The pointer leads into the catalog, which is not modified after construction, so it
        // stays valid even if a signal receiver switches the action.
        const auto it = catalog.clips.constFind(action);
        return it == catalog.clips.constEnd() ? nullptr : &*it;
    }
    // The frame to show now: the held one, or the clock's.
    int dueFrame(const CatalogClip &clip, qint64 now) const
    {
        // Zero is a valid held frame, so the test is for negative values.
        return heldFrame >= 0 ? heldFrame : clock.frameAt(clip, now);
    }
};

PetPlaybackController::PetPlaybackController(SharedFrameStore *store, PackCatalog catalog,
                                             const QString &instanceID, QObject *parent,
                                             TobrinCore::MonotonicNsClock clockNs)
    : QObject(parent)
    , d(std::make_unique<Private>(store, instanceID))
{
    // acquireInstance comes last because a throwing constructor never reaches the destructor,
    // where the instance is released; a bad catalog must therefore fail before the claim is made.
    if (!store || !catalog.clips.contains(QStringLiteral("idle")) || !store->acquireInstance(instanceID))
        throw std::invalid_argument("Valid catalog, unique pet instance and live frame store required");

    d->contentIdentity = store->contentIdentity();
    d->catalog = std::move(catalog);
    d->monotonic.start();
    d->clockNs = std::move(clockNs);
    // The fallback clock captures the address of the elapsed timer inside Private, which stays put
    // on the heap. It must be in place before the first now() below.
    if (!d->clockNs)
        d->clockNs = TobrinCore::MonotonicNsClock([timer = &d->monotonic] { return timer->nsecsElapsed(); });
    d->clock.reset(now());
    d->timer.setInterval(tickIntervalMs);
    // Each tick sets the time to the next one; see scheduleTick.
    d->timer.setTimerType(Qt::PreciseTimer);
    // A repeating timer keeps firing at its last interval when a tick returns before it reaches
    // scheduleTick.
    d->timer.setSingleShot(false);

    connect(&d->timer, &QTimer::timeout, this, &PetPlaybackController::tick);
    // A page that arrives is tried at once instead of at the next timer tick.
    connect(store, &SharedFrameStore::resourceReady, this, &PetPlaybackController::tick);
    connect(store, &SharedFrameStore::resourceFailed, this, &PetPlaybackController::onResourceFailed);
    connect(store, &SharedFrameStore::audioReady, this, &PetPlaybackController::onAudioReady);
    connect(store, &SharedFrameStore::revoked, this, &PetPlaybackController::clear);
    connect(store, &QObject::destroyed, this, [this] {
        // clear() calls the store whenever this pointer is set, so it has to be null first.
        d->store = nullptr;
        clear();
    });
    connect(&d->sound, &ActionSound::loaded, this, &PetPlaybackController::onSoundLoaded);
    // The tick comes first, because a clock that was waiting for this sound may now start without
    // it.
    connect(&d->sound, &ActionSound::failed, this, [this] {
        tick();
        publishState();
    });
    connect(&d->sound, &ActionSound::warned, this, &PetPlaybackController::publishState);
    connect(&d->autoPause, &AutoPause::pausedChanged, this, &PetPlaybackController::applyPause);
    m_notifier.start();
}

PetPlaybackController::~PetPlaybackController()
{
    d->timer.stop();
    d->autoPause.detach();
    d->sound.stop();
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
    // False while the first frame or sound is awaited, since the clock is not running yet. The
    // error status is tested separately.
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

QObject *PetPlaybackController::mediaPlayerForTesting() const
{
    return d->sound.player();
}

QObject *PetPlaybackController::audioBindingForTesting() const
{
    return d->sound.binding();
}

void PetPlaybackController::setAudioOutputs(std::shared_ptr<AudioOutputSource> outputs,
                                            TobrinCore::MonotonicMsClock clockMs)
{
    d->sound.setOutputs(std::move(outputs), std::move(clockMs));
}

int PetPlaybackController::nextTickMsForTesting() const
{
    return d->timer.isActive() ? d->timer.interval() : -1;
}

void PetPlaybackController::publishState()
{
    m_notifier.publish();
    Q_EMIT stateChanged();
}

qint64 PetPlaybackController::now() const
{
    return d->clockNs();
}

// True means the request was accepted, not that it plays: a page refused at once still returns
// true, with the status at "error". An unknown id or an unusable store returns false and leaves
// the current action alone. Playing the current action again restarts it.
bool PetPlaybackController::playAction(const QString &id)
{
    if (!d->storeUsable() || !d->catalog.clips.contains(id))
        return false;
    const CatalogClip &clip = *d->catalog.clips.constFind(id);

    // Raised before any other change, so that code further up the call stack sees its action as
    // replaced.
    ++d->run;
    d->sound.stop();
    d->heldFrame = -1;
    d->action = id;
    d->error.clear();
    d->sound.clearWarning();
    d->cleared = false;
    // A new action lifts the user's pause but not the automatic one; startClock then starts the
    // clock paused.
    d->userPaused = false;
    d->status = statusLoading;
    d->clock.reset(now());
    // The old picture, its key and its presentation stay, so the item does not go blank while the
    // first page loads.
    d->displayedFrame = -1;

    const quint64 run = d->run;
    d->store->requestPages(d->instanceID, {clip.pages.value(0)});
    // A page the store refuses at once has already failed the action, and a
    // receiver of that failure may even have started another one.
    if (d->run != run || d->status == statusError)
        return true;
    if (d->audioEnabled && !clip.audio.isEmpty())
        d->sound.request(clip.audio);

    d->timer.start(tickIntervalMs);
    // Published before the tick, so watchers see "loading" even when the first frame is already
    // resident and the tick goes straight on to "playing".
    publishState();
    tick();
    return true;
}

void PetPlaybackController::stop()
{
    // A cleared pet stays empty until playAction or hold is called.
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
        if (paused)
            d->sound.pause();
        else if (d->clock.running)
            d->sound.play();
        // Resuming before the clock has started gives "loading", not "playing": the first frame or
        // the sound is still awaited.
        if (d->status != statusCleared)
            d->status = paused ? statusPaused : d->clock.running ? statusPlaying : statusLoading;
    }
    publishState();
    // scheduleTick stops the timer during a pause, so a resume needs this tick to arm it again.
    tick();
}

void PetPlaybackController::tick()
{
    if (d->cleared || !d->storeUsable() || d->action.isEmpty() || d->status == statusError)
        return;
    const CatalogClip *clip = d->currentClip();
    if (!clip)
        return;
    // One reading serves the whole tick, so the end test, the frame choice and the next wake-up
    // agree on the time.
    const qint64 at = now();
    const quint64 run = d->run;

    if (d->sound.giveUpWhenLate(at)) {
        publishState();
        // A receiver may have cleared the pet or started another action.
        if (d->run != run || !d->storeUsable())
            return;
    }
    // Tested before a frame is chosen, so a late tick ends the clip even if its last frames were
    // never shown. A loop, a held frame and a clock not yet started do not end here.
    if (d->heldFrame < 0 && d->clock.running && !clip->loop && d->clock.elapsed(at) >= durationNs(*clip)) {
        complete();
        return;
    }
    const int frame = d->dueFrame(*clip, at);
    if (!showFrame(*clip, frame))
        return;
    // Loading time does not count: the clock starts only when a frame of this action is on screen,
    // so a slow first page delays the action instead of skipping its opening frames.
    if (!d->clock.running && d->displayedFrame >= 0 && d->sound.settled()) {
        startClock(at);
        if (d->run != run || d->cleared || d->status == statusError)
            return;
    }
    scheduleTick(*clip, at);
}

// Asks for the frame's page and the one after it, and shows the frame once
// its page is resident; false when the action failed or changed meanwhile.
bool PetPlaybackController::showFrame(const CatalogClip &clip, int frame)
{
    // With three pages, a frame on page 0 asks for pages 0 and 1. A frame on page 2 asks for 2 and
    // 0 in a loop, so the wrap finds its page ready, and for page 2 alone otherwise.
    const int index = clip.pageIndexForFrame(frame);
    if (index < 0) {
        markUnhealthy(QStringLiteral("Frame descriptor missing"));
        return false;
    }
    const CatalogPage page = clip.pages.at(index);
    QList<CatalogPage> wishes{page};
    if (clip.pages.size() > 1) {
        if (index + 1 < clip.pages.size())
            wishes.append(clip.pages.at(index + 1));
        else if (clip.loop)
            wishes.append(clip.pages.at(0));
    }
    const quint64 run = d->run;
    d->store->requestPages(d->instanceID, wishes);
    // The store may report a failure of this very page at once; it has been
    // handled then, and a receiver may even have started another action or
    // revoked the store.
    if (d->run != run || d->cleared || d->status == statusError || !d->storeUsable())
        return false;

    // Finds a page that failed while it was merely the next one; onResourceFailed passed over that
    // failure because the page was not due yet.
    const QString pageError = d->store->pageError(page);
    if (!pageError.isEmpty()) {
        markUnhealthy(pageError);
        return false;
    }
    if (frame != d->displayedFrame)
        setFrame(clip, page, frame);
    // Also true when the page is not resident yet. displayedFrame then still differs from the due
    // frame, which makes scheduleTick poll.
    return true;
}

void PetPlaybackController::setFrame(const CatalogClip &clip, const CatalogPage &page, int frame)
{
    QRect visible;
    const QImage image = d->store->frameImage(page, frame, d->catalog.frameWidth, &visible);
    // No image yet: keep the old picture with all its fields and try again on a later tick.
    if (image.isNull())
        return;
    d->frame = image;
    d->visible = visible;
    // For frame 12 the key reads "identity/file:sha256:width:height#12", so equal frame numbers in
    // different pages or packs get different keys.
    d->frameKey = d->contentIdentity % QLatin1Char('/') % page.key() % QLatin1Char('#')
        % QString::number(frame);
    // Changed together with the picture and not in playAction, because the previous frame must
    // keep its own placement while it is still shown.
    d->presentation = clip.presentation;
    d->displayedFrame = frame;
    ++d->frameSerial;
    // Sent last, since receivers read the image, visible part, key and presentation back from the
    // controller.
    Q_EMIT frameChanged();
}

// The action's time starts once its first frame is on screen and its sound
// is ready or has given up.
void PetPlaybackController::startClock(qint64 at)
{
    // An action that becomes ready during a pause starts with a paused clock and no sound;
    // applyPause sets both going later.
    d->clock.start(at, d->isPaused());
    d->status = d->isPaused() ? statusPaused : statusPlaying;
    if (!d->isPaused())
        d->sound.play();
    publishState();
}

// Wakes the program only when something can change: at the next frame or
// the end of the clip while it plays, never while it is paused or held, and
// every 8 ms while it waits for a page, its first frame or its sound.
void PetPlaybackController::scheduleTick(const CatalogClip &clip, qint64 at)
{
    const int due = d->dueFrame(clip, at);
    const bool waiting = !d->clock.running || d->displayedFrame != due || d->sound.loading();
    if (waiting) {
        d->timer.start(tickIntervalMs);
    } else if (d->heldFrame >= 0 || d->isPaused()) {
        // No timer runs from here on; applyPause, playAction, hold or a store or sound signal
        // brings the next tick.
        d->timer.stop();
    } else {
        const qint64 waitNs = d->clock.untilNextChange(clip, due, at);
        // Rounds up so the wake-up does not come before the change: 12,300,000 ns becomes 13 ms.
        // The lower bound turns a wait of 0 into 1 ms instead of a timer that fires without pause,
        // and the upper bound keeps the value within int.
        d->timer.start(int(std::clamp<qint64>((waitNs + 999'999) / 1'000'000, 1, 120'000)));
    }
}

void PetPlaybackController::complete()
{
    // Copied because the receivers and playAction below replace the current action.
    const QString id = d->action;
    const quint64 run = d->run;
    const int frameCount = d->catalog.clips.value(id).frameCount;
    // Success needs the last frame to have been on screen: a 24-frame clip must end with frame 23
    // displayed. If a late tick jumps from frame 20 past the end, the action completes but is
    // reported as unsuccessful. A sound warning has the same effect.
    const bool successful = !d->cleared && d->error.isEmpty() && d->displayedFrame >= 0 && d->clock.running
        && d->sound.settled() && d->sound.warning().isEmpty() && !d->isPaused()
        && d->displayedFrame == frameCount - 1;
    Q_EMIT playbackCompleted(id, run, successful);
    // A receiver that started another action or cleared the pet has changed the run, and "idle"
    // must not replace its choice. actionFinished is still sent, after the switch, so action() may
    // already name the next action.
    if (d->run == run && !d->cleared)
        playAction(QStringLiteral("idle"));
    Q_EMIT actionFinished(id);
}

void PetPlaybackController::markUnhealthy(const QString &text)
{
    // The last picture stays on screen. Both error and status are set before publishing, so
    // watchers see them together.
    d->error = text;
    d->status = statusError;
    d->clock.setPaused(true, now());
    d->timer.stop();
    d->sound.stop();
    publishState();
}

void PetPlaybackController::onResourceFailed(const QString &key, const QString &text)
{
    if (d->cleared || d->status == statusError)
        return;
    const CatalogClip *clip = d->currentClip();
    if (!clip)
        return;
    // Only the page of the frame due now can fail the action. A failed page further ahead is left
    // until its turn, so the frames before it still play.
    const int index = clip->pageIndexForFrame(d->dueFrame(*clip, now()));
    if (index >= 0 && clip->pages.at(index).key() == key)
        markUnhealthy(text);
}

void PetPlaybackController::clear()
{
    // Makes every caller waiting on a saved run number give up. This also runs when the store is
    // revoked or destroyed.
    ++d->run;
    d->sound.stop();
    d->timer.stop();
    d->cleared = true;
    d->action.clear();
    d->status = statusCleared;
    d->error.clear();
    d->frame = QImage();
    d->visible = QRect();
    d->frameKey.clear();
    d->displayedFrame = -1;
    d->heldFrame = -1;
    ++d->frameSerial;
    d->clock.reset(now());
    // The empty list tells the store that this instance wants no pages any more.
    if (d->store)
        d->store->requestPages(d->instanceID, {});
    Q_EMIT frameChanged();
    publishState();
}

bool PetPlaybackController::hold(const QString &action, int frame)
{
    if (!d->storeUsable() || !d->catalog.clips.contains(action) || frame < 0
        || frame >= d->catalog.clips.value(action).frameCount)
        return false;
    // Moving to another frame of an action already held skips the restart, so the run number stays
    // and the old picture remains until the new one is ready.
    if (action != d->action || d->heldFrame < 0) {
        const bool audioEnabled = d->audioEnabled;
        // Switched off for the call so that playAction requests no sound, then restored because it
        // is the user's setting.
        d->audioEnabled = false;
        const bool started = playAction(action);
        d->audioEnabled = audioEnabled;
        if (!started)
            return false;
        d->sound.stop();
    }
    const QString before = d->status;
    // Has to follow playAction, which resets the held frame to -1 and lifts the user's pause.
    d->heldFrame = frame;
    d->userPaused = true;
    d->clock.setPaused(true, now());
    d->status = statusHeld;
    if (before != d->status)
        publishState();
    tick();
    return true;
}

void PetPlaybackController::setAudioEnabled(bool on)
{
    if (on == d->audioEnabled)
        return;
    d->audioEnabled = on;
    d->sound.stop();
    // Sound enabled in mid-action is requested for the current clip while the animation runs on;
    // onSoundLoaded then seeks to the matching position. A held frame stays silent.
    if (on && d->heldFrame < 0 && !d->cleared && d->status != statusError && d->store) {
        const CatalogClip *clip = d->currentClip();
        if (clip && !clip->audio.isEmpty())
            d->sound.request(clip->audio);
    }
    publishState();
}

void PetPlaybackController::onAudioReady(const QString &instance, qulonglong generation,
                                         const QByteArray &bytes, const QString &error)
{
    // The store's signal is not addressed to one controller, so other instances' sounds are
    // dropped here, as are answers to a request that is no longer awaited.
    if (instance != d->instanceID || !d->sound.awaits(generation) || d->cleared || !d->audioEnabled
        || d->status == statusError)
        return;
    d->sound.receive(bytes, error, d->catalog.clips.value(d->action), now());
    tick();
    if (!error.isEmpty())
        publishState();
}

// The sound joins the action where its time is, and plays unless paused.
void PetPlaybackController::onSoundLoaded()
{
    if (d->status == statusError)
        return;
    d->sound.setReady();
    // With the clock running, say 1.5 s into the action, the sound is moved to that time before it
    // plays. Otherwise the tick below may start the clock, and startClock plays the sound.
    if (d->clock.running) {
        d->sound.seek(d->clock.soundPositionMs(d->catalog.clips.value(d->action), now()));
        if (!d->isPaused())
            d->sound.play();
    }
    tick();
}

void PetPlaybackController::setMainWindow(QObject *window)
{
    d->autoPause.setMainWindow(window);
}

void PetPlaybackController::setDesktopWindow(QObject *window)
{
    d->autoPause.setDesktopWindow(window);
}

QJsonObject PetPlaybackController::diagnostics() const
{
    QJsonObject object;
    object.insert(QStringLiteral("schema"), QStringLiteral("pet-playback-instance/v1"));
    object.insert(QStringLiteral("instanceID"), d->instanceID);
    object.insert(QStringLiteral("action"), d->action);
    // Counters and times are stored as double, which is exact for whole numbers up to 2^53; for
    // elapsedNs that is about 104 days.
    object.insert(QStringLiteral("generation"), double(d->run));
    object.insert(QStringLiteral("status"), d->status);
    object.insert(QStringLiteral("frame"), d->displayedFrame);
    object.insert(QStringLiteral("frameSerial"), double(d->frameSerial));
    object.insert(QStringLiteral("frameBytes"), double(d->frame.isNull() ? 0 : d->frame.sizeInBytes()));
    object.insert(QStringLiteral("elapsedNs"), double(d->clock.elapsed(now())));
    object.insert(QStringLiteral("audioEnabled"), d->audioEnabled);
    object.insert(QStringLiteral("audioInMemory"), d->sound.inMemory());
    object.insert(QStringLiteral("audioWarning"), d->sound.warning());
    object.insert(QStringLiteral("audioGeneration"), double(d->sound.generation()));
    object.insert(QStringLiteral("audioRoute"), d->sound.routeDiagnostics());
    object.insert(QStringLiteral("lifecycle"), d->autoPause.lifecycleDiagnostics());
    object.insert(QStringLiteral("audioAcceptance"),
                  QStringLiteral("Backend lifecycle only; physical audibility and AV timing require "
                                 "platform acceptance"));
    return object;
}

} // namespace PetPlayback
