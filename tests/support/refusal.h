#pragma once

#include <functional>

namespace TobrinTest {

// True when the call returns, false when it throws a std::exception with
// exactly this text; any other exception fails the running test.
bool passesOrRefuses(const char *refusal, const std::function<void()> &call);

} // namespace TobrinTest
