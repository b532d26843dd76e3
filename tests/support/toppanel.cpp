/*
 * Opens its own X connection, creates a dock window across the screen's top edge and sets the
 * strut properties before mapping it, so that a window manager finds them when the window appears.
 * The window id is stored last, which makes isValid() true only after the requests were sent.
 */
#include "toppanel.h"

#include "xserver.h"

#include <xcb/xcb.h>

#include <vector>

namespace TobrinTest {

namespace {

void setCardinals(xcb_connection_t *c, xcb_window_t window, const char *name,
                  const std::vector<uint32_t> &values)
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, name), XCB_ATOM_CARDINAL, 32,
                        uint32_t(values.size()), values.data());
}

} // namespace

TopPanel::TopPanel(const QString &display, int height)
{
    m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    // xcb_connect returns an object even on failure, so the destructor can disconnect it either
    // way.
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const uint16_t width = screen->width_in_pixels;
    const xcb_window_t window = xcb_generate_id(m_connection);
    const uint32_t background = screen->black_pixel;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, width, uint16_t(height),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
    const xcb_atom_t dock = internAtom(m_connection, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window,
                        internAtom(m_connection, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    // Height 30 on a screen 1024 wide reserves 30 at the top, spanning x 0 to 1023.
    const uint32_t h = uint32_t(height);
    // left, right, top, bottom, then the start and end of each edge's span
    setCardinals(m_connection, window, "_NET_WM_STRUT_PARTIAL",
                 {0, 0, h, 0, 0, 0, 0, 0, 0, width - 1u, 0, 0});
    setCardinals(m_connection, window, "_NET_WM_STRUT", {0, 0, h, 0});
    xcb_map_window(m_connection, window);
    if (xcb_flush(m_connection) > 0)
        m_window = window;
}

TopPanel::~TopPanel()
{
    xcb_disconnect(m_connection);
}

} // namespace TobrinTest
