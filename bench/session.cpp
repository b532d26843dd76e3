/*
 * Gives one program run a display and a session bus of its own and takes them down again.
 * startDisplay comes first: it fills in the display, the bus address and the probe that launch and
 * probe() rely on. launch then builds the program's environment from the home and these values.
 * stop, which the destructor also calls, ends the program before the services it uses.
 */
#include "bench/session.h"

#include "bench/procstats.h"

#include <QFileInfo>

#include <cstdio>

namespace TobrinBench {

Session::Session(std::shared_ptr<AppTest::IsolatedHome> home)
    : m_home(home ? std::move(home) : std::make_shared<AppTest::IsolatedHome>())
{ }

Session::~Session()
{
    stop();
}

bool Session::startDisplay()
{
    // A desktop-sized screen, so the main window fits at its own size.
    if (!m_x.start(QSize(1920, 1080), true)) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(m_x.errorString()));
        return false;
    }
    // A tray, as a user who keeps the pet alone on the desktop has: without
    // one, closing the main window quits the program.
    if (!m_x.startTray()) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(m_x.errorString()));
        return false;
    }
    if (!startSessionBus())
        return false;
    m_probe = std::make_unique<X11Probe>(m_x.display());
    return m_probe->connected();
}

// Without a session bus, every program that looks for a tray over D-Bus forks
// libdbus's launcher, which no desktop session does.
bool Session::startSessionBus()
{
    m_bus.setProcessEnvironment(m_home->environment());
    m_bus.start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // One read may bring only part of the address, so this waits for a whole line. A timeout or a
    // daemon that exits ends the loop too; with nothing to read, the empty address below reports
    // it.
    while (m_bus.waitForReadyRead(10000) && !m_bus.canReadLine()) { }
    m_busAddress = QString::fromLocal8Bit(m_bus.readLine()).trimmed();
    if (m_busAddress.isEmpty()) {
        std::fprintf(stderr, "bench: no D-Bus session bus: %s\n", qPrintable(m_bus.errorString()));
        return false;
    }
    return true;
}

std::optional<qint64> Session::launch(const QString &program, const QStringList &arguments)
{
    QProcessEnvironment env = m_home->environment();
    env.insert(QStringLiteral("DISPLAY"), m_x.display());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("ffmpeg"));
    // A Wayland display or Quick backend set in the home's environment must not decide how the
    // program draws.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    m_process.setProcessEnvironment(env);
    const QString log = m_home->root.filePath(QFileInfo(program).fileName() + QStringLiteral(".log"));
    // Both streams append, so neither overwrites the other and a second launch over the same home
    // keeps the first log.
    m_process.setStandardOutputFile(log, QIODevice::Append);
    m_process.setStandardErrorFile(log, QIODevice::Append);
    // Read before the start, so times measured from here include creating the process.
    const qint64 at = monotonicNs();
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000)) {
        std::fprintf(stderr, "bench: %s did not start: %s\n", qPrintable(program),
                     qPrintable(m_process.errorString()));
        return std::nullopt;
    }
    return at;
}

void Session::stop()
{
    // The program goes first, while its display and bus still answer; if it has not ended after 15
    // seconds it is killed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // The probe's connection closes before its server stops.
    m_probe.reset();
    if (m_bus.state() != QProcess::NotRunning) {
        m_bus.terminate();
        if (!m_bus.waitForFinished(5000))
            m_bus.kill();
        m_bus.waitForFinished(5000);
    }
    m_x.stop();
}

pid_t Session::pid() const
{
    return pid_t(m_process.processId());
}

bool Session::running() const
{
    return m_process.state() == QProcess::Running;
}

} // namespace TobrinBench
