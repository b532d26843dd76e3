/*
 * Drives a ReminderScheduler through its water and movement countdowns on a hand-moved clock, so
 * hours of reminders are checked without waiting. The usual step is to advance the clock and then
 * call tick(), which makes the scheduler compare the new time with its countdowns; the results are
 * read from its texts, its pending kind and signal spies. Spies count from their creation or last
 * clear(), so the expected counts depend on the order of the calls before them. Each test builds
 * its own clock and scheduler, and no state passes between tests.
 */
#include "manualclock.h"
#include "reminderscheduler.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <stdexcept>

using namespace TobrinStores;
using TobrinTest::ManualClock;

namespace {
// In milliseconds, the unit of advanceMs(). Being qint64, it also gives the products below the
// type that the advance column needs.
constexpr qint64 minute = 60000;
}

class TestReminders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyPetInstanceThrows();
    void dueInOrderAndComplete();
    void pauseFreezesCountdown();
    void countdownTexts_data();
    void countdownTexts();
    void snooze();
    void snoozeWhilePaused();
    void configure();
};

void TestReminders::emptyPetInstanceThrows()
{
    ManualClock clock;
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ReminderScheduler(QString(), clock.wallMs(), false));
}

// Runs on the intervals a new scheduler starts with, 45 minutes for water and 60 for movement,
// since configure() is not called.
void TestReminders::dueInOrderAndComplete()
{
    ManualClock clock;
    ReminderScheduler scheduler(QStringLiteral("pet"), clock.wallMs(), false);
    QSignalSpy due(&scheduler, &ReminderScheduler::due);
    QSignalSpy completed(&scheduler, &ReminderScheduler::completed);
    QSignalSpy confirmed(&scheduler, &ReminderScheduler::confirmedEpisode);
    QSignalSpy waterText(&scheduler, &ReminderScheduler::waterTextChanged);
    QSignalSpy pendingKind(&scheduler, &ReminderScheduler::pendingKindChanged);

    clock.advanceMs(45 * minute - 1);
    scheduler.tick();
    QCOMPARE(due.count(), 0);
    QCOMPARE(scheduler.pendingKind(), QString());

    // The limit is inclusive: water is due at exactly 45 minutes, not one tick later. Movement
    // then has 60 - 45 = 15 minutes left.
    clock.advanceMs(1);
    scheduler.tick();
    QCOMPARE(due.count(), 1);
    QCOMPARE(due.at(0).at(0).toString(), QStringLiteral("water"));
    QCOMPARE(scheduler.pendingKind(), QStringLiteral("water"));
    QCOMPARE(scheduler.waterText(), QStringLiteral("该休息啦"));
    QCOMPARE(scheduler.movementText(), QStringLiteral("15:00"));

    // A pending reminder is not raised twice.
    clock.advanceMs(15 * minute);
    scheduler.tick();
    QCOMPARE(due.count(), 2);
    QCOMPARE(due.at(1).at(0).toString(), QStringLiteral("movement"));
    QCOMPARE(scheduler.pendingKind(), QStringLiteral("water"));

    // Movement became due behind the pending water, so the offered kind has changed only once so
    // far, from nothing to water.
    QCOMPARE(pendingKind.count(), 1);
    waterText.clear();
    scheduler.complete(QStringLiteral("water"));
    QCOMPARE(waterText.count(), 1);
    // The offer passes straight from water to movement in one change, with no empty kind signalled
    // in between.
    QCOMPARE(pendingKind.count(), 2);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(confirmed.count(), 1);
    QCOMPARE(confirmed.at(0).at(0).toString(), QStringLiteral("water"));
    const QString episode = confirmed.at(0).at(1).toString();
    QVERIFY(!QUuid::fromString(episode).isNull());
    // fromString() also accepts the form with braces, so it is this round trip that pins the
    // episode id to the form without them.
    QCOMPARE(episode, QUuid::fromString(episode).toString(QUuid::WithoutBraces));
    QCOMPARE(confirmed.at(0).at(2).toString(), QStringLiteral("pet"));
    QCOMPARE(scheduler.pendingKind(), QStringLiteral("movement"));
    QCOMPARE(scheduler.waterText(), QStringLiteral("45:00"));

    // Completing a reminder that is not due only restarts its interval.
    clock.advanceMs(10 * minute);
    scheduler.tick();
    scheduler.complete(QStringLiteral("water"));
    // Counted since the clear(): one change from the first complete(), one from the tick down to
    // 35:00, and one from the restart at 45:00.
    QCOMPARE(waterText.count(), 3);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(confirmed.count(), 1);
    QCOMPARE(scheduler.waterText(), QStringLiteral("45:00"));

    scheduler.complete(QStringLiteral("Water"));
    QCOMPARE(waterText.count(), 3);
    QCOMPARE(pendingKind.count(), 2);
}

