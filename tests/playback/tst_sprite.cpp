#include "spritehittest.h"

#include <QtTest>

#include <cmath>
#include <limits>

using PetPlayback::SpriteHitSnapshot;

Q_DECLARE_METATYPE(PetPlayback::SpriteHitSnapshot)

namespace {

// An Alpha8 mask with the given bytes, row by row.
QImage alphaMask(int width, int height, const QList<int> &bytes)
{
    QImage mask(width, height, QImage::Format_Alpha8);
    for (int y = 0; y < height; ++y) {
        uchar *line = mask.scanLine(y);
        for (int x = 0; x < width; ++x)
            line[x] = uchar(bytes.at(y * width + x));
    }
    return mask;
}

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

} // namespace

class TestSprite : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hitRule_data();
    void hitRule();
};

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
    const QRectF full(0, 0, 20, 20);
    const QSizeF size(20, 20);
    for (const bool smooth : {false, true}) {
        const char *mode = smooth ? "smooth" : "software";
        const SpriteHitSnapshot s = snapshotOf(quad, full, size, smooth);
        QTest::addRow("%s: opaque pixel", mode) << s << 5.0 << 5.0 << true;
        QTest::addRow("%s: alpha 1 counts", mode) << s << 15.0 << 5.0 << true;
        QTest::addRow("%s: transparent pixel", mode) << s << 15.0 << 15.0 << false;
        QTest::addRow("%s: top-left corner", mode) << s << 0.0 << 0.0 << true;
        QTest::addRow("%s: left of the item", mode) << s << -0.01 << 5.0 << false;
        QTest::addRow("%s: above the item", mode) << s << 5.0 << -0.01 << false;
        QTest::addRow("%s: right edge of the item", mode) << s << 20.0 << 5.0 << false;
        QTest::addRow("%s: bottom edge of the item", mode)
            << snapshotOf(alphaMask(1, 1, {255}), full, size, smooth) << 5.0 << 20.0 << false;
        QTest::addRow("%s: just inside the right edge", mode)
            << snapshotOf(alphaMask(1, 1, {255}), full, size, smooth) << 19.999 << 19.999 << true;
        QTest::addRow("%s: NaN", mode) << s << nan << 5.0 << false;
        QTest::addRow("%s: infinity", mode) << s << 5.0 << inf << false;

        SpriteHitSnapshot invalid = s;
        invalid.valid = false;
        QTest::addRow("%s: not valid", mode) << invalid << 5.0 << 5.0 << false;
        SpriteHitSnapshot noMask = s;
        noMask.mask = QImage();
        QTest::addRow("%s: null mask", mode) << noMask << 5.0 << 5.0 << false;
        SpriteHitSnapshot wrongFormat = s;
        wrongFormat.mask = quad.convertToFormat(QImage::Format_ARGB32);
        QTest::addRow("%s: mask not Alpha8", mode) << wrongFormat << 5.0 << 5.0 << false;
        SpriteHitSnapshot emptyRect = s;
        emptyRect.paintedRect = QRectF(0, 0, 0, 20);
        QTest::addRow("%s: empty painted rectangle", mode) << emptyRect << 0.0 << 5.0 << false;

        // A frame at half scale, bottom-left: only that quarter of the item can hit.
        const SpriteHitSnapshot half =
            snapshotOf(alphaMask(1, 1, {255}), QRectF(0, 10, 10, 10), size, smooth);
        QTest::addRow("%s: half scale, bottom-left quarter", mode) << half << 5.0 << 15.0 << true;
        QTest::addRow("%s: half scale, top-left quarter", mode) << half << 5.0 << 5.0 << false;
        QTest::addRow("%s: half scale, top-right quarter", mode) << half << 15.0 << 5.0 << false;
        QTest::addRow("%s: half scale, bottom-right quarter", mode) << half << 15.0 << 15.0 << false;
        // The painted rectangle's own edges belong to it.
        QTest::addRow("%s: half scale, right edge of the frame", mode) << half << 10.0 << 15.0 << true;
        QTest::addRow("%s: half scale, top edge of the frame", mode) << half << 5.0 << 10.0 << true;

        // A frame larger than the item is cut at the item's edge.
        const SpriteHitSnapshot large =
            snapshotOf(alphaMask(1, 1, {255}), QRectF(-5, -10, 30, 30), size, smooth);
        QTest::addRow("%s: oversized frame inside the item", mode) << large << 19.0 << 19.0 << true;
        QTest::addRow("%s: oversized frame outside the item", mode) << large << 22.0 << 5.0 << false;
    }

    // Half a mask pixel beside an opaque pixel: the software renderer shows the
    // transparent neighbour there, the smooth one still blends in some alpha.
    const QImage pair = alphaMask(2, 1, {255, 0});
    const QRectF pairRect(0, 0, 20, 10);
    const QSizeF pairSize(20, 10);
    QTest::addRow("software: nearest pixel is transparent")
        << snapshotOf(pair, pairRect, pairSize, false) << 12.0 << 5.0 << false;
    QTest::addRow("smooth: blended alpha above 0")
        << snapshotOf(pair, pairRect, pairSize, true) << 12.0 << 5.0 << true;
    QTest::addRow("software: far half of the transparent pixel")
        << snapshotOf(pair, pairRect, pairSize, false) << 18.0 << 5.0 << false;
    QTest::addRow("smooth: far half of the transparent pixel")
        << snapshotOf(pair, pairRect, pairSize, true) << 18.0 << 5.0 << false;
    QTest::addRow("software: nearest pixel is opaque")
        << snapshotOf(pair, pairRect, pairSize, false) << 9.0 << 5.0 << true;
}

void TestSprite::hitRule()
{
    QFETCH(SpriteHitSnapshot, snapshot);
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(bool, hit);
    QCOMPARE(PetPlayback::spriteHitTest(snapshot, x, y), hit);
}

QTEST_MAIN(TestSprite)
#include "tst_sprite.moc"
