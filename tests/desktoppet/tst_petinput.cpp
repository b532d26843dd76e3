/*
 * Tests how the pet's window takes mouse input. Most tests build a shown stage whose pointer
 * object supplies the clock, cursor and button state, send it presses and releases, and read back
 * the controller's drag state, signals and timer. The order matters there: pointer state is set
 * before the event goes out, and the clock must move on after a cancel or the next press is
 * refused. The input shape tests use no stage; they call spriteInputRects directly and compare its
 * rectangles with worked values and with a pixel-by-pixel hit test.
 */
#include "desktoppet/x11/alphainputshape.h"
#include "bundlefixture.h"
#include "desktopstage.h"
#include "packcatalog.h"
#include "resources/protectedsnapshot.h"
#include "sharedframestore.h"

#include <QHash>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

using TobrinDesktopPet::PetWindowController;
using TobrinTest::DesktopStage;

namespace {

// A stage whose pet is shown and painted, with the clock moved past the
// cancel stamp that attaching leaves.
struct ShownStage : DesktopStage
{
    // The constructor can't fail a test by itself, so it records the outcome here and each test
    // verifies it before going on.
    bool ok = false;
    ShownStage()
    {
        // The steps run in this order and stop at the first failure, since && skips the rest.
        ok = ready() && attach() && play(QStringLiteral("idle"));
        pointer->now += 1000;
    }
    PetWindowController *input() { return desktop->controller(); }

    // Presses the left button at a local point with an event time `age` ms old.
    void press(QPoint local, qint64 age = 5, Qt::MouseButton button = Qt::LeftButton, bool leftDown = true)
    {
        // A right press leaves the left button up. Passing leftDown as false gives a left press
        // event whose button has already been let go.
        pointer->left = leftDown && button == Qt::LeftButton;
        pointer->cursor = global(local);
        // The subtraction is unsigned, so a negative age wraps round and puts the event ahead of
        // the clock: an age of -400 gives now + 400.
        mouse(QEvent::MouseButtonPress, local, button, pointer->now - quint64(age));
    }
    void release(QPoint local)
    {
        pointer->left = false;
        mouse(QEvent::MouseButtonRelease, local, Qt::LeftButton, pointer->now);
    }
};

const QPoint kBody(150, 150);

// The window pixels whose centres the sprite's own hit test puts on the pet,
// asked pixel by pixel: what the input shape must cover, and nothing else.
QSet<QPoint> hitPixels(const PetPlayback::SpriteHitSnapshot &snapshot, QPointF origin, QSize pixels,
                       qreal ratio)
{
    // Each window pixel is tested at its centre, divided by the ratio to leave device pixels and
    // then shifted by the sprite's origin. With ratio 2 and origin 0, pixel 20 is asked at 10.25.
    QSet<QPoint> hits;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            if (PetPlayback::spriteHitTest(snapshot, (x + 0.5) / ratio - origin.x(),
                                           (y + 0.5) / ratio - origin.y()))
                hits.insert(QPoint(x, y));
        }
    }
    return hits;
}

QSet<QPoint> coveredPixels(const QList<QRect> &rects, bool *overlap)
{
    QSet<QPoint> covered;
    *overlap = false;
    for (const QRect &rect : rects) {
        // QRect's bottom() and right() are the last pixels inside, hence <=. QRect(10, 0, 10, 10)
        // covers x from 10 to 19.
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (covered.contains(QPoint(x, y)))
                    *overlap = true;
                covered.insert(QPoint(x, y));
            }
        }
    }
    return covered;
}

