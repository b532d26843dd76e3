#include "core/fail.h"

#include <stdexcept>

namespace TobrinCore {

void fail(const char *message)
{
    throw std::runtime_error(message);
}

} // namespace TobrinCore
