#include "app/windowgeometry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace TobrinApp {

MainWindowGeometry mainWindowGeometry(const QRect &available, const QMargins &frame)
{
    const int w = std::max(1, available.width() - frame.left() - frame.right() - 24);
    const int h = std::max(1, available.height() - frame.top() - frame.bottom() - 24);
    return {QSize(std::min(w, 640), std::min(h, 480)), QSize(std::min(w, 1120), std::min(h, 820)),
            QPoint(available.x() + frame.left() + 12, available.y() + frame.top() + 12)};
}

namespace {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// Whether the root windows hold this property; false when unknown.
bool rootHasProperty(xcb_connection_t *c, const QByteArray &name)
{
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem;
         xcb_screen_next(&it)) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, it.data->root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
        if (reply && reply->type != XCB_ATOM_NONE)
            return true;
    }
    return false;
}

// An X11 window manager that follows the desktop conventions but publishes
// no work area (weston's for Xwayland): the screen's available geometry is
// then the whole screen, panels included, so the manager, which knows its
// panels, makes the first placement.
bool managerPlacesFirst()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    return c && rootHasProperty(c, QByteArrayLiteral("_NET_SUPPORTING_WM_CHECK"))
        && !rootHasProperty(c, QByteArrayLiteral("_NET_WORKAREA"));
}

enum class Placement {
    Program, // the frame's top-left corner where the geometry wants it
    Manager, // size only
};

// Sizes the window and, when the program places it, puts the frame's
// top-left corner where the geometry wants it. A frame position asks the
// window manager for north-west gravity.
void apply(QQuickWindow *window, Placement placement)
{
    const QMargins frame = window->frameMargins();
    const MainWindowGeometry g = mainWindowGeometry(window->screen()->availableGeometry(), frame);
    window->setMinimumSize(g.minimumSize);
    window->resize(g.size);
    if (placement == Placement::Program)
        window->setFramePosition(g.position - QPoint(frame.left(), frame.top()));
}

// Before the first show the frame is unknown; at the first exposure the
// window manager has framed the window, and the size is fitted once more
// where the frame needs room. Untouched otherwise: any change of size hints
// after framing makes the window manager place the window anew.
class FitToFrame : public QObject
{
public:
    FitToFrame(QQuickWindow *window, Placement placement)
        : QObject(window)
        , m_window(window)
        , m_placement(placement)
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        const bool shown = event->type() == QEvent::Expose || event->type() == QEvent::Move;
        if (!shown || !m_window->isExposed())
            return false;
        const QMargins frame = m_window->frameMargins();
        // A busy manager may expose the window before it tells its frame:
        // wait for its next move or exposure, unless no manager frames it.
        if (frame.isNull() && m_placement == Placement::Program && m_waitsLeft-- > 0)
            return false;
        if (m_window->screen()) {
            const MainWindowGeometry g = mainWindowGeometry(m_window->screen()->availableGeometry(), frame);
            if (g.size != m_window->size() || g.minimumSize != m_window->minimumSize())
                apply(m_window, m_placement);
        }
        m_window->removeEventFilter(this);
        deleteLater();
        return false;
    }

private:
    QQuickWindow *m_window;
    Placement m_placement;
    int m_waitsLeft = 3;
};

} // namespace

void placeMainWindow(QQuickWindow *window)
{
    if (!window || !window->screen())
        return;
    const bool firstShow = !window->isVisible();
    const Placement placement = firstShow && managerPlacesFirst() ? Placement::Manager : Placement::Program;
    apply(window, placement);
    if (firstShow)
        new FitToFrame(window, placement);
}

} // namespace TobrinApp