void TestReminders::pauseFreezesCountdown()
{
    ManualClock clock;
    ReminderScheduler scheduler(QStringLiteral("pet"), clock.wallMs(), false);
    QSignalSpy due(&scheduler, &ReminderScheduler::due);
    QSignalSpy paused(&scheduler, &ReminderScheduler::pausedChanged);
    QSignalSpy waterText(&scheduler, &ReminderScheduler::waterTextChanged);

    clock.advanceMs(20 * minute);
    // No tick comes between the advance and the pause, so setPaused() has to count the 20 elapsed
    // minutes itself; the 25:00 after resuming shows that it does.
    scheduler.setPaused(true);
    QCOMPARE(paused.count(), 1);
    QCOMPARE(waterText.count(), 1);
    scheduler.setPaused(true);
    QCOMPARE(paused.count(), 1);
    QVERIFY(scheduler.paused());
    QCOMPARE(scheduler.waterText(), QStringLiteral("已暂停"));
    QCOMPARE(scheduler.movementText(), QStringLiteral("已暂停"));

    clock.advanceMs(10 * minute);
    scheduler.tick();
    QCOMPARE(waterText.count(), 1);

    scheduler.setPaused(false);
    // 45 - 20 = 25: the 10 paused minutes are not counted, and resuming refreshes the text without
    // a tick. Water therefore falls due 55 minutes after the start.
    QCOMPARE(scheduler.waterText(), QStringLiteral("25:00"));
    clock.advanceMs(25 * minute - 1);
    scheduler.tick();
    QCOMPARE(due.count(), 0);
    clock.advanceMs(1);
    scheduler.tick();
    QCOMPARE(due.count(), 1);

    // A pending reminder stays pending through a pause but is not offered meanwhile.
    scheduler.setPaused(true);
    QCOMPARE(scheduler.pendingKind(), QString());
    scheduler.setPaused(false);
    QCOMPARE(scheduler.pendingKind(), QStringLiteral("water"));
}

void TestReminders::countdownTexts_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<bool>("enabled");
    // QTest checks each value against its column's type, so the zeros in the rows are written as
    // qint64(0); a plain 0 would be an int.
    QTest::addColumn<qint64>("advance");
    QTest::addColumn<QString>("text");

    QTest::addRow("full interval") << 45 << true << qint64(0) << QStringLiteral("45:00");
    // Seconds are rounded up: 59001 ms becomes 60 s and shows as 01:00, while 59000 ms is exactly
    // 59 s.
    QTest::addRow("59001 ms left rounds up") << 45 << true << 45 * minute - 59001 << QStringLiteral("01:00");
    QTest::addRow("59000 ms left") << 45 << true << 45 * minute - 59000 << QStringLiteral("00:59");
    // Because of the rounding, a running countdown does not show 00:00 while time is left; at zero
    // the due text takes over.
    QTest::addRow("1 ms left") << 45 << true << 45 * minute - 1 << QStringLiteral("00:01");
    QTest::addRow("minutes not capped") << 240 << true << qint64(0) << QStringLiteral("240:00");
    QTest::addRow("switched off") << 45 << false << qint64(0) << QStringLiteral("已关闭");
    QTest::addRow("due") << 45 << true << 45 * minute << QStringLiteral("该休息啦");
}

void TestReminders::countdownTexts()
{
    QFETCH(int, minutes);
    QFETCH(bool, enabled);
    QFETCH(qint64, advance);
    QFETCH(QString, text);

    ManualClock clock;
    ReminderScheduler scheduler(QStringLiteral("pet"), clock.wallMs(), false);
    // Configured before the clock moves, so advance counts from the start of the interval.
    // Movement stays on at 60 minutes and does not fall due in any row.
    scheduler.configure(enabled, minutes, true, 60);
    clock.advanceMs(advance);
    scheduler.tick();
    QCOMPARE(scheduler.waterText(), text);
    // Called directly, because the scheduler shows the due text, not 00:00, once a countdown has
    // run out.
    QCOMPARE(ReminderScheduler::formatCountdown(0), QStringLiteral("00:00"));
}

