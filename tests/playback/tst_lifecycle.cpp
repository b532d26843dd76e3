/*
 * Feeds hand-made native messages to a WindowLifecycleObserver and checks the JSON it reports
 * through diagnostics(). A test attaches the observer to a QWindow, passes NativeWindowMessage
 * values straight to nativeEventFilter, then reads names and fields back from the events array.
 * The order of calls matters: attach opens the history with initial-session, and after detach
 * nothing more is recorded. Wherever the filter's return value is checked it is false, so a
 * message that was observed still goes on to its normal handling.
 */
#include "sessionnotifications.h"
#include "windowlifecycleobserver.h"

#include "manualclock.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include <unistd.h>

using PetPlayback::WindowLifecycleObserver;
using PetPlayback::SessionNotifications::NativeWindowMessage;

namespace {

// The event type the observer's filter accepts. The same message under another type leaves no
// event, as the "other event type" row shows.
const QByteArray windowsMessage = QByteArrayLiteral("windows_generic_MSG");

// Asks for a new report on each call, so call it again after delivering messages. A missing key
// would also read as an empty array; the key set itself is checked in
// attachRecordsInitialSessionOnce.
QJsonArray events(const WindowLifecycleObserver &observer)
{
    return observer.diagnostics().value(QStringLiteral("events")).toArray();
}

// Reduces the history to names in recording order, so one comparison covers content, order and the
// absence of extra events. An entry without a name would appear as an empty string instead of
// being skipped.
QStringList eventNames(const WindowLifecycleObserver &observer)
{
    QStringList names;
    for (const QJsonValue &event : events(observer))
        names.append(event.toObject().value(QStringLiteral("event")).toString());
    return names;
}

// Works on its own copy, so callers can pass temporaries and brace lists. Duplicates stay in,
// which makes an extra key fail a comparison just as a missing one does.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// getsid(0) is the POSIX session of the calling process. Session messages are recorded only when
// they carry this id.
qintptr ownSession()
{
    return qintptr(::getsid(0));
}

// Delivers one message the way the application's dispatcher would.
bool deliver(WindowLifecycleObserver &observer, const QWindow &window, quint32 message, quintptr code,
             qintptr session, quint32 time = 0)
{
    // winId() creates the platform window if there is none yet, so the message has a real handle
    // although the window was never shown.
    NativeWindowMessage msg{window.winId(), message, code, session, time};
    qintptr result = 0;
    return observer.nativeEventFilter(windowsMessage, &msg, &result);
}

} // namespace

// Tests that need an observer build their own, so no history passes from one to the next. A slot
// ending in _data supplies the rows for the slot it is named after.
class TestLifecycle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decoderNamesMessages_data();
    void decoderNamesMessages();
    void attachRecordsInitialSessionOnce();
    void nativeMessagesForOwnWindowAndSession_data();
    void nativeMessagesForOwnWindowAndSession();
    void lockThenUnlockKeepsOrder();
    void detachIsOneWay();
    void detachWithoutAttachRecordsOnlyDetach();
    void applicationStateIsRecordedWhileAttached();
    void historyKeepsFirstEventsAndCountsTheRest();
};

// Checks the decoder alone, without an observer. Session codes without a name of their own become
// session-other, while such power codes give an empty string. The message decides what a code
// means: 4 is remote-disconnect as a session change but system-suspend as a power broadcast.
void TestLifecycle::decoderNamesMessages_data()
{
    QTest::addColumn<quint32>("message");
    QTest::addColumn<quintptr>("code");
    // The rows stream plain literals into this column; Qt Test stores them as QString, the type
    // QFETCH asks for.
    QTest::addColumn<QString>("event");
    const quint32 session = PetPlayback::sessionChangeMessage;
    const quint32 power = PetPlayback::powerBroadcastMessage;
    QTest::addRow("console connect") << session << quintptr(1) << "console-connect";
    QTest::addRow("console disconnect") << session << quintptr(2) << "console-disconnect";
    QTest::addRow("remote connect") << session << quintptr(3) << "remote-connect";
    QTest::addRow("remote disconnect") << session << quintptr(4) << "remote-disconnect";
    QTest::addRow("session logon") << session << quintptr(5) << "session-other";
    QTest::addRow("session logoff") << session << quintptr(6) << "session-logoff";
    QTest::addRow("session lock") << session << quintptr(7) << "session-lock";
    QTest::addRow("session unlock") << session << quintptr(8) << "session-unlock";
    QTest::addRow("remote control") << session << quintptr(9) << "session-other";
    QTest::addRow("desktop ready") << session << quintptr(15) << "desktop-ready";
    QTest::addRow("session code zero") << session << quintptr(0) << "session-other";
    QTest::addRow("suspend") << power << quintptr(4) << "system-suspend";
    QTest::addRow("resume critical") << power << quintptr(6) << "system-resume-critical";
    QTest::addRow("resume interactive") << power << quintptr(7) << "system-resume-interactive";
    QTest::addRow("resume automatic") << power << quintptr(18) << "system-resume-automatic";
    QTest::addRow("power status change") << power << quintptr(10) << "";
    QTest::addRow("power setting change") << power << quintptr(32787) << "";
    QTest::addRow("power code one") << power << quintptr(1) << "";
    // Code 7 has a name under both messages above, so this row shows that the message number is
    // checked as well.
    QTest::addRow("unrelated message") << quint32(0x0010) << quintptr(7) << "";
}

