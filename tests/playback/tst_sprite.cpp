/*
 * Checks that what a PetSpriteItem draws and what it reports as hit agree, by comparing grabbed
 * window pixels with contains(), the QML hit() function and hitSnapshot(). A Stage joins an
 * in-memory pack, a frame store, a controller and a QML scene; a test binds the controller, plays
 * an action and waits for a valid snapshot before it looks at the result. The hitRule rows do
 * without a scene and hand made-up snapshots to spriteHitTest, which reaches exact edges and odd
 * values directly. Every scene test builds its own Stage, so they share no state.
 */
#include "mapresourcereader.h"
#include "manualclock.h"
#include "packbuilder.h"
#include "petplaybackcontroller.h"
#include "petspriteitem.h"
#include "sharedframestore.h"
#include "spritehittest.h"

#include <QBuffer>
#include <QJsonObject>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using PetPlayback::PetPlaybackController;
using PetPlayback::PetSpriteItem;
using PetPlayback::SharedFrameStore;
using PetPlayback::SpriteHitSnapshot;

// Makes the snapshot usable as a column type in addColumn and QFETCH. The macro has to stand
// outside any namespace and take the fully qualified name.
Q_DECLARE_METATYPE(PetPlayback::SpriteHitSnapshot)

namespace {

// An Alpha8 mask with the given bytes, row by row.
QImage alphaMask(int width, int height, const QList<int> &bytes)
{
    // The new image is uninitialised, so the loops have to write every pixel. scanLine is needed
    // because QImage pads each row to a multiple of four bytes: a mask two pixels wide uses two
    // bytes of each row, and writing it as one packed block would misplace the second row.
    QImage mask(width, height, QImage::Format_Alpha8);
    for (int y = 0; y < height; ++y) {
        uchar *line = mask.scanLine(y);
        for (int x = 0; x < width; ++x)
            line[x] = uchar(bytes.at(y * width + x));
    }
    return mask;
}

// Fills every field a hit needs, so that a row can spoil one of them and blame the miss on it.
// Both paintedRect and itemSize are in item pixels; the rectangle may be smaller than the item or
// reach beyond it.
SpriteHitSnapshot snapshotOf(const QImage &mask, const QRectF &paintedRect, const QSizeF &itemSize,
                             bool smooth)
{
    SpriteHitSnapshot snapshot;
    snapshot.mask = mask;
    snapshot.paintedRect = paintedRect;
    snapshot.itemSize = itemSize;
    snapshot.serial = 1;
    snapshot.valid = true;
    snapshot.smooth = smooth;
    return snapshot;
}

// Frames are square with this side. In the 160-pixel sprite each frame pixel covers 10 x 10 item
// pixels, which keeps the test points easy to work out.
constexpr int kFrameWidth = 16;
constexpr quint64 kBudget = 8 * 1024 * 1024;
// Colours as grabbed, without alpha.
constexpr QRgb kBackground = 0xffffff;
constexpr QRgb kBody = 0xc87828; // the pack builder's body colour

// A small pack: "idle" fills the sprite, "wave" is drawn at half scale in the
// bottom-left corner. Every frame is transparent but for an opaque body at
// columns 4..11 and rows 4..15, and an opaque marker pixel at (0, 0).
TobrinTest::BuiltPack makePack()
{
    // With offsets of 0 the half-size frame rests on the bottom edge: in a 160-pixel sprite it is
    // painted at (0, 80), 80 x 80 pixels large.
    const QJsonObject half{
        {QStringLiteral("scale"), 0.5}, {QStringLiteral("offsetX"), 0.0}, {QStringLiteral("offsetY"), 0.0}};
    return TobrinTest::PackBuilder(4, kFrameWidth)
        .addClip(TobrinTest::PackClip::whole(QStringLiteral("idle"), 2, 2).looping())
        .addClip(TobrinTest::PackClip::whole(QStringLiteral("wave"), 2, 2)
                     .looping()
                     .with(QStringLiteral("presentation"), half))
        .build();
}

// A pack whose action "inset" has two frames whose only visible
// pixels are a body well inside the cell, with a soft edge, and no marker.
TobrinTest::BuiltPack makeInsetPack()
{
    // The builder supplies the catalogue and the files; only the picture is replaced below, so it
    // has to keep the layout of two 16 x 16 cells.
    TobrinTest::BuiltPack pack = TobrinTest::PackBuilder(4, kFrameWidth)
                                     .addClip(
                                         TobrinTest::PackClip::whole(QStringLiteral("idle"), 2, 2).looping())
                                     .addClip(
                                         TobrinTest::PackClip::whole(QStringLiteral("inset"), 2, 2).looping())
                                     .build();
    // Two cells side by side, 32 x 16 pixels. They are cleared first because a new QImage has
    // undefined content.
    QImage atlas(2 * kFrameWidth, kFrameWidth, QImage::Format_ARGB32);
    atlas.fill(Qt::transparent);
    for (int frame = 0; frame < 2; ++frame) {
        const int x0 = frame * kFrameWidth;
        // The body covers columns 5 to 10 and rows 6 to 12 of its cell. Its right column and
        // bottom row have alpha 90, so the drawing test also sees blended pixels, where a shift by
        // one pixel would show.
        for (int y = 6; y <= 12; ++y)
            for (int x = 5; x <= 10; ++x)
                atlas.setPixelColor(x0 + x, y, QColor(200, 120, 40, x == 10 || y == 12 ? 90 : 255));
    }
    QByteArray bytes;
    // The buffer writes straight into bytes, which therefore has to outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    atlas.save(&buffer, "PNG");
    // insert overwrites an entry with the same key. This has to happen before a Stage builds its
    // reader from the files.
    pack.files.insert(QStringLiteral("inset.png"), bytes);
    return pack;
}

// Two sprites as the user interface has them: one bound in QML to the root's
// `player`, one given its controller from C++. The window leaves room for the
// first sprite to grow.
const QByteArray kScene = QByteArrayLiteral(R"(
import QtQuick
import tobrin

Window {
    width: 320
    height: 160
    visible: true
    color: "white"
    property QtObject player: null
    function probe(x, y) { return sprite.hit(x, y) }

    PetSprite {
        id: sprite
        objectName: "sprite"
        width: 160
        height: 160
        controller: player
    }
    PetSprite {
        objectName: "loose"
        x: 0
        y: 0
        width: 80
        height: 80
        visible: false
    }
}
)");

// A real frame store over an in-memory pack, one controller and the scene
// loaded offscreen.
struct Stage
{
    // The order of the members matters. files is built from pack and store from files, and
    // destruction runs in reverse: the engine with its items goes before the controller, and the
    // controller before the store it points to.
    TobrinTest::BuiltPack pack;
    TobrinTest::MapResourceReader files{pack.files};
    TobrinTest::ManualClock clock;
    SharedFrameStore store{files.reader(), QStringLiteral("sprite-pack"), nullptr, kBudget};
    std::unique_ptr<PetPlaybackController> controller;
    QQmlApplicationEngine engine;
    // These three are borrowed: the window belongs to the engine, the sprites to the window. They
    // stay null if the scene does not load.
    QQuickWindow *window = nullptr;
    PetSpriteItem *sprite = nullptr;
    PetSpriteItem *loose = nullptr;

