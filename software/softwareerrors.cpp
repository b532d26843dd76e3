#include "software/softwareerrors.h"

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

HandoffRefusal::HandoffRefusal(RefusalCause cause, const QString &path)
    : std::runtime_error(kHandoffRejected)
    , m_cause(cause)
    , m_path(path)
{ }

} // namespace TobrinSoftware
