#pragma once

#include <QByteArray>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace TobrinTest {

// A child process forked from the test that runs one function and reports
// its progress as lines through a pipe. The child never returns into the
// test framework, dies with the test, and is killed (SIGKILL) and reaped when
// this object goes away. Tests wait on the child's reports, never on time.
class ForkedChild
{
public:
    using Body = std::function<void(int reportFd)>;

    explicit ForkedChild(const Body &body);
    ~ForkedChild();
    ForkedChild(const ForkedChild &) = delete;
    ForkedChild &operator=(const ForkedChild &) = delete;

    bool isValid() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The next reported line without its line break; nothing at the end of
    // the child's output or when no line came within the bound.
    std::optional<QByteArray> readLine(int boundMs = 20000);
    // Kills the child at once and reaps it; then readLine drains what it
    // reported before it died.
    void kill();

    // For the child: writes one line to the report pipe.
    static void report(int reportFd, const QByteArray &line);
    // For the child: gives up CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH for
    // good, so that file modes hold for it even when the tests run as root.
    static bool dropFileAccessOverride();

private:
    pid_t m_pid = -1;
    int m_readFd = -1;
    QByteArray m_buffer;
    bool m_ended = false;
};

} // namespace TobrinTest