    // pack is filled before the initialisers of the later members run, so files sees the moved-in
    // pack.
    explicit Stage(TobrinTest::BuiltPack built = makePack())
        : pack(std::move(built))
    {
        // The controller runs on the manual clock, so a test decides how much time passes between
        // frames.
        controller = std::make_unique<PetPlaybackController>(&store, pack.catalog(), QStringLiteral("pet-1"),
                                                             nullptr, clock.nanos());
        // The import in the scene is resolved while loadData runs, so the path has to be added
        // first.
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.loadData(kScene);
        // If loading failed there is no root object; value(0) then gives null, which qobject_cast
        // passes on.
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        if (window) {
            sprite = window->findChild<PetSpriteItem *>(QStringLiteral("sprite"));
            loose = window->findChild<PetSpriteItem *>(QStringLiteral("loose"));
        }
    }

    // Must hold before the helpers below are used, since they go through window without checking
    // it.
    bool ready() const { return window && sprite && loose; }
    // Sets the root property, from which the QML binding hands the controller to sprite. loose has
    // no such binding and needs setController.
    void bind() { window->setProperty("player", QVariant::fromValue<QObject *>(controller.get())); }
    // Untyped QML functions take and return QVariant, hence the wrapping. If the call failed,
    // result would stay invalid and read as false.
    bool probe(double x, double y)
    {
        QVariant result;
        QMetaObject::invokeMethod(window, "probe", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, x),
                                  Q_ARG(QVariant, y));
        return result.toBool();
    }
    // grabWindow renders the scene, so reading a pixel also gives the sprites a chance to paint.
    // Both sprites sit at the window's origin, so window and item coordinates are the same.
    QRgb pixel(int x, int y) { return window->grabWindow().pixel(x, y) & 0xffffff; }
};

