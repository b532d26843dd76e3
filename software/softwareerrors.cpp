#include "software/softwareerrors.h"

#include <stdexcept>

namespace TobrinSoftware {

void requireHandoff(bool condition, const char *message)
{
    if (!condition)
        throw std::runtime_error(message);
}

void requireMetadata(bool condition)
{
    if (!condition)
        throw std::runtime_error(kMetadataRejected);
}

} // namespace TobrinSoftware
