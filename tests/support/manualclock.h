#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <functional>
#include <memory>

namespace TobrinTest {

// A clock that moves only when the test says so. The function objects it
// hands out share its state, so they stay valid after the clock is copied.
class ManualClock
{
public:
    explicit ManualClock(qint64 startMs = 1'700'000'000'000)
        : m_ns(std::make_shared<qint64>(startMs * 1'000'000)) {}

    void advanceMs(qint64 ms) { *m_ns += ms * 1'000'000; }
    void advanceNs(qint64 ns) { *m_ns += ns; }
    void setMs(qint64 ms) { *m_ns = ms * 1'000'000; }
    qint64 ms() const { return *m_ns / 1'000'000; }
    qint64 ns() const { return *m_ns; }

    std::function<qint64()> millis() const
    {
        auto state = m_ns;
        return [state] { return *state / 1'000'000; };
    }
    std::function<qint64()> nanos() const
    {
        auto state = m_ns;
        return [state] { return *state; };
    }
    std::function<double()> seconds() const
    {
        auto state = m_ns;
        return [state] { return double(*state) / 1e9; };
    }
    std::function<QDateTime()> dateTime(const QTimeZone &zone = QTimeZone::utc()) const
    {
        auto state = m_ns;
        return [state, zone] {
            return QDateTime::fromMSecsSinceEpoch(*state / 1'000'000, zone);
        };
    }

private:
    std::shared_ptr<qint64> m_ns;
};

} // namespace TobrinTest
