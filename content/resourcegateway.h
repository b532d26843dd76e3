#pragma once

#include "content/resourcesession.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace TobrinUpdates {

namespace Internal {
class GatewayFactory;
} // namespace Internal

struct ResourceResponse
{
    QByteArray body;
    int status = 0; // the HTTP status, 0 when there is none
};

// The fixed content service and a generation that cancels everything in
// flight when raised. One gateway gives all its sessions one identity, so
// the snapshots of several checks in one run compare equal.
class ResourceGateway
{
public:
    // Checks the built-in endpoint; throws "Invalid fixed resource gateway".
    ResourceGateway();
    ~ResourceGateway();
    ResourceGateway(const ResourceGateway &) = delete;
    ResourceGateway &operator=(const ResourceGateway &) = delete;

    // Makes every session opened so far stale; transfers end within one poll.
    void invalidate();
    std::shared_ptr<const ResourceSession> openSession() const;

private:
    friend class Internal::GatewayFactory;
    explicit ResourceGateway(std::shared_ptr<ResourceSession::State> state);

    std::shared_ptr<ResourceSession::State> m_state;
    QString m_scope;
};

// One POST with a bounded response, no redirects and a 30-second limit,
// waited for in a local event loop: call it only from a worker thread with
// no other duties. Throws std::runtime_error.
ResourceResponse postResourceRequest(const QUrl &endpoint, const QString &path, const QByteArray &jsonBody,
                                     qint64 maxBytes, std::function<bool()> isCurrent);

} // namespace TobrinUpdates
