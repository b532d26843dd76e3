#include "app/windowgeometry.h"

#include "desktoppet/desktopscreens.h"
#include "desktoppet/x11/x11desktop.h"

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

namespace {

// How far inside the work area the frame's top-left corner starts.
constexpr int kInset = 12;

// A frame is taken only where it leaves room inside the area: a window
// manager reports it, and so may any other program.
QMargins frameWithin(const QMargins &frame, const QSize &area)
{
    const bool fits = frame.left() >= 0 && frame.top() >= 0 && frame.right() >= 0 && frame.bottom() >= 0
        && qint64(frame.left()) + frame.right() < area.width()
        && qint64(frame.top()) + frame.bottom() < area.height();
    return fits ? frame : QMargins();
}

} // namespace

MainWindowGeometry mainWindowGeometry(const QRect &available, const QMargins &frame)
{
    const QMargins f = frameWithin(frame, available.size());
    const int w = std::max(1, available.width() - f.left() - f.right() - 2 * kInset);
    const int h = std::max(1, available.height() - f.top() - f.bottom() - 2 * kInset);
    const QPoint corner = available.topLeft() + QPoint(kInset, kInset);
    return {QSize(std::min(w, 640), std::min(h, 480)), QSize(std::min(w, 1120), std::min(h, 820)),
            corner + QPoint(f.left(), f.top()), corner};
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

enum class Placement {
    Program, // the frame's top-left corner where the geometry wants it
    Manager, // size only
};

// A work area with no room inside the inset on both sides (any client may
// set one that narrow) would put the window off it: the whole screen holds it.
QRect workAreaOf(const QWindow *window)
{
    const QRect area = TobrinDesktopPet::workArea(*window->screen());
    const bool room = area.width() > 2 * kInset && area.height() > 2 * kInset;
    return room ? area : window->screen()->geometry();
}

// Sizes the window and, when the program places it, puts the frame's
// top-left corner where the geometry wants it. A frame position asks the
// window manager for north-west gravity.
void apply(QQuickWindow *window, Placement placement, const MainWindowGeometry &g)
{
    window->setMinimumSize(g.minimumSize);
    window->resize(g.size);
    if (placement == Placement::Program)
        window->setFramePosition(g.framePosition);
}

// The frame the window manager has told the window, once it has; Qt's idea
// of it where the manager tells none.
std::optional<QMargins> knownFrame(QWindow *window, bool managerTellsFrames)
{
    if (!managerTellsFrames)
        return window->frameMargins();
    return TobrinDesktopPet::X11::frameExtents(window->winId());
}

// While the user has not moved the window, a change of the work area (a
// panel that starts after the program) places it anew inside the new one;
// once the user has moved it, it stays where they put it.
class FollowWorkArea : public QObject
{
public:
    FollowWorkArea(QQuickWindow *window, bool managerTellsFrames)
        : QObject(window)
        , m_window(window)
        , m_managerTellsFrames(managerTellsFrames)
        , m_area(workAreaOf(window))
    {
        connect(window, &QWindow::screenChanged, this, &FollowWorkArea::watch);
        watch(window->screen());
    }

private:
    void watch(QScreen *screen)
    {
        disconnect(m_screen);
        if (screen)
            m_screen = connect(screen, &QScreen::availableGeometryChanged, this,
                               &FollowWorkArea::areaChanged);
    }

    void areaChanged()
    {
        if (!m_window->screen())
            return;
        const QRect area = workAreaOf(m_window);
        if (area == m_area)
            return;
        // Where the placement put the frame's top-left corner; anywhere
        // else, the user put it.
        const QMargins frame = knownFrame(m_window, m_managerTellsFrames).value_or(QMargins());
        const MainWindowGeometry placed = mainWindowGeometry(m_area, frame);
        if (m_window->framePosition() != placed.framePosition) {
            deleteLater();
            return;
        }
        MainWindowGeometry g = mainWindowGeometry(area, frame);
        // A size of the user's own stays, as far as the new area allows.
        if (m_window->size() != placed.size)
            g.size = m_window->size().boundedTo(g.size);
        apply(m_window, Placement::Program, g);
        m_area = area;
    }

    QQuickWindow *m_window;
    bool m_managerTellsFrames;
    QRect m_area; // the work area the window was last placed in
    QMetaObject::Connection m_screen;
};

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

    bool framesTold() const { return m_extents != XCB_ATOM_NONE; }

private:
    void fitWhenFramed()
    {
        if (m_done || !m_window->isExposed() || !m_window->screen())
            return;
        // A frame that is not told yet, or told with values no frame can
        // have, is waited for.
        const std::optional<QMargins> frame = knownFrame(m_window, m_extents != XCB_ATOM_NONE);
        if (!frame)
            return;
        m_done = true;
        const MainWindowGeometry g = mainWindowGeometry(workAreaOf(m_window), *frame);
        if (g.size != m_window->size() || g.minimumSize != m_window->minimumSize())
            apply(m_window, m_placement, g);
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
    apply(window, placement, mainWindowGeometry(workAreaOf(window), window->frameMargins()));
    if (!firstShow)
        return;
    const auto *fit = new FitToFrame(window, placement);
    if (placement == Placement::Program)
        new FollowWorkArea(window, fit->framesTold());
}

} // namespace TobrinApp