QRgb rgb(QRgb colour)
{
    return colour & 0xffffff;
}

} // namespace

// The scene tests keep to one order: ready(), bind(), playAction(), then a wait for the snapshot.
// Without the wait they would look at the state before the first frame was painted.
class TestSprite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void snapshotBecomesValid();
    void containsFollowsAlpha_data();
    void containsFollowsAlpha();
    void hiddenOrTransparentItemMisses();
    void presentationScale();
    void drawsAsTheWholeFrame_data();
    void drawsAsTheWholeFrame();
    void resizeResetsUntilRepainted();
    void controllerDestroyedBlanksSprites();
    void onlyRenderedSpritesTakeFrames();
    void hitRule_data();
    void hitRule();
};

void TestSprite::snapshotBecomesValid()
{
    Stage stage;
    QVERIFY(stage.ready());
    QSignalSpy controllerChanged(stage.sprite, &PetSpriteItem::controllerChanged);

    // Nothing is drawn without a controller, nor before it shows a frame.
    QCOMPARE(rgb(stage.pixel(80, 100)), kBackground);
    // The grab above has just rendered the window, so the snapshot is invalid for lack of a
    // controller and not for lack of a paint.
    QVERIFY(!stage.sprite->hitSnapshot().valid);
    QVERIFY(!stage.probe(80, 100));
    stage.bind();
    QCOMPARE(controllerChanged.count(), 1);
    QCOMPARE(stage.sprite->controller(), stage.controller.get());
    QCOMPARE(rgb(stage.pixel(80, 100)), kBackground);
    QVERIFY(!stage.sprite->hitSnapshot().valid);

    QVERIFY(stage.controller->playAction(QStringLiteral("idle")));
    // The snapshot becomes valid through painting, so the event loop has to run after playAction.
    QTRY_VERIFY(stage.sprite->hitSnapshot().valid);
    const SpriteHitSnapshot snapshot = stage.sprite->hitSnapshot();
    QCOMPARE(snapshot.instanceID, QStringLiteral("pet-1"));
    QCOMPARE(snapshot.mask.format(), QImage::Format_ARGB32_Premultiplied); // the frame, read in place
    QCOMPARE(snapshot.mask.size(), QSize(kFrameWidth, kFrameWidth));
    QCOMPARE(snapshot.paintedRect, QRectF(0, 0, 160, 160));
    QCOMPARE(snapshot.itemSize, QSizeF(160, 160));
    QVERIFY(snapshot.serial > 0);
    QVERIFY(!snapshot.smooth); // the software renderer
    // At ten item pixels per frame pixel, (80, 100) is frame pixel (8, 10), inside the body.
    QCOMPARE(rgb(stage.pixel(80, 100)), kBody);
    QVERIFY(stage.probe(80, 100));

    // Clearing the controller blanks the sprite at once.
    stage.controller->clear();
    QVERIFY(!stage.sprite->hitSnapshot().valid);
    QVERIFY(!stage.probe(80, 100));
    QCOMPARE(rgb(stage.pixel(80, 100)), kBackground);
    // The grab has rendered again, and painting without a frame must not make the snapshot valid.
    QVERIFY(!stage.sprite->hitSnapshot().valid);
}

