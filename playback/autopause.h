#pragma once

#include "playback/windowlifecycleobserver.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace PetPlayback {

// Pauses the pet while nobody can see it: while the main window, and the
// desktop window once there is one, are hidden, minimized or covered. It
// also writes down what happens around the main window. GUI thread only.
class AutoPause : public QObject
{
    Q_OBJECT

public:
    AutoPause();
    ~AutoPause() override;

    // The objects are QWindows.
    void setMainWindow(QObject *window);
    void setDesktopWindow(QObject *window);
    // Lets the windows go; for good, as the observer cannot attach again.
    void detach();

    bool paused() const { return m_paused; }
    QJsonObject lifecycleDiagnostics() const { return m_lifecycle.diagnostics(); }

Q_SIGNALS:
    void pausedChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void queueReevaluation();
    void reevaluate();

    QPointer<QObject> m_mainWindow;
    QPointer<QObject> m_desktopWindow;
    bool m_desktopWindowSet = false;
    QMetaObject::Connection m_mainWindowConnection;
    QMetaObject::Connection m_desktopWindowConnection;
    WindowLifecycleObserver m_lifecycle;
    bool m_lifecycleAttached = false;
    bool m_paused = false;
};

} // namespace PetPlayback
