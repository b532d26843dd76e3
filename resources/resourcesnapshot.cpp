/*
 * Takes the snapshot's module names, order included, from the content contract.
 */
#include "resources/resourcesnapshot.h"
#include "resources/contentcontract.h"

namespace TobrinResources {

QStringList resourceModuleNames()
{
    return ContentContract::moduleNames();
}

} // namespace TobrinResources
