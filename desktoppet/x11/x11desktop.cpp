#include "desktoppet/x11/x11desktop.h"

#include "desktoppet/desktoppetlog.h"
#include "desktoppet/x11/openeddisplay.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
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
    const std::optional<OpenedDisplay> display = openedDisplay();
    if (!display)
        return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
        if (i == display->screen) {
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

xcb_atom_t internAtom(xcb_connection_t *c, const QByteArray &name)
{
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr));
    return atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<xcb_atom_t> atomList(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM)
        return {};
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    return std::vector<xcb_atom_t>(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
}

// A property's 32-bit CARDINALs, all of them, at most `most`. Empty when it
// is missing (`present` false), or of another type or format, or longer.
std::optional<std::vector<quint32>> cardinals(xcb_connection_t *c, xcb_window_t window,
                                              const QByteArray &name, uint32_t most, bool *present = nullptr)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, internAtom(c, name), XCB_GET_PROPERTY_TYPE_ANY, 0, most), nullptr));
    if (present)
        *present = reply && reply->type != XCB_ATOM_NONE;
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 || reply->bytes_after != 0)
        return std::nullopt;
    const auto *values = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    return std::vector<quint32>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

// The atom of a selection of the default screen: `prefix` and its number.
xcb_atom_t screenSelection(xcb_connection_t *c, const QByteArray &prefix)
{
    int number = 0;
    if (!defaultScreen(c, &number))
        return XCB_ATOM_NONE;
    return internAtom(c, prefix + QByteArray::number(number));
}

xcb_window_t selectionOwner(xcb_connection_t *c, xcb_atom_t selection)
{
    if (selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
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
    return c && selectionOwner(c, screenSelection(c, QByteArrayLiteral("_NET_WM_CM_S"))) != XCB_WINDOW_NONE;
}

bool shapeExtensionPresent()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(c, &xcb_shape_id);
    return shape && shape->present;
}

ShapeRequest sendShape(WId window, ShapeKind kind, const QList<QRect> &rects)
{
    xcb_connection_t *c = connection();
    if (!c)
        return {kind, 0, false};
    std::vector<xcb_rectangle_t> list;
    list.reserve(size_t(rects.size()));
    for (const QRect &r : rects)
        list.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
    const xcb_void_cookie_t cookie = xcb_shape_rectangles_checked(
        c, XCB_SHAPE_SO_SET, shapeKind(kind), XCB_CLIP_ORDERING_UNSORTED, xcb_window_t(window), 0, 0,
        uint32_t(list.size()), list.data());
    // Sent now, so the shape reaches the server before the frame it belongs to.
    xcb_flush(c);
    return {kind, cookie.sequence, true};
}

int shapeResult(const ShapeRequest &request)
{
    xcb_connection_t *c = connection();
    if (!c || !request.sent)
        return 0;
    return errorCode(xcb_request_check(c, xcb_void_cookie_t{request.sequence}));
}

void discardShapeResult(const ShapeRequest &request)
{
    if (xcb_connection_t *c = connection(); c && request.sent)
        xcb_discard_reply(c, request.sequence);
}

int setShape(WId window, ShapeKind kind, const QList<QRect> &rects)
{
    return shapeResult(sendShape(window, kind, rects));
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

std::optional<QMargins> frameExtents(WId window)
{
    xcb_connection_t *c = connection();
    int number = 0;
    const xcb_screen_t *screen = c ? defaultScreen(c, &number) : nullptr;
    if (!screen)
        return std::nullopt;
    const std::optional<std::vector<quint32>> v = cardinals(c, xcb_window_t(window), "_NET_FRAME_EXTENTS", 4);
    if (!v || v->size() != 4)
        return std::nullopt;
    const quint64 left = (*v)[0], right = (*v)[1], top = (*v)[2], bottom = (*v)[3];
    if (left + right >= screen->width_in_pixels || top + bottom >= screen->height_in_pixels)
        return std::nullopt;
    return QMargins(int(left), int(top), int(right), int(bottom));
}

bool workAreaMalformed()
{
    xcb_connection_t *c = connection();
    int number = 0;
    const xcb_screen_t *screen = c ? defaultScreen(c, &number) : nullptr;
    if (!screen)
        return false;
    bool present = false;
    const std::optional<std::vector<quint32>> v = cardinals(c, screen->root, "_NET_WORKAREA", 4096, &present);
    if (!present)
        return false;
    if (!v || v->empty() || v->size() % 4 != 0)
        return true;
    for (size_t i = 0; i < v->size(); i += 4) {
        const quint64 x = (*v)[i], y = (*v)[i + 1], width = (*v)[i + 2], height = (*v)[i + 3];
        if (width == 0 || height == 0 || x + width > screen->width_in_pixels
            || y + height > screen->height_in_pixels)
            return true;
    }
    return false;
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

bool addWindowStates(WId window, const QList<QByteArray> &states)
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    const xcb_atom_t property = internAtom(c, QByteArrayLiteral("_NET_WM_STATE"));
    std::vector<xcb_atom_t> atoms = atomList(c, xcb_window_t(window), property);
    for (const QByteArray &state : states) {
        const xcb_atom_t atom = internAtom(c, state);
        if (atom != XCB_ATOM_NONE && std::find(atoms.cbegin(), atoms.cend(), atom) == atoms.cend())
            atoms.push_back(atom);
    }
    const xcb_void_cookie_t cookie = xcb_change_property_checked(
        c, XCB_PROP_MODE_REPLACE, xcb_window_t(window), property, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
        atoms.data());
    return errorCode(xcb_request_check(c, cookie)) == 0;
}

QList<QByteArray> windowStates(WId window)
{
    QList<QByteArray> names;
    xcb_connection_t *c = connection();
    if (!c)
        return names;
    for (const xcb_atom_t atom : atomList(c, xcb_window_t(window), internAtom(c, "_NET_WM_STATE"))) {
        Reply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
        if (name)
            names.append(
                QByteArray(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get())));
    }
    return names;
}

