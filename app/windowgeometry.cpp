#include "app/windowgeometry.h"

#include <QEvent>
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

namespace {

// Sizes the window and puts the frame's top-left corner where the geometry
// wants it. A frame position asks the window manager for north-west gravity.
void apply(QQuickWindow *window)
{
    const QMargins frame = window->frameMargins();
    const MainWindowGeometry g = mainWindowGeometry(window->screen()->availableGeometry(), frame);
    window->setMinimumSize(g.minimumSize);
    window->resize(g.size);
    window->setFramePosition(g.position - QPoint(frame.left(), frame.top()));
}

// Before the first show the frame is unknown; at the first exposure the
// window manager has framed the window, and the size is fitted once more
// where the frame needs room. Untouched otherwise: any change of size hints
// after framing makes the window manager place the window anew.
class FitToFrame : public QObject
{
public:
    explicit FitToFrame(QQuickWindow *window)
        : QObject(window)
        , m_window(window)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Expose || !m_window->isExposed())
            return false;
        if (m_window->screen()) {
            const MainWindowGeometry g = mainWindowGeometry(m_window->screen()->availableGeometry(),
                                                            m_window->frameMargins());
            if (g.size != m_window->size() || g.minimumSize != m_window->minimumSize())
                apply(m_window);
        }
        m_window->removeEventFilter(this);
        deleteLater();
        return false;
    }

private:
    QQuickWindow *m_window;
};

} // namespace

void placeMainWindow(QQuickWindow *window)
{
    if (!window || !window->screen())
        return;
    apply(window);
    if (!window->isVisible())
        new FitToFrame(window);
}

} // namespace TobrinApp
