#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGui/qwindowdefs.h>

// The login-session side of the window lifecycle observer: which session the
// process runs in, and whether the session manager will tell the observed
// window about session changes. The observer itself stays platform-neutral.
namespace PetPlayback::SessionNotifications {

// The leading fields of a native window message as the application's native
// event filter receives it under the type "windows_generic_MSG". No platform
// this program is built for here delivers that type, so only callers that
// build the record themselves reach the decoder.
struct NativeWindowMessage
{
    quintptr window = 0;
    quint32 message = 0;
    quintptr wParam = 0;
    qintptr lParam = 0;
    quint32 time = 0;
};

struct SessionLookup
{
    bool ok = false;
    quint32 sessionId = 0;
    QString error; // failing call, a colon, a blank and its error code
};

// The session of the current process (its POSIX session id here).
SessionLookup currentSession();

// Registers the window for change messages of its own session. No session
// manager sends such messages here, so nothing is registered and nothing
// failed: the result is false and error stays empty.
bool registerWindow(WId window, quint32 sessionId, QString *error);

// Withdraws a registration made by registerWindow.
bool unregisterWindow(WId window, QString *error);

// Adds the session manager's view of the session ("connectState",
// "sessionFlags", or "queryError") where there is one; here there is none,
// so the details stay as they are.
void describeSession(quint32 sessionId, QJsonObject &details);

} // namespace PetPlayback::SessionNotifications