// Some frames of the lively pack's idle loop and longest dance, as the
// frame store cuts them from the built-in bundle's pages.
QList<QImage> bundleFrames(QString *problem)
{
    // Every failure returns an empty list, with the reason left in problem for the caller to
    // print.
    const auto snapshot = TobrinResources::ProtectedSnapshot::load(TobrinTest::generatedBundlePath());
    if (!snapshot->available()) {
        *problem = snapshot->error();
        return {};
    }
    const QString module = QStringLiteral("H3");
    const auto manifest = snapshot->read(module, QStringLiteral("manifest.json"), 262'144);
    const auto catalog = PetPlayback::parsePackCatalog(manifest.bytes, problem);
    if (!catalog)
        return {};
    QList<QImage> frames;
    for (const QString &clipID : {QStringLiteral("idle"), QStringLiteral("dance_vesko")}) {
        const PetPlayback::CatalogClip clip = catalog->clips.value(clipID);
        // First, middle and last page. A clip with a single page gives index 0 three times, which
        // only repeats its frames.
        for (const qsizetype index : {qsizetype(0), clip.pages.size() / 2, clip.pages.size() - 1}) {
            const PetPlayback::CatalogPage page = clip.pages.value(index);
            const PetPlayback::DecodedAtlas atlas = PetPlayback::decodeAtlasPage(page,
                                                                                 snapshot->reader(module));
            if (!atlas.error.isEmpty()) {
                *problem = atlas.error;
                return {};
            }
            const int side = catalog->frameWidth;
            // Takes every third frame. Frames are square and stored row by row: with 4 columns,
            // frame 6 sits in column 2 of row 1, at (2 * side, side). The copy owns its pixels, so
            // it outlives the atlas.
            for (int i = 0; i < page.frameCount; i += 3)
                frames.append(
                    atlas.image.copy((i % page.columns) * side, (i / page.columns) * side, side, side));
        }
    }
    return frames;
}

} // namespace

class TestPetInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pressTicket_data();
    void pressTicket();
    void ticketIsUsedOnce();
    void lostReleaseEndsOnTick();
    void acceptsPress_data();
    void acceptsPress();
    void rightPressAsksForFarm();
    void detachDuringDrag();
    void spriteDestroyedEndsDrag();
    void inputShapeRects_data();
    void inputShapeRects();
    void inputShapeMatchesHitTest_data();
    void inputShapeMatchesHitTest();
    void dragTimerRunsOnlyDuringDrag();
};

void TestPetInput::pressTicket_data()
{
    QTest::addColumn<qint64>("pressAfterCancel"); // ms between the cancel and the press
    QTest::addColumn<bool>("leftDown");
    QTest::addColumn<bool>("drags");
    // A press must be strictly later than the cancel: one millisecond after is enough, the same
    // millisecond is not.
    QTest::addRow("after the cancel") << qint64(1) << true << true;
    QTest::addRow("at the cancel") << qint64(0) << true << false;
    // The event arrives after the cancel but carries an earlier time, and it is that time which
    // decides.
    QTest::addRow("before the cancel, delivered after") << qint64(-40) << true << false;
    QTest::addRow("button already up") << qint64(1) << false << false;
    // The clock stands 100 ms past the cancel when the press is sent, so a time of 500 ms past it
    // lies 400 ms ahead.
    QTest::addRow("time from the future") << qint64(500) << true << false;
}

void TestPetInput::pressTicket()
{
    QFETCH(qint64, pressAfterCancel);
    QFETCH(bool, leftDown);
    QFETCH(bool, drags);
    ShownStage stage;
    QVERIFY(stage.ok);
    // Hiding and showing again cancels input at this moment.
    QVERIFY(stage.desktop->setShown(false));
    const quint64 cancelAt = stage.pointer->now;
    QVERIFY(stage.desktop->setShown(true));
    stage.pointer->now += 100;
    // Makes the event time come out at cancelAt + pressAfterCancel. With the clock 100 ms past the
    // cancel, -40 gives an age of 140 and 500 gives an age of -400.
    const qint64 age = qint64(stage.pointer->now - cancelAt) - pressAfterCancel;
    stage.press(kBody, age, Qt::LeftButton, leftDown);
    // In the accepted case the press itself has already started the drag, and this call just
    // confirms it. In the others it must not start one.
    QCOMPARE(stage.input()->beginDrag(), drags);
    QCOMPARE(stage.input()->dragging(), drags);
}

