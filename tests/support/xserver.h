#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace TobrinTest {

// A private X server (Xvfb) on a display number it picks itself, optionally
// with a compositing manager (xcompmgr), for tests of real windows. Both
// processes end with the object, and with the test process if it dies.
// Start it before the application object and point DISPLAY at it.
class XServer
{
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Starts Xvfb with one screen of this size and depth 24, and, when asked,
    // waits until a compositing manager owns the screen.
    bool start(QSize screen = QSize(1024, 768), bool compositor = true);
    void stop();
    // Ends the compositing manager alone, for tests of a desktop without one.
    void stopCompositor();

    QString display() const { return m_display; } // ":N"
    QString errorString() const { return m_error; }

private:
    bool waitForCompositor();

    pid_t m_server = -1;
    pid_t m_compositor = -1;
    QString m_display;
    QString m_error;
};

// Runs xdotool against the current DISPLAY and answers its trimmed output.
QString xdotool(const QStringList &arguments);

} // namespace TobrinTest
