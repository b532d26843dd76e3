/*
 * Drives a PetPlaybackController through whole playback stories and checks its signals, status and
 * pictures. A generated pack is served from memory to a SharedFrameStore, which decodes pages for
 * the controller; shows() then reads the frame number back out of the pixels delivered. Time comes
 * from a manual clock that stands still until a test moves it, while decoding runs on its own, so
 * the QTRY_ macros wait for pages without letting playback advance. The usual order is to start an
 * action, wait for frame 0, attach spies, move the clock and compare. Waiting for frame 0 first
 * matters because playback time counts from there.
 */
#include "manualclock.h"
#include "mapresourcereader.h"
#include "packbuilder.h"
#include "petplaybackcontroller.h"
#include "sharedframestore.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <memory>
#include <stdexcept>

using namespace PetPlayback;
using TobrinTest::PackBuilder;
using TobrinTest::PackClip;

namespace {

// Side of a square cell in pixels. At four bytes a pixel a frame takes 8 * 8 * 4 = 256 bytes,
// which gives the page sizes quoted below: four frames make 1024 bytes, three make 768.
constexpr int kCell = 8;
// The budget a Fixture gets unless a test asks for less, and the ceiling that
// idleLoopStaysResident() holds the store to.
constexpr quint64 kBudget = 83'886'080;
// Room for decoding one more of hop's 1024-byte pages while one is resident,
// not while two are.
constexpr quint64 kTwoPageBudget = 33'554'432 + 3'200;
// The same for the 768-byte pages of spin and march.
constexpr quint64 kSmallPageBudget = 33'554'432 + 2'500;
// Nanoseconds in a millisecond: clock readings and elapsedNs are in nanoseconds, while the tests
// move time in milliseconds.
constexpr qint64 kMs = 1'000'000;

// The clips differ in the properties the tests turn on: whole atlas or pages, looping or ending,
// one page or several. Changing a frame count, rate or page size here shifts the times written
// into the tests; hop's frame 4, for example, is due at 400 ms because it runs at 10 fps, and is
// the first frame of its second page.
TobrinTest::BuiltPack makePack()
{
    PackBuilder builder(4, kCell);
    builder
        .addClip(PackClip::whole("idle", 6, 3).looping())               // 12 fps, 0.5 s
        .addClip(PackClip::paged("hop", 10, 4, 4).withFps(10))          // pages 0-3, 4-7, 8-9
        .addClip(PackClip::paged("spin", 9, 3, 3).withFps(9).looping()) // three pages, 1 s
        .addClip(PackClip::paged("march", 9, 3, 3).withFps(9))          // the same, not looping
        .addClip(PackClip::paged("solo", 3, 3, 3).withFps(3).looping()) // one page
        .addClip(
            PackClip::whole("blink", 2, 2).withFps(100).looping().with("duration", 1e-10)) // rounds to 0 ns
        .addClip(PackClip::whole("big", 16, 4).withAudio("big.wav"));
    return builder.build();
}

// A generated pack, its store on an in-memory reader, a manual clock and a
// controller for instance "pet".
struct Fixture
{
    // A test that needs a tight store passes a smaller budget, and one that needs other clips
    // passes its own pack.
    explicit Fixture(quint64 budget = kBudget, TobrinTest::BuiltPack built = makePack())
        : pack(std::move(built))
        , store(files.reader(), QStringLiteral("pack"), nullptr, budget)
    {
        // Made in the body, once the store is ready, and held by pointer so that a test can
        // destroy it ahead of the store.
        controller = std::make_unique<PetPlaybackController>(&store, catalog, QStringLiteral("pet"), nullptr,
                                                             clock.nanos());
    }

    PetPlaybackController &c() { return *controller; }
    CatalogPage page(const QString &clip, int index = 0) const
    {
        return catalog.clips.value(clip).pages.value(index);
    }
    // Moves time on and lets the controller look at it.
    void advanceMs(qint64 ms)
    {
        // Time jumps in one step and a single tick follows, so the controller sees no moment in
        // between. When the page needed is already resident the result can be checked at once;
        // otherwise the caller waits with QTRY_VERIFY.
        clock.advanceMs(ms);
        controller->tick();
    }
    double diag(const char *key) const
    {
        // A key that is absent, or whose value is not a number, reads as 0.
        return controller->diagnostics().value(QLatin1String(key)).toDouble();
    }
    double storeDiag(const char *key) const
    {
        return store.diagnostics().value(QLatin1String(key)).toDouble();
    }

    // Declaration order matters: the catalog and the reader are built from the pack, and the store
    // from the reader. Destruction runs backwards, so the controller goes before the store and the
    // store before the clock and files.
    TobrinTest::BuiltPack pack;
    PackCatalog catalog = pack.catalog();
    TobrinTest::MapResourceReader files{pack.files};
    TobrinTest::ManualClock clock;
    SharedFrameStore store;
    std::unique_ptr<PetPlaybackController> controller;
};

// The frame shown is the one the controller names, down to its pixels.
bool shows(const PetPlaybackController &controller, int frame)
{
    // Both halves are needed because they can disagree: after playAction() the controller names
    // frame -1 while the old picture is still in currentFrame().
    return controller.displayedFrame() == frame
        && PackBuilder::frameIndexOf(controller.currentFrame()) == frame;
}

QStringList completions(const QSignalSpy &spy)
{
    // Turns each playbackCompleted signal into a string such as "hop:ok" or "hop:failed". Argument
    // 0 is the action and argument 2 the success flag; argument 1, the run number, is left out
    // because it depends on what ran before.
    QStringList list;
    for (const QList<QVariant> &arguments : spy)
        list.append(arguments.at(0).toString() + (arguments.at(2).toBool() ? ":ok" : ":failed"));
    return list;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows that the slot of the same name fetches with QFETCH. Each test builds its own Fixture, so
// clock, store and instance names start afresh.
class ControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshController();
    void pauseKeepsFreshAndClearedPlayers();
    void constructionRefused_data();
    void constructionRefused();
    void framesFollowTime();
    void wakesOnlyWhenAFrameIsDue_data();
    void wakesOnlyWhenAFrameIsDue();
    void timerRestsWhileNothingCanChange();
    void clockStartsWithFirstFrame();
    void completion();
    void lateLastPageEndsUnsuccessfully();
    void receiverStartsAnotherAction();
    void pauseAndResume();
    void eachPropertyNotifiesOnItsOwn();
    void hold();
    void failures();
    void failureInsideRequestHandledOnce();
    void receiverLeavesFailureAtOnce_data();
    void receiverLeavesFailureAtOnce();
    void autoPause();
    void autoPauseMainWindowOnly();
    void pageWishes_data();
    void pageWishes();
    void zeroDurationLoop();
    void idleLoopStaysResident();
    void clearRevokeAndStoreGone();
};

void ControllerTest::freshController()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    QCOMPARE(c.status(), QStringLiteral("cleared"));
    QCOMPARE(c.displayedFrame(), -1);
    QVERIFY(!c.playing());
    QVERIFY(!c.paused());
    QVERIFY(!c.audioEnabled());
    QVERIFY(c.currentFrame().isNull());
    QCOMPARE(c.instanceID(), QStringLiteral("pet"));
    QCOMPARE(f.storeDiag("instances"), 1.0);

