/*
 * Runs Xvfb and its helper programs as child processes and talks to the server over short-lived
 * xcb connections. start() learns the display number through a pipe and stores it in m_display,
 * which the helpers and connections then use, so it has to succeed before them. Each helper counts
 * as started once it owns its selection. A pid member above zero marks a child that has not been
 * reaped yet, and end() resets it to -1. xdotool() instead follows the DISPLAY variable of the
 * test process.
 */
#include "testing/xserver.h"

#include <QByteArray>
#include <QProcess>
#include <QList>

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TobrinTest {

namespace {

using namespace std::chrono_literals;

// Starts a program with its output discarded; it gets SIGTERM when the test
// process dies. `keepFd` stays open in the child. Everything the child needs
// is prepared before fork, which may run while other threads hold locks.
pid_t spawn(const QList<QByteArray> &args, const QByteArray &display, int keepFd = -1)
{
    // The lists hold borrowed pointers into args, displayEntry and environ, which stay alive until
    // exec.
    QList<char *> argv;
    for (const QByteArray &arg : args)
        argv.append(const_cast<char *>(arg.constData()));
    argv.append(nullptr);
    const QByteArray displayEntry = "DISPLAY=" + display;
    QList<char *> envp;
    for (char **entry = environ; *entry; ++entry) {
        // With a display given, the inherited DISPLAY entry is left out so that the one appended
        // below is the only one; without one, the environment passes through unchanged.
        if (display.isEmpty() || qstrncmp(*entry, "DISPLAY=", 8) != 0)
            envp.append(*entry);
    }
    if (!display.isEmpty())
        envp.append(const_cast<char *>(displayEntry.constData()));
    envp.append(nullptr);

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would never come; a changed
    // parent pid reveals that case.
    if (getppid() != parent)
        _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // Inherited descriptors from 3 to 1023 are closed, so the child does not hold the test's
    // files, sockets or pipe ends open.
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd)
            close(fd);
    }
    execvpe(argv.first(), argv.data(), envp.data());
    _exit(127);
}

void end(pid_t &pid)
{
    // The guard matters because kill() treats 0 as the caller's process group and -1 as every
    // process it may signal.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Waits until the child has exited, so no zombie remains and its pid is not used again after
    // this.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Reads the display number Xvfb writes once it accepts connections.
QByteArray readDisplayNumber(int fd)
{
    QByteArray text;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!text.endsWith('\n')) {
        // The time left is worked out anew for each byte, so the 20 seconds bound the whole read
        // and not each poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
            return {};
        char c;
        // One byte per read stops exactly at the newline: "99\n" returns "99". Zero means the
        // write end was closed before a full line arrived.
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0)
            return {};
        text.append(c);
    }
    return text.trimmed();
}

} // namespace

XServer::~XServer()
{
    stop();
}

bool XServer::startAsDisplay(QSize screen, bool compositor)
{
    if (!start(screen, compositor)) {
        std::fprintf(stderr, "X server: %s\n", qPrintable(m_error));
        return false;
    }
    qputenv("DISPLAY", m_display.toLocal8Bit());
    return true;
}

bool XServer::start(QSize screen, bool compositor)
{
    // A repeated start first ends the earlier server and its clients.
    stop();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("pipe failed");
        return false;
    }
    // The child's copy of the write end must survive exec.
    const int childFd = dup(fds[1]);
    const QByteArray size = QByteArray::number(screen.width()) + 'x' + QByteArray::number(screen.height())
        + "x24";
    // -noreset: an X server resets when its last client leaves, and a program
    // started in that moment cannot connect.
    m_server = spawn({"Xvfb", "-displayfd", QByteArray::number(childFd), "-screen", "0", size, "-nolisten",
                      "tcp", "-noreset", "+extension", "Composite"},
                     {}, childFd);
    // Both write ends in this process must be closed before reading; otherwise a server that exits
    // early would give no end of file, and the read would last the full 20 seconds.
    close(childFd);
    close(fds[1]);
    const QByteArray number = readDisplayNumber(fds[0]);
    close(fds[0]);
    if (m_server < 0 || number.isEmpty()) {
        m_error = QStringLiteral("Xvfb did not start (is it installed?)");
        stop();
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number);
    if (compositor && !startCompositor()) {
        stop();
        return false;
    }
    return true;
}

