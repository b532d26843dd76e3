#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace TobrinUpdates {

namespace Internal {
class SessionFactory;
} // namespace Internal

// Thrown when the gateway was invalidated while a session was in use; it
// says nothing about the content, so nothing may be judged damaged by it.
class ResourceSessionChanged : public std::runtime_error
{
public:
    ResourceSessionChanged()
        : std::runtime_error("Resource authorization changed")
    { }
};

// One content-service session: the cache partition it may touch (scope, 64
// lower-case hex characters) and an identity fixed for its life. A session
// opened on a gateway stays current until the gateway's generation moves on.
class ResourceSession
{
public:
    // Shared by a gateway and all its sessions.
    struct State
    {
        QUrl endpoint;
        std::atomic<qint64> generation{1};
        QString instanceId;
        int transferTimeoutMs = 30'000;
        int pollMs = 100;
    };

    QString scope() const { return m_scope; }
    QString identity() const { return m_identity; }

    // A session made without a gateway serves local reads only; it never
    // turns stale and cannot fetch.
    bool current() const;
    // Throws ResourceSessionChanged when the session is no longer current.
    void requireCurrent() const;

    // The content the service serves for path ("content/protected-v1.json"
    // or "assets/<sha256>"), at most maxBytes; throws std::runtime_error.
    QByteArray fetch(const QString &path, qint64 maxBytes, int clientBuild) const;

private:
    friend class Internal::SessionFactory;
    friend class ResourceGateway;
    ResourceSession(QString scope, QString identity, std::shared_ptr<State> state = {}, qint64 generation = 0)
        : m_scope(std::move(scope))
        , m_identity(std::move(identity))
        , m_state(std::move(state))
        , m_generation(generation)
    { }

    QString m_scope;
    QString m_identity;
    std::shared_ptr<State> m_state;
    qint64 m_generation;
};

} // namespace TobrinUpdates
