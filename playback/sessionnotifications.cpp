/*
 * Answers session questions with POSIX calls alone: currentSession() returns the id from getsid(),
 * while the other functions leave their arguments untouched.
 */
#include "playback/sessionnotifications.h"

#include <cerrno>

#include <unistd.h>

namespace PetPlayback::SessionNotifications {

SessionLookup currentSession()
{
    const pid_t session = ::getsid(0);
    if (session < 0) {
        // Copied at once, since later calls may overwrite errno.
        const int code = errno;
        return {false, 0, QStringLiteral("getsid: %1").arg(code)};
    }
    return {true, quint32(session), {}};
}

bool registerWindow(WId window, quint32 sessionId, QString *error)
{
    Q_UNUSED(window);
    Q_UNUSED(sessionId);
    Q_UNUSED(error);
    return false;
}

bool unregisterWindow(WId window, QString *error)
{
    Q_UNUSED(window);
    Q_UNUSED(error);
    return false;
}

void describeSession(quint32 sessionId, QJsonObject &details)
{
    Q_UNUSED(sessionId);
    Q_UNUSED(details);
}

} // namespace PetPlayback::SessionNotifications
