#include "app/windowgeometry.h"

#include <QQuickWindow>
#include <QScreen>

#include <algorithm>

namespace TobrinApp {

MainWindowGeometry mainWindowGeometry(const QRect &available, const QMargins &frame)
{
    const int w = std::max(1, available.width() - frame.left() - frame.right() - 24);
    const int h = std::max(1, available.height() - frame.top() - frame.bottom() - 24);
    return {QSize(std::min(w, 640), std::min(h, 480)), QSize(std::min(w, 1120), std::min(h, 820)),
            QPoint(available.x() + frame.left() + 12, available.y() + frame.top() + 12)};
}

void placeMainWindow(QQuickWindow *window)
{
    if (!window || !window->screen())
        return;
    const MainWindowGeometry g = mainWindowGeometry(window->screen()->availableGeometry(), window->frameMargins());
    window->setMinimumSize(g.minimumSize);
    window->resize(g.size);
    window->setPosition(g.position);
}

} // namespace TobrinApp