struct StayAbove::Connection
{
    xcb_connection_t *c = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Connection()
    {
        notifier.reset();
        if (c)
            xcb_disconnect(c);
    }
};

namespace {

// How deep below a top-level window a manager's frame may hold its client
// (frame, then a wrapper or two); deeper windows are a program's own.
constexpr int kFrameDepth = 3;
// Windows looked at below one top-level window before giving up on it.
constexpr size_t kFrameWindows = 256;

// Which of these windows carry WM_STATE, which a window manager sets on
// every client it handles.
std::vector<bool> carryState(xcb_connection_t *c, xcb_atom_t wmState,
                             const std::vector<xcb_window_t> &windows)
{
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (const xcb_window_t window : windows)
        cookies.push_back(xcb_get_property(c, 0, window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    std::vector<bool> state;
    state.reserve(windows.size());
    for (const xcb_get_property_cookie_t cookie : cookies) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
        state.push_back(reply && reply->type != XCB_ATOM_NONE);
    }
    return state;
}

// The children of these windows, bottom to top within each.
std::vector<xcb_window_t> childrenOf(xcb_connection_t *c, const std::vector<xcb_window_t> &windows)
{
    std::vector<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (const xcb_window_t window : windows)
        cookies.push_back(xcb_query_tree(c, window));
    std::vector<xcb_window_t> children;
    for (const xcb_query_tree_cookie_t cookie : cookies) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookie, nullptr));
        if (!tree)
            continue;
        const xcb_window_t *list = xcb_query_tree_children(tree.get());
        children.insert(children.end(), list, list + xcb_query_tree_children_length(tree.get()));
    }
    return children;
}

// A window a manager handles, or its frame: some managers (icewm, fluxbox)
// make their frames override-redirect, so only the client inside, marked
// with WM_STATE, tells a frame from a menu. A manager may map a new frame
// before it marks the client, so the windows of one found unmarked are
// watched: the client marked, or put inside later, brings another look.
bool holdsClient(xcb_connection_t *c, xcb_atom_t wmState, xcb_window_t window)
{
    if (wmState == XCB_ATOM_NONE)
        return false;
    std::vector<xcb_window_t> level{window};
    std::vector<xcb_window_t> seen;
    size_t budget = kFrameWindows;
    for (int depth = 0; depth <= kFrameDepth && !level.empty() && budget > 0; ++depth) {
        if (level.size() > budget)
            level.resize(budget);
        budget -= level.size();
        const std::vector<bool> state = carryState(c, wmState, level);
        if (std::find(state.cbegin(), state.cend(), true) != state.cend())
            return true;
        seen.insert(seen.end(), level.cbegin(), level.cend());
        if (depth < kFrameDepth)
            level = childrenOf(c, level);
    }
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    for (const xcb_window_t w : seen)
        xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
    return false;
}

} // namespace

StayAbove::StayAbove(WId window, QObject *parent)
    : QObject(parent)
    , m_connection(std::make_unique<Connection>())
    , m_window(quint32(window))
{
    // Many restacks of other windows come as one burst: one look at the end.
    m_pending.setSingleShot(true);
    m_pending.setInterval(0);
    connect(&m_pending, &QTimer::timeout, this, [this] { restack(); });
    if (!connection())
        return;
    Connection &x = *m_connection;
    // The display Qt opened, also when it was named on the command line.
    const std::optional<OpenedDisplay> display = openedDisplay();
    x.c = xcb_connect(display ? display->name.constData() : "", nullptr);
    int number = 0;
    xcb_screen_t *screen = xcb_connection_has_error(x.c) ? nullptr : defaultScreen(x.c, &number);
    if (!screen) {
        qCWarning(lcDesktopPet,
                  "No connection of its own to the X server: the pet is not kept above other windows");
        return;
    }
    x.root = screen->root;
    x.wmState = internAtom(x.c, QByteArrayLiteral("WM_STATE"));
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x.c, x.root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x.c);
    x.notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(x.c), QSocketNotifier::Read);
    connect(x.notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

StayAbove::~StayAbove() = default;

void StayAbove::readEvents()
{
    xcb_connection_t *c = m_connection->c;
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        // Whether a window may have come above the pet: any window mapped,
        // the pet itself shown again, another window restacked; one that
        // kept it lower has gone; or a watched frame's client was marked.
        // Frames may be override-redirect, so restack() decides which count.
        bool look = false;
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY:
            look = true;
            break;
        case XCB_CONFIGURE_NOTIFY:
            look = reinterpret_cast<const xcb_configure_notify_event_t *>(event)->window != m_window;
            break;
        case XCB_CIRCULATE_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        case XCB_REPARENT_NOTIFY:
            look = true;
            break;
        case XCB_PROPERTY_NOTIFY:
            look = reinterpret_cast<const xcb_property_notify_event_t *>(event)->atom
                == m_connection->wmState;
            break;
        default:
            break;
        }
        std::free(event);
        if (look)
            m_pending.start();
    }
}