void TestPetInput::ticketIsUsedOnce()
{
    ShownStage stage;
    QVERIFY(stage.ok);
    QSignalSpy state(stage.input(), &PetWindowController::draggingChanged);
    QSignalSpy status(stage.input(), &PetWindowController::statusChanged);
    stage.press(kBody);
    QVERIFY(stage.input()->dragging());  // the QML took the ticket
    QVERIFY(stage.input()->beginDrag()); // a second call while dragging
    // One signal for the start; the repeated beginDrag() returned true without sending another.
    QCOMPARE(state.count(), 1);
    stage.release(kBody);
    QVERIFY(!stage.input()->dragging());
    QCOMPARE(state.count(), 2);
    QCOMPARE(status.count(), 0); // a drag leaves the status alone
    // With the button down again, the refusal below can only come from the ticket having been
    // spent, not from a raised button.
    stage.pointer->left = true;
    QVERIFY(!stage.input()->beginDrag());
    QVERIFY(!stage.input()->dragging());
}

void TestPetInput::lostReleaseEndsOnTick()
{
    ShownStage stage;
    QVERIFY(stage.ok);
    const QPoint origin = stage.window->position();
    stage.press(kBody);
    QVERIFY(stage.input()->dragging());
    // The cursor moves on and the button comes up over another program: no event here.
    stage.pointer->cursor += QPoint(30, 20);
    // Waiting runs the event loop, so the drag timer can tick, read the new cursor and move the
    // window by the same offset.
    QTRY_COMPARE(stage.window->position(), origin + QPoint(30, 20));
    // Only the pointer's state changes and no release event is sent, so the next tick has to
    // notice it.
    stage.pointer->left = false;
    QTRY_VERIFY(!stage.input()->dragging());
    QCOMPARE(stage.window->position(), origin + QPoint(30, 20));
    // A drag ended by the tick must still leave a position in the store, as nothing else here
    // reports the end.
    QVERIFY(stage.desktop->store().positioned());
}

void TestPetInput::acceptsPress_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("left edge, on the marker") << 0.0 << 0.0 << true << true;
    QTest::addRow("body") << 100.0 << 200.0 << true << true;
    // The window is 320 wide and high, and its far edges are outside: x is accepted from 0 up to
    // but not including 320.
    QTest::addRow("at the width") << 320.0 << 200.0 << true << false;
    QTest::addRow("at the height") << 100.0 << 320.0 << true << false;
    QTest::addRow("negative") << -0.5 << 200.0 << true << false;
    // Offscreen there is no input shape, so the sprite's alpha decides.
    QTest::addRow("transparent pixel") << 50.0 << 200.0 << true << false;
    QTest::addRow("hidden window") << 100.0 << 200.0 << false << false;
}

void TestPetInput::acceptsPress()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(bool, shown);
    QFETCH(bool, accepted);
    ShownStage stage;
    QVERIFY(stage.ok);
    // Makes sure that no native input shape is in force, otherwise the transparent pixel row would
    // not test the alpha check.
    QVERIFY(!stage.input()->nativeInputPolicy());
    if (!shown)
        QVERIFY(stage.desktop->setShown(false));
    // Only asks the question; no event is sent, so no drag begins and the clock plays no part.
    QCOMPARE(stage.input()->acceptsPress(x, y), accepted);
}

void TestPetInput::rightPressAsksForFarm()
{
    ShownStage stage;
    QVERIFY(stage.ok);
    QSignalSpy farm(stage.desktop.get(), &TobrinDesktopPet::TobrinDesktop::farmRequested);
    // The request comes from the press alone, with no release needed, and a right press must not
    // start a drag.
    stage.press(kBody, 5, Qt::RightButton);
    QCOMPARE(farm.count(), 1);
    QVERIFY(!stage.input()->dragging());
    // A right click beside the body reaches nothing.
    stage.press(QPoint(50, 200), 5, Qt::RightButton);
    QCOMPARE(farm.count(), 1);
}

void TestPetInput::detachDuringDrag()
{
    ShownStage stage;
    QVERIFY(stage.ok);
    stage.press(kBody);
    QVERIFY(stage.input()->dragging());
    // Created after the drag began, so it records just the changes that detaching causes.
    QSignalSpy state(stage.input(), &PetWindowController::draggingChanged);
    stage.input()->detach();
    QVERIFY(!stage.input()->dragging());
    QCOMPARE(stage.input()->status(), QStringLiteral("detached"));
    QVERIFY(state.count() >= 1);
    // This point is accepted while attached, as the "body" row shows, so the refusal comes from
    // detaching.
    QVERIFY(!stage.input()->acceptsPress(100, 200));
}

