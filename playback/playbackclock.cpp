/*
 * Turns monotonic nanoseconds into a clip's frame, the wait until its next change and its sound
 * position. Each of these goes through elapsed(), which adds the stretch since startNs to
 * accumulatedNs. setPaused() has no effect until start() has set the clock running.
 */
#include "playback/playbackclock.h"

#include "playback/packcatalog.h"

#include <algorithm>
#include <cmath>

namespace PetPlayback {

qint64 durationNs(const CatalogClip &clip)
{
    return std::llround(clip.duration * 1e9);
}

qint64 PlaybackClock::elapsed(qint64 now) const
{
    if (!running)
        return 0;
    return paused ? accumulatedNs : accumulatedNs + std::max<qint64>(0, now - startNs);
}

void PlaybackClock::reset(qint64 now)
{
    *this = PlaybackClock{now, 0, false, false};
}

void PlaybackClock::start(qint64 now, bool pausedNow)
{
    *this = PlaybackClock{now, 0, true, false};
    setPaused(pausedNow, now);
}

void PlaybackClock::setPaused(bool flag, qint64 now)
{
    if (!running || flag == paused)
        return;
    // Pausing banks the stretch since startNs; resuming moves startNs, so paused time is not
    // counted.
    if (flag)
        accumulatedNs += std::max<qint64>(0, now - startNs);
    else
        startNs = now;
    paused = flag;
}

int PlaybackClock::frameAt(const CatalogClip &clip, qint64 now) const
{
    qint64 time = elapsed(now);
    if (clip.loop)
        time %= std::max<qint64>(1, durationNs(clip));
    const double position = std::min(double(clip.frameCount - 1), double(time) * clip.fps / 1e9);
    return std::max(0, int(std::trunc(position)));
}

qint64 PlaybackClock::untilNextChange(const CatalogClip &clip, int frame, qint64 now) const
{
    const qint64 duration = std::max<qint64>(1, durationNs(clip));
    qint64 time = elapsed(now);
    if (clip.loop)
        time %= duration;
    // Rounded up so that the frame has really changed by then: at 30 fps frame 1 begins at
    // 33333334 ns, while at 33333333 ns frameAt() still gives 0.
    const qint64 next = frame + 1 < clip.frameCount ? qint64(std::ceil((frame + 1) * 1e9 / clip.fps))
                                                    : duration;
    return std::min(next, duration) - time;
}

qint64 PlaybackClock::soundPositionMs(const CatalogClip &clip, qint64 now) const
{
    double seconds = double(elapsed(now)) / 1e9;
    if (clip.loop)
        seconds = std::fmod(seconds, clip.duration);
    return qint64(std::trunc(seconds * 1000.0));
}

} // namespace PetPlayback
