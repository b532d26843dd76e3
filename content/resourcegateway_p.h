#pragma once

// Internal to the content library, the content-update controller and their
// tests: a gateway on a local service with shorter limits. Never reachable
// from the command line or the environment.

#include "content/resourcegateway.h"

#include <memory>

namespace TobrinUpdates::Internal {

struct TransportLimits
{
    int transferTimeoutMs = 30'000;
    int pollMs = 100;
};

// The endpoint when text is "https://<host>" or "https://<host>/" with
// nothing else; throws "Invalid fixed resource gateway".
QUrl checkContentEndpoint(const QString &text, const QString &host);

ResourceResponse postResourceRequest(const QUrl &endpoint, const QString &path, const QByteArray &jsonBody,
                                     qint64 maxBytes, const std::function<bool()> &isCurrent,
                                     const TransportLimits &limits);

class GatewayFactory
{
public:
    // A gateway on http(s)://127.0.0.1:<port>/.
    static std::shared_ptr<ResourceGateway> local(const QUrl &origin, TransportLimits limits = {});
};

} // namespace TobrinUpdates::Internal
