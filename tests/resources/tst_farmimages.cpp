/*
 * Drives a resource slot and the image provider reading from it, using room snapshots held in
 * memory. Installing a snapshot gives the slot a new generation number, which forms part of the
 * image prefix, and an id such as 1/sunny is answered just while that generation is the installed
 * one. The tests run along that path: first how the slot counts, signals and revokes, then which
 * ids and sizes the provider delivers, and last what happens when a snapshot is replaced, revoked
 * or swapped in the middle of a read. Refused requests yield a null image and reset the reported
 * size.
 */
#include "bundlefixture.h"
#include "tobrin/farm/farmimages.h"
#include "memorysnapshot.h"

#include <QHash>
#include <QSignalSpy>
#include <QtTest>

using TobrinResources::FarmImages;
using TobrinResources::FarmResourceSlot;
using TobrinTest::MemorySnapshot;

namespace {

// The pictures are the same for each call, so two snapshots differ just by identity and
// availability. That lets the slot tests show that the identity decides whether an offer counts as
// new content.
std::shared_ptr<MemorySnapshot> roomSnapshot(const QString &identity, bool available = true)
{
    return std::make_shared<MemorySnapshot>(
        identity, TobrinTest::snapshotFiles({{QStringLiteral("Rooms"), TobrinTest::roomFiles()}}), available);
}

} // namespace

class TestFarmImages : public QObject
{
    Q_OBJECT

private slots:
    void slotGenerations();
    void sameContentKeepsSlot();
    void unavailableEmptiesSlot();
    void ids_data();
    void ids();
    void sizes_data();
    void sizes();
    void staleGeneration();
    void revokedOrMissingPicture();
    void wrongPictureSize();
    void snapshotSwappedDuringRead();
};

void TestFarmImages::slotGenerations()
{
    FarmResourceSlot slot;
    QSignalSpy changed(&slot, &FarmResourceSlot::imagePrefixChanged);
    QCOMPARE(slot.imagePrefix(), QString());

    // Emptying a slot that is already empty is no change, so no signal may follow.
    slot.setSnapshot(nullptr);
    QCOMPARE(changed.count(), 0);

    auto first = roomSnapshot(QStringLiteral("content-a"));
    slot.setSnapshot(first);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(slot.imagePrefix(), QStringLiteral("image://farm/1/"));
    // The value is read again through the property system, the way a QML binding gets it.
    QCOMPARE(slot.property("imagePrefix").toString(), QStringLiteral("image://farm/1/"));

    auto second = roomSnapshot(QStringLiteral("content-b"));
    slot.setSnapshot(second);
    QCOMPARE(changed.count(), 2);
    QVERIFY(first->revoked());
    QVERIFY(!second->revoked());
    QCOMPARE(slot.imagePrefix(), QStringLiteral("image://farm/2/"));

    // Quit: the slot is emptied, the held snapshot revoked.
    slot.setSnapshot(nullptr);
    QCOMPARE(changed.count(), 3);
    QVERIFY(second->revoked());
    QCOMPARE(slot.imagePrefix(), QString());
    slot.setSnapshot(nullptr);
    QCOMPARE(changed.count(), 3);
}

void TestFarmImages::sameContentKeepsSlot()
{
    FarmResourceSlot slot;
    auto held = roomSnapshot(QStringLiteral("content-a"));
    slot.setSnapshot(held);
    QSignalSpy changed(&slot, &FarmResourceSlot::imagePrefixChanged);

    // An offer with the identity already held is ignored: the generation stays 1, so image
    // addresses in use remain valid. The offered snapshot is not revoked either, and passing the
    // held object itself again is just as harmless.
    auto offered = roomSnapshot(QStringLiteral("content-a"));
    slot.setSnapshot(offered);
    slot.setSnapshot(held);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!held->revoked());
    QVERIFY(!offered->revoked());
    QCOMPARE(slot.imagePrefix(), QStringLiteral("image://farm/1/"));
}