    // "idle" is never offered as an action.
    QStringList ids;
    for (const QVariant &entry : c.actions())
        ids.append(entry.toMap().value("id").toString());
    QVERIFY(!ids.contains("idle"));
    QVERIFY(ids.contains("hop"));

    const QJsonObject diag = c.diagnostics();
    QCOMPARE(diag.value("schema").toString(), QStringLiteral("pet-playback-instance/v1"));
    QCOMPARE(diag.value("status").toString(), QStringLiteral("cleared"));
    QCOMPARE(diag.value("frame").toInt(), -1);
    QCOMPARE(diag.value("audioInMemory").toBool(), false);
    QVERIFY(diag.value("audioRoute").toObject().isEmpty());
    QCOMPARE(diag.value("lifecycle").toObject().value("schema").toString(),
             QStringLiteral("qt-window-lifecycle-observation/v1"));
    QCOMPARE(diag.value("audioAcceptance").toString(),
             QStringLiteral(
                 "Backend lifecycle only; physical audibility and AV timing require platform acceptance"));

    QSignalSpy state(&c, &PetPlaybackController::stateChanged);
    QSignalSpy frames(&c, &PetPlaybackController::frameChanged);
    // An unknown action is refused by the return value alone: neither signal fires and the status
    // stays as it was. Counts cannot be negative, so a sum of 0 proves both spies empty.
    QVERIFY(!c.playAction("missing"));
    QVERIFY(!c.hold("missing", 0));
    QCOMPARE(state.count() + frames.count(), 0);
    QCOMPARE(c.status(), QStringLiteral("cleared"));

    // Releasing the controller frees its instance in the store.
    f.controller.reset();
    QCOMPARE(f.storeDiag("instances"), 0.0);
}

void ControllerTest::pauseKeepsFreshAndClearedPlayers()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    // Hidden windows pause it by themselves before anything plays.
    QWindow main;
    QWindow desktop;
    c.setMainWindow(&main);
    c.setDesktopWindow(&desktop);
    QVERIFY(c.paused());
    QCOMPARE(c.status(), QStringLiteral("cleared"));
    // With no action there is nothing to pause or resume: the status must remain "cleared" instead
    // of turning into "paused" or "playing".
    c.pause();
    c.resume();
    QCOMPARE(c.status(), QStringLiteral("cleared"));
    QCOMPARE(c.action(), QString());
    QVERIFY(!c.playing());

    QVERIFY(c.playAction("idle"));
    // The first frame arrives although both windows are hidden, and the automatic pause then takes
    // hold of the new action.
    QTRY_COMPARE(c.status(), QStringLiteral("paused"));
    c.clear();
    c.pause();
    c.resume();
    QCOMPARE(c.status(), QStringLiteral("cleared"));
    c.setDesktopWindow(nullptr);
    QCOMPARE(c.status(), QStringLiteral("cleared"));
}

void ControllerTest::constructionRefused_data()
{
    QTest::addColumn<QString>("why");
    QTest::addRow("no store") << "store";
    QTest::addRow("no idle clip") << "idle";
    QTest::addRow("instance taken") << "taken";
    QTest::addRow("blank instance") << "blank";
    QTest::addRow("revoked store") << "revoked";
}

void ControllerTest::constructionRefused()
{
    QFETCH(QString, why);
    Fixture f;
    PackCatalog catalog = f.catalog;
    SharedFrameStore *store = &f.store;
    QString instance = "second";
    if (why == "store")
        store = nullptr;
    else if (why == "idle")
        catalog.clips.remove("idle");
    else if (why == "taken")
        instance = "pet";
    else if (why == "blank")
        instance = "  ";
    else
        f.store.revoke();
    // Counted after the optional revoke(), so that the comparison at the end shows what the
    // refused constructor did and nothing else.
    const double before = f.storeDiag("instances");
    try {
        PetPlaybackController second(store, catalog, instance);
        QFAIL("constructed");
    } catch (const std::invalid_argument &error) {
        QCOMPARE(QString::fromLatin1(error.what()),
                 QStringLiteral("Valid catalog, unique pet instance and live frame store required"));
    }
    // A constructor that throws gets no destructor call, so an instance it had already registered
    // would stay counted here and its name would stay taken.
    QCOMPARE(f.storeDiag("instances"), before);
}