void TestLifecycle::decoderNamesMessages()
{
    QFETCH(quint32, message);
    QFETCH(quintptr, code);
    QFETCH(QString, event);
    QCOMPARE(PetPlayback::lifecycleEventName(message, code), event);
}

void TestLifecycle::attachRecordsInitialSessionOnce()
{
    // elapsedMs follows this clock and can be compared exactly, whereas diagnosticNs is only
    // checked for its sign.
    TobrinTest::ManualClock clock(0);
    WindowLifecycleObserver observer(nullptr, clock.monotonicMs());
    QWindow window;
    QWindow other;

    // A null window leaves the observer unattached and does not use up its single attach: the call
    // with a real window below still succeeds.
    observer.attach(nullptr);
    QCOMPARE(observer.diagnostics().value(QStringLiteral("attached")).toBool(), false);
    QVERIFY(events(observer).isEmpty());

    // Time passes before the attach to show that elapsedMs does not start there: initial-session
    // is stamped 40, not 0.
    clock.advanceMs(40);
    observer.attach(&window);
    const QJsonObject diag = observer.diagnostics();
    QCOMPARE(diag.value(QStringLiteral("schema")).toString(),
             QStringLiteral("qt-window-lifecycle-observation/v1"));
    QCOMPARE(diag.value(QStringLiteral("attached")).toBool(), true);
    QCOMPARE(diag.value(QStringLiteral("detached")).toBool(), false);
    // No session notification is registered in this run. The attach counts all the same, and error
    // stays empty.
    QCOMPARE(diag.value(QStringLiteral("sessionNotificationRegistered")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("sessionNotificationUnregistered")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("error")).toString(), QString());
    QCOMPARE(diag.value(QStringLiteral("eventsDropped")).toDouble(), 0.0);
    QCOMPARE(diag.value(QStringLiteral("scope")).toString(),
             QStringLiteral("Own HWND/session notifications and application focus observed only; "
                            "no pause/resume, security, desktop input or device changes"));
    // Pins the exact key set, so adding or dropping a field fails here even if the values above
    // still match.
    QCOMPARE(sorted(diag.keys()),
             sorted({"schema", "attached", "detached", "sessionNotificationRegistered",
                     "sessionNotificationUnregistered", "error", "events", "eventsDropped", "scope"}));

    QCOMPARE(eventNames(observer), QStringList{"initial-session"});
    const QJsonObject initial = events(observer).first().toObject();
    QCOMPARE(sorted(initial.keys()),
             sorted({"sessionId", "registered", "diagnosticNs", "event", "elapsedMs"}));
    QCOMPARE(initial.value(QStringLiteral("sessionId")).toInteger(), qint64(ownSession()));
    QCOMPARE(initial.value(QStringLiteral("registered")).toBool(), false);
    QCOMPARE(initial.value(QStringLiteral("elapsedMs")).toDouble(), 40.0);
    QVERIFY(initial.value(QStringLiteral("diagnosticNs")).toInteger() >= 0);

    // Only the first window counts, and only once.
    observer.attach(&other);
    observer.attach(&window);
    QCOMPARE(events(observer).size(), 1);
    // The lock for the second window is ignored, which proves that the later attach did not switch
    // windows. The same lock for the first window is recorded.
    QCOMPARE(deliver(observer, other, PetPlayback::sessionChangeMessage, 7, ownSession()), false);
    QCOMPARE(events(observer).size(), 1);
    QCOMPARE(deliver(observer, window, PetPlayback::sessionChangeMessage, 7, ownSession()), false);
    QCOMPARE(eventNames(observer), (QStringList{"initial-session", "session-lock"}));

    qintptr result = 0;
    // A null message with the right event type must return false and leave the count at 2.
    QCOMPARE(observer.nativeEventFilter(windowsMessage, nullptr, &result), false);
    QCOMPARE(events(observer).size(), 2);
}

