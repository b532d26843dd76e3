/*
 * Checks the breathing exercise of LocalTools against a clock moved by hand, so minutes pass
 * without waiting. Each test builds a Fixture, starts the exercise, advances the clock and then
 * reads the state and map, often after a breathingTick() that lets the tools notice the new time.
 * The tests cover the values within a breath, the moves between idle, running, paused and
 * completed, clocks that run back or give NaN, the pausing of reminders, and the choice of an
 * animation frame.
 */
#include "localtools.h"
#include "manualclock.h"
#include "temproot.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

using namespace TobrinStores;
using TobrinTest::ManualClock;
using TobrinTest::TempRoot;

namespace {

const QString profile = QStringLiteral("6f1c2a4e-8d3b-4f7a-9c21-5e0b7d9a1f34");
const QString pet = QStringLiteral("b2d94c7e-1a5f-4e83-a6d0-3c8f2e17b950");

// A monotonic clock the test moves, which can also be made to answer NaN.
struct Fixture
{
    // The lambda holds its own copies of the clock function and the shared flag, so it doesn't
    // refer to the Fixture. A test that sets the flag changes what the next clock reading returns,
    // even though the tools already exist.
    Fixture()
    {
        auto clockSeconds = clock.seconds();
        auto broken = brokenClock;
        tools = std::make_unique<LocalTools>(
            root.path(), profile, pet, wall.wallMs(), LocalTools::MonotonicSeconds([clockSeconds, broken] {
                return *broken ? std::numeric_limits<double>::quiet_NaN() : clockSeconds();
            }),
            false);
    }

    QVariantMap map() const { return tools->breathing(); }
    LocalTools::BreathingState state() const { return tools->breathingState(); }
    // Fractions are kept down to whole nanoseconds. A negative value moves the clock back, which
    // clockGoingBackPauses() uses.
    void advance(double seconds) { clock.advanceNs(qint64(seconds * 1e9)); }

    TempRoot root;
    ManualClock clock{1000};
    ManualClock wall;
    std::shared_ptr<bool> brokenClock = std::make_shared<bool>(false);
    // Declared last so that it is destroyed first, while the folder and clocks it was built with
    // still exist.
    std::unique_ptr<LocalTools> tools;
};

} // namespace

class TestBreathing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void idleMap();
    void cycleMap_data();
    void cycleMap();
    void remainingText();
    void transitions();
    void clockGoingBackPauses();
    void clockNotFinite();
    void remindersPausedWhileShownOrUnderWay();
    void frameIndex_data();
    void frameIndex();
};

void TestBreathing::idleMap()
{
    Fixture f;
    QVERIFY(f.tools->healthy());
    const QVariantMap map = f.map();
    QCOMPARE(f.state(), LocalTools::BreathingIdle);
    QCOMPARE(map.value(QStringLiteral("minutes")).toInt(), 3);
    // The default of 3 minutes times 60 gives 180 seconds, the figure the other tests count down
    // from.
    QCOMPARE(map.value(QStringLiteral("remaining")).toDouble(), 180.0);
    QCOMPARE(map.value(QStringLiteral("remainingText")).toString(), QStringLiteral("03:00"));
    QCOMPARE(map.value(QStringLiteral("elapsed")).toDouble(), 0.0);
    QCOMPARE(map.value(QStringLiteral("inhaling")).toBool(), true);
    QCOMPARE(map.value(QStringLiteral("expansion")).toDouble(), 0.0);
    QCOMPARE(map.value(QStringLiteral("cycleProgress")).toDouble(), 0.0);
    QVERIFY(!f.tools->quiet());
}

