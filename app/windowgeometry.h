#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QQuickWindow;

namespace TobrinApp {

struct MainWindowGeometry {
    QSize minimumSize;
    QSize size;
    QPoint position;
    bool operator==(const MainWindowGeometry &) const = default;
};

// 1120 x 820 where the screen allows, at least 640 x 480 unless the screen is
// smaller, 12 pixels inside the top-left corner of the available area.
MainWindowGeometry mainWindowGeometry(const QRect &available, const QMargins &frame);

// Applies it to the window when the window has a screen.
void placeMainWindow(QQuickWindow *window);

} // namespace TobrinApp
