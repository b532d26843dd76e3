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
    QPoint position;
    bool operator==(const MainWindowGeometry &) const = default;
};

// 1120 x 820 where the screen allows, at least 640 x 480 unless the screen is
// smaller, 12 pixels inside the top-left corner of the available area.
MainWindowGeometry mainWindowGeometry(const QRect &available, const QMargins &frame);

// Applies it to the window when the window has a screen. Call it before the
// window is first shown: the frame's top-left corner is placed inside the
// work area, so a window manager that frames the window later keeps its
// title bar on the screen and off its panels. Where the window manager
// publishes no work area, it places the window itself. Once the frame is
// known the size is fitted to it.
void placeMainWindow(QQuickWindow *window);

} // namespace TobrinApp
