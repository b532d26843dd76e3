#pragma once

#include <QtGlobal>

#include <functional>

namespace PetSocial {

// The two clocks of the client; a test sets them, the program leaves them empty.
struct SocialClock
{
    std::function<qint64()> wallClock; // ms since the epoch
    std::function<qint64()> tickClock; // ms since boot, counting suspend

    qint64 now() const;
    qint64 tick() const;
};

} // namespace PetSocial