// Each row sends one message and names the event it should add, with an empty name for an ignored
// message. The ignored rows break a single condition, such as the event type, the window or the
// session, to show that each one matters.
void TestLifecycle::nativeMessagesForOwnWindowAndSession_data()
{
    QTest::addColumn<QByteArray>("eventType");
    QTest::addColumn<bool>("ownWindow");
    QTest::addColumn<bool>("ownSession");
    QTest::addColumn<quint32>("message");
    QTest::addColumn<quintptr>("code");
    QTest::addColumn<bool>("withResult");
    QTest::addColumn<QString>("event");
    const quint32 session = PetPlayback::sessionChangeMessage;
    const quint32 power = PetPlayback::powerBroadcastMessage;
    QTest::addRow("lock") << windowsMessage << true << true << session << quintptr(7) << true
                          << "session-lock";
    QTest::addRow("logoff without result")
        << windowsMessage << true << true << session << quintptr(6) << false << "session-logoff";
    // Code 11 has no name of its own, yet a message for the own session is still kept.
    QTest::addRow("unknown session code")
        << windowsMessage << true << true << session << quintptr(11) << true << "session-other";
    QTest::addRow("another session") << windowsMessage << true << false << session << quintptr(7) << true
                                     << "";
    QTest::addRow("another window") << windowsMessage << false << true << session << quintptr(7) << true
                                    << "";
    QTest::addRow("other event type")
        << QByteArrayLiteral("xcb_generic_event_t") << true << true << session << quintptr(7) << true << "";
    QTest::addRow("suspend") << windowsMessage << true << true << power << quintptr(4) << true
                             << "system-suspend";
    // The session id is compared for session changes only. A suspend concerns the whole system, so
    // a foreign id does not hide it.
    QTest::addRow("suspend from any session")
        << windowsMessage << true << false << power << quintptr(4) << true << "system-suspend";
    QTest::addRow("resume automatic")
        << windowsMessage << true << true << power << quintptr(18) << true << "system-resume-automatic";
    // Window and type match here; the empty name from the decoder is what keeps the message out of
    // the history.
    QTest::addRow("power status change")
        << windowsMessage << true << true << power << quintptr(10) << true << "";
    QTest::addRow("power to another window")
        << windowsMessage << false << true << power << quintptr(4) << true << "";
    QTest::addRow("unrelated message")
        << windowsMessage << true << true << quint32(0x0010) << quintptr(0) << true << "";
}