void ControllerTest::framesFollowTime()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    QSignalSpy state(&c, &PetPlaybackController::stateChanged);
    QVERIFY(c.playAction("hop"));
    QCOMPARE(c.status(), QStringLiteral("loading"));
    QCOMPARE(c.action(), QStringLiteral("hop"));
    QTRY_VERIFY(shows(c, 0));
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QVERIFY(c.playing());
    // At least two changes: to "loading" inside playAction(), then to "playing" with the first
    // frame.
    QVERIFY(state.count() >= 2);

    // 10 frames per second: the frame is read off the clock, however few
    // ticks ran in between.
    QSignalSpy frames(&c, &PetPlaybackController::frameChanged);
    f.advanceMs(99);
    QVERIFY(shows(c, 0));
    f.advanceMs(1);
    QVERIFY(shows(c, 1));
    // The clock now reads 350 ms, which is frame 3. Frame 2 was due at 200 ms and is passed over,
    // so the spy sees two changes, 0 to 1 and 1 to 3, and not three.
    f.advanceMs(250);
    QVERIFY(shows(c, 3));
    QCOMPARE(frames.count(), 2);
    // The next page was wished for while the first was shown.
    f.advanceMs(60);
    QTRY_VERIFY(shows(c, 4));
    // 410 + 440 = 850 ms, the middle of frame 8, which lies on the last page.
    f.advanceMs(440);
    QTRY_VERIFY(shows(c, 8));
    QCOMPARE(frames.count(), 4);
    // Five pictures were delivered: frames 0, 1, 3, 4 and 8. The spy counted four because it was
    // attached after frame 0.
    QCOMPARE(f.diag("frameSerial"), 5.0);
    QCOMPARE(f.diag("elapsedNs"), 850.0 * kMs);
    QCOMPARE(f.diag("frameBytes"), double(kCell * kCell * 4));

    // Until the new action's first frame is ready the old one stays visible.
    QVERIFY(c.playAction("march"));
    // The frame number is reset at once but the picture is not, so the pet does not blink out
    // while the page of march is decoded.
    QCOMPARE(c.displayedFrame(), -1);
    QCOMPARE(PackBuilder::frameIndexOf(c.currentFrame()), 8);
    QTRY_VERIFY(shows(c, 0));
}

void ControllerTest::wakesOnlyWhenAFrameIsDue_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("spanMs");
    QTest::addRow("whole atlas, 12 fps, three loops") << "idle" << 1500;
    QTest::addRow("one page, 3 fps, two loops") << "solo" << 2000;
    QTest::addRow("three pages, 9 fps, two loops") << "spin" << 2000;
    QTest::addRow("three pages, 10 fps, to the end") << "hop" << 1000;
}

// The timer runs the tick only when the clock reaches the next frame, and
// each frame still appears at the first millisecond at or after the moment
// it is due, in order; the 8 ms tick showed it up to 8 ms later.
void ControllerTest::wakesOnlyWhenAFrameIsDue()
{
    QFETCH(QString, clip);
    QFETCH(int, spanMs);
    Fixture f;
    PetPlaybackController &c = f.c();
    const CatalogClip info = f.catalog.clips.value(clip);
    QSignalSpy finished(&c, &PetPlaybackController::actionFinished);
    QVERIFY(c.playAction(clip));
    QTRY_VERIFY(shows(c, 0));
    // Frame 0 is up and the clock has not moved since, so this is also the zero of the
    // controller's playback time.
    const qint64 startNs = f.clock.ns();
    int wakes = 0;
    int expected = 0;
    qint64 loopStartNs = 0;
    while (f.clock.ns() - startNs < spanMs * kMs && finished.isEmpty()) {
        // Stepping by exactly the wait the controller asks for stands in for its timer. A wait too
        // long would show a frame late, and one too short would add a wake that changes nothing;
        // the checks below catch both.
        const int wait = c.nextTickMsForTesting();
        QVERIFY(wait > 0);
        f.advanceMs(wait);
        ++wakes;
        // The next page decodes while the clock stands still.
        QTRY_COMPARE(f.storeDiag("activeReservationBytes"), 0.0);
        if (!finished.isEmpty())
            break;
        expected = (expected + 1) % info.frameCount;
        // The duration is rounded to whole nanoseconds before it is added, so that the loop starts
        // computed here do not drift apart from integer time over several loops.
        if (expected == 0)
            loopStartNs += qint64(std::llround(info.duration * 1e9));
        // For idle at 12 fps frame 1 is due at 83.33 ms. Waits are whole milliseconds, so it must
        // appear at 84 ms: not before it is due, and less than 1 ms after.
        const double dueNs = double(loopStartNs) + expected * 1e9 / info.fps;
        const qint64 elapsed = f.clock.ns() - startNs;
        QVERIFY2(shows(c, expected),
                 qPrintable(QStringLiteral("frame %1 at %2 ms").arg(expected).arg(elapsed / kMs)));
        QVERIFY(elapsed >= dueNs && elapsed < dueNs + kMs);
    }
    if (!info.loop) {
        // The clip ends at its duration, one wake after its last frame.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(expected, info.frameCount - 1);
        QCOMPARE(f.clock.ns() - startNs, qint64(std::ceil(info.duration * 1e3)) * kMs);
        // For hop that is ten wakes: nine for frames 1 to 9 and one at 1000 ms that ends the clip.
        QCOMPARE(wakes, info.frameCount);
    } else {
        // The wake at which a loop starts again shows frame 0 and counts as that frame's wake.
        // idle gives 1500 * 6 / 500 = 18, and solo 2000 * 3 / 1000 = 6.
        QCOMPARE(wakes, qint64(spanMs) * info.frameCount / qint64(std::llround(info.duration * 1e3)));
    }
}

void ControllerTest::timerRestsWhileNothingCanChange()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    // -1 stands for no wake at all, as opposed to a wait of some milliseconds.
    QCOMPARE(c.nextTickMsForTesting(), -1);
    // Waiting for the first page: the base tick.
    f.files.hold("hop-p00.png");
    QVERIFY(c.playAction("hop"));
    QVERIFY(f.files.waitHeld("hop-p00.png"));
    QCOMPARE(c.nextTickMsForTesting(), PetPlaybackController::tickIntervalMs);
    f.files.open();
    QTRY_VERIFY(shows(c, 0));
    QCOMPARE(c.nextTickMsForTesting(), 100);
    // Frame 1 is due at 100 ms and 30 ms have gone by, which leaves 70. The pause below must keep
    // that remainder: the 5000 ms spent in it do not count, and after resume() the wait is 70
    // again.
    f.advanceMs(30);
    QCOMPARE(c.nextTickMsForTesting(), 70);

    c.pause();
    QCOMPARE(c.nextTickMsForTesting(), -1);
    f.advanceMs(5000);
    QVERIFY(shows(c, 0));
    c.resume();
    QCOMPARE(c.nextTickMsForTesting(), 70);

    QVERIFY(c.hold("hop", 2));
    QTRY_VERIFY(shows(c, 2));
    QCOMPARE(c.nextTickMsForTesting(), -1);
    c.clear();
    QCOMPARE(c.nextTickMsForTesting(), -1);
}