void TestSprite::containsFollowsAlpha_data()
{
    // 160 x 160 item, 16 x 16 frame: ten item pixels per frame pixel.
    QTest::addColumn<QPoint>("point");
    // One expectation for two questions: whether something is painted at the point and whether the
    // point counts as hit.
    QTest::addColumn<bool>("hit");
    QTest::addRow("body") << QPoint(80, 100) << true;
    QTest::addRow("transparent corner") << QPoint(20, 20) << false;
    QTest::addRow("transparent beside the body") << QPoint(140, 100) << false;
    QTest::addRow("marker pixel") << QPoint(3, 3) << true;
    // The software renderer shows the nearest frame pixel; the test must agree.
    QTest::addRow("last body column") << QPoint(119, 100) << true;
    // Column 11, the body's last, covers x 110..119, so 121 already lies in column 12.
    QTest::addRow("first clear column") << QPoint(121, 100) << false;
    // Frame pixel (11, 15): the last column and last row of the body, on the last pixel row of the
    // item.
    QTest::addRow("bottom-right pixel of the body") << QPoint(114, 159) << true;
}

void TestSprite::containsFollowsAlpha()
{
    QFETCH(QPoint, point);
    QFETCH(bool, hit);
    Stage stage;
    QVERIFY(stage.ready());
    stage.bind();
    QVERIFY(stage.controller->playAction(QStringLiteral("idle")));
    QTRY_VERIFY(stage.sprite->hitSnapshot().valid);

    const QRgb shown = rgb(stage.pixel(point.x(), point.y()));
    // Compared with the background instead of the body colour, so the marker row passes whatever
    // colour the marker has.
    QCOMPARE(shown != kBackground, hit);
    QCOMPARE(stage.sprite->contains(QPointF(point)), hit);
    QCOMPARE(stage.probe(point.x(), point.y()), hit);
}

void TestSprite::hiddenOrTransparentItemMisses()
{
    Stage stage;
    QVERIFY(stage.ready());
    stage.bind();
    QVERIFY(stage.controller->playAction(QStringLiteral("idle")));
    QTRY_VERIFY(stage.sprite->hitSnapshot().valid);
    QVERIFY(stage.sprite->contains(QPointF(80, 100)));

    // The same point hit just before, so the misses come from opacity and visibility alone. No
    // repaint is awaited: contains() has to answer from the item's present state.
    stage.sprite->setOpacity(0);
    QVERIFY(!stage.sprite->contains(QPointF(80, 100)));
    // Restored so that the next miss can only be due to visibility.
    stage.sprite->setOpacity(1);
    stage.sprite->setVisible(false);
    QVERIFY(!stage.sprite->contains(QPointF(80, 100)));
}

void TestSprite::presentationScale()
{
    Stage stage;
    QVERIFY(stage.ready());
    stage.bind();
    QVERIFY(stage.controller->playAction(QStringLiteral("wave")));
    // Waits for the rectangle itself: half of 160 is 80, and resting on the bottom puts its top at
    // 80.
    QTRY_COMPARE(stage.sprite->hitSnapshot().paintedRect, QRectF(0, 80, 80, 80));

    // The body's centre in the bottom-left quarter hits; the same spot in the
    // other three quarters misses.
    const QPoint body(40, 132);
    // Within the painted quarter, (40, 132) lies at (40, 52). At five item pixels per frame pixel
    // that is column 8, row 10, inside the body. Steps of 80 then lead to the same spot in the
    // other quarters.
    for (const QPoint &offset : {QPoint(0, 0), QPoint(80, 0), QPoint(0, -80), QPoint(80, -80)}) {
        const QPoint point = body + offset;
        const bool expected = offset.isNull();
        QCOMPARE(stage.sprite->contains(QPointF(point)), expected);
        QCOMPARE(rgb(stage.pixel(point.x(), point.y())) == kBody, expected);
    }
}