void TestLifecycle::nativeMessagesForOwnWindowAndSession()
{
    QFETCH(QByteArray, eventType);
    QFETCH(bool, ownWindow);
    QFETCH(bool, ownSession);
    QFETCH(quint32, message);
    QFETCH(quintptr, code);
    QFETCH(bool, withResult);
    QFETCH(QString, event);

    TobrinTest::ManualClock clock(0);
    WindowLifecycleObserver observer(nullptr, clock.monotonicMs());
    QWindow window;
    QWindow other;
    observer.attach(&window);
    // Advancing after the attach gives the two events different times, so 250 can only belong to
    // the message.
    clock.advanceMs(250);

    // The fetched bool ownSession hides the helper of the same name, so the helper is called with
    // a leading ::. Adding 1 gives an id that differs from the own session, and 123456 is read
    // back below as the message time.
    NativeWindowMessage msg{(ownWindow ? window : other).winId(), message, code,
                            ownSession ? ::ownSession() : ::ownSession() + 1, 123456};
    qintptr result = 0;
    // The filter has to work with and without a result pointer. Since it answers false, it must
    // leave a given result at 0.
    QCOMPARE(observer.nativeEventFilter(eventType, &msg, withResult ? &result : nullptr), false);
    QCOMPARE(result, qintptr(0));

    if (event.isEmpty()) {
        QCOMPARE(eventNames(observer), QStringList{"initial-session"});
        return;
    }
    QCOMPARE(eventNames(observer), (QStringList{"initial-session", event}));
    const QJsonObject recorded = events(observer).last().toObject();
    QCOMPARE(recorded.value(QStringLiteral("playbackAction")).toString(), QStringLiteral("none"));
    QCOMPARE(recorded.value(QStringLiteral("nativeCode")).toInteger(), qint64(code));
    QCOMPARE(recorded.value(QStringLiteral("elapsedMs")).toDouble(), 250.0);
    // Power events have five keys, session events nine. Without the early return, the session
    // checks below would look for fields that a power event does not carry.
    if (message == PetPlayback::powerBroadcastMessage) {
        QCOMPARE(sorted(recorded.keys()),
                 sorted({"nativeCode", "playbackAction", "diagnosticNs", "event", "elapsedMs"}));
        return;
    }
    QCOMPARE(sorted(recorded.keys()),
             sorted({"sessionId", "nativeCode", "nativeMessage", "nativeMessageTime",
                     "nativeResultPointerPresent", "playbackAction", "diagnosticNs", "event", "elapsedMs"}));
    QCOMPARE(recorded.value(QStringLiteral("sessionId")).toInteger(), qint64(::ownSession()));
    QCOMPARE(recorded.value(QStringLiteral("nativeMessage")).toInteger(), qint64(message));
    QCOMPARE(recorded.value(QStringLiteral("nativeMessageTime")).toInteger(), 123456);
    // Records whether a pointer was given, not what it holds: the logoff row passes null and
    // expects false.
    QCOMPARE(recorded.value(QStringLiteral("nativeResultPointerPresent")).toBool(), withResult);
}

void TestLifecycle::lockThenUnlockKeepsOrder()
{
    // No clock is passed in, so the times are not known beforehand and the checks below compare
    // neighbours instead of values.
    WindowLifecycleObserver observer;
    QWindow window;
    observer.attach(&window);
    deliver(observer, window, PetPlayback::sessionChangeMessage, 7, ownSession(), 10);
    deliver(observer, window, PetPlayback::sessionChangeMessage, 8, ownSession(), 20);

    QCOMPARE(eventNames(observer), (QStringList{"initial-session", "session-lock", "session-unlock"}));
    const QJsonArray recorded = events(observer);
    // Starts at 1 so that every event has a predecessor. Equal times pass, because two events can
    // fall within the same millisecond.
    for (int i = 1; i < recorded.size(); ++i) {
        QVERIFY(recorded.at(i).toObject().value(QStringLiteral("diagnosticNs")).toInteger()
                >= recorded.at(i - 1).toObject().value(QStringLiteral("diagnosticNs")).toInteger());
        QVERIFY(recorded.at(i).toObject().value(QStringLiteral("elapsedMs")).toDouble()
                >= recorded.at(i - 1).toObject().value(QStringLiteral("elapsedMs")).toDouble());
    }
}

void TestLifecycle::detachIsOneWay()
{
    WindowLifecycleObserver observer;
    QWindow window;
    observer.attach(&window);
    observer.detach();

    QCOMPARE(eventNames(observer), (QStringList{"initial-session", "observer-detached"}));
    const QJsonObject detached = events(observer).last().toObject();
    // The detach event has the common fields only: no native code and no playbackAction.
    QCOMPARE(sorted(detached.keys()), sorted({"diagnosticNs", "event", "elapsedMs"}));
    QJsonObject diag = observer.diagnostics();
    // attached stays true after a detach. It tells that an attach succeeded, not that the observer
    // still listens, so the current state takes both flags.
    QCOMPARE(diag.value(QStringLiteral("attached")).toBool(), true);
    QCOMPARE(diag.value(QStringLiteral("detached")).toBool(), true);
    QCOMPARE(diag.value(QStringLiteral("sessionNotificationUnregistered")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("error")).toString(), QString());

    // Nothing brings it back.
    QWindow other;
    observer.attach(&other);
    observer.attach(&window);
    observer.detach();
    deliver(observer, window, PetPlayback::sessionChangeMessage, 7, ownSession());
    deliver(observer, other, PetPlayback::sessionChangeMessage, 7, ownSession());
    // Power broadcasts ignore the session, so the 0 here is no reason to drop this one; only the
    // detach is.
    deliver(observer, window, PetPlayback::powerBroadcastMessage, 4, 0);
    QCOMPARE(eventNames(observer), (QStringList{"initial-session", "observer-detached"}));
}

