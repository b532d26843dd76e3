#include "social/socialclock.h"

#include <QDateTime>

#include <time.h>

namespace PetSocial {

namespace {

qint64 bootMilliseconds()
{
    // Counts suspended time, like the tick count the timings are read from.
    struct timespec now
    { };
    clock_gettime(CLOCK_BOOTTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

qint64 SocialClock::now() const
{
    return wallClock();
}

qint64 SocialClock::tick() const
{
    return tickClock ? tickClock() : bootMilliseconds();
}

} // namespace PetSocial
