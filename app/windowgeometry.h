#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QQuickWindow;

namespace TobrinApp {

struct MainWindowGeometry
{
    QSize minimumSize;
    QSize size;
    QPoint position;      // the window's, inside its frame
    QPoint framePosition; // the frame's top-left corner
    bool operator==(const MainWindowGeometry &) const = default;
};

// 1120 x 820 where the screen allows, at least 640 x 480 unless the screen is
// smaller, the frame 12 pixels inside the top-left corner of the available
// area. A frame that leaves no room in the area, or has a negative side,
// cannot be one and counts as none: any program may set what a window
// manager tells.
MainWindowGeometry mainWindowGeometry(const QRect &available, const QMargins &frame);

// Applies it to the window when the window has a screen. Call it before the
// window is first shown: the frame's top-left corner is placed inside the
// work area, so a window manager that frames the window later keeps its
// title bar on the screen and off its panels. Where the window manager
// publishes no work area, it places the window itself. Once the frame is
// known the size is fitted to it. Until the user moves the window, a change
// of the work area (a panel that starts later) places it again.
void placeMainWindow(QQuickWindow *window);

} // namespace TobrinApp