void TestSprite::drawsAsTheWholeFrame_data()
{
    // inset picks the pack, size is the side of the sprite. Sides of 150 and 56 give 9.375 and 3.5
    // screen pixels per frame pixel, so frame pixel edges fall between screen pixels, where a
    // cut-out part could round differently from the whole frame.
    QTest::addColumn<bool>("inset");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("size");
    QTest::addRow("visible from the corner, 10 times") << false << QStringLiteral("idle") << 160;
    QTest::addRow("visible from the corner, 9.375 times") << false << QStringLiteral("idle") << 150;
    // The 9.375 refers to the full item. At half scale the frame is 75 pixels wide, or 4.6875 per
    // frame pixel.
    QTest::addRow("half presentation, 9.375 times") << false << QStringLiteral("wave") << 150;
    QTest::addRow("inset, 10 times") << true << QStringLiteral("inset") << 160;
    QTest::addRow("inset, 9.375 times") << true << QStringLiteral("inset") << 150;
    QTest::addRow("inset, 3.5 times") << true << QStringLiteral("inset") << 56;
}

// The sprite draws only the visible part of a frame; on screen that must be
// exactly the whole frame drawn over its painted rectangle.
void TestSprite::drawsAsTheWholeFrame()
{
    QFETCH(bool, inset);
    QFETCH(QString, action);
    QFETCH(int, size);
    Stage stage(inset ? makeInsetPack() : makePack());
    QVERIFY(stage.ready());
    // Resized before anything plays, so the first valid snapshot already belongs to this size.
    stage.sprite->setSize(QSizeF(size, size));
    stage.bind();
    QVERIFY(stage.controller->playAction(action));
    QTRY_VERIFY(stage.sprite->hitSnapshot().valid);

    QImage expected(stage.window->size(), QImage::Format_RGB32);
    expected.fill(Qt::white);
    {
        // The inner block ends the painter before the picture is read.
        QPainter painter(&expected);
        // Stretches the whole frame, clear border included. QPainter does not smooth scaled images
        // by default, which suits a renderer that shows the nearest frame pixel.
        painter.drawImage(stage.sprite->hitSnapshot().paintedRect, stage.controller->currentFrame());
    }
    const QImage grabbed = stage.window->grabWindow().convertToFormat(QImage::Format_RGB32);
    // Checked first because the loops use the bounds of grabbed to read from expected.
    QCOMPARE(grabbed.size(), expected.size());
    for (int y = 0; y < grabbed.height(); ++y)
        for (int x = 0; x < grabbed.width(); ++x)
            if (grabbed.pixel(x, y) != expected.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(grabbed.pixel(x, y), 0, 16)
                                     .arg(expected.pixel(x, y), 0, 16)));
}

void TestSprite::resizeResetsUntilRepainted()
{
    Stage stage;
    QVERIFY(stage.ready());
    stage.bind();
    QVERIFY(stage.controller->playAction(QStringLiteral("idle")));
    QTRY_VERIFY(stage.sprite->hitSnapshot().valid);
    QVERIFY(stage.sprite->contains(QPointF(80, 100)));

    stage.sprite->setSize(QSizeF(320, 160));
    QVERIFY(!stage.sprite->hitSnapshot().valid);
    // (80, 100) is on the body in the old layout and in the new one: column 8 before, column 4
    // after. Its miss shows that an outdated snapshot is not used at all.
    QVERIFY(!stage.sprite->contains(QPointF(80, 100)));
    QVERIFY(!stage.sprite->contains(QPointF(160, 100)));

    QTRY_VERIFY(stage.sprite->hitSnapshot().valid);
    const SpriteHitSnapshot snapshot = stage.sprite->hitSnapshot();
    QCOMPARE(snapshot.itemSize, QSizeF(320, 160));
    // The frame is stretched to the item and does not stay square: 20 pixels per column, 10 per
    // row.
    QCOMPARE(snapshot.paintedRect, QRectF(0, 0, 320, 160));
    // Twenty item pixels per frame column now: the body spans x 80..239.
    QVERIFY(stage.sprite->contains(QPointF(160, 100)));
    // x 60 is now column 3, left of the body. In the old layout it was column 6, so a hit test
    // still using the old size would fail here.
    QVERIFY(!stage.sprite->contains(QPointF(60, 100)));
    QCOMPARE(rgb(stage.pixel(160, 100)), kBody);
}