namespace {

// A window above the pet that the X server shows: where it is, and whether a
// manager handles it.
struct Above
{
    xcb_window_t window = XCB_WINDOW_NONE;
    bool shown = false;
    bool handled = false;
    bool drawn = false; // InputOutput and overlapping the pet
};

QRect outline(const xcb_get_geometry_reply_t &g)
{
    return QRect(g.x, g.y, g.width + 2 * g.border_width, g.height + 2 * g.border_width);
}

// The windows above `own`, bottom to top, as far as they matter for stacking.
std::vector<Above> windowsAbove(xcb_connection_t *c, xcb_atom_t wmState, xcb_window_t own,
                                const xcb_window_t *first, const xcb_window_t *last)
{
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (const xcb_window_t *w = first; w != last; ++w) {
        attributeCookies.push_back(xcb_get_window_attributes(c, *w));
        geometryCookies.push_back(xcb_get_geometry(c, *w));
    }
    Reply<xcb_get_geometry_reply_t> ownGeometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, own), nullptr));
    const QRect pet = ownGeometry ? outline(*ownGeometry) : QRect();
    std::vector<Above> above;
    above.reserve(attributeCookies.size());
    for (size_t i = 0; i < attributeCookies.size(); ++i) {
        Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometryCookies[i], nullptr));
        Above window;
        window.window = first[i];
        window.shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        window.handled = window.shown && (!a->override_redirect || holdsClient(c, wmState, first[i]));
        window.drawn = window.shown && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && g
            && outline(*g).intersects(pet);
        above.push_back(window);
    }
    return above;
}

} // namespace

void StayAbove::restack()
{
    xcb_connection_t *c = m_connection->c;
    if (!c || m_connection->root == XCB_WINDOW_NONE)
        return;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, m_connection->root), nullptr));
    if (!tree)
        return;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // Bottom to top.
    const xcb_window_t *own = std::find(children, children + count, xcb_window_t(m_window));
    if (own == children + count)
        return;
    const std::vector<Above> above = windowsAbove(c, m_connection->wmState, m_window, own + 1,
                                                  children + count);
    // The highest shown window a manager handles, and below it the lowest
    // window that no manager handles and that is drawn over the pet: a
    // manager may stack a new frame over another program's tooltip or
    // overlay, and the pet does not follow it there.
    std::optional<size_t> highest, keeper;
    for (size_t i = above.size(); i-- > 0 && !highest;) {
        if (above[i].handled)
            highest = i;
    }
    for (size_t i = 0; highest && i < *highest && !keeper; ++i) {
        if (above[i].drawn && !above[i].handled)
            keeper = i;
    }
    if (keeper) {
        if (*keeper > 0) {
            const uint32_t values[] = {above[*keeper].window, XCB_STACK_MODE_BELOW};
            xcb_configure_window(c, m_window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                                 values);
        }
    } else if (highest) {
        const uint32_t values[] = {above[*highest].window, XCB_STACK_MODE_ABOVE};
        xcb_configure_window(c, m_window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    }
    xcb_flush(c);
    // Replies may have pulled events off the socket that it will not report again.
    readEvents();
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
    m_owner = selectionOwner(c, m_selection);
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
        refresh(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER
                && notify->owner != XCB_WINDOW_NONE);
    return false; // Qt follows some selections itself
}

void SelectionOwnerWatch::refresh(bool setNotice)
{
    // Asked anew: a notice may describe an owner that is already gone.
    xcb_connection_t *c = connection();
    const quint32 owner = c ? selectionOwner(c, m_selection) : quint32(XCB_WINDOW_NONE);
    // A client that ended and came back may own it under the same window id
    // (the server hands its ids out again), before we read either notice.
    m_ownerLeft = m_ownerLeft || !setNotice;
    const bool newOwner = owner != XCB_WINDOW_NONE && (owner != m_owner || (setNotice && m_ownerLeft));
    const bool wasOwned = owned();
    m_owner = owner;
    if (owned() != wasOwned)
        Q_EMIT ownerChanged(owned());
    if (newOwner) {
        m_ownerLeft = false;
        Q_EMIT taken();
    }
}

} // namespace TobrinDesktopPet::X11
