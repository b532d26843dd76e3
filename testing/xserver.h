#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <sys/types.h>

struct xcb_connection_t;

namespace TobrinTest {

// A private X server (Xvfb) on a display number it picks itself, optionally
// with a compositing manager (xcompmgr) and a tray (trayer), for tests of
// real windows. All processes end with the object, and with the test process
// if it dies. Start it before the application object and point DISPLAY at it.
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
    // start(), then DISPLAY names this server for the test process and the
    // programs it starts; on failure, one line on standard error.
    bool startAsDisplay(QSize screen = QSize(1024, 768), bool compositor = true);
    void stop();
    // Ends the compositing manager alone, for tests of a desktop without one.
    void stopCompositor();
    // Starts it unless it runs, and waits until it owns the screen.
    bool startCompositor();
    // A tray panel at the top left of the screen, unless one runs; started
    // once it owns the screen's tray selection.
    bool startTray();
    void stopTray();
    // A window manager ("openbox", "icewm", ...), unless one runs; started
    // once it owns the screen's WM_S0 selection. It reads its settings from
    // HOME, so point HOME at a folder of the test's own.
    bool startWindowManager(const QByteArray &program);
    void stopWindowManager();

    // Asks a client to close its window the way a window manager does
    // (WM_PROTOCOLS / WM_DELETE_WINDOW).
    bool requestClose(quint32 window) const;

    QString display() const { return m_display; } // ":N"
    QString errorString() const { return m_error; }

private:
    // Starts a client that owns a selection of screen 0, unless `process` runs.
    bool startOwner(const QList<QByteArray> &args, const QByteArray &selection, pid_t &process);
    bool waitForSelection(const QByteArray &name, pid_t &process);

    pid_t m_server = -1;
    pid_t m_compositor = -1;
    pid_t m_tray = -1;
    pid_t m_manager = -1;
    QString m_display;
    QString m_error;
};

// The atom of this name on the connection's server, made if it is new; 0 when
// the server does not answer.
quint32 internAtom(xcb_connection_t *c, const QByteArray &name);
// The window that owns the selection; 0 when none does or the server does not answer.
quint32 selectionOwner(xcb_connection_t *c, quint32 selection);

// Runs xdotool against the current DISPLAY and answers its trimmed output.
QString xdotool(const QStringList &arguments);

// Focuses a window that closes on Escape and presses Escape in it. The window
// is gone before xdotool sends the key's release, so the release is sent on its
// own: otherwise the server, which never resets, keeps Escape held and the
// next program's dialog closes as it opens.
void pressEscapeIn(const QString &window);

} // namespace TobrinTest
