#include "desktoppet/x11/x11desktop.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <QCoreApplication>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace TobrinDesktopPet::X11 {

namespace {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t *connection()
{
    auto *app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

xcb_screen_t *defaultScreen(xcb_connection_t *c, int *number)
{
    // Qt opens the display named by DISPLAY; its screen number is the default.
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    const int dot = display.lastIndexOf('.');
    if (dot > display.lastIndexOf(':'))
        screen = display.mid(dot + 1).toInt();
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
        if (i == screen) {
            *number = i;
            return it.data;
        }
    }
    return nullptr;
}

int errorCode(xcb_generic_error_t *error)
{
    const int code = error ? error->error_code : 0;
    std::free(error);
    return code;
}

// The atom of a selection of the default screen: `prefix` and its number.
xcb_atom_t screenSelection(xcb_connection_t *c, const QByteArray &prefix)
{
    int number = 0;
    if (!defaultScreen(c, &number))
        return XCB_ATOM_NONE;
    const QByteArray name = prefix + QByteArray::number(number);
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr));
    return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool selectionOwned(xcb_connection_t *c, xcb_atom_t selection)
{
    if (selection == XCB_ATOM_NONE)
        return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

xcb_shape_kind_t shapeKind(ShapeKind kind)
{
    return kind == ShapeKind::Input ? XCB_SHAPE_SK_INPUT : XCB_SHAPE_SK_BOUNDING;
}

} // namespace

bool available()
{
    return connection() != nullptr;
}

std::optional<bool> leftButtonDown()
{
    xcb_connection_t *c = connection();
    int number = 0;
    xcb_screen_t *screen = c ? defaultScreen(c, &number) : nullptr;
    if (!screen)
        return std::nullopt;
    Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr));
    if (!reply)
        return std::nullopt;
    return (reply->mask & XCB_BUTTON_MASK_1) != 0;
}

bool compositingManagerRunning()
{
    xcb_connection_t *c = connection();
    return c && selectionOwned(c, screenSelection(c, QByteArrayLiteral("_NET_WM_CM_S")));
}

bool shapeExtensionPresent()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(c, &xcb_shape_id);
    return shape && shape->present;
}

int setShape(WId window, ShapeKind kind, const QList<QRect> &rects)
{
    xcb_connection_t *c = connection();
    if (!c)
        return 0;
    std::vector<xcb_rectangle_t> list;
    list.reserve(size_t(rects.size()));
    for (const QRect &r : rects)
        list.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
    const xcb_void_cookie_t cookie = xcb_shape_rectangles_checked(
        c, XCB_SHAPE_SO_SET, shapeKind(kind), XCB_CLIP_ORDERING_UNSORTED, xcb_window_t(window), 0, 0,
        uint32_t(list.size()), list.data());
    return errorCode(xcb_request_check(c, cookie));
}

int resetShape(WId window, ShapeKind kind)
{
    xcb_connection_t *c = connection();
    if (!c)
        return 0;
    const xcb_void_cookie_t cookie = xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, shapeKind(kind),
                                                            xcb_window_t(window), 0, 0, XCB_PIXMAP_NONE);
    return errorCode(xcb_request_check(c, cookie));
}

QList<QRect> shape(WId window, ShapeKind kind)
{
    QList<QRect> rects;
    xcb_connection_t *c = connection();
    if (!c)
        return rects;
    Reply<xcb_shape_get_rectangles_reply_t> reply(xcb_shape_get_rectangles_reply(
        c, xcb_shape_get_rectangles(c, xcb_window_t(window), shapeKind(kind)), nullptr));
    if (!reply)
        return rects;
    const xcb_rectangle_t *list = xcb_shape_get_rectangles_rectangles(reply.get());
    const int count = xcb_shape_get_rectangles_rectangles_length(reply.get());
    for (int i = 0; i < count; ++i)
        rects.append(QRect(list[i].x, list[i].y, list[i].width, list[i].height));
    return rects;
}

std::optional<int> windowDepth(WId window)
{
    xcb_connection_t *c = connection();
    if (!c)
        return std::nullopt;
    Reply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_drawable_t(window)), nullptr));
    if (!reply)
        return std::nullopt;
    return reply->depth;
}

std::optional<bool> takesFocus(WId window)
{
    xcb_connection_t *c = connection();
    if (!c)
        return std::nullopt;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(window), XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 8)
        return std::nullopt;
    const auto *hints = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    constexpr uint32_t inputHint = 1; // ICCCM InputHint
    if (!(hints[0] & inputHint))
        return true; // without the hint a window manager gives focus as usual
    return hints[1] != 0;
}

WId inputFocus()
{
    xcb_connection_t *c = connection();
    if (!c)
        return 0;
    Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return reply ? WId(reply->focus) : 0;
}

SelectionOwnerWatch::SelectionOwnerWatch(const QByteArray &prefix, QObject *parent)
    : QObject(parent)
{
    xcb_connection_t *c = connection();
    int number = 0;
    xcb_screen_t *screen = c ? defaultScreen(c, &number) : nullptr;
    if (!screen)
        return;
    m_selection = screenSelection(c, prefix);
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (m_selection != XCB_ATOM_NONE && xfixes && xfixes->present) {
        Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
        if (version) {
            m_notifyEvent = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
            // The same mask Qt selects for the compositing manager's selection,
            // so neither replaces the other's notices.
            xcb_xfixes_select_selection_input(c, screen->root, m_selection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                  | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            xcb_flush(c);
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
    }
    // Asked after the notices were selected, so no change falls in between.
    m_owned = selectionOwned(c, m_selection);
}

SelectionOwnerWatch::~SelectionOwnerWatch()
{
    if (m_notifyEvent >= 0 && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool SelectionOwnerWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != m_notifyEvent)
        return false;
    const auto *notify = static_cast<const xcb_xfixes_selection_notify_event_t *>(message);
    if (notify->selection == m_selection)
        refresh();
    return false; // Qt follows some selections itself
}

void SelectionOwnerWatch::refresh()
{
    // Asked anew: a notice may describe an owner that is already gone.
    xcb_connection_t *c = connection();
    const bool owned = c && selectionOwned(c, m_selection);
    if (owned == m_owned)
        return;
    m_owned = owned;
    Q_EMIT ownerChanged(owned);
}

} // namespace TobrinDesktopPet::X11
