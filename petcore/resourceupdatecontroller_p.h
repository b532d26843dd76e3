#pragma once

// Internal to the application library and its tests: a controller on a
// local content service with a test's own release key. Never reachable from
// the command line or the environment.

#include "petcore/resourceupdatecontroller.h"

#include <QByteArray>

#include <memory>

namespace TobrinPetCore {

struct ResourceUpdateSeams
{
    std::shared_ptr<TobrinUpdates::ResourceGateway> gateway;
    QByteArray trustKey;
};

} // namespace TobrinPetCore
