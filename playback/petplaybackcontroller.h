#pragma once

#include "core/clocks.h"
#include "core/propertynotifier.h"
#include "playback/packcatalog.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace PetPlayback {

class AudioOutputSource;
class SharedFrameStore;

// Plays the actions of one pet instance, one at a time, with their sounds.
// Frames are picked from the time elapsed on a monotonic clock since the
// action started, so a late tick never slows the animation down; a frame
// whose page is not resident yet just leaves the old one on screen. Its parts:
// the action's time (PlaybackClock), its sound (ActionSound) and the pause
// while nobody sees the pet (AutoPause). GUI thread only.
class PetPlaybackController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString instanceID READ instanceID CONSTANT)
    Q_PROPERTY(QString action READ action NOTIFY actionChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)
    Q_PROPERTY(bool audioEnabled READ audioEnabled WRITE setAudioEnabled NOTIFY audioEnabledChanged)
    Q_PROPERTY(QVariantList actions READ actions CONSTANT)
    Q_PROPERTY(int displayedFrame READ displayedFrame NOTIFY frameChanged)

public:
    static constexpr int tickIntervalMs = 8;

    // Throws std::invalid_argument without a live store, without an "idle"
    // clip, or when the store refuses the instance. An empty clock means a
    // monotonic clock started here; it reads nanoseconds.
    PetPlaybackController(SharedFrameStore *store, PackCatalog catalog, const QString &instanceID,
                          QObject *parent = nullptr, TobrinCore::MonotonicNsClock clockNs = {});
    ~PetPlaybackController() override;

    QString instanceID() const;
    QString action() const;
    QString status() const;
    QString error() const;
    bool playing() const;
    bool paused() const;
    bool audioEnabled() const;
    void setAudioEnabled(bool on);
    QVariantList actions() const;
    int displayedFrame() const;

    Q_INVOKABLE bool playAction(const QString &id);
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void clear();

    // Freezes one frame of an action, without sound.
    bool hold(const QString &action, int frame);
    QJsonObject diagnostics() const;
    // The objects are QWindows.
    void setMainWindow(QObject *window);
    void setDesktopWindow(QObject *window);
    bool userPaused() const;
    QImage currentFrame() const;
    // The part of the current frame that may hold visible pixels, in its own
    // pixels; empty when nothing in the frame is visible.
    QRect currentVisibleRect() const;
    // Names the current frame (content, page and frame); empty without one.
    QString currentFrameKey() const;
    CatalogPresentation currentPresentation() const;

    // Where later sounds learn the outputs, and the binding's clock in
    // milliseconds; empty means the system's outputs and a monotonic clock.
    void setAudioOutputs(std::shared_ptr<AudioOutputSource> outputs,
                         TobrinCore::MonotonicMsClock clockMs = {});

    // Milliseconds until the timer runs the next tick; -1 while it is stopped.
    int nextTickMsForTesting() const;
    // The QMediaPlayer of the prepared sound and its AudioDeviceBinding, or
    // null (the audio library is loaded with the first sound).
    QObject *mediaPlayerForTesting() const;
    QObject *audioBindingForTesting() const;

public Q_SLOTS:
    // The timer runs it; tests may call it directly.
    void tick();

Q_SIGNALS:
    void actionChanged();
    void statusChanged();
    void errorChanged();
    void playingChanged();
    void pausedChanged();
    void audioEnabledChanged();
    // After any change above, and when the sound's warning in diagnostics()
    // changed: for C++ watchers that follow the whole state.
    void stateChanged();
    void frameChanged();
    void actionFinished(const QString &id);
    void playbackCompleted(const QString &id, qulonglong run, bool successful);

private:
    struct Private;

    void applyPause();
    bool showFrame(const CatalogClip &clip, int frame);
    void setFrame(const CatalogClip &clip, const CatalogPage &page, int frame);
    void startClock(qint64 at);
    void scheduleTick(const CatalogClip &clip, qint64 at);
    void markUnhealthy(const QString &text);
    void complete();
    void onResourceFailed(const QString &key, const QString &text);
    void onAudioReady(const QString &instance, qulonglong generation, const QByteArray &bytes,
                      const QString &error);
    void onSoundLoaded();
    qint64 now() const;
    void publishState();

    TobrinCore::PropertyNotifier m_notifier{*this,
                                            {QMetaMethod::fromSignal(&PetPlaybackController::frameChanged)}};
    std::unique_ptr<Private> d;
};

} // namespace PetPlayback