bool XServer::startOwner(const QList<QByteArray> &args, const QByteArray &selection, pid_t &process)
{
    // A result of 0 means the child is still running. If it has exited, this call reaps it and a
    // new one is started below.
    if (process > 0 && waitpid(process, nullptr, WNOHANG) == 0)
        return true;
    process = spawn(args, m_display.toLatin1());
    if (process < 0 || !waitForSelection(selection, process)) {
        m_error = QStringLiteral("%1 did not take %2 (is it installed?)")
                      .arg(QString::fromLatin1(args.first()), QString::fromLatin1(selection));
        // Does nothing if waitForSelection() already reaped the child and set the pid to -1.
        end(process);
        return false;
    }
    return true;
}

bool XServer::startCompositor()
{
    // The suffix S0 in the selection names stands for screen 0, the only screen start() creates.
    return startOwner({"xcompmgr"}, "_NET_WM_CM_S0", m_compositor);
}

bool XServer::startTray()
{
    return startOwner({"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "120",
                       "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false", "--expand",
                       "false"},
                      "_NET_SYSTEM_TRAY_S0", m_tray);
}

void XServer::stopTray()
{
    end(m_tray);
}

bool XServer::startWindowManager(const QByteArray &program)
{
    QList<QByteArray> command{program};
    if (program == "openbox")
        command.append("--sm-disable");
    return startOwner(command, "WM_S0", m_manager);
}

void XServer::stopWindowManager()
{
    end(m_manager);
}

bool XServer::requestClose(quint32 window) const
{
    xcb_connection_t *c = xcb_connect(m_display.toLatin1().constData(), nullptr);
    bool sent = false;
    if (!xcb_connection_has_error(c)) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = internAtom(c, "WM_PROTOCOLS");
        message.data.data32[0] = internAtom(c, "WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        // The empty event mask delivers the message to the client that created the window. The
        // checked request waits for the server, so a window that no longer exists gives false;
        // true means the event was sent, not that the window has closed.
        xcb_generic_error_t *error = xcb_request_check(
            c,
            xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                   reinterpret_cast<const char *>(&message)));
        sent = error == nullptr;
        std::free(error);
    }
    xcb_disconnect(c);
    return sent;
}

bool XServer::waitForSelection(const QByteArray &name, pid_t &process)
{
    xcb_connection_t *c = xcb_connect(m_display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        // A failed connection is still an allocated object and has to be disconnected too.
        xcb_disconnect(c);
        return false;
    }
    const xcb_atom_t selection = internAtom(c, name);
    bool owned = false;
    // An outside process: nothing to wait on but the selection itself.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (selection != XCB_ATOM_NONE && !owned && std::chrono::steady_clock::now() < deadline) {
        owned = selectionOwner(c, selection) != XCB_WINDOW_NONE;
        if (!owned) {
            // A program that exits early ends the wait at once. It is reaped here, so its pid is
            // cleared to keep end() from signalling a process that later gets the same number.
            if (waitpid(process, nullptr, WNOHANG) == process) {
                process = -1;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    xcb_disconnect(c);
    return owned;
}

void XServer::stopCompositor()
{
    end(m_compositor);
}

void XServer::stop()
{
    // Clients end before the server, so they do not lose their connection while still running.
    end(m_manager);
    end(m_tray);
    end(m_compositor);
    end(m_server);
    m_display.clear();
}

quint32 internAtom(xcb_connection_t *c, const QByteArray &name)
{
    // The reply belongs to the caller and is released with free(); it is null when the connection
    // failed.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

quint32 selectionOwner(xcb_connection_t *c, quint32 selection)
{
    xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return owner;
}

QString xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // Waits at most 10 seconds. A missing program gives an empty string, the same as a run that
    // prints nothing.
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

void pressEscapeIn(const QString &window)
{
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("Escape")});
    // The release names no window, because the one that had focus may already be gone.
    xdotool({QStringLiteral("keyup"), QStringLiteral("Escape")});
}

} // namespace TobrinTest
