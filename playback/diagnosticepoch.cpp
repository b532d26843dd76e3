#include "playback/diagnosticepoch.h"

#include <chrono>

namespace PetPlayback {

qint64 diagnosticNs()
{
    using Clock = std::chrono::steady_clock;
    // A function-local static is initialised exactly once even when several
    // threads race to record their first event.
    static const Clock::time_point epoch = Clock::now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
}

} // namespace PetPlayback
