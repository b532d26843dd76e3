#pragma once

#include <QList>
#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace TobrinApp {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread. The
// handler only writes one byte into a pipe; a socket notifier reads it.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void received(int signal);

private:
    void drain();
    QSocketNotifier *m_notifier = nullptr;
    QList<int> m_signals;
};

} // namespace TobrinApp
