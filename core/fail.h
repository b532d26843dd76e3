#pragma once

class QString;

// Components stop on a failure with a short English text, which the caller at
// the boundary turns into `healthy` and a Chinese message.
namespace TobrinCore {

// Throws std::runtime_error with the text.
[[noreturn]] void fail(const char *message);
// The same for a text put together at run time; it is thrown as UTF-8.
[[noreturn]] void fail(const QString &message);

} // namespace TobrinCore