void TestPetInput::spriteDestroyedEndsDrag()
{
    ShownStage stage;
    QVERIFY(stage.ok);
    stage.press(kBody);
    QVERIFY(stage.input()->dragging());
    // Deletes the item directly, without a detach first, so the controller has to notice the loss
    // by itself and end the drag at once.
    delete stage.sprite;
    QVERIFY(!stage.input()->dragging());
    stage.pointer->left = true;
    QVERIFY(!stage.input()->beginDrag());
}

void TestPetInput::inputShapeRects_data()
{
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QList<QRect>>("rects");
    // A 2 × 2 frame, transparent at its top-left, painted over a 20 px sprite.
    QTest::addRow("one to one") << true << QPointF(0, 0) << QSize(20, 20) << 1.0
                                << QList<QRect>{QRect(10, 0, 10, 10), QRect(0, 10, 20, 10)};
    // Ratio 2 doubles each rectangle, because the result is in device pixels while the sprite
    // stays 20 units wide.
    QTest::addRow("device pixels") << true << QPointF(0, 0) << QSize(40, 40) << 2.0
                                   << QList<QRect>{QRect(20, 0, 20, 20), QRect(0, 20, 40, 20)};
    // An origin of (5, 5) moves both rectangles by 5 and leaves their sizes alone.
    QTest::addRow("sprite inset") << true << QPointF(5, 5) << QSize(30, 30) << 1.0
                                  << QList<QRect>{QRect(15, 5, 10, 10), QRect(5, 15, 20, 10)};
    // An invalid snapshot gives no rectangles, even though its mask has opaque pixels.
    QTest::addRow("nothing painted") << false << QPointF(0, 0) << QSize(20, 20) << 1.0 << QList<QRect>{};
}

void TestPetInput::inputShapeRects()
{
    QFETCH(bool, valid);
    QFETCH(QPointF, origin);
    QFETCH(QSize, pixels);
    QFETCH(qreal, ratio);
    QFETCH(QList<QRect>, rects);
    QImage mask(2, 2, QImage::Format_Alpha8);
    mask.fill(255);
    // Alpha8 has one byte per pixel, so this clears just the top-left one. Each mask pixel covers
    // 10 units: the upper row gives x 10 to 19, and the lower row is opaque throughout and becomes
    // one 20-wide rectangle.
    mask.scanLine(0)[0] = 0;
    PetPlayback::SpriteHitSnapshot snapshot;
    snapshot.mask = mask;
    snapshot.paintedRect = QRectF(0, 0, 20, 20);
    snapshot.itemSize = QSizeF(20, 20);
    snapshot.valid = valid;
    snapshot.smooth = false;
    QCOMPARE(TobrinDesktopPet::spriteInputRects(snapshot, origin, pixels, ratio), rects);
}

void TestPetInput::inputShapeMatchesHitTest_data()
{
    QTest::addColumn<QRectF>("painted");
    QTest::addColumn<QSizeF>("item");
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<bool>("smooth");
    // Each geometry runs with both renderers, since smoothing can change which pixels near an edge
    // count as hit.
    for (const bool smooth : {false, true}) {
        const char *renderer = smooth ? "smooth" : "nearest";
        QTest::addRow("%s, one to one", renderer) << QRectF(0, 0, 320, 320) << QSizeF(320, 320)
                                                  << QPointF(0, 0) << QSize(320, 320) << 1.0 << smooth;
        QTest::addRow("%s, fractional ratio", renderer) << QRectF(0, 0, 320, 320) << QSizeF(320, 320)
                                                        << QPointF(0, 0) << QSize(400, 400) << 1.25 << smooth;
        // The sprite covers 500 device pixels from (7, 14), since the origin is doubled too. It
        // ends at 507 and 514, inside the 520-pixel window.
        QTest::addRow("%s, enlarged and inset", renderer)
            << QRectF(0, 0, 250, 250) << QSizeF(250, 250) << QPointF(3.5, 7) << QSize(520, 520) << 2.0
            << smooth;
        // The picture fills only the lower-left quarter of the item, so the rest must stay out of
        // the shape.
        QTest::addRow("%s, half scale in a corner", renderer)
            << QRectF(0, 115, 115, 115) << QSizeF(230, 230) << QPointF(0, 0) << QSize(230, 230) << 1.0
            << smooth;
        // The window shows x from 40 to 240 and y from 25 to 285 of the sprite, so rectangles must
        // be clipped at all four edges.
        QTest::addRow("%s, window cuts the sprite", renderer)
            << QRectF(0, 0, 320, 320) << QSizeF(320, 320) << QPointF(-40, -25) << QSize(200, 260) << 1.0
            << smooth;
    }
}