void ControllerTest::clockStartsWithFirstFrame()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    // The page is held before playAction(), since the read may begin as soon as the action is
    // requested.
    f.files.hold("hop-p00.png");
    QVERIFY(c.playAction("hop"));
    QVERIFY(f.files.waitHeld("hop-p00.png"));
    // These 500 ms pass while there is no picture. Had they counted, hop would open at frame 5 and
    // its beginning would never be seen.
    f.advanceMs(500);
    QCOMPARE(c.status(), QStringLiteral("loading"));
    QCOMPARE(c.displayedFrame(), -1);
    QVERIFY(!c.playing());
    QCOMPARE(f.diag("elapsedNs"), 0.0);

    f.files.open();
    QTRY_VERIFY(shows(c, 0));
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QCOMPARE(f.diag("elapsedNs"), 0.0);
    f.advanceMs(100);
    QVERIFY(shows(c, 1));
}

void ControllerTest::completion()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    QStringList log;
    connect(&c, &PetPlaybackController::playbackCompleted, this,
            [&](const QString &id, qulonglong run, bool ok) {
                log.append(QStringLiteral("completed %1 %2 %3").arg(id).arg(run).arg(ok ? "ok" : "failed"));
            });
    connect(&c, &PetPlaybackController::actionFinished, this,
            [&](const QString &id) { log.append(QStringLiteral("finished %1 now %2").arg(id, c.action())); });

    QVERIFY(c.playAction("hop"));
    // The generation identifies this run. It is read while hop is current, because returning to
    // idle raises it by one.
    const qulonglong run = qulonglong(f.diag("generation"));
    QTRY_VERIFY(shows(c, 0));
    f.advanceMs(400);
    QTRY_VERIFY(shows(c, 4));
    f.advanceMs(400);
    QTRY_VERIFY(shows(c, 8));
    // 400 + 400 + 199 = 999 ms, the last millisecond of frame 9. The clip is over at 1000 ms, its
    // duration, and not when its last frame first appears.
    f.advanceMs(199);
    QVERIFY(shows(c, 9));
    QVERIFY(log.isEmpty());

    f.advanceMs(1);
    // The order is part of the contract: playbackCompleted comes first with the number of the run
    // that ended, and by the time actionFinished is sent idle is already the current action.
    QCOMPARE(log,
             QStringList(
                 {QStringLiteral("completed hop %1 ok").arg(run), QStringLiteral("finished hop now idle")}));
    QCOMPARE(c.action(), QStringLiteral("idle"));
    QCOMPARE(f.diag("generation"), double(run + 1));
    QTRY_VERIFY(shows(c, 0));
    QCOMPARE(c.status(), QStringLiteral("playing"));

    // A looping action never completes.
    f.advanceMs(60'000);
    QCOMPARE(log.size(), 2);
    QCOMPARE(c.action(), QStringLiteral("idle"));
}

void ControllerTest::lateLastPageEndsUnsuccessfully()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    // The last page, frames 8 and 9, is requested while the second is shown. Holding its read
    // keeps it from ever becoming resident before the clip ends.
    f.files.hold("hop-p02.png");
    QVERIFY(c.playAction("hop"));
    QTRY_VERIFY(shows(c, 0));
    f.advanceMs(400);
    QTRY_VERIFY(shows(c, 4));
    QVERIFY(f.files.waitHeld("hop-p02.png"));
    f.advanceMs(500);
    QVERIFY(shows(c, 4)); // frame 9 is not resident: the old frame stays
    QCOMPARE(c.status(), QStringLiteral("playing"));
    // At 1000 ms the clip ends on time even though its last page never came. The completion is
    // reported as failed, and the return to idle happens all the same.
    f.advanceMs(100);
    QCOMPARE(completions(completed), QStringList{"hop:failed"});
    QCOMPARE(c.action(), QStringLiteral("idle"));
    f.files.open();
    QTRY_VERIFY(shows(c, 0));
    // Letting the late page through afterwards must not complete the finished run a second time.
    QCOMPARE(completed.count(), 1);
}

void ControllerTest::receiverStartsAnotherAction()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    QStringList log;
    // The receiver runs directly inside the emit, so march is started in the middle of the
    // controller's own handling of hop's end.
    connect(&c, &PetPlaybackController::playbackCompleted, this, [&](const QString &id) {
        log.append("completed " + id);
        if (id == QLatin1String("hop"))
            QVERIFY(c.playAction("march"));
    });
    connect(&c, &PetPlaybackController::actionFinished, this,
            [&](const QString &id) { log.append(QStringLiteral("finished %1 now %2").arg(id, c.action())); });
    QVERIFY(c.playAction("hop"));
    QTRY_VERIFY(shows(c, 0));
    f.advanceMs(1000);
    // The controller must notice that its action was replaced during the first signal: hop is
    // still reported as finished, but the usual return to idle is skipped, or it would throw march
    // away.
    QCOMPARE(log, QStringList({"completed hop", "finished hop now march"}));
    QCOMPARE(c.action(), QStringLiteral("march"));
    QTRY_VERIFY(shows(c, 0));
}

