#pragma once

#include <QDateTime>

#include <functional>
#include <utility>

// The clocks components take as arguments, so that tests set the time
// instead of waiting for it. Each kind is a type of its own, so a wall clock
// never passes for a monotonic one. An empty clock means the system clock
// named beside each kind; the component that takes it picks that clock.
namespace TobrinCore {

enum class ClockKind {
    MonotonicMs,
    MonotonicNs,
    MonotonicSeconds,
    WallMs,
    WallSeconds,
};

template<ClockKind Kind, typename Reading> class InjectedClock
{
public:
    InjectedClock() = default;
    explicit InjectedClock(std::function<Reading()> read)
        : m_read(std::move(read))
    { }

    // False for the empty clock: use the system clock.
    explicit operator bool() const { return bool(m_read); }
    Reading operator()() const { return m_read(); }

private:
    std::function<Reading()> m_read;
};

// Milliseconds of a monotonic clock (steadyMilliseconds): preview windows and
// other spans that must not jump with the wall clock.
using MonotonicMsClock = InjectedClock<ClockKind::MonotonicMs, qint64>;

// Nanoseconds of a monotonic clock: frame timing.
using MonotonicNsClock = InjectedClock<ClockKind::MonotonicNs, qint64>;

// Seconds of a monotonic clock with sub-second resolution (steadySeconds).
using MonotonicSecondsClock = InjectedClock<ClockKind::MonotonicSeconds, double>;

// Milliseconds since the Unix epoch (QDateTime::currentMSecsSinceEpoch):
// instants written into documents.
using WallMsClock = InjectedClock<ClockKind::WallMs, qint64>;

// Whole seconds since the Unix epoch (QDateTime::currentSecsSinceEpoch).
using WallSecondsClock = InjectedClock<ClockKind::WallSeconds, qint64>;

// The local date and time (QDateTime::currentDateTime): calendars.
using DateTimeClock = std::function<QDateTime()>;

// The latest instant the program writes or reads, 9999-12-31 23:59:59 UTC,
// in seconds and in milliseconds since the Unix epoch.
inline constexpr qint64 kLatestInstantSeconds = 253402300799;
inline constexpr qint64 kLatestInstantMs = kLatestInstantSeconds * 1000;

qint64 steadyMilliseconds();
double steadySeconds();

} // namespace TobrinCore