void TestFarmImages::unavailableEmptiesSlot()
{
    FarmResourceSlot slot;
    auto held = roomSnapshot(QStringLiteral("content-a"));
    slot.setSnapshot(held);
    QSignalSpy changed(&slot, &FarmResourceSlot::imagePrefixChanged);

    // Same identity, but a snapshot that failed to open is never installed.
    slot.setSnapshot(roomSnapshot(QStringLiteral("content-a"), false));
    QCOMPARE(changed.count(), 1);
    QVERIFY(held->revoked());
    QCOMPARE(slot.imagePrefix(), QString());

    // The next good snapshot gets a fresh generation.
    slot.setSnapshot(roomSnapshot(QStringLiteral("content-b")));
    // Emptying the slot used up a number too: content-a was 1, the rejected offer moved the count
    // to 2, and content-b gets 3.
    QCOMPARE(slot.imagePrefix(), QStringLiteral("image://farm/3/"));
}

void TestFarmImages::ids_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("served");
    const QStringList weathers = TobrinTest::roomWeathers();
    for (const QString &weather : weathers)
        QTest::addRow("%s", qPrintable(weather)) << QStringLiteral("1/") + weather << true;
    QTest::addRow("three parts") << QStringLiteral("1/sunny/x") << false;
    QTest::addRow("one part") << QStringLiteral("1") << false;
    QTest::addRow("empty") << QString() << false;
    QTest::addRow("upper case weather") << QStringLiteral("1/Sunny") << false;
    QTest::addRow("unknown weather") << QStringLiteral("1/fog") << false;
    QTest::addRow("generation ahead") << QStringLiteral("2/sunny") << false;
    // A number parser may read +1 as 1, so this row demands that the generation be compared in its
    // exact spelling.
    QTest::addRow("generation with sign") << QStringLiteral("+1/sunny") << false;
    QTest::addRow("empty generation") << QStringLiteral("/sunny") << false;
}

void TestFarmImages::ids()
{
    QFETCH(QString, id);
    QFETCH(bool, served);
    auto slot = std::make_shared<FarmResourceSlot>();
    slot->setSnapshot(roomSnapshot(QStringLiteral("content-a")));
    FarmImages provider(slot);
    // Starts with a valid value so that a refused id is seen to reset it to the invalid QSize().
    QSize size(1, 1);
    const QImage image = provider.requestImage(id, &size, QSize());
    QCOMPARE(!image.isNull(), served);
    QCOMPARE(size, served ? QSize(1086, 1448) : QSize());
}

void TestFarmImages::sizes_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("delivered");
    // The picture is 1086 by 1448, a ratio of 3 to 4, and 660 by 880 has the same ratio, so the
    // box is filled exactly.
    QTest::addRow("backdrop size") << QSize(660, 880) << QSize(660, 880);
    // Pictures are scaled down but not enlarged, so a larger box gets the full size.
    QTest::addRow("larger than the picture") << QSize(2000, 2000) << QSize(1086, 1448);
    QTest::addRow("invalid") << QSize() << QSize(1086, 1448);
    // The height is the tighter limit: 400 * 1086 / 1448 = 300.
    QTest::addRow("wide box keeps aspect") << QSize(1000, 400) << QSize(300, 400);
    // A zero side sets no limit, so the height follows from the width: 543 * 1448 / 1086 = 724.
    QTest::addRow("width only") << QSize(543, 0) << QSize(543, 724);
    // A layout passing through a tiny size asks for this before the real one.
    QTest::addRow("one pixel box") << QSize(1, 1) << QSize(1, 1);
    // A height of 1 would give a width of 0.75. The result keeps at least one pixel per side,
    // because a zero side would make the image null.
    QTest::addRow("flat box") << QSize(300, 1) << QSize(1, 1);
}

void TestFarmImages::sizes()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, delivered);
    auto slot = std::make_shared<FarmResourceSlot>();
    slot->setSnapshot(roomSnapshot(QStringLiteral("content-a")));
    FarmImages provider(slot);
    QSize size;
    const QImage image = provider.requestImage(QStringLiteral("1/night"), &size, requested);
    QCOMPARE(image.size(), delivered);
    QCOMPARE(size, delivered);
    // The size pointer is optional.
    QCOMPARE(provider.requestImage(QStringLiteral("1/night"), nullptr, requested).size(), delivered);
}