void TestSprite::controllerDestroyedBlanksSprites()
{
    Stage stage;
    QVERIFY(stage.ready());
    stage.bind();
    stage.loose->setVisible(true);
    // No QML binding stands behind this sprite, so it has to notice by itself when the controller
    // goes away.
    stage.loose->setController(stage.controller.get());
    QVERIFY(stage.controller->playAction(QStringLiteral("idle")));
    QTRY_VERIFY(stage.sprite->hitSnapshot().valid && stage.loose->hitSnapshot().valid);
    QVERIFY(stage.loose->contains(QPointF(40, 50)));
    // The spies start after the setup, so they count only the change caused by the destruction.
    QSignalSpy boundChanged(stage.sprite, &PetSpriteItem::controllerChanged);
    QSignalSpy looseChanged(stage.loose, &PetSpriteItem::controllerChanged);

    // No event loop runs between this and the checks below, so both sprites have to let go while
    // the controller is being destroyed.
    stage.controller.reset();
    for (PetSpriteItem *item : {stage.sprite, stage.loose}) {
        QCOMPARE(item->controller(), nullptr);
        QVERIFY(!item->hitSnapshot().valid);
        QVERIFY(!item->contains(QPointF(40, 50)));
    }
    QCOMPARE(boundChanged.count(), 1);
    QCOMPARE(looseChanged.count(), 1);
    // Both points showed the body before. These grabs also make the sprites paint after their
    // controller is gone.
    QCOMPARE(rgb(stage.pixel(40, 50)), kBackground);
    QCOMPARE(rgb(stage.pixel(80, 100)), kBackground);
    QVERIFY(!stage.sprite->hitSnapshot().valid);
}

// A sprite that cannot be seen takes no frame and makes no mask; once seen
// it catches up with the current frame, and every sprite shares one mask.
void TestSprite::onlyRenderedSpritesTakeFrames()
{
    Stage stage;
    QVERIFY(stage.ready());
    stage.bind();
    stage.loose->setController(stage.controller.get()); // not visible
    QVERIFY(stage.controller->playAction(QStringLiteral("idle")));
    QTRY_VERIFY(stage.sprite->hitSnapshot().valid);
    QVERIFY(!stage.loose->hitSnapshot().valid);

    // Nothing is played or ticked here: becoming visible has to be enough to fetch the current
    // frame.
    stage.loose->setVisible(true);
    QTRY_VERIFY(stage.loose->hitSnapshot().valid);
    const QString first = stage.controller->currentFrameKey();
    QVERIFY(!first.isEmpty());
    for (const PetSpriteItem *item : {stage.sprite, stage.loose}) {
        const SpriteHitSnapshot snapshot = item->hitSnapshot();
        QCOMPARE(snapshot.frameKey, first);
        // The frame is shared, not copied or converted for the hit test.
        QCOMPARE(snapshot.mask.constBits(), stage.controller->currentFrame().constBits());
    }

    // The window is hidden while the next frame comes: nothing is on screen to hit.
    stage.window->hide();
    // 600 ms on the manual clock, followed by tick(), moves the controller from frame 0 to frame
    // 1. It goes on while the window is hidden; only the sprites stand still.
    stage.clock.advanceNs(600'000'000);
    stage.controller->tick();
    QCOMPARE(stage.controller->displayedFrame(), 1);
    const QString second = stage.controller->currentFrameKey();
    // The keys have to differ, or the check after show() could not tell the new frame from the old
    // one.
    QVERIFY(second != first);
    QVERIFY(!stage.sprite->hitSnapshot().valid);
    QVERIFY(!stage.sprite->contains(QPointF(80, 100)));

    stage.window->show();
    QTRY_VERIFY(stage.sprite->hitSnapshot().valid);
    QCOMPARE(stage.sprite->hitSnapshot().frameKey, second);
    QVERIFY(stage.sprite->contains(QPointF(80, 100)));
}

