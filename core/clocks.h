#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <functional>
#include <utility>

// The clocks components take as arguments, so that tests set the time
// instead of waiting for it. Each kind is a type of its own, so a wall clock
// never passes for a monotonic one. An empty clock reads the system clock
// named beside each kind (SystemClock below): the kind picks it, not the
// component that takes it.
namespace TobrinCore {

enum class ClockKind {
    MonotonicMs,
    MonotonicNs,
    MonotonicSeconds,
    WallMs,
    WallSeconds,
    LocalDateTime,
    LocalZone,
};

qint64 steadyMilliseconds();
qint64 steadyNanoseconds();
double steadySeconds();

// What an empty clock of each kind reads.
template<ClockKind Kind> struct SystemClock;
template<> struct SystemClock<ClockKind::MonotonicMs>
{
    static qint64 read() { return steadyMilliseconds(); }
};
template<> struct SystemClock<ClockKind::MonotonicNs>
{
    static qint64 read() { return steadyNanoseconds(); }
};
template<> struct SystemClock<ClockKind::MonotonicSeconds>
{
    static double read() { return steadySeconds(); }
};
template<> struct SystemClock<ClockKind::WallMs>
{
    static qint64 read() { return QDateTime::currentMSecsSinceEpoch(); }
};
template<> struct SystemClock<ClockKind::WallSeconds>
{
    static qint64 read() { return QDateTime::currentSecsSinceEpoch(); }
};
template<> struct SystemClock<ClockKind::LocalDateTime>
{
    static QDateTime read() { return QDateTime::currentDateTime(); }
};
template<> struct SystemClock<ClockKind::LocalZone>
{
    static QTimeZone read() { return QTimeZone::systemTimeZone(); }
};

template<ClockKind Kind, typename Reading> class InjectedClock
{
public:
    InjectedClock() = default;
    explicit InjectedClock(std::function<Reading()> read)
        : m_read(std::move(read))
    { }

    // False for the empty clock, which reads the system clock.
    explicit operator bool() const { return bool(m_read); }
    Reading operator()() const { return m_read ? m_read() : SystemClock<Kind>::read(); }

private:
    std::function<Reading()> m_read;
};

// Milliseconds of a monotonic clock (steadyMilliseconds): preview windows and
// other spans that must not jump with the wall clock.
using MonotonicMsClock = InjectedClock<ClockKind::MonotonicMs, qint64>;

// Nanoseconds of a monotonic clock (steadyNanoseconds): frame timing.
using MonotonicNsClock = InjectedClock<ClockKind::MonotonicNs, qint64>;

// Seconds of a monotonic clock with sub-second resolution (steadySeconds).
using MonotonicSecondsClock = InjectedClock<ClockKind::MonotonicSeconds, double>;

// Milliseconds since the Unix epoch (QDateTime::currentMSecsSinceEpoch):
// instants written into documents.
using WallMsClock = InjectedClock<ClockKind::WallMs, qint64>;

// Whole seconds since the Unix epoch (QDateTime::currentSecsSinceEpoch).
using WallSecondsClock = InjectedClock<ClockKind::WallSeconds, qint64>;

// The local date and time (QDateTime::currentDateTime): calendars.
using DateTimeClock = InjectedClock<ClockKind::LocalDateTime, QDateTime>;

// The local time zone (QTimeZone::systemTimeZone): where a calendar day begins.
using LocalZoneClock = InjectedClock<ClockKind::LocalZone, QTimeZone>;

// The latest instant the program writes or reads, 9999-12-31 23:59:59 UTC,
// in seconds and in milliseconds since the Unix epoch.
inline constexpr qint64 kLatestInstantSeconds = 253402300799;
inline constexpr qint64 kLatestInstantMs = kLatestInstantSeconds * 1000;

} // namespace TobrinCore
