#pragma once

#include "core/clocks.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace TobrinTest {

// A clock that moves only when the test says so. The function objects it
// hands out share its state, so they stay valid after the clock is copied.
// Milliseconds and the nanoseconds within them are kept apart, so every
// millisecond instant up to 9999-12-31 is exact; a nanosecond reading that
// does not fit 64 bits stops the test instead of wrapping.
class ManualClock
{
public:
    explicit ManualClock(qint64 startMs = 1'700'000'000'000)
        : m_state(std::make_shared<State>(State{startMs, 0}))
    { }

    void advanceMs(qint64 ms) { setMs(add(m_state->ms, ms), m_state->subNs); }
    void advanceNs(qint64 ns)
    {
        const qint64 whole = ns / kNsPerMs;
        qint64 sub = m_state->subNs + ns % kNsPerMs; // within (-2e6, 2e6)
        qint64 ms = add(m_state->ms, whole);
        if (sub < 0) {
            sub += kNsPerMs;
            --ms;
        } else if (sub >= kNsPerMs) {
            sub -= kNsPerMs;
            ++ms;
        }
        setMs(ms, sub);
    }
    void setMs(qint64 ms) { setMs(ms, 0); }
    qint64 ms() const { return m_state->ms; }
    qint64 ns() const { return nanosOf(*m_state); }

    // The same time as each kind of clock a component takes.
    TobrinCore::WallMsClock wallMs() const
    {
        auto state = m_state;
        return TobrinCore::WallMsClock([state] { return state->ms; });
    }
    TobrinCore::MonotonicMsClock monotonicMs() const
    {
        auto state = m_state;
        return TobrinCore::MonotonicMsClock([state] { return state->ms; });
    }
    TobrinCore::MonotonicNsClock nanos() const
    {
        auto state = m_state;
        return TobrinCore::MonotonicNsClock([state] { return nanosOf(*state); });
    }
    TobrinCore::MonotonicSecondsClock seconds() const
    {
        auto state = m_state;
        return TobrinCore::MonotonicSecondsClock(
            [state] { return double(state->ms) / 1e3 + double(state->subNs) / 1e9; });
    }
    TobrinCore::DateTimeClock dateTime(const QTimeZone &zone = QTimeZone::utc()) const
    {
        auto state = m_state;
        return TobrinCore::DateTimeClock(
            [state, zone] { return QDateTime::fromMSecsSinceEpoch(state->ms, zone); });
    }

private:
    static constexpr qint64 kNsPerMs = 1'000'000;

    struct State
    {
        qint64 ms;
        qint64 subNs; // 0 <= subNs < 1'000'000
    };

    void setMs(qint64 ms, qint64 subNs) { *m_state = State{ms, subNs}; }

    static void outOfRange() { qFatal("ManualClock: time out of the 64-bit range"); }

    static qint64 add(qint64 a, qint64 b)
    {
        qint64 sum = 0;
        if (qAddOverflow(a, b, &sum))
            outOfRange();
        return sum;
    }

    static qint64 nanosOf(const State &state)
    {
        qint64 ns = 0;
        if (qMulOverflow(state.ms, kNsPerMs, &ns))
            outOfRange();
        return add(ns, state.subNs);
    }

    std::shared_ptr<State> m_state;
};

} // namespace TobrinTest