void TestBreathing::cycleMap_data()
{
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<bool>("inhaling");
    QTest::addColumn<double>("expansion");
    QTest::addColumn<double>("cycleProgress");
    QTest::addColumn<QString>("remainingText");

    QTest::addRow("0 s") << 0.0 << true << 0.0 << 0.0 << QStringLiteral("03:00");
    QTest::addRow("2 s") << 2.0 << true << 0.5 << 0.25 << QStringLiteral("02:58");
    // A breath lasts 8 seconds, 4 in and 4 out. The turning point at 4 s already counts as
    // breathing out, and at 8 s the next breath begins with progress back at 0 rather than 1.
    QTest::addRow("4 s") << 4.0 << false << 1.0 << 0.5 << QStringLiteral("02:56");
    QTest::addRow("6 s") << 6.0 << false << 0.5 << 0.75 << QStringLiteral("02:54");
    QTest::addRow("8 s") << 8.0 << true << 0.0 << 0.0 << QStringLiteral("02:52");
}

// With timers off a running exercise still counts down from the clock on read.
void TestBreathing::cycleMap()
{
    QFETCH(double, elapsed);
    QFETCH(bool, inhaling);
    QFETCH(double, expansion);
    QFETCH(double, cycleProgress);
    QFETCH(QString, remainingText);

    Fixture f;
    f.tools->startBreathing();
    f.advance(elapsed);
    const QVariantMap map = f.map();
    QCOMPARE(f.state(), LocalTools::BreathingRunning);
    QCOMPARE(map.value(QStringLiteral("elapsed")).toDouble(), elapsed);
    QCOMPARE(map.value(QStringLiteral("inhaling")).toBool(), inhaling);
    // QCOMPARE compares doubles relative to their size, so against an expected 0 it would reject
    // even a tiny rounding remainder. A fixed tolerance accepts that.
    QVERIFY(qAbs(map.value(QStringLiteral("expansion")).toDouble() - expansion) < 1e-9);
    QCOMPARE(map.value(QStringLiteral("cycleProgress")).toDouble(), cycleProgress);
    QCOMPARE(map.value(QStringLiteral("remainingText")).toString(), remainingText);
}

void TestBreathing::remainingText()
{
    Fixture f;
    QVERIFY(f.tools->setSetting(QStringLiteral("breathingMinutes"), 1));
    f.tools->startBreathing();
    // Leaves 59.2 seconds, shown as 01:00 because part of a second is rounded up. After the next
    // step 0.4 seconds are left and the text reads 00:01, so 00:00 appears only once the exercise
    // is over.
    f.advance(0.8);
    f.tools->breathingTick();
    QCOMPARE(f.map().value(QStringLiteral("remainingText")).toString(), QStringLiteral("01:00"));
    f.advance(58.8);
    f.tools->breathingTick();
    QCOMPARE(f.map().value(QStringLiteral("remainingText")).toString(), QStringLiteral("00:01"));
    f.advance(0.4);
    f.tools->breathingTick();
    QCOMPARE(f.state(), LocalTools::BreathingCompleted);
    QCOMPARE(f.map().value(QStringLiteral("remainingText")).toString(), QStringLiteral("00:00"));
    QCOMPARE(f.map().value(QStringLiteral("elapsed")).toDouble(), 60.0);
}

