#pragma once

// Internal to the content library and its tests.

#include "content/resourcesession.h"

#include <memory>

namespace TobrinUpdates::Internal {

class SessionFactory
{
public:
    static std::shared_ptr<const ResourceSession> make(const QString &scope, const QString &identity)
    {
        return std::shared_ptr<const ResourceSession>(new ResourceSession(scope, identity));
    }
};

} // namespace TobrinUpdates::Internal
