#include "desktoppet/x11/openeddisplay.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

// Last: Xlib defines names (None, Bool, Status) that other headers use.
#include <X11/Xlib.h>

namespace TobrinDesktopPet::X11 {

namespace {

// The screen number at the end of a display name (":1.2" -> 2), 0 without one.
int screenOf(const QByteArray &name)
{
    const int dot = int(name.lastIndexOf('.'));
    return dot > name.lastIndexOf(':') ? name.mid(dot + 1).toInt() : 0;
}

} // namespace

std::optional<OpenedDisplay> openedDisplay()
{
    auto *app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!app || !app->connection())
        return std::nullopt;
    // Qt opens the display through Xlib, which keeps its name, also one given
    // with "-display" while DISPLAY names another or none.
    if (Display *display = app->display())
        return OpenedDisplay{QByteArray(DisplayString(display)), DefaultScreen(display)};
    // Without Xlib Qt keeps no name: DISPLAY is the best guess.
    const QByteArray name = qgetenv("DISPLAY");
    return OpenedDisplay{name, screenOf(name)};
}

} // namespace TobrinDesktopPet::X11