void ControllerTest::pauseAndResume()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    QVERIFY(c.playAction("hop"));
    QTRY_VERIFY(shows(c, 0));
    f.advanceMs(300);
    QVERIFY(shows(c, 3));

    QSignalSpy state(&c, &PetPlaybackController::stateChanged);
    c.pause();
    QCOMPARE(state.count(), 1);
    QCOMPARE(c.status(), QStringLiteral("paused"));
    QVERIFY(c.paused());
    QVERIFY(c.userPaused());
    QVERIFY(!c.playing());
    f.advanceMs(5000);
    QVERIFY(shows(c, 3));
    // The 5000 ms of the pause are left out of playback time, so 100 ms after resume() the clock
    // of the clip reads 400 ms and frame 4 is due.
    QCOMPARE(f.diag("elapsedNs"), 300.0 * kMs);
    QCOMPARE(completed.count(), 0);

    c.resume();
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QVERIFY(!c.paused());
    f.advanceMs(100);
    QTRY_VERIFY(shows(c, 4));

    // A new action lifts the user's pause.
    c.pause();
    QVERIFY(c.playAction("march"));
    QVERIFY(!c.paused());
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));
}

void ControllerTest::eachPropertyNotifiesOnItsOwn()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    QVERIFY(c.playAction("hop"));
    QTRY_VERIFY(shows(c, 0));

    QSignalSpy action(&c, &PetPlaybackController::actionChanged);
    QSignalSpy status(&c, &PetPlaybackController::statusChanged);
    QSignalSpy error(&c, &PetPlaybackController::errorChanged);
    QSignalSpy playing(&c, &PetPlaybackController::playingChanged);
    QSignalSpy paused(&c, &PetPlaybackController::pausedChanged);
    QSignalSpy audio(&c, &PetPlaybackController::audioEnabledChanged);
    // The order is action, status, error, playing, paused, audio. "0/1/0/1/1/0" thus means that
    // the pause was announced once for each of the three properties it changes and for no other.
    const auto counts = [&] {
        return QStringLiteral("%1/%2/%3/%4/%5/%6")
            .arg(action.count())
            .arg(status.count())
            .arg(error.count())
            .arg(playing.count())
            .arg(paused.count())
            .arg(audio.count());
    };

    c.pause();
    QCOMPARE(counts(), QStringLiteral("0/1/0/1/1/0"));
    c.pause(); // nothing changed, nothing said
    QCOMPARE(counts(), QStringLiteral("0/1/0/1/1/0"));
    c.setAudioEnabled(!c.audioEnabled());
    QCOMPARE(counts(), QStringLiteral("0/1/0/1/1/1"));
    c.resume();
    QCOMPARE(counts(), QStringLiteral("0/2/0/2/2/1"));
    QVERIFY(c.playAction("march"));
    // Checked by itself because the other counts depend on how far loading has come, whereas the
    // action changes once, inside playAction().
    QCOMPARE(action.count(), 1);
    QCOMPARE(error.count(), 0);
}

