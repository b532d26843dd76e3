#pragma once

#include <QString>

namespace TobrinUpdates {

namespace Internal {
class SessionFactory;
}

// One content-service session: the cache partition it may touch (scope, 64
// lower-case hex characters) and an identity fixed for its life.
class ResourceSession
{
public:
    QString scope() const { return m_scope; }
    QString identity() const { return m_identity; }

private:
    friend class Internal::SessionFactory;
    ResourceSession(QString scope, QString identity)
        : m_scope(std::move(scope)), m_identity(std::move(identity))
    {
    }

    QString m_scope;
    QString m_identity;
};

} // namespace TobrinUpdates
