#include "resourcesnapshot.h"

namespace TobrinResources {

QStringList resourceModuleNames()
{
    return {QStringLiteral("H3"), QStringLiteral("OriginalVideo"), QStringLiteral("Rooms")};
}

} // namespace TobrinResources
