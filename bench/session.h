#pragma once

#include "bench/x11probe.h"
#include "testing/isolatedhome.h"
#include "testing/xserver.h"

#include <QProcess>
#include <QStringList>

#include <memory>
#include <optional>

// One run of a program under test: its own Xvfb with xcompmgr and a D-Bus
// session bus, as a desktop session has, its own home and XDG folders (shared
// with a later run for a warm start), output to a log.
namespace TobrinBench {

class Session
{
public:
    explicit Session(std::shared_ptr<AppTest::IsolatedHome> home = {});
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Starts the X server; false with a message on stderr when it fails.
    bool startDisplay();
    // The monotonic time just before the program was started, or nothing.
    std::optional<qint64> launch(const QString &program, const QStringList &arguments = {});
    void stop();

    pid_t pid() const;
    bool running() const;
    X11Probe &probe() { return *m_probe; }
    QString display() const { return m_x.display(); }
    // Asks a window to close the way a window manager does.
    bool requestClose(quint32 window) const { return m_x.requestClose(window); }
    const AppTest::IsolatedHome &home() const { return *m_home; }

private:
    bool startSessionBus();

    std::shared_ptr<AppTest::IsolatedHome> m_home;
    TobrinTest::XServer m_x;
    std::unique_ptr<X11Probe> m_probe;
    QProcess m_bus;
    QString m_busAddress;
    QProcess m_process;
};

} // namespace TobrinBench
