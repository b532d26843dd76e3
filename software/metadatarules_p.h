#pragma once

#include <QString>

// Text rules shared by the release document and the install state.
namespace TobrinSoftware::Rules {

// "<major>.<minor>.<patch>" with an optional lower-case pre-release part.
inline constexpr QLatin1StringView kVersionPattern(R"([0-9]+\.[0-9]+\.[0-9]+(?:-[a-z0-9.]+)?)");

// True when the whole text is 64 lower-case hexadecimal digits.
bool isSha256Hex(const QString &text);

// True when the whole text matches the pattern.
bool matchesWhole(const QString &text, const QString &pattern);

} // namespace TobrinSoftware::Rules
