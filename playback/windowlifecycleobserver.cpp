/*
 * Keeps a bounded log of session, power and application-state events around one window. Attaching
 * stores the native window handle and session id and installs the observer as a native event
 * filter. From then on matching Windows messages are named by lifecycleEventName and written by
 * record, where application-state changes end up too. Detaching takes the hooks off again and is
 * final, while the collected events stay readable through diagnostics.
 */
#include "playback/windowlifecycleobserver.h"

#include "playback/diagnosticepoch.h"
#include "playback/sessionnotifications.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QWindow>

namespace PetPlayback {

namespace {

// Stamped on entries made from received events, so the log itself says that playback was left
// alone.
const QString playbackActionKey = QStringLiteral("playbackAction");
const QString noPlaybackAction = QStringLiteral("none");

} // namespace

QString lifecycleEventName(quint32 message, quintptr code)
{
    // The message has to be told apart first because the codes overlap: 7 is session-lock here but
    // system-resume-interactive for a power broadcast.
    if (message == sessionChangeMessage) {
        switch (code) {
        case 1:
            return QStringLiteral("console-connect");
        case 2:
            return QStringLiteral("console-disconnect");
        case 3:
            return QStringLiteral("remote-connect");
        case 4:
            return QStringLiteral("remote-disconnect");
        case 6:
            return QStringLiteral("session-logoff");
        case 7:
            return QStringLiteral("session-lock");
        case 8:
            return QStringLiteral("session-unlock");
        case 15:
            return QStringLiteral("desktop-ready");
        // A session code without a name of its own, such as 5, is still logged; nativeEventFilter
        // adds the number as nativeCode.
        default:
            return QStringLiteral("session-other");
        }
    }
    if (message == powerBroadcastMessage) {
        switch (code) {
        case 4:
            return QStringLiteral("system-suspend");
        case 6:
            return QStringLiteral("system-resume-critical");
        case 7:
            return QStringLiteral("system-resume-interactive");
        case 18:
            return QStringLiteral("system-resume-automatic");
        // Unlike session codes, other power codes get an empty name, which makes nativeEventFilter
        // skip them, so they take no room in the bounded list.
        default:
            return {};
        }
    }
    return {};
}

// The observer's whole state. The flags only ever go from false to true: registered stays set
// after detaching, and unregistered tells whether the undoing worked. The error is the latest one
// reported, not a list.
struct WindowLifecycleObserver::Record
{
    // Started only when the caller passes no clock.
    QElapsedTimer elapsed;
    TobrinCore::MonotonicMsClock clock;
    qint64 clockOrigin = 0;
    QJsonArray events;
    quint64 eventsDropped = 0;
    bool attached = false;
    bool detached = false;
    bool registered = false;
    bool unregistered = false;
    QString error;
    QMetaObject::Connection applicationStateConnection;
    WId window = 0;
    quint32 sessionId = 0;
};

WindowLifecycleObserver::WindowLifecycleObserver(QObject *parent, TobrinCore::MonotonicMsClock clockMs)
    : QObject(parent)
    , d(std::make_unique<Record>())
{
    d->clock = std::move(clockMs);
    if (!d->clock) {
        d->elapsed.start();
        // The raw pointer stays valid because the Record is on the heap and owns the clock that
        // captures it.
        d->clock = TobrinCore::MonotonicMsClock([record = d.get()] { return record->elapsed.elapsed(); });
    }
    // Event times count from construction, not from attaching.
    d->clockOrigin = d->clock();
}

WindowLifecycleObserver::~WindowLifecycleObserver()
{
    detach();
}

void WindowLifecycleObserver::attach(QWindow *window)
{
    // Without a window there is nothing to follow; stay fresh.
    if (d->attached || d->detached || !window)
        return;
    // Set before anything can fail, so a failed attach is not tried again.
    d->attached = true;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        d->applicationStateConnection = connect(app, &QGuiApplication::applicationStateChanged, this,
                                                &WindowLifecycleObserver::applicationStateChanged);
    }
    // winId() creates the native window if there is none yet. The handle is kept because
    // nativeEventFilter compares each message with it.
    d->window = window->winId();

    const SessionNotifications::SessionLookup session = SessionNotifications::currentSession();
    // Without a session id no filter is installed, but application-state changes are still
    // recorded through the connection made above.
    if (!session.ok) {
        d->error = session.error;
        return;
    }
    d->sessionId = session.sessionId;

    // Installed before registering, so that a notification sent right after registration already
    // finds the filter.
    QCoreApplication::instance()->installNativeEventFilter(this);