void TestReminders::snooze()
{
    ManualClock clock;
    ReminderScheduler scheduler(QStringLiteral("pet"), clock.wallMs(), false);
    QSignalSpy due(&scheduler, &ReminderScheduler::due);
    QSignalSpy snoozed(&scheduler, &ReminderScheduler::snoozed);
    QSignalSpy waterText(&scheduler, &ReminderScheduler::waterTextChanged);

    // Nothing is due yet, so the snooze is ignored: no signal, and the countdown text stays as it
    // was.
    scheduler.snooze(QStringLiteral("water"));
    QCOMPARE(waterText.count(), 0);
    QCOMPARE(snoozed.count(), 0);

    clock.advanceMs(45 * minute);
    scheduler.tick();
    QCOMPARE(due.count(), 1);
    waterText.clear();
    scheduler.snooze(QStringLiteral("nap"));
    QCOMPARE(waterText.count(), 0);
    scheduler.snooze(QStringLiteral("water"));
    QCOMPARE(waterText.count(), 1);
    QCOMPARE(snoozed.count(), 1);
    QCOMPARE(snoozed.at(0).at(0).toString(), QStringLiteral("water"));
    QCOMPARE(scheduler.pendingKind(), QString());
    QCOMPARE(scheduler.waterText(), QStringLiteral("05:00"));

    // The five minutes run from the snooze, so water is raised again at minute 50. Movement is due
    // only at 60 and cannot account for the second signal.
    clock.advanceMs(5 * minute - 1);
    scheduler.tick();
    QCOMPARE(due.count(), 1);
    clock.advanceMs(1);
    scheduler.tick();
    QCOMPARE(due.count(), 2);
    QCOMPARE(scheduler.pendingKind(), QStringLiteral("water"));
}

void TestReminders::snoozeWhilePaused()
{
    ManualClock clock;
    ReminderScheduler scheduler(QStringLiteral("pet"), clock.wallMs(), false);
    QSignalSpy due(&scheduler, &ReminderScheduler::due);
    clock.advanceMs(45 * minute);
    scheduler.tick();
    scheduler.setPaused(true);
    // Accepted although a paused scheduler offers no pending kind: water is still due underneath.
    scheduler.snooze(QStringLiteral("water"));

    // These 20 minutes must count for neither kind. If they did, movement would pass its 60
    // minutes and raise the due count checked below.
    clock.advanceMs(20 * minute);
    scheduler.tick();
    scheduler.setPaused(false);
    QCOMPARE(scheduler.waterText(), QStringLiteral("05:00"));
    clock.advanceMs(5 * minute - 1);
    scheduler.tick();
    QCOMPARE(due.count(), 1);
    clock.advanceMs(1);
    scheduler.tick();
    QCOMPARE(due.count(), 2);
}

void TestReminders::configure()
{
    ManualClock clock;
    ReminderScheduler scheduler(QStringLiteral("pet"), clock.wallMs(), false);
    QSignalSpy waterText(&scheduler, &ReminderScheduler::waterTextChanged);
    QSignalSpy movementText(&scheduler, &ReminderScheduler::movementTextChanged);
    QSignalSpy due(&scheduler, &ReminderScheduler::due);

    clock.advanceMs(10 * minute);
    scheduler.tick();
    waterText.clear();
    movementText.clear();

    // Valid intervals lie between 1 and 240 minutes, and a call with one bad value is dropped
    // whole: the movement interval of 30 here is valid, yet its text does not change.
    scheduler.configure(true, 0, true, 30);
    scheduler.configure(true, 45, true, 241);
    QCOMPARE(movementText.count(), 0);
    // Repeats the current settings, so nothing restarts; a restart would have moved movement from
    // 50:00 back to 60:00.
    scheduler.configure(true, 45, true, 60);
    QCOMPARE(movementText.count(), 0);

    // Only the movement interval changes: its countdown restarts, water keeps running.
    scheduler.configure(true, 45, true, 30);
    QCOMPARE(movementText.count(), 1);
    QCOMPARE(waterText.count(), 0);
    QCOMPARE(scheduler.waterText(), QStringLiteral("35:00"));
    QCOMPARE(scheduler.movementText(), QStringLiteral("30:00"));

    // Water has now run 40 of its 45 minutes, so the single due signal belongs to movement.
    clock.advanceMs(30 * minute);
    scheduler.tick();
    QCOMPARE(due.count(), 1);
    QCOMPARE(scheduler.pendingKind(), QStringLiteral("movement"));

    // An unchanged kind keeps its pending state; a switched-off kind is never due.
    scheduler.configure(false, 45, true, 30);
    QCOMPARE(scheduler.pendingKind(), QStringLiteral("movement"));
    QCOMPARE(scheduler.waterText(), QStringLiteral("已关闭"));
    // Long enough for several intervals of either kind, but water is off and movement is still
    // pending, so neither is raised.
    clock.advanceMs(240 * minute);
    scheduler.tick();
    QCOMPARE(due.count(), 1);

    // Changing a pending kind drops its due episode.
    scheduler.configure(false, 45, true, 20);
    QCOMPARE(scheduler.pendingKind(), QString());
    // The new interval starts at the moment of the change, not at the time the dropped episode
    // fell due.
    QCOMPARE(scheduler.movementText(), QStringLiteral("20:00"));
}

QTEST_GUILESS_MAIN(TestReminders)
#include "tst_reminders.moc"
