#pragma once

#include <QDateTime>

#include <functional>

// The clocks components take as arguments, so that tests set the time
// instead of waiting for it. An empty function means the system clock named
// beside each alias.
namespace TobrinCore {

// Milliseconds of a monotonic clock (steadyMilliseconds): preview windows and
// other spans that must not jump with the wall clock.
using MonotonicMsClock = std::function<qint64()>;

// Seconds of a monotonic clock with sub-second resolution (steadySeconds).
using MonotonicSecondsClock = std::function<double()>;

// Milliseconds since the Unix epoch (QDateTime::currentMSecsSinceEpoch):
// instants written into documents.
using WallMsClock = std::function<qint64()>;

// The local date and time (QDateTime::currentDateTime): calendars.
using DateTimeClock = std::function<QDateTime()>;

// The latest instant the program writes or reads, 9999-12-31 23:59:59 UTC,
// in seconds and in milliseconds since the Unix epoch.
inline constexpr qint64 kLatestInstantSeconds = 253402300799;
inline constexpr qint64 kLatestInstantMs = kLatestInstantSeconds * 1000;

qint64 steadyMilliseconds();
double steadySeconds();

} // namespace TobrinCore
