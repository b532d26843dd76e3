/*
 * Reads the steady clock at three scales; its epoch is unspecified, so only differences between
 * readings mean anything, and the integer forms drop the fraction.
 */
#include "core/clocks.h"

#include <chrono>

namespace TobrinCore {

qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

qint64 steadyNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace TobrinCore