void TestLifecycle::detachWithoutAttachRecordsOnlyDetach()
{
    WindowLifecycleObserver observer;
    QWindow window;
    // Detaching first uses the observer up: the detach is recorded, and the attach that follows is
    // refused without an initial-session event.
    observer.detach();
    observer.attach(&window);

    QCOMPARE(eventNames(observer), QStringList{"observer-detached"});
    const QJsonObject diag = observer.diagnostics();
    QCOMPARE(diag.value(QStringLiteral("attached")).toBool(), false);
    QCOMPARE(diag.value(QStringLiteral("detached")).toBool(), true);
    QCOMPARE(deliver(observer, window, PetPlayback::sessionChangeMessage, 7, ownSession()), false);
    QCOMPARE(events(observer).size(), 1);
}

void TestLifecycle::applicationStateIsRecordedWhileAttached()
{
    QWindow window;
    window.resize(64, 64);
    WindowLifecycleObserver observer;
    observer.attach(&window);
    // A second observer on the same window is detached before the activation, so one state change
    // tests both cases.
    WindowLifecycleObserver detachedObserver;
    detachedObserver.attach(&window);
    detachedObserver.detach();
    // If the application were active already, showing the window would bring no change to record.
    QCOMPARE(qGuiApp->applicationState(), Qt::ApplicationInactive);
    QSignalSpy stateChanged(qGuiApp, &QGuiApplication::applicationStateChanged);

    window.show();
    window.requestActivate();
    // Activation arrives from the platform through the event loop, so the test has to wait for it.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(qGuiApp->applicationState(), Qt::ApplicationActive);
    QCOMPARE(stateChanged.count(), 1);

    QCOMPARE(eventNames(observer), (QStringList{"initial-session", "application-state"}));
    const QJsonObject recorded = events(observer).last().toObject();
    QCOMPARE(recorded.value(QStringLiteral("state")).toInt(), int(Qt::ApplicationActive));
    QCOMPARE(recorded.value(QStringLiteral("playbackAction")).toString(), QStringLiteral("none"));
    QCOMPARE(sorted(recorded.keys()),
             sorted({"state", "playbackAction", "diagnosticNs", "event", "elapsedMs"}));
    // A detached observer no longer listens.
    QCOMPARE(eventNames(detachedObserver), (QStringList{"initial-session", "observer-detached"}));
}

void TestLifecycle::historyKeepsFirstEventsAndCountsTheRest()
{
    WindowLifecycleObserver observer;
    QWindow window;
    observer.attach(&window);
    // Even turns send a lock, odd turns an unlock. With initial-session that makes 201 events; 73
    // are dropped, so 128 are kept.
    for (int i = 0; i < 200; ++i)
        deliver(observer, window, PetPlayback::sessionChangeMessage, i % 2 ? 8 : 7, ownSession());

    QCOMPARE(events(observer).size(), WindowLifecycleObserver::maxEvents);
    QCOMPARE(observer.diagnostics().value(QStringLiteral("eventsDropped")).toDouble(), 73.0);
    QCOMPARE(eventNames(observer).first(), QStringLiteral("initial-session"));
    // The kept messages are those for i = 0 to 126, and 126 is even, hence a lock. Keeping the
    // newest events instead would end on the unlock of i = 199.
    QCOMPARE(eventNames(observer).last(), QStringLiteral("session-lock"));

    // Detaching works with a full history too: the flag is set, but the event itself is not stored
    // and raises the drop count to 74.
    observer.detach();
    const QJsonObject diag = observer.diagnostics();
    QCOMPARE(diag.value(QStringLiteral("detached")).toBool(), true);
    QCOMPARE(diag.value(QStringLiteral("eventsDropped")).toDouble(), 74.0);
    QCOMPARE(events(observer).size(), WindowLifecycleObserver::maxEvents);
}

// Creates the application object that QWindow and qGuiApp need. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
