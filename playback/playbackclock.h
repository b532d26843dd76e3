#pragma once

#include <QtGlobal>

namespace PetPlayback {

struct CatalogClip;

// The time base of one action, in nanoseconds of a monotonic clock: frozen
// while paused, not running until the first frame is on screen and the
// sound is ready or has given up.
struct PlaybackClock
{
    qint64 startNs = 0;
    qint64 accumulatedNs = 0;
    bool running = false;
    bool paused = false;

    qint64 elapsed(qint64 now) const;
    void reset(qint64 now);
    // Starts the time of the action at zero, paused or not.
    void start(qint64 now, bool pausedNow);
    void setPaused(bool flag, qint64 now);

    // The clip's frame at this time; a looping clip starts over.
    int frameAt(const CatalogClip &clip, qint64 now) const;
    // Nanoseconds until the clock reaches the next frame, or the end of a
    // clip that does not loop.
    qint64 untilNextChange(const CatalogClip &clip, int frame, qint64 now) const;
    // Where the clip's sound is at this time, in milliseconds.
    qint64 soundPositionMs(const CatalogClip &clip, qint64 now) const;
};

qint64 durationNs(const CatalogClip &clip);

} // namespace PetPlayback
