#pragma once

#include <QByteArray>

#include <optional>

namespace TobrinDesktopPet::X11 {

// The X display the application opened: named by Qt's "-display" option or
// by DISPLAY, with the screen its windows go to by default.
struct OpenedDisplay
{
    QByteArray name;
    int screen = 0;
};

// Empty when the application does not run on the xcb platform.
std::optional<OpenedDisplay> openedDisplay();

} // namespace TobrinDesktopPet::X11