void TestSprite::hitRule_data()
{
    QTest::addColumn<SpriteHitSnapshot>("snapshot");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<bool>("hit");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // 2 x 2 mask drawn at 10 item pixels per mask pixel: opaque, alpha 1 / clear, clear.
    const QImage quad = alphaMask(2, 2, {255, 1, 0, 0});
    // The painted rectangle equals the item, so in the rows using it neither one cuts the other.
    const QRectF full(0, 0, 20, 20);
    const QSizeF size(20, 20);
    // Rows in this loop give the same answer with and without smoothing. The points inside the 2 x
    // 2 mask that test its alpha are pixel centres, where blending adds nothing from the
    // neighbours.
    for (const bool smooth : {false, true}) {
        const char *mode = smooth ? "smooth" : "software";
        const SpriteHitSnapshot s = snapshotOf(quad, full, size, smooth);
        QTest::addRow("%s: opaque pixel", mode) << s << 5.0 << 5.0 << true;
        // There is no threshold: any alpha above 0 is a hit, even 1 of 255.
        QTest::addRow("%s: alpha 1 counts", mode) << s << 15.0 << 5.0 << true;
        QTest::addRow("%s: transparent pixel", mode) << s << 15.0 << 15.0 << false;
        QTest::addRow("%s: top-left corner", mode) << s << 0.0 << 0.0 << true;
        QTest::addRow("%s: left of the item", mode) << s << -0.01 << 5.0 << false;
        QTest::addRow("%s: above the item", mode) << s << 5.0 << -0.01 << false;
        // The item includes its left and top edges but not the right and bottom ones: 0 hits, 20
        // misses and 19.999 still hits.
        QTest::addRow("%s: right edge of the item", mode) << s << 20.0 << 5.0 << false;
        // Uses a fully opaque mask because the bottom row of quad is clear, so a miss there would
        // say nothing about the edge.
        QTest::addRow("%s: bottom edge of the item", mode)
            << snapshotOf(alphaMask(1, 1, {255}), full, size, smooth) << 5.0 << 20.0 << false;
        QTest::addRow("%s: just inside the right edge", mode)
            << snapshotOf(alphaMask(1, 1, {255}), full, size, smooth) << 19.999 << 19.999 << true;
        // Comparisons with NaN are false, so a range check that only looks for x < 0 or x >= width
        // would let it through.
        QTest::addRow("%s: NaN", mode) << s << nan << 5.0 << false;
        QTest::addRow("%s: infinity", mode) << s << 5.0 << inf << false;

        // Each copy of s changes one field. (5, 5) hits in s itself, so the miss is due to that
        // field.
        SpriteHitSnapshot invalid = s;
        invalid.valid = false;
        QTest::addRow("%s: not valid", mode) << invalid << 5.0 << 5.0 << false;
        SpriteHitSnapshot noMask = s;
        noMask.mask = QImage();
        QTest::addRow("%s: null mask", mode) << noMask << 5.0 << 5.0 << false;
        // A format without alpha counts as a miss and is not taken as opaque.
        SpriteHitSnapshot noAlpha = s;
        noAlpha.mask = quad.convertToFormat(QImage::Format_RGB32);
        QTest::addRow("%s: picture without alpha", mode) << noAlpha << 5.0 << 5.0 << false;
        // The frame itself, its alpha read in place, hits where its mask does.
        for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32}) {
            const SpriteHitSnapshot frame = snapshotOf(quad.convertToFormat(format), full, size, smooth);
            const int f = int(format);
            QTest::addRow("%s: frame (format %d), opaque pixel", mode, f) << frame << 5.0 << 5.0 << true;
            QTest::addRow("%s: frame (format %d), alpha 1 counts", mode, f) << frame << 15.0 << 5.0 << true;
            QTest::addRow("%s: frame (format %d), transparent pixel", mode, f)
                << frame << 15.0 << 15.0 << false;
        }
        SpriteHitSnapshot emptyRect = s;
        // A width of 0 would mean dividing by zero when x is mapped into the mask. x = 0 lies on
        // the rectangle's edge, so an inclusive edge check would not catch it.
        emptyRect.paintedRect = QRectF(0, 0, 0, 20);
        QTest::addRow("%s: empty painted rectangle", mode) << emptyRect << 0.0 << 5.0 << false;

        // A frame at half scale, bottom-left: only that quarter of the item can hit.
        const SpriteHitSnapshot half = snapshotOf(alphaMask(1, 1, {255}), QRectF(0, 10, 10, 10), size,
                                                  smooth);
        // The single mask pixel is opaque, so only the rectangle decides, x 0..10 and y 10..20. In
        // the right-edge row, x = 10 maps to 1 in a mask one column wide and has to be held at
        // column 0.
        QTest::addRow("%s: half scale, bottom-left quarter", mode) << half << 5.0 << 15.0 << true;
        QTest::addRow("%s: half scale, top-left quarter", mode) << half << 5.0 << 5.0 << false;
        QTest::addRow("%s: half scale, top-right quarter", mode) << half << 15.0 << 5.0 << false;
        QTest::addRow("%s: half scale, bottom-right quarter", mode) << half << 15.0 << 15.0 << false;
        // The painted rectangle's own edges belong to it.
        QTest::addRow("%s: half scale, right edge of the frame", mode) << half << 10.0 << 15.0 << true;
        QTest::addRow("%s: half scale, top edge of the frame", mode) << half << 5.0 << 10.0 << true;

        // A frame larger than the item is cut at the item's edge.
        const SpriteHitSnapshot large = snapshotOf(alphaMask(1, 1, {255}), QRectF(-5, -10, 30, 30), size,
                                                   smooth);
        // The rectangle spans x -5..25 and y -10..20. (19, 19) is inside both; x = 22 is inside
        // the rectangle but past the item's width of 20.
        QTest::addRow("%s: oversized frame inside the item", mode) << large << 19.0 << 19.0 << true;
        QTest::addRow("%s: oversized frame outside the item", mode) << large << 22.0 << 5.0 << false;
    }

    // Half a mask pixel beside an opaque pixel: the software renderer shows the
    // transparent neighbour there, the smooth one still blends in some alpha.
    const QImage pair = alphaMask(2, 1, {255, 0});
    const QRectF pairRect(0, 0, 20, 10);
    const QSizeF pairSize(20, 10);
    // 12 / 10 is 1.2, which falls in mask pixel 1, the clear one.
    QTest::addRow("software: nearest pixel is transparent")
        << snapshotOf(pair, pairRect, pairSize, false) << 12.0 << 5.0 << false;
    // The pixel centres are at x 5 and 15. 12 is 0.7 of the way, so 0.3 of the alpha 255 remains,
    // about 76.
    QTest::addRow("smooth: blended alpha above 0")
        << snapshotOf(pair, pairRect, pairSize, true) << 12.0 << 5.0 << true;
    QTest::addRow("software: far half of the transparent pixel")
        << snapshotOf(pair, pairRect, pairSize, false) << 18.0 << 5.0 << false;
    // Past the last centre at 15 there is no opaque neighbour left to blend in.
    QTest::addRow("smooth: far half of the transparent pixel")
        << snapshotOf(pair, pairRect, pairSize, true) << 18.0 << 5.0 << false;
    // 0.9 is cut down to pixel 0. Rounding to the nearest whole number would pick the clear pixel
    // 1.
    QTest::addRow("software: nearest pixel is opaque")
        << snapshotOf(pair, pairRect, pairSize, false) << 9.0 << 5.0 << true;
}

void TestSprite::hitRule()
{
    QFETCH(SpriteHitSnapshot, snapshot);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(bool, hit);
    // The rule needs just the snapshot and a point, so opacity and visibility play no part here;
    // hiddenOrTransparentItemMisses covers them on the item.
    QCOMPARE(PetPlayback::spriteHitTest(snapshot, x, y), hit);
}

QTEST_MAIN(TestSprite)
#include "tst_sprite.moc"
