#pragma once

#include "core/clocks.h"

namespace PetSocial {

// The two clocks of the client; a test sets them, the program leaves them empty.
struct SocialClock
{
    TobrinCore::WallMsClock wallClock;      // empty: the system clock
    TobrinCore::MonotonicMsClock tickClock; // empty: ms since boot, counting suspend

    qint64 now() const;
    qint64 tick() const;
};

} // namespace PetSocial