void TestBreathing::transitions()
{
    Fixture f;
    LocalTools &tools = *f.tools;
    QSignalSpy changed(&tools, &LocalTools::changed);

    tools.startBreathing();
    QCOMPARE(f.state(), LocalTools::BreathingRunning);
    QVERIFY(tools.quiet());
    QVERIFY(!tools.readyForChanges());
    QCOMPARE(changed.count(), 1);

    f.advance(30);
    // Starting again while running does nothing: no second signal, and the 30 seconds already gone
    // still count, leaving 150.
    tools.startBreathing();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.map().value(QStringLiteral("remaining")).toDouble(), 150.0);

    tools.pauseBreathing();
    QCOMPARE(f.state(), LocalTools::BreathingPaused);
    QVERIFY(!tools.readyForChanges());
    // The duration can't change during an exercise, and a paused one still counts as under way.
    QVERIFY(!tools.setSetting(QStringLiteral("breathingMinutes"), 5));
    // Time spent paused isn't deducted. Starting doesn't lift the pause either; that takes
    // resumeBreathing().
    f.advance(100);
    tools.startBreathing();
    tools.breathingTick();
    QCOMPARE(f.state(), LocalTools::BreathingPaused);
    QCOMPARE(f.map().value(QStringLiteral("remaining")).toDouble(), 150.0);

    tools.resumeBreathing();
    QCOMPARE(f.state(), LocalTools::BreathingRunning);
    f.advance(149);
    tools.breathingTick();
    QCOMPARE(f.map().value(QStringLiteral("remaining")).toDouble(), 1.0);
    // Only 1 second was left, so this overshoots by one. The remaining time stops at 0 instead of
    // going negative.
    f.advance(2);
    tools.breathingTick();
    QCOMPARE(f.state(), LocalTools::BreathingCompleted);
    QCOMPARE(f.map().value(QStringLiteral("remaining")).toDouble(), 0.0);
    // A completed exercise keeps things quiet until it is reset, yet it no longer blocks changes.
    QVERIFY(tools.quiet());
    QVERIFY(tools.readyForChanges());
    tools.pauseBreathing();
    QCOMPARE(f.state(), LocalTools::BreathingCompleted);

    // A completed exercise starts over with the full duration.
    tools.startBreathing();
    QCOMPARE(f.state(), LocalTools::BreathingRunning);
    QCOMPARE(f.map().value(QStringLiteral("remaining")).toDouble(), 180.0);

    tools.resetBreathing();
    QCOMPARE(f.state(), LocalTools::BreathingIdle);
    QCOMPARE(f.map().value(QStringLiteral("remaining")).toDouble(), 180.0);
    QVERIFY(!tools.quiet());
    QVERIFY(tools.readyForChanges());

    // While idle, a new duration takes effect at once: 5 times 60 gives 300 seconds.
    QVERIFY(tools.setSetting(QStringLiteral("breathingMinutes"), 5));
    QCOMPARE(f.map().value(QStringLiteral("remaining")).toDouble(), 300.0);
    QCOMPARE(f.map().value(QStringLiteral("remainingText")).toString(), QStringLiteral("05:00"));
}

void TestBreathing::clockGoingBackPauses()
{
    Fixture f;
    f.tools->startBreathing();
    f.advance(10);
    f.tools->breathingTick();
    QCOMPARE(f.map().value(QStringLiteral("remaining")).toDouble(), 170.0);

    // The clock now reads less than at the last tick. The exercise pauses and keeps its 170
    // seconds rather than giving any back.
    f.advance(-5);
    f.tools->breathingTick();
    QCOMPARE(f.state(), LocalTools::BreathingPaused);
    QCOMPARE(f.map().value(QStringLiteral("remaining")).toDouble(), 170.0);

    f.tools->resumeBreathing();
    // Resuming counts from the clock as it stands, so one second later 169 remain although the
    // clock is still below its earlier high point.
    f.advance(1);
    QCOMPARE(f.map().value(QStringLiteral("remaining")).toDouble(), 169.0);
    f.tools->breathingTick();
    QCOMPARE(f.state(), LocalTools::BreathingRunning);
}

void TestBreathing::clockNotFinite()
{
    Fixture f;
    *f.brokenClock = true;
    // Without a usable time there is nothing to count from, so the start is ignored and the state
    // stays idle.
    f.tools->startBreathing();
    QCOMPARE(f.state(), LocalTools::BreathingIdle);

    *f.brokenClock = false;
    f.tools->startBreathing();
    f.advance(3);
    f.tools->breathingTick();
    *f.brokenClock = true;
    // The reading can't be used, so the exercise pauses with the 177 seconds left at the last good
    // tick. Resuming is ignored for as long as the clock gives NaN.
    f.tools->breathingTick();
    QCOMPARE(f.state(), LocalTools::BreathingPaused);
    QCOMPARE(f.map().value(QStringLiteral("remaining")).toDouble(), 177.0);
    f.tools->resumeBreathing();
    QCOMPARE(f.state(), LocalTools::BreathingPaused);
}