// The shape is built from the mask's rows, not pixel by pixel; it must still
// cover exactly the pixels the hit test takes, and nothing twice.
void TestPetInput::inputShapeMatchesHitTest()
{
    QFETCH(QRectF, painted);
    QFETCH(QSizeF, item);
    QFETCH(QPointF, origin);
    QFETCH(QSize, pixels);
    QFETCH(qreal, ratio);
    QFETCH(bool, smooth);
    if (!TobrinTest::generatedBundleBuilt())
        QSKIP("The generated bundle is not part of this build");
    QString problem;
    const QList<QImage> frames = bundleFrames(&problem);
    QVERIFY2(!frames.isEmpty(), qPrintable(problem));
    for (const QImage &frame : frames) {
        // The program hands the frame itself, read in place.
        PetPlayback::SpriteHitSnapshot snapshot;
        snapshot.mask = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        snapshot.paintedRect = painted;
        snapshot.itemSize = item;
        snapshot.valid = true;
        snapshot.smooth = smooth;
        const QList<QRect> rects = TobrinDesktopPet::spriteInputRects(snapshot, origin, pixels, ratio);
        PetPlayback::SpriteHitSnapshot alpha8 = snapshot;
        alpha8.mask = frame.convertToFormat(QImage::Format_Alpha8);
        // Both pixel formats carry the same alpha, so the rectangles must be equal, order
        // included.
        QCOMPARE(TobrinDesktopPet::spriteInputRects(alpha8, origin, pixels, ratio), rects);
        bool overlap = false;
        const QSet<QPoint> covered = coveredPixels(rects, &overlap);
        QVERIFY(!overlap);
        const QSet<QPoint> hits = hitPixels(snapshot, origin, pixels, ratio);
        // Without a hit, two empty sets would match and prove nothing.
        QVERIFY(!hits.isEmpty());
        // Compared before the sets themselves because a failure here prints both counts.
        QCOMPARE(covered.size(), hits.size());
        QVERIFY(covered == hits);
        // Equal runs of consecutive rows are one band: far fewer rectangles than rows with pixels.
        QVERIFY2(rects.size() < hits.size() / 8, qPrintable(QString::number(rects.size())));
    }
}

void TestPetInput::dragTimerRunsOnlyDuringDrag()
{
    ShownStage stage;
    QVERIFY(stage.ok);
    // A pet standing still, shown again after being hidden, wakes nobody.
    QVERIFY(!stage.input()->dragTimerActive());
    QVERIFY(stage.desktop->setShown(false));
    QVERIFY(stage.desktop->setShown(true));
    QVERIFY(!stage.input()->dragTimerActive());
    // Hiding has just cancelled input at the current time. The press below is 5 ms old, so without
    // this step it would predate the cancel and be refused.
    stage.pointer->now += 100;

    stage.press(kBody);
    QVERIFY(stage.input()->dragging());
    QVERIFY(stage.input()->dragTimerActive());
    stage.release(kBody);
    QVERIFY(!stage.input()->dragging());
    QVERIFY(!stage.input()->dragTimerActive());

    // A drag that the hidden window ends stops the timer too.
    stage.pointer->now += 100;
    stage.press(kBody);
    QVERIFY(stage.input()->dragTimerActive());
    // No release is sent: hiding the window has to end the drag and stop the timer in the same
    // call.
    QVERIFY(stage.desktop->setShown(false));
    QVERIFY(!stage.input()->dragging());
    QVERIFY(!stage.input()->dragTimerActive());
}

// The stages show a real window, so this main creates a GUI application. The .moc include is
// needed because the Q_OBJECT class lives in a .cpp.
QTEST_MAIN(TestPetInput)
#include "tst_petinput.moc"