    QString error;
    d->registered = SessionNotifications::registerWindow(d->window, d->sessionId, &error);
    // A failed registration leaves the filter in place, since power broadcasts reach a top-level
    // window without it.
    if (!error.isEmpty())
        d->error = error;

    QJsonObject details{
        {QStringLiteral("sessionId"), qint64(d->sessionId)},
        {QStringLiteral("registered"), d->registered},
    };
    SessionNotifications::describeSession(d->sessionId, details);
    record(QStringLiteral("initial-session"), details);
}

void WindowLifecycleObserver::detach()
{
    if (d->detached)
        return;
    // Makes the destructor's call harmless after an explicit one, and also bars a later attach,
    // even if there never was one.
    d->detached = true;
    disconnect(d->applicationStateConnection);
    if (auto *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    if (d->registered) {
        QString error;
        d->unregistered = SessionNotifications::unregisterWindow(d->window, &error);
        if (!error.isEmpty())
            d->error = error;
    }
    // Cleared only now because unregistering needs the handle.
    d->window = 0;
    record(QStringLiteral("observer-detached"));
}

bool WindowLifecycleObserver::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    // The cast below holds only for this event type, where Qt passes a pointer to a Windows MSG;
    // NativeWindowMessage must match that layout.
    if (!d->attached || d->detached || !message || eventType != "windows_generic_MSG")
        return false;
    const auto *msg = static_cast<const SessionNotifications::NativeWindowMessage *>(message);
    if (msg->window != d->window)
        return false;

    if (msg->message == sessionChangeMessage) {
        // For a session change lParam is the session's id, so changes in other users' sessions are
        // left out.
        if (msg->lParam != qintptr(d->sessionId))
            return false;
        record(lifecycleEventName(msg->message, msg->wParam),
               QJsonObject{
                   {QStringLiteral("sessionId"), qint64(d->sessionId)},
                   {QStringLiteral("nativeCode"), qint64(msg->wParam)},
                   {QStringLiteral("nativeMessage"), qint64(msg->message)},
                   {QStringLiteral("nativeMessageTime"), qint64(msg->time)},
                   {QStringLiteral("nativeResultPointerPresent"), result != nullptr},
                   {playbackActionKey, noPlaybackAction},
               });
    } else if (msg->message == powerBroadcastMessage) {
        const QString name = lifecycleEventName(msg->message, msg->wParam);
        if (!name.isEmpty()) {
            record(name,
                   QJsonObject{
                       {QStringLiteral("nativeCode"), qint64(msg->wParam)},
                       {playbackActionKey, noPlaybackAction},
                   });
        }
    }
    return false;
}

QJsonObject WindowLifecycleObserver::diagnostics() const
{
    // The dropped count goes out as a double because QJsonValue has no quint64 form; it is exact
    // up to 2^53.
    return QJsonObject{
        {QStringLiteral("schema"), QStringLiteral("qt-window-lifecycle-observation/v1")},
        {QStringLiteral("attached"), d->attached},
        {QStringLiteral("detached"), d->detached},
        {QStringLiteral("sessionNotificationRegistered"), d->registered},
        {QStringLiteral("sessionNotificationUnregistered"), d->unregistered},
        {QStringLiteral("error"), d->error},
        {QStringLiteral("events"), d->events},
        {QStringLiteral("eventsDropped"), double(d->eventsDropped)},
        {QStringLiteral("scope"),
         QStringLiteral("Own HWND/session notifications and application focus observed only; "
                        "no pause/resume, security, desktop input or device changes")},
    };
}

void WindowLifecycleObserver::applicationStateChanged(Qt::ApplicationState state)
{
    // The state is logged as Qt's number: 0 suspended, 1 hidden, 2 inactive, 4 active.
    record(QStringLiteral("application-state"),
           QJsonObject{
               {QStringLiteral("state"), int(state)},
               {playbackActionKey, noPlaybackAction},
           });
}

void WindowLifecycleObserver::record(const QString &name, QJsonObject details)
{
    // The earliest events are kept: with 128 stored, the 129th only raises eventsDropped.
    if (d->events.size() >= maxEvents) {
        ++d->eventsDropped;
        return;
    }
    // These three keys are inserted last and so replace any of the same name in the caller's
    // details.
    details.insert(QStringLiteral("diagnosticNs"), qint64(diagnosticNs()));
    details.insert(QStringLiteral("event"), name);
    details.insert(QStringLiteral("elapsedMs"), double(d->clock() - d->clockOrigin));
    d->events.append(details);
}

} // namespace PetPlayback
