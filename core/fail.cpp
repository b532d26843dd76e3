/*
 * Throws std::runtime_error, which copies the text, so the caller's string may be a temporary.
 */
#include "core/fail.h"

#include <QString>

#include <stdexcept>

namespace TobrinCore {

void fail(const char *message)
{
    throw std::runtime_error(message);
}

void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

} // namespace TobrinCore
