#pragma once

#include <QByteArray>

#include <sys/types.h>

namespace AppTest {

// An Xvfb of the test's own on a free display, with a compositing manager,
// started before the application object exists and stopped at the end.
class XServer
{
public:
    XServer() = default;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    ~XServer();

    // False when Xvfb could not be started or named no display.
    bool start(const char *screen);
    QByteArray display() const { return m_display; }

private:
    pid_t m_server = -1;
    pid_t m_compositor = -1;
    QByteArray m_display;
};

} // namespace AppTest
