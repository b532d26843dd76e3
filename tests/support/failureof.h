#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace TobrinTest {

// The text of the exception an action throws; empty when it succeeds.
inline QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace TobrinTest
