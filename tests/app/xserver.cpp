/*
 * Runs Xvfb and xcompmgr as child processes and ends them in the destructor, the compositor before
 * the server it is a client of. The server picks its own display number and reports it through a
 * pipe; start waits for that line, exports it as DISPLAY and only then launches the compositor,
 * which finds the server through that variable.
 */
#include "xserver.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace AppTest {

namespace {

pid_t spawn(const char *const argv[], int keepFd = -1)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (keepFd < 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execvp(argv[0], const_cast<char *const *>(argv));
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t &pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

} // namespace

XServer::~XServer()
{
    stop(m_compositor);
    stop(m_server);
}

bool XServer::start(const char *screen)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const std::string fd = std::to_string(fds[1]);
    const char *server[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", nullptr};
    // The parent must close its copy of the write end after this; otherwise a failed exec gives no
    // end of file and the read below waits the full 30 seconds.
    m_server = spawn(server, fds[1]);
    ::close(fds[1]);
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty())
        return false;
    m_display = QByteArray::fromStdString(":" + number);
    ::setenv("DISPLAY", m_display.constData(), 1);
    const char *compositor[] = {"xcompmgr", nullptr};
    m_compositor = spawn(compositor);
    return true;
}

} // namespace AppTest