void ControllerTest::hold()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    QSignalSpy completed(&c, &PetPlaybackController::playbackCompleted);
    QVERIFY(c.playAction("idle"));
    QTRY_VERIFY(shows(c, 0));
    // 0.25 s at 12 fps is frame 3.
    f.advanceMs(250);
    QVERIFY(shows(c, 3));

    // The frames of hop run from 0 to 9, so 10 is the first number past the end. A refused hold
    // leaves the running action alone.
    QVERIFY(!c.hold("hop", 10));
    QVERIFY(!c.hold("hop", -1));
    QCOMPARE(c.action(), QStringLiteral("idle"));

    QSignalSpy state(&c, &PetPlaybackController::stateChanged);
    QVERIFY(c.hold("hop", 5));
    QCOMPARE(c.action(), QStringLiteral("hop"));
    QCOMPARE(c.status(), QStringLiteral("held"));
    QVERIFY(!state.isEmpty());
    QTRY_VERIFY(shows(c, 5));
    // The status passes from "held" to "paused" once the picture is there, and the pause counts as
    // the user's own, not as an automatic one.
    QCOMPARE(c.status(), QStringLiteral("paused")); // the clock starts frozen
    QVERIFY(c.userPaused());

    f.advanceMs(10'000);
    QVERIFY(shows(c, 5));
    QCOMPARE(completed.count(), 0);

    // Another frame of the held action needs no restart.
    const double run = f.diag("generation");
    // Frames 5 and 6 belong to the same run of hop; an unchanged generation proves that the action
    // was not started anew.
    QVERIFY(c.hold("hop", 6));
    QCOMPARE(f.diag("generation"), run);
    QTRY_VERIFY(shows(c, 6));

    c.resume();
    QCOMPARE(c.status(), QStringLiteral("playing"));
    // Resuming changes the status but does not release the frame: ten seconds are ten times hop's
    // length, and still frame 6 stays and no completion is sent.
    f.advanceMs(10'000);
    QVERIFY(shows(c, 6));
    QCOMPARE(completed.count(), 0);

    c.stop();
    QCOMPARE(c.action(), QStringLiteral("idle"));
    QTRY_VERIFY(shows(c, 0));
    f.advanceMs(100);
    QVERIFY(shows(c, 1));

    // Holding the frame that "idle" is playing restarts it, sound or not.
    c.setAudioEnabled(true);
    QVERIFY(c.hold("idle", 0));
    QVERIFY(c.audioEnabled());
    // Checked without waiting: the page of idle is resident, so the picture is there as soon as
    // hold() returns, and the status still reads "held" at that moment.
    QVERIFY(shows(c, 0));
    QCOMPARE(c.status(), QStringLiteral("held"));
    QVERIFY(c.paused());
    QCOMPARE(f.diag("audioInMemory"), 0.0);
}

void ControllerTest::failures()
{
    Fixture f;
    PetPlaybackController &c = f.c();

    // A failed page that is not needed yet is met only when it is.
    f.files.setError("hop-p01.png", "Snapshot revoked");
    QVERIFY(c.playAction("hop"));
    QTRY_VERIFY(shows(c, 0));
    // The store already knows of the failure here, but frames 0 to 3 lie on the first page, so
    // playback goes on until frame 4 is due at 400 ms.
    QTRY_VERIFY(!f.store.pageError(f.page("hop", 1)).isEmpty());
    f.advanceMs(300);
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QSignalSpy state(&c, &PetPlaybackController::stateChanged);
    f.advanceMs(100);
    QCOMPARE(state.count(), 1);
    QCOMPARE(c.status(), QStringLiteral("error"));
    QCOMPARE(c.error(), QStringLiteral("Snapshot revoked"));
    QVERIFY(!c.playing());
    QVERIFY(shows(c, 3)); // the last frame stays on screen
    // Playback time stops at the failure. Later ticks neither move it nor report the error again.
    QCOMPARE(f.diag("elapsedNs"), 400.0 * kMs);
    f.advanceMs(1000);
    QCOMPARE(state.count(), 1);
    QCOMPARE(f.diag("elapsedNs"), 400.0 * kMs);

    // A new action leaves the error.
    QVERIFY(c.playAction("idle"));
    QCOMPARE(c.error(), QString());
    QTRY_VERIFY(shows(c, 0));
    QCOMPARE(c.status(), QStringLiteral("playing"));

    // The page of the frame of this moment fails while it is read.
    f.files.setError("march-p00.png", "Atlas read size invalid");
    QVERIFY(c.playAction("march"));
    QTRY_COMPARE(c.status(), QStringLiteral("error"));
    QCOMPARE(c.error(), QStringLiteral("Atlas read size invalid"));
    // No frame of march was ever shown, so there is no number to name, unlike the failure above,
    // where frame 3 stayed.
    QCOMPARE(c.displayedFrame(), -1);
    c.stop();
    QCOMPARE(c.action(), QStringLiteral("idle"));
    QCOMPARE(c.error(), QString());

    // A frame that no page holds.
    PackCatalog broken = f.catalog;
    broken.clips["hop"].pages.removeLast();
    PetPlaybackController other(&f.store, broken, "other", nullptr, f.clock.nanos());
    QVERIFY(other.playAction("hop"));
    QTRY_VERIFY(shows(other, 0));
    // 800 ms is frame 8, the first one of the page removed from the catalog. The jump passes over
    // frames 4 to 7, whose page failed earlier, so the missing descriptor is what this player
    // meets.
    f.clock.advanceMs(800);
    other.tick();
    QCOMPARE(other.status(), QStringLiteral("error"));
    QCOMPARE(other.error(), QStringLiteral("Frame descriptor missing"));
}

void ControllerTest::failureInsideRequestHandledOnce()
{
    // "big" cannot fit: the store refuses it inside playAction's request.
    {
        // big has 16 cells of 256 bytes, 4096 in all, against a budget of 2000. playAction() still
        // returns true, because the action exists; the refusal is reported through status and
        // error.
        Fixture f(2000);
        PetPlaybackController &c = f.c();
        QSignalSpy state(&c, &PetPlaybackController::stateChanged);
        const double audio = f.diag("audioGeneration");
        QVERIFY(c.playAction("big"));
        QCOMPARE(c.status(), QStringLiteral("error"));
        QCOMPARE(c.error(), QStringLiteral("Scene decode budget exceeded"));
        // One signal covers both the start and the failure: the controller must not announce the
        // error once from inside the request and again when the request returns.
        QCOMPARE(state.count(), 1);
        QCOMPARE(f.diag("audioGeneration"), audio + 2); // playAction, then fail
    }

    // Inside a tick: another pet keeps hop's first two pages, so the third
    // cannot be decoded when this pet's time jumps to it.
    Fixture f(kTwoPageBudget);
    TobrinTest::ManualClock otherClock;
    PetPlaybackController other(&f.store, f.catalog, "other", nullptr, otherClock.nanos());
    PetPlaybackController &c = f.c();
    QVERIFY(other.playAction("hop"));
    QVERIFY(c.playAction("hop"));
    QTRY_VERIFY(shows(c, 0));
    // Two entries serve both pets, as they share pages through the store. Waiting until nothing is
    // reserved makes sure that both decodes are over before the spies are attached.
    QTRY_COMPARE(f.storeDiag("entries"), 2.0);
    QTRY_COMPARE(f.storeDiag("activeReservationBytes"), 0.0);

    QSignalSpy state(&c, &PetPlaybackController::stateChanged);
    QSignalSpy failed(&f.store, &SharedFrameStore::resourceFailed);
    const double audio = f.diag("audioGeneration");
    // 850 ms is frame 8, on hop's third page. The other pet's clock does not move, so it goes on
    // needing the first two pages and they cannot be given up to make room.
    f.advanceMs(850);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(c.status(), QStringLiteral("error"));
    QCOMPARE(c.error(), QStringLiteral("Scene decode budget exceeded"));
    QCOMPARE(state.count(), 1);
    // One step this time, for the failure alone, since no new action was started.
    QCOMPARE(f.diag("audioGeneration"), audio + 1);
    QCOMPARE(other.status(), QStringLiteral("playing"));
}

void ControllerTest::receiverLeavesFailureAtOnce_data()
{
    QTest::addColumn<bool>("insideTick");
    QTest::addRow("failure inside playAction") << false;
    QTest::addRow("failure inside a tick") << true;
}

void ControllerTest::receiverLeavesFailureAtOnce()
{
    // A receiver that answers the error by going back to "idle" does so
    // while the store is still inside the request that failed; "idle" must
    // not inherit anything of the failed action.
    QFETCH(bool, insideTick);
    // A budget of 2000 refuses big but leaves room for idle, whose six cells take 1536 bytes, so
    // the way back can succeed.
    Fixture f(insideTick ? kTwoPageBudget : 2000);
    PetPlaybackController &c = f.c();
    TobrinTest::ManualClock otherClock;
    PetPlaybackController other(&f.store, f.catalog, "other", nullptr, otherClock.nanos());
    c.setAudioEnabled(true);
    if (insideTick) {
        // Another pet keeps hop's first two pages, so its third cannot be decoded.
        QVERIFY(other.playAction("hop"));
        QVERIFY(c.playAction("hop"));
        QTRY_VERIFY(shows(c, 0));
        QTRY_COMPARE(f.storeDiag("entries"), 2.0);
        QTRY_COMPARE(f.storeDiag("activeReservationBytes"), 0.0);
    }

    QStringList errors;
    connect(&c, &PetPlaybackController::stateChanged, this, [&] {
        if (c.status() == QLatin1String("error")) {
            // Recorded before stop(), which replaces the action and clears the error. stop()
            // changes the state too, so this handler is entered again from within; the status is
            // no longer "error" then, which ends the recursion.
            errors.append(c.action() + ": " + c.error());
            c.stop();
        }
    });
    if (insideTick)
        f.advanceMs(850);
    else
        QVERIFY(c.playAction("big"));

    const QString failed = insideTick ? "hop" : "big";
    QCOMPARE(errors, QStringList{failed + ": Scene decode budget exceeded"});
    QCOMPARE(c.action(), QStringLiteral("idle"));
    QCOMPARE(c.error(), QString());
    QCOMPARE(c.diagnostics().value("audioWarning").toString(), QString());
    // Once the calls have unwound, idle must play from its first frame. Remains of the failed
    // request would show up as a stale error, an audio warning or a second entry in the list.
    QTRY_VERIFY(shows(c, 0));
    QCOMPARE(c.status(), QStringLiteral("playing"));
    QCOMPARE(errors.size(), 1);
}

void ControllerTest::autoPause()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    QWindow main;
    QWindow desktop;
    for (QWindow *window : {&main, &desktop}) {
        window->resize(60, 60);
        window->show();
        // Exposure is reported by the window system some time after show(), and the automatic
        // pause depends on it.
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    c.setMainWindow(&main);
    c.setDesktopWindow(&desktop);
    QVERIFY(c.playAction("idle"));
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));

    // One window in sight is enough.
    main.hide();
    // Nothing is expected to change here, so there is no condition to wait for; handling the
    // pending events first gives a wrong pause the chance to show itself.
    QCoreApplication::processEvents();
    QVERIFY(!main.isExposed());
    QVERIFY(!c.paused());
    desktop.showMinimized();
    QTRY_VERIFY(c.paused());
    QCOMPARE(c.status(), QStringLiteral("paused"));
    // paused() is true for either cause, userPaused() just for the user's own, which lets the
    // controller lift the automatic pause without undoing a deliberate one.
    QVERIFY(!c.userPaused());
    const double elapsed = f.diag("elapsedNs");
    f.advanceMs(700);
    QCOMPARE(f.diag("elapsedNs"), elapsed);

    // A new action keeps the automatic pause.
    QVERIFY(c.playAction("hop"));
    QTRY_VERIFY(shows(c, 0));
    QCOMPARE(c.status(), QStringLiteral("paused"));
    QVERIFY(c.paused());

    desktop.showNormal();
    QTRY_VERIFY(!c.paused());
    QCOMPARE(c.status(), QStringLiteral("playing"));
    // The first frame of hop was shown during the pause and no playback time has passed since, so
    // 100 ms lead exactly to frame 1.
    f.advanceMs(100);
    QVERIFY(shows(c, 1));

    // Both hidden, then the main window comes back.
    desktop.hide();
    QTRY_VERIFY(c.paused());
    main.show();
    QTRY_VERIFY(!c.paused());

    // A destroyed window no longer counts as seen.
    desktop.show();
    QVERIFY(QTest::qWaitForWindowExposed(&desktop));
    main.hide();
    QCoreApplication::processEvents();
    QVERIFY(!c.paused());
    {
        // Never shown, so it counts as hidden from the start. When it goes out of scope the
        // controller must drop it, and with main hidden too the pause has to remain.
        QWindow gone;
        c.setDesktopWindow(&gone);
        QVERIFY(c.paused());
    }
    QVERIFY(c.paused());
    c.setDesktopWindow(&desktop);
    QVERIFY(!c.paused());
}