void TestBreathing::remindersPausedWhileShownOrUnderWay()
{
    Fixture f;
    LocalTools &tools = *f.tools;
    ReminderScheduler *reminders = tools.reminders();
    QVERIFY(!reminders->paused());

    // Showing the exercise is enough to hold back reminders and keep things quiet, even though
    // none has been started.
    tools.presentBreathing(true);
    QVERIFY(reminders->paused());
    QVERIFY(tools.quiet());
    tools.presentBreathing(false);
    QVERIFY(!reminders->paused());

    tools.startBreathing();
    QVERIFY(reminders->paused());
    // One second beyond the full 180, so the tick completes the exercise. Reminders stay paused
    // until the reset.
    f.advance(181);
    tools.breathingTick();
    QCOMPARE(f.state(), LocalTools::BreathingCompleted);
    QVERIFY(reminders->paused());
    tools.resetBreathing();
    QVERIFY(!reminders->paused());

    // A separate switch that pauses reminders with no exercise shown or under way.
    tools.setRemindersPaused(true);
    QVERIFY(tools.remindersPaused());
    QVERIFY(reminders->paused());
    tools.setRemindersPaused(false);
    QVERIFY(!reminders->paused());
}

void TestBreathing::frameIndex_data()
{
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<int>("restFrame");
    QTest::addColumn<int>("peakFrame");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<double>("frame");

    QTest::addRow("one frame") << 1 << 0 << -1 << 2.0 << 0.0;
    QTest::addRow("no peak, start") << 10 << 0 << -1 << 0.0 << 0.0;
    // Without a peak, given as -1, the full breath lies half the frames after the rest frame: 0
    // plus 10 / 2 is 5. Breathing out goes on forward from there to frame 10, so halfway through
    // it is 7.5.
    QTest::addRow("no peak, full breath") << 10 << 0 << -1 << 4.0 << 5.0;
    QTest::addRow("no peak, breathing out") << 10 << 0 << -1 << 6.0 << 7.5;
    // Breathing in runs from 2 to 5, giving 3.5 halfway. Breathing out doesn't run backwards but
    // on from 5 to 12, the rest frame one round later, giving 8.5.
    QTest::addRow("peak given, breathing in") << 10 << 2 << 5 << 2.0 << 3.5;
    QTest::addRow("peak given, breathing out") << 10 << 2 << 5 << 6.0 << 8.5;
    // The peak lies before the rest frame, so the way leads from 8 to 12. Its middle is 10, which
    // wraps to 0.
    QTest::addRow("wraps past the last frame") << 10 << 8 << 2 << 2.0 << 0.0;
    // Treated like a missing peak, as there would be no way to travel: 3 plus 5 gives 8.
    QTest::addRow("peak equals rest") << 10 << 3 << 3 << 4.0 << 8.0;
    // With 10 frames the last index is 9, so a rest frame of 12 becomes 9.
    QTest::addRow("rest clamped") << 10 << 12 << -1 << 0.0 << 9.0;
}

void TestBreathing::frameIndex()
{
    QFETCH(int, frameCount);
    QFETCH(int, restFrame);
    QFETCH(int, peakFrame);
    QFETCH(double, elapsed);
    QFETCH(double, frame);

    Fixture f;
    f.tools->startBreathing();
    f.advance(elapsed);
    // The result is a fractional position, so the expected column is a double, not a whole frame
    // number.
    QCOMPARE(breathingFrameIndex(*f.tools, frameCount, restFrame, peakFrame), frame);
}

QTEST_GUILESS_MAIN(TestBreathing)
#include "tst_breathing.moc"
