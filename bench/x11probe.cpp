/*
 * Asks the X server about windows over a connection of its own, sending one request at a time and
 * waiting for its reply. A window is found by walking the root's children and reading their
 * titles; its geometry then sizes the image request that painted and contentDigest read pixels
 * from. Windows can vanish between two requests, so a missing reply counts as an ordinary answer.
 * Apart from mappedWindow, the queries need connected() to be true.
 */
#include "bench/x11probe.h"

#include "bench/procstats.h"

#include <QByteArrayView>
#include <QHash>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace TobrinBench {

namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they must go back through
// free, not delete.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

X11Probe::X11Probe(const QString &display)
{
    xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    // xcb_connect returns an object even on failure, and that must be disconnected too.
    // m_connection stays null then, which is what connected() reports.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    m_root = screen->root;
    m_screen = QSize(screen->width_in_pixels, screen->height_in_pixels);
}

X11Probe::~X11Probe()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

uint32_t X11Probe::atom(const char *name) const
{
    // The 0 asks the server to create the atom if it does not exist yet, so 0 comes back only when
    // the request itself failed.
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : 0;
}

QString X11Probe::title(uint32_t window) const
{
    // The length counts 32-bit units, so at most 1024 bytes of the title are read. A window
    // without the property yields an empty title.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, window, atom("_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr));
    if (!reply)
        return {};
    return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}

uint32_t X11Probe::mappedWindow(const QString &prefix, const QString &unless) const
{
    if (!m_connection)
        return 0;
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return 0;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    // The server lists children from the bottom of the stack to the top, so of several matches the
    // lowest window wins.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
        // No attributes means the window was destroyed after the tree was read.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const QString name = title(children[i]);
        if (name.startsWith(prefix) && (unless.isEmpty() || !name.startsWith(unless)))
            return children[i];
    }
    return 0;
}

QRect X11Probe::geometry(uint32_t window) const
{
    Reply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    return reply ? QRect(reply->x, reply->y, reply->width, reply->height) : QRect();
}

QPoint X11Probe::pointer() const
{
    Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
    return reply ? QPoint(reply->root_x, reply->root_y) : QPoint(-1, -1);
}

bool X11Probe::painted(uint32_t window, QPoint *body) const
{
    const QRect rect = geometry(window);
    if (rect.isEmpty())
        return false;
    Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(m_connection,
                            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
                            nullptr));
    // The loop below reads four bytes per pixel with no row padding; a 200 by 100 window needs
    // 80,000 bytes. A shorter image would be read past its end.
    if (!image || xcb_get_image_data_length(image.get()) < rect.width() * rect.height() * 4)
        return false;
    const uint8_t *pixels = xcb_get_image_data(image.get());
    const bool alpha = image->depth == 32;
    bool any = false;
    int best = -1;
    qint64 bestDistance = 0;
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            const uint8_t *p = pixels + 4 * (y * rect.width() + x);
            // Without an alpha channel the brightest colour byte stands in for opacity, so pure
            // black counts as unpainted.
            const int opacity = alpha ? p[3] : std::max({p[0], p[1], p[2]});
            if (opacity == 0)
                continue;
            any = true;
            const qint64 dx = x - rect.width() / 2;
            const qint64 dy = y - rect.height() / 2;
            const qint64 distance = dx * dx + dy * dy;
            // Opacity decides first and distance only breaks ties: 200 far out beats 180 at the
            // centre. *body is in window coordinates and stays untouched when nothing is painted.
            if (opacity > best || (opacity == best && distance < bestDistance)) {
                best = opacity;
                bestDistance = distance;
                if (body)
                    *body = QPoint(x, y);
            }
        }
    }
    return any;
}

std::optional<quint64> X11Probe::contentDigest(uint32_t window) const
{
    const QRect rect = geometry(window);
    if (rect.isEmpty())
        return std::nullopt;
    Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(m_connection,
                            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
                            nullptr));
    if (!image)
        return std::nullopt;
    const auto *pixels = reinterpret_cast<const char *>(xcb_get_image_data(image.get()));
    // The fixed seed keeps digests of equal pixels equal from call to call.
    return qHash(QByteArrayView(pixels, xcb_get_image_data_length(image.get())), 0);
}

std::optional<qint64> pollUntil(const std::function<bool()> &condition, int timeoutMs)
{
    const qint64 deadline = monotonicNs() + qint64(timeoutMs) * 1'000'000;
    for (;;) {
        // Taken before the check, so the result does not include the time the successful check
        // took. The condition runs before the deadline test, so even a timeout of 0 checks it
        // once.
        const qint64 now = monotonicNs();
        if (condition())
            return now;
        if (now > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

} // namespace TobrinBench
