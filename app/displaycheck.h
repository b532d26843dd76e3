#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Which display the GUI application will open, asked before it exists: Qt
// ends the program with an abort when no platform it tries can start.
namespace TobrinApp {

// A display, or a platform chosen by Qt's -platform option or QT_QPA_PLATFORM.
bool displayNamed(const QStringList &arguments);

// What an X display name leads to: a server that answers with the screen the
// name asks for, none that takes the connection, one that takes it and never
// answers (a stopped server, a stuck socket), or one without that screen.
struct XDisplayProbe
{
    enum State {
        Answers,
        Refused,
        Silent,
        NoScreen
    };
    State state = Refused;
    int screen = 0;
    int screens = 0;
};

// How long a server may take to answer the connection.
inline constexpr int kXDisplayDeadlineSeconds = 5;

// Asks on a thread of its own, so a server that never answers costs the
// deadline only.
XDisplayProbe probeXDisplay(const QByteArray &name);

// The X display the xcb platform opens: Qt's -display option, else DISPLAY.
QByteArray xDisplayName(const QStringList &arguments);

// Whether an X server answers on this display name, with its screen.
bool xDisplayAnswers(const QByteArray &name);

// The Wayland display's socket as libwayland finds it: WAYLAND_DISPLAY (or
// "wayland-0"), taken as it is when it starts with '/', else under
// XDG_RUNTIME_DIR, which must be absolute; empty where libwayland gives up.
QByteArray waylandSocketPath();

// When the platforms Qt will try need a display and none is named, or none
// of the named ones can be reached: the line that says so, names the
// display tried and what to do.
std::optional<QString> missingDisplay(const QStringList &arguments);

} // namespace TobrinApp