void ControllerTest::autoPauseMainWindowOnly()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    QWindow main;
    main.resize(60, 60);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    c.setMainWindow(&main);
    QVERIFY(c.playAction("idle"));
    QTRY_COMPARE(c.status(), QStringLiteral("playing"));
    QCOMPARE(c.diagnostics().value("lifecycle").toObject().value("attached").toBool(), true);

    // Without a desktop window the main window alone decides.
    main.showMinimized();
    QTRY_VERIFY(c.paused());
    main.showNormal();
    QTRY_VERIFY(!c.paused());

    // A desktop window of none counts as hidden.
    c.setDesktopWindow(nullptr);
    QVERIFY(!c.paused());
    main.hide();
    QTRY_VERIFY(c.paused());
    main.show();
    QTRY_VERIFY(!c.paused());
    QCOMPARE(c.status(), QStringLiteral("playing"));
}

void ControllerTest::pageWishes_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("extraDecodes");
    QTest::addRow("looping clip wraps to its first page") << "spin" << 1;
    QTest::addRow("last page of a clip that ends") << "march" << 0;
}

void ControllerTest::pageWishes()
{
    QFETCH(QString, clip);
    QFETCH(int, extraDecodes);
    // Only two of the three pages fit: the first is evicted while the
    // second and third are shown and wished for.
    Fixture f(kSmallPageBudget);
    PetPlaybackController &c = f.c();
    QVERIFY(c.playAction(clip));
    QTRY_VERIFY(shows(c, 0));
    // The first two pages: the one shown and the one wished for after it.
    QTRY_COMPARE(f.storeDiag("decodes"), 2.0);
    QTRY_COMPARE(f.storeDiag("activeReservationBytes"), 0.0);
    // Frame 3 is due at 333.3 ms, so 340 ms brings up the second page and with it the wish for the
    // third, decode number three. The budget makes room for it by evicting the first page.
    f.advanceMs(340);
    QTRY_VERIFY(shows(c, 3));
    QTRY_COMPARE(f.storeDiag("decodes"), 3.0);
    QTRY_COMPARE(f.storeDiag("activeReservationBytes"), 0.0);
    // Forgetting the earlier reads leaves just those caused by the next step.
    f.files.clearCalls();

    // 670 ms in total, past the 666.7 ms at which frame 6 opens the last page. spin loops, so it
    // wishes for its first page again, a fourth decode; march ends here and wishes for nothing
    // more.
    f.advanceMs(330);
    QVERIFY(shows(c, 6));
    QCOMPARE(f.storeDiag("decodes"), 3.0 + extraDecodes);
    if (extraDecodes)
        QTRY_COMPARE(f.files.calledNames(), QStringList{clip + "-p00.png"});
    QTRY_COMPARE(f.storeDiag("activeReservationBytes"), 0.0);
    QCOMPARE(f.store.pageError(f.page(clip, 0)), QString());
}

