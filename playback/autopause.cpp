/*
 * Derives one paused flag from whether the watched windows can be seen. Both windows get this
 * object as event filter; show, hide, state and expose events queue a reevaluate(), which compares
 * the result with m_paused and signals a change. Destroying a window also leads to a new
 * evaluation. m_desktopWindowSet switches the rule from the main window alone to either window
 * being seen.
 */
#include "playback/autopause.h"

#include <QEvent>
#include <QWindow>

namespace PetPlayback {

namespace {

bool isSeen(const QObject *object)
{
    // A null pointer or an object that is no QWindow fails the cast and counts as unseen.
    const auto *window = qobject_cast<const QWindow *>(object);
    return window && window->isExposed() && window->visibility() != QWindow::Minimized;
}

} // namespace

AutoPause::AutoPause() = default;

AutoPause::~AutoPause()
{
    detach();
}

void AutoPause::detach()
{
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
    m_lifecycle.detach();
    if (m_desktopWindow)
        m_desktopWindow->removeEventFilter(this);
    disconnect(m_mainWindowConnection);
    disconnect(m_desktopWindowConnection);
}

void AutoPause::setMainWindow(QObject *window)
{
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
    disconnect(m_mainWindowConnection);
    // Detaching is final for the observer, so only an attached one is.
    if (m_lifecycleAttached)
        m_lifecycle.detach();
    m_mainWindow = window;
    if (window) {
        window->installEventFilter(this);
        if (auto *qwindow = qobject_cast<QWindow *>(window)) {
            m_lifecycle.attach(qwindow);
            m_lifecycleAttached = true;
        }
        m_mainWindowConnection = connect(window, &QObject::destroyed, this, [this] {
            m_mainWindow = nullptr;
            reevaluate();
        });
    }
    // Without a desktop window the flag is left as it is here; a later window event or
    // setDesktopWindow() brings the first evaluation.
    if (m_desktopWindowSet)
        reevaluate();
}

void AutoPause::setDesktopWindow(QObject *window)
{
    if (m_desktopWindow)
        m_desktopWindow->removeEventFilter(this);
    disconnect(m_desktopWindowConnection);
    m_desktopWindow = window;
    if (window) {
        window->installEventFilter(this);
        m_desktopWindowConnection = connect(window, &QObject::destroyed, this, [this] {
            m_desktopWindow = nullptr;
            reevaluate();
        });
    }
    // Set for a null window too: from then on a missing window counts as unseen, so with neither
    // window present the pet is paused.
    m_desktopWindowSet = true;
    reevaluate();
}

bool AutoPause::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only noted; the base class returns false, so the window still receives it.
    if ((watched == m_mainWindow || watched == m_desktopWindow)
        && (event->type() == QEvent::Show || event->type() == QEvent::Hide
            || event->type() == QEvent::WindowStateChange || event->type() == QEvent::Expose))
        queueReevaluation();
    return QObject::eventFilter(watched, event);
}

void AutoPause::queueReevaluation()
{
    // Queued, so that it sees the window as the event left it.
    QMetaObject::invokeMethod(
        this, [this] { reevaluate(); }, Qt::QueuedConnection);
}

// Before the desktop window is known the main window alone decides; with
// no main window either, nothing changes.
void AutoPause::reevaluate()
{
    bool paused = false;
    if (!m_desktopWindowSet) {
        if (!m_mainWindow)
            return;
        paused = !isSeen(m_mainWindow);
    } else {
        paused = !(isSeen(m_mainWindow) || isSeen(m_desktopWindow));
    }
    if (paused != m_paused) {
        m_paused = paused;
        Q_EMIT pausedChanged();
    }
}

} // namespace PetPlayback