void TestFarmImages::staleGeneration()
{
    auto slot = std::make_shared<FarmResourceSlot>();
    FarmImages provider(slot);
    // Nothing is installed yet, so generation 0 must not match an empty slot.
    QVERIFY(provider.requestImage(QStringLiteral("0/sunny"), nullptr, QSize()).isNull());

    slot->setSnapshot(roomSnapshot(QStringLiteral("content-a")));
    QVERIFY(!provider.requestImage(QStringLiteral("1/sunny"), nullptr, QSize()).isNull());
    slot->setSnapshot(roomSnapshot(QStringLiteral("content-b")));
    QSize size(5, 5);
    QVERIFY(provider.requestImage(QStringLiteral("1/sunny"), &size, QSize()).isNull());
    QCOMPARE(size, QSize());
    QVERIFY(!provider.requestImage(QStringLiteral("2/sunny"), nullptr, QSize()).isNull());

    slot->setSnapshot(nullptr);
    QVERIFY(provider.requestImage(QStringLiteral("2/sunny"), nullptr, QSize()).isNull());
    // The number after the last one installed is refused as well, since the emptied slot has
    // nothing to serve under it.
    QVERIFY(provider.requestImage(QStringLiteral("3/sunny"), nullptr, QSize()).isNull());
}

void TestFarmImages::revokedOrMissingPicture()
{
    auto slot = std::make_shared<FarmResourceSlot>();
    QHash<QString, QByteArray> files;
    // Only the sunny picture exists, so a well-formed id with the current generation can still
    // find no file.
    files.insert(QStringLiteral("Rooms/farm-sunny.png"), TobrinTest::roomPicture(QStringLiteral("sunny")));
    auto snapshot = std::make_shared<MemorySnapshot>(QStringLiteral("partial"), files);
    slot->setSnapshot(snapshot);
    FarmImages provider(slot);
    QVERIFY(!provider.requestImage(QStringLiteral("1/sunny"), nullptr, QSize()).isNull());
    QVERIFY(provider.requestImage(QStringLiteral("1/rain"), nullptr, QSize()).isNull());

    // Revoked by its other holder: the prefix goes and nothing is served.
    snapshot->revoke();
    QCOMPARE(slot->imagePrefix(), QString());
    QVERIFY(provider.requestImage(QStringLiteral("1/sunny"), nullptr, QSize()).isNull());
}

void TestFarmImages::wrongPictureSize()
{
    auto slot = std::make_shared<FarmResourceSlot>();
    QHash<QString, QByteArray> files;
    // One row short of 1448. The request below asks for 660 by 880, which shows that the stored
    // picture is checked and not just the scaled result.
    files.insert(QStringLiteral("Rooms/farm-snow.png"),
                 TobrinTest::roomPicture(QStringLiteral("snow"), QSize(1086, 1447)));
    files.insert(QStringLiteral("Rooms/farm-rain.png"), QByteArray("not a picture"));
    slot->setSnapshot(std::make_shared<MemorySnapshot>(QStringLiteral("odd"), files));
    FarmImages provider(slot);
    QSize size(5, 5);
    QVERIFY(provider.requestImage(QStringLiteral("1/snow"), &size, QSize(660, 880)).isNull());
    QCOMPARE(size, QSize());
    QVERIFY(provider.requestImage(QStringLiteral("1/rain"), &size, QSize()).isNull());
}

void TestFarmImages::snapshotSwappedDuringRead()
{
    auto slot = std::make_shared<FarmResourceSlot>();
    auto first = roomSnapshot(QStringLiteral("content-a"));
    auto second = roomSnapshot(QStringLiteral("content-b"));
    // The hook replaces the slot's content while requestImage is still reading, so setSnapshot has
    // to work in the middle of a request. It is set on the first snapshot alone, which leaves the
    // later read from the second undisturbed.
    first->setReadHook([&](const QString &, const QString &) { slot->setSnapshot(second); });
    slot->setSnapshot(first);
    FarmImages provider(slot);

    // The bytes were read from the first snapshot, but the slot moved on
    // before they were decoded: the second check refuses them.
    QSize size(5, 5);
    QVERIFY(provider.requestImage(QStringLiteral("1/sunny"), &size, QSize()).isNull());
    QCOMPARE(size, QSize());
    QVERIFY(first->revoked());
    QCOMPARE(slot->imagePrefix(), QStringLiteral("image://farm/2/"));
    QVERIFY(!provider.requestImage(QStringLiteral("2/sunny"), nullptr, QSize()).isNull());
}

// The Q_OBJECT class is declared in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(TestFarmImages)
#include "tst_farmimages.moc"