void ControllerTest::zeroDurationLoop()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    QVERIFY(c.playAction("blink"));
    QTRY_VERIFY(shows(c, 0));
    // The loop length is 0 ns, so the position within a loop cannot be found by dividing by it.
    // The clip rests on frame 0 and keeps playing.
    f.advanceMs(12'345);
    QVERIFY(shows(c, 0));
    QCOMPARE(c.status(), QStringLiteral("playing"));

    // A clip of one page wishes for that page alone.
    QVERIFY(c.playAction("solo"));
    QTRY_VERIFY(shows(c, 0));
    const double decodes = f.storeDiag("decodes");
    f.advanceMs(700);
    QVERIFY(shows(c, 2));
    // 1100 ms is 100 ms into the second loop, which is frame 0 again. The page after the only page
    // is that page itself, so going round must not decode anything.
    f.advanceMs(400);
    QVERIFY(shows(c, 0));
    QCOMPARE(f.storeDiag("decodes"), decodes);
}

// The built-in idle loop: 107 frames of 320 pixels at 24 fps, a first page of
// two frames, then pages of eight in one row. With cells of 336 pixels every
// page is a tenth larger, and the loop must still stay resident within the
// pet's budget beside the decode of the page that follows the one shown.
void ControllerTest::idleLoopStaysResident()
{
    PackBuilder builder(4, 336);
    builder.addClip(PackClip::paged("idle", 107, 8, 8).withLeadPage(2).withFps(24).looping());
    Fixture f(kBudget, builder.build());
    PetPlaybackController &c = f.c();
    const int pages = f.catalog.clips.value("idle").pages.size();
    // Two frames on the first page leave 105, which take 13 full pages of eight and one more for
    // the last frame: 1 + 14 = 15.
    QCOMPARE(pages, 15);
    QVERIFY(c.playAction("idle"));
    QTRY_VERIFY(shows(c, 0));
    for (int loop = 0; loop < 2; ++loop) {
        for (int frame = 1; frame <= 107; ++frame) {
            f.advanceMs(c.nextTickMsForTesting());
            // The page that follows must be finished before time moves on, or a frame might be
            // missing merely because the decoder was slower than the loop.
            QTRY_COMPARE(f.storeDiag("activeReservationBytes"), 0.0);
            QVERIFY2(shows(c, frame % 107),
                     qPrintable(QStringLiteral("loop %1 frame %2").arg(loop).arg(frame)));
        }
        // Still 15 after the second loop: each page was decoded once and none was evicted and read
        // again. The 107 cells of 336 * 336 * 4 bytes come to 48,319,488, below the budget of
        // 83,886,080.
        QCOMPARE(f.storeDiag("decodes"), double(pages));
    }
    QCOMPARE(f.storeDiag("entries"), double(pages));
    QVERIFY(f.storeDiag("peakStoreReservationBytes") <= double(kBudget));
}

void ControllerTest::clearRevokeAndStoreGone()
{
    Fixture f;
    PetPlaybackController &c = f.c();
    QVERIFY(c.playAction("hop"));
    QTRY_VERIFY(shows(c, 0));

    QSignalSpy state(&c, &PetPlaybackController::stateChanged);
    QSignalSpy frames(&c, &PetPlaybackController::frameChanged);
    const double serial = f.diag("frameSerial");
    c.clear();
    QCOMPARE(frames.count(), 1);
    QCOMPARE(state.count(), 1);
    QVERIFY(c.currentFrame().isNull());
    QCOMPARE(c.displayedFrame(), -1);
    QCOMPARE(c.status(), QStringLiteral("cleared"));
    QCOMPARE(c.action(), QString());
    // Taking the picture away counts as a new picture, so whoever follows the serial learns that
    // the frame is gone.
    QCOMPARE(f.diag("frameSerial"), serial + 1);
    // None of these calls may bring a cleared player back, and time passing afterwards must not
    // raise a signal either.
    c.stop();
    c.pause();
    QCOMPARE(c.status(), QStringLiteral("cleared"));
    c.resume();
    state.clear();
    frames.clear();
    f.advanceMs(2000);
    QCOMPARE(state.count() + frames.count(), 0);

    QVERIFY(c.playAction("idle"));
    QTRY_VERIFY(shows(c, 0));

    // A revoked store clears the pet and refuses new actions.
    f.store.revoke();
    // Checked without waiting: the controller is already cleared when revoke() returns.
    QCOMPARE(c.status(), QStringLiteral("cleared"));
    QVERIFY(c.currentFrame().isNull());
    QVERIFY(!c.playAction("idle"));
    QVERIFY(!c.hold("idle", 0));

    // A destroyed store leaves the controller inert.
    auto store = std::make_unique<SharedFrameStore>(f.files.reader(), "pack2", nullptr, kBudget);
    PetPlaybackController orphan(store.get(), f.catalog, "orphan", nullptr, f.clock.nanos());
    QVERIFY(orphan.playAction("idle"));
    QTRY_VERIFY(shows(orphan, 0));
    store.reset();
    QCOMPARE(orphan.status(), QStringLiteral("cleared"));
    QVERIFY(orphan.currentFrame().isNull());
    QVERIFY(!orphan.playAction("idle"));
    // Calls that reach a controller without a store must do no harm; the status remains "cleared".
    orphan.setAudioEnabled(true);
    QCOMPARE(orphan.diagnostics().value("status").toString(), QStringLiteral("cleared"));
}

// Supplies main() with the application object that windows and event handling need. The moc
// include after it is required because a class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_MAIN(ControllerTest)
#include "tst_controller.moc"
