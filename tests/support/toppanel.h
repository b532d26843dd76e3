#pragma once

#include <QString>

struct xcb_connection_t;

namespace TobrinTest {

// A panel along the top of screen 0 of an X display: a dock window that
// reserves its height through _NET_WM_STRUT_PARTIAL, on a connection of its
// own. It is gone with the object.
class TopPanel
{
public:
    TopPanel(const QString &display, int height);
    ~TopPanel();
    TopPanel(const TopPanel &) = delete;
    TopPanel &operator=(const TopPanel &) = delete;

    bool isValid() const { return m_window != 0; }

private:
    xcb_connection_t *m_connection = nullptr;
    quint32 m_window = 0;
};

} // namespace TobrinTest
