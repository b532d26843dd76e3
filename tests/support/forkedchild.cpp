/*
 * Runs a function in a forked child and turns what it writes to a pipe back into lines for the
 * parent. The pipe is made before the fork so that both processes share it, and each then closes
 * the end it does not use. Killing reaps the child but leaves the parent's read end open, so
 * reports already sent can still be read until the destructor closes it.
 */
#include "forkedchild.h"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TobrinTest {

ForkedChild::ForkedChild(const Body &body)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after the prctl call; a changed parent
        // id shows that it died earlier.
        if (::getppid() != parent)
            ::_exit(3);
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    // After a failed fork the pid is -1 and the pipe has no writer, so readLine meets the end of
    // output at once.
    m_readFd = fds[0];
}

ForkedChild::~ForkedChild()
{
    kill();
    if (m_readFd >= 0)
        ::close(m_readFd);
}

void ForkedChild::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
    // Makes a second call, such as the destructor's, do nothing, and keeps a reused process id
    // from being signalled.
    m_pid = -1;
}

std::optional<QByteArray> ForkedChild::readLine(int boundMs)
{
    for (;;) {
        // One read can bring several lines or part of one: with "a\nb" buffered this returns "a"
        // and keeps "b", which is never returned if its line break does not come.
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            return line;
        }
        if (m_ended || m_readFd < 0)
            return std::nullopt;
        pollfd waiting{m_readFd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, boundMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[4096];
        const ssize_t got = ::read(m_readFd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            m_ended = true;
        else
            m_buffer.append(chunk, got);
    }
}

void ForkedChild::report(int reportFd, const QByteArray &line)
{
    const QByteArray text = QByteArray(line).append('\n');
    qsizetype done = 0;
    // A write may take only part of the text, so the next one goes on after the bytes already
    // taken.
    while (done < text.size()) {
        const ssize_t written = ::write(reportFd, text.constData() + done, size_t(text.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            ::_exit(4); // the test is gone
        done += written;
    }
}

bool ForkedChild::dropFileAccessOverride()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Both capability numbers are below 32, so their bits sit in the first data word. Clearing
    // them in the permitted set too keeps the child from raising them again.
    const __u32 dropped = (1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~dropped;
    data[0].permitted &= ~dropped;
    data[0].inheritable &= ~dropped;
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace TobrinTest
