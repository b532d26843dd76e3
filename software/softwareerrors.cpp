/*
 * Turns failed conditions into calls to TobrinCore::fail with the chosen text, and builds the
 * refusal that also carries a cause and a path.
 */
#include "software/softwareerrors.h"

#include "core/fail.h"

namespace TobrinSoftware {

void requireHandoff(bool condition, const char *message)
{
    if (!condition)
        TobrinCore::fail(message);
}

void requireMetadata(bool condition)
{
    if (!condition)
        TobrinCore::fail(kMetadataRejected);
}

HandoffRefusal::HandoffRefusal(RefusalCause cause, const QString &path)
    : std::runtime_error(kHandoffRejected)
    , m_cause(cause)
    , m_path(path)
{ }

} // namespace TobrinSoftware
