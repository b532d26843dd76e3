#include "app/windowgeometry.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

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

// The atom of an existing name; XCB_ATOM_NONE when nobody has used the name.
xcb_atom_t atomNamed(xcb_connection_t *c, const QByteArray &name)
{
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr));
    return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Whether the root windows hold this property; false when unknown.
bool rootHasProperty(xcb_connection_t *c, const QByteArray &name)
{
    const xcb_atom_t atom = atomNamed(c, name);
    if (atom == XCB_ATOM_NONE)
        return false;
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem;
         xcb_screen_next(&it)) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, it.data->root, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
        if (reply && reply->type != XCB_ATOM_NONE)
            return true;
    }
    return false;
}

xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// An X11 window manager that follows the desktop conventions but publishes
// no work area (weston's for Xwayland): the screen's available geometry is
// then the whole screen, panels included, so the manager, which knows its
// panels, makes the first placement.
bool managerPlacesFirst()
{
    xcb_connection_t *c = x11Connection();
    return c && rootHasProperty(c, QByteArrayLiteral("_NET_SUPPORTING_WM_CHECK"))
        && !rootHasProperty(c, QByteArrayLiteral("_NET_WORKAREA"));
}

// The window manager says it tells each window its frame (_NET_FRAME_EXTENTS).
bool managerTellsFrames(xcb_connection_t *c, xcb_atom_t extents)
{
    if (extents == XCB_ATOM_NONE || !rootHasProperty(c, QByteArrayLiteral("_NET_SUPPORTING_WM_CHECK")))
        return false;
    const xcb_atom_t supported = atomNamed(c, QByteArrayLiteral("_NET_SUPPORTED"));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!reply || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + count, extents) != atoms + count;
}

// The frame the window manager has told the window, if it has yet.
std::optional<QMargins> toldFrame(xcb_connection_t *c, xcb_window_t window, xcb_atom_t extents)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto *v = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3])); // left, right, top, bottom
}

enum class Placement {
    Program, // the frame's top-left corner where the geometry wants it
    Manager, // size only
};

// Sizes the window and, when the program places it, puts the frame's
// top-left corner where the geometry wants it. A frame position asks the
// window manager for north-west gravity.
void apply(QQuickWindow *window, Placement placement, QMargins frame)
{
    const MainWindowGeometry g = mainWindowGeometry(window->screen()->availableGeometry(), frame);
    window->setMinimumSize(g.minimumSize);
    window->resize(g.size);
    if (placement == Placement::Program)
        window->setFramePosition(g.position - QPoint(frame.left(), frame.top()));
}

// Before the first show the frame is unknown. Once the window is exposed and
// the window manager has told its frame (a busy manager may expose the
// window first), the size is fitted once more where the frame needs room.
// Untouched otherwise: any change of size hints after framing makes the
// window manager place the window anew.
class FitToFrame : public QObject, public QAbstractNativeEventFilter
{
public:
    FitToFrame(QQuickWindow *window, Placement placement)
        : QObject(window)
        , m_window(window)
        , m_placement(placement)
    {
        if (xcb_connection_t *c = x11Connection()) {
            const xcb_atom_t extents = atomNamed(c, QByteArrayLiteral("_NET_FRAME_EXTENTS"));
            if (managerTellsFrames(c, extents))
                m_extents = extents;
        }
        window->installEventFilter(this);
        if (m_extents != XCB_ATOM_NONE)
            QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~FitToFrame() override
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Expose || event->type() == QEvent::Move)
            fitWhenFramed();
        return false;
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
        if (notify->atom == m_extents && notify->window == xcb_window_t(m_window->winId()))
            QMetaObject::invokeMethod(
                this, [this] { fitWhenFramed(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void fitWhenFramed()
    {
        if (m_done || !m_window->isExposed() || !m_window->screen())
            return;
        QMargins frame = m_window->frameMargins();
        if (m_extents != XCB_ATOM_NONE) {
            const std::optional<QMargins> told = toldFrame(x11Connection(), xcb_window_t(m_window->winId()),
                                                           m_extents);
            if (!told)
                return;
            frame = *told;
        }
        m_done = true;
        const MainWindowGeometry g = mainWindowGeometry(m_window->screen()->availableGeometry(), frame);
        if (g.size != m_window->size() || g.minimumSize != m_window->minimumSize())
            apply(m_window, m_placement, frame);
        m_window->removeEventFilter(this);
        deleteLater();
    }

    QQuickWindow *m_window;
    Placement m_placement;
    // Set when the window manager tells frames: the fit waits for it.
    xcb_atom_t m_extents = XCB_ATOM_NONE;
    bool m_done = false;
};

} // namespace

void placeMainWindow(QQuickWindow *window)
{
    if (!window || !window->screen())
        return;
    const bool firstShow = !window->isVisible();
    const Placement placement = firstShow && managerPlacesFirst() ? Placement::Manager : Placement::Program;
    apply(window, placement, window->frameMargins());
    if (firstShow)
        new FitToFrame(window, placement);
}

} // namespace TobrinApp
