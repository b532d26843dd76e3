/*
 * Drives the placement store and fitToScreens through tables of cases, checking what lands on disk
 * as well as what the store reports. The store tests work in a temporary root that is rebuilt
 * before each case, open a store there, and then compare the raw bytes of the settings file with
 * text built by hand. Opening and saving come first, then refused files, range limits and changes
 * made behind the store's back. The last group needs no file: it passes rectangles to fitToScreens
 * and compares the result.
 */
#include "desktoppet/desktopplacementstore.h"
#include "temproot.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using TobrinDesktopPet::DesktopPlacementStore;
using TobrinDesktopPet::fitToScreens;

namespace {

// The IDs are well-formed, non-nil UUIDs in lower case without braces. They go into the expected
// bytes exactly as written here.
const QString kProfile = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kPet = QStringLiteral("22222222-2222-4222-8222-222222222222");
const QString kFile = QStringLiteral("desktop-placement-v1.json");
// The messages are compared as whole strings, so a change of wording in the store has to be made
// here too.
const QString kIdentity = QStringLiteral("桌宠位置目录或身份无效，农场仍可使用。");
const QString kLocked = QStringLiteral("另一实例正在使用桌宠位置设置。");
const QString kUnreadable = QStringLiteral("桌宠位置无法读取，原文件已保留。");
const QString kCorrupt = QStringLiteral("桌宠位置损坏或身份不符，原文件已保留。");
const QString kOutside = QStringLiteral("桌宠位置被外部修改，未覆盖。");

// Builds the one text form the store accepts: compact JSON with the keys in alphabetical order.
// The settings argument is pasted in unchecked, which lets a test put a bad value or an extra key
// inside a valid envelope.
QByteArray placementBytes(const QByteArray &settings, const QString &profile = kProfile)
{
    return "{\"petInstanceID\":\"" + kPet.toUtf8() + "\",\"product\":\"pet-tobrin\",\"profileID\":\""
        + profile.toUtf8() + "\",\"schemaVersion\":1,\"scope\":\"device-local\",\"settings\":" + settings
        + "}";
}

// These are the settings a first run writes. The key order matters because tests compare this text
// byte for byte.
const QByteArray kDefaultSettings = "{\"positioned\":false,\"scale\":100,\"shown\":true,\"x\":0,\"y\":0}";

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class PlacementTest : public QObject
{
    Q_OBJECT

private:
    // Opens a store on the current root, so a second call within one test reaches the same
    // directory, and the caller owns the result.
    std::unique_ptr<DesktopPlacementStore> openStore(const QString &profile = kProfile,
                                                     const QString &pet = kPet)
    {
        return std::make_unique<DesktopPlacementStore>(m_root->path(), profile, pet);
    }
    // Reads the file itself rather than asking the store, so a test can tell saved state from
    // state held in memory.
    QByteArray fileBytes() const { return m_root->read(kFile); }

    std::unique_ptr<TobrinTest::TempRoot> m_root;

private Q_SLOTS:
    // Qt Test calls this before each test function and before each data row, so no row sees a file
    // left by the one before it.
    void init()
    {
        m_root = std::make_unique<TobrinTest::TempRoot>();
        QVERIFY(m_root->isValid());
    }

    void firstRunWritesDefaultsAndReadsBack()
    {
        {
            // The inner scope destroys this store before the next one opens. While it lived, the
            // second would be refused as another instance.
            auto store = openStore();
            QVERIFY(store->healthy());
            QCOMPARE(store->message(), QString());
            QCOMPARE(fileBytes(), placementBytes(kDefaultSettings));
            QCOMPARE(store->path(), m_root->filePath(kFile));
            QCOMPARE(store->position(), QPoint(0, 0));
            QCOMPARE(store->scale(), 100);
            QVERIFY(store->shown());
            QVERIFY(!store->positioned());
            // The position is negative in x to show that the sign survives the round trip. A
            // successful save also turns positioned to true, which the caller never passes.
            QVERIFY(store->save(QPoint(-40, 1200), 120, false));
        }
        const QByteArray saved = placementBytes(
            "{\"positioned\":true,\"scale\":120,\"shown\":false,\"x\":-40,\"y\":1200}");
        QCOMPARE(fileBytes(), saved);

        auto store = openStore();
        QVERIFY(store->healthy());
        QCOMPARE(store->position(), QPoint(-40, 1200));
        QCOMPARE(store->scale(), 120);
        QVERIFY(!store->shown());
        QVERIFY(store->positioned());
        QCOMPARE(fileBytes(), saved);
    }

    void openingRefusals_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("pet");
        QTest::addColumn<QString>("message");
        QTest::addRow("profile not a UUID") << QStringLiteral("profile") << kPet << kIdentity;
        // The nil UUID parses correctly, so a check of the syntax alone would let it through.
        QTest::addRow("nil pet") << kProfile << QStringLiteral("00000000-0000-0000-0000-000000000000")
                                 << kIdentity;
        // An empty message marks the accepted row. The test derives the expected health, file and
        // save result from it.
        QTest::addRow("braced upper case accepted")
            << QStringLiteral("{AAAAAAAA-1111-4111-8111-111111111111}") << kPet << QString();
    }

    void openingRefusals()
    {
        QFETCH(QString, profile);
        QFETCH(QString, pet);
        QFETCH(QString, message);
        auto store = openStore(profile, pet);
        QCOMPARE(store->message(), message);
        QCOMPARE(store->healthy(), message.isEmpty());
        // A refused identity must leave no file behind, while an accepted one writes the defaults
        // on opening.
        QCOMPARE(QFile::exists(m_root->filePath(kFile)), message.isEmpty());
        QCOMPARE(store->save(QPoint(5, 5), 100, true), message.isEmpty());
    }

    void secondInstanceIsLockedOut()
    {
        auto first = openStore();
        // Both stores live in the same process, so the lock has to exclude a second store object
        // and not just a second program. The first must keep working after the refusal.
        auto second = openStore();
        QVERIFY(first->healthy());
        QVERIFY(!second->healthy());
        QCOMPARE(second->message(), kLocked);
        QVERIFY(!second->save(QPoint(1, 1), 100, true));
        QVERIFY(first->save(QPoint(1, 1), 100, true));
    }

    void refusedFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");

        const QByteArray good = placementBytes(kDefaultSettings);
        // Same keys and values as the good file, but with line breaks and indentation. It is
        // refused because the text differs from the compact form.
        QTest::addRow("pretty-printed")
            << QJsonDocument::fromJson(good).toJson(QJsonDocument::Indented) << kCorrupt;
        QByteArray real = good;
        // The number still equals 1, so comparing parsed values would not catch it. replace()
        // edits real in place, which is why it is reset from good before the next row.
        QTest::addRow("schemaVersion 1.0")
            << real.replace("\"schemaVersion\":1", "\"schemaVersion\":1.0") << kCorrupt;
        real = good;
        QTest::addRow("seventh key") << real.replace("{\"petInstanceID\"", "{\"extra\":0,\"petInstanceID\"")
                                     << kCorrupt;
        QTest::addRow("sixth settings key") << placementBytes(
            "{\"locked\":false,\"positioned\":false,\"scale\":100,\"shown\":true,\"x\":0,\"y\":0}")
                                            << kCorrupt;
        // The file is well formed but carries a different profileID from the one the store is
        // opened with.
        QTest::addRow("another owner")
            << placementBytes(kDefaultSettings, QStringLiteral("33333333-3333-4333-8333-333333333333"))
            << kCorrupt;
        QTest::addRow("scale out of range")
            << placementBytes("{\"positioned\":false,\"scale\":150,\"shown\":true,\"x\":0,\"y\":0}")
            << kCorrupt;
        QTest::addRow("shown as a number")
            << placementBytes("{\"positioned\":false,\"scale\":100,\"shown\":1,\"x\":0,\"y\":0}") << kCorrupt;
        QTest::addRow("not JSON") << QByteArray("{\"schemaVersion\":") << kCorrupt;
        // Empty and oversized files get the unreadable message, not the corrupt one. 16385 is one
        // byte more than 16 KiB.
        QTest::addRow("empty") << QByteArray() << kUnreadable;
        QTest::addRow("above the cap") << QByteArray(16385, ' ') << kUnreadable;
    }

    void refusedFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        // The file has to exist before the store opens, or the store would write defaults instead
        // of judging it.
        QVERIFY(m_root->write(kFile, bytes));
        auto store = openStore();
        QVERIFY(!store->healthy());
        QCOMPARE(store->message(), message);
        QCOMPARE(store->scale(), 100);
        QVERIFY(!store->positioned());
        QVERIFY(!store->save(QPoint(10, 10), 100, true));
        // The refused save must neither replace the message from opening nor touch the file, so
        // the user's bytes stay available.
        QCOMPARE(store->message(), message);
        QCOMPARE(fileBytes(), bytes);
    }

    // Each limit is tested on both sides where the scale is concerned: 80 and 140 pass, 79 and 141
    // fail. Coordinates pass at one million either way and fail one step beyond.
    void saveBounds_data()
    {
        QTest::addColumn<QPoint>("corner");
        QTest::addColumn<int>("scale");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("scale 79") << QPoint(0, 0) << 79 << false;
        QTest::addRow("scale 80") << QPoint(0, 0) << 80 << true;
        QTest::addRow("scale 140") << QPoint(0, 0) << 140 << true;
        QTest::addRow("scale 141") << QPoint(0, 0) << 141 << false;
        QTest::addRow("x -1000000") << QPoint(-1000000, 0) << 100 << true;
        QTest::addRow("x 1000000") << QPoint(1000000, 0) << 100 << true;
        QTest::addRow("x -1000001") << QPoint(-1000001, 0) << 100 << false;
        QTest::addRow("y 1000001") << QPoint(0, 1000001) << 100 << false;
        QTest::addRow("y -1000000") << QPoint(0, -1000000) << 100 << true;
    }

    void saveBounds()
    {
        QFETCH(QPoint, corner);
        QFETCH(int, scale);
        QFETCH(bool, accepted);
        auto store = openStore();
        // Taken after opening, so it already holds the defaults and any difference comes from the
        // save.
        const QByteArray before = fileBytes();
        QCOMPARE(store->save(corner, scale, true), accepted);
        // An argument out of range fails that call alone. The store stays healthy with no message,
        // unlike after an outside change.
        QVERIFY(store->healthy());
        QCOMPARE(store->message(), QString());
        QCOMPARE(store->positioned(), accepted);
        QCOMPARE(store->scale(), accepted ? scale : 100);
        QCOMPARE(store->position(), accepted ? corner : QPoint(0, 0));
        QCOMPARE(fileBytes() != before, accepted);
    }

    void outsideChange_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::addRow("edited") << false;
        QTest::addRow("deleted") << true;
    }

    void outsideChange()
    {
        QFETCH(bool, deleted);
        auto store = openStore();
        QVERIFY(store->save(QPoint(30, 40), 100, true));
        const QByteArray outside = placementBytes(
            "{\"positioned\":true,\"scale\":90,\"shown\":true,\"x\":30,\"y\":40}");
        if (deleted)
            QVERIFY(QFile::remove(m_root->filePath(kFile)));
        else
            QVERIFY(m_root->write(kFile, outside));

        // Nothing to change, nothing read or written.
        QVERIFY(store->save(QPoint(30, 40), 100, true));
        QVERIFY(store->healthy());

        // Moving x from 30 to 31 is a real change, so the store compares the file with what it
        // last wrote and finds the conflict. The position it reports stays at the last saved one.
        QVERIFY(!store->save(QPoint(31, 40), 100, true));
        QCOMPARE(store->message(), kOutside);
        QVERIFY(!store->healthy());
        QCOMPARE(store->position(), QPoint(30, 40));
        // The conflict is lasting: later changes are refused too, and a deleted file is not
        // created again.
        QVERIFY(!store->save(QPoint(30, 40), 100, false));
        QCOMPARE(QFile::exists(m_root->filePath(kFile)), !deleted);
        if (!deleted)
            QCOMPARE(fileBytes(), outside);
    }

    void fit_data()
    {
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<bool>("centre");
        QTest::addColumn<QRect>("expected");

        const QRect left(0, 0, 1920, 1040);
        const QRect right(1920, 0, 1280, 984);
        QTest::addRow("no screens") << QRect(0, 0, 320, 320) << QList<QRect>{} << false << QRect();
        // A screen with zero width or height counts as no screen, and the answer is a null
        // rectangle.
        QTest::addRow("only empty screens")
            << QRect(0, 0, 320, 320) << QList<QRect>{QRect(0, 0, 0, 800), QRect(0, 0, 800, 0)} << false
            << QRect();
        QTest::addRow("inside stays")
            << QRect(100, 200, 320, 320) << QList<QRect>{left, right} << false << QRect(100, 200, 320, 320);
        // The size is cut to 400 by 300 first. With no room left to move, the corner lands on the
        // screen's corner.
        QTest::addRow("shrunk to the work area")
            << QRect(-50, -50, 448, 448) << QList<QRect>{QRect(0, 0, 400, 300)} << false
            << QRect(0, 0, 400, 300);
        // The window spans x 1800 to 2119, so 120 columns lie on the left screen and 200 on the
        // right. It moves to the right screen's edge at 1920.
        QTest::addRow("largest overlap wins")
            << QRect(1800, 100, 320, 320) << QList<QRect>{left, right} << false << QRect(1920, 100, 320, 320);
        // Here 220 columns lie on the left screen and 100 on the right, so x is pulled back to
        // 1920 - 320 = 1600.
        QTest::addRow("largest overlap, first screen")
            << QRect(1700, 100, 320, 320) << QList<QRect>{left, right} << false << QRect(1600, 100, 320, 320);
        // Equal overlaps: the right screen's centre is nearer the window's.
        QTest::addRow("tie goes to the nearer centre")
            << QRect(1760, 0, 320, 320) << QList<QRect>{left, right} << false << QRect(1920, 0, 320, 320);
        // Both overlaps are 10 columns and both centres are 50 across and 40 down from the
        // window's centre at (99, 9). List order decides, giving x = 100 - 20 = 80.
        QTest::addRow("full tie keeps the earlier screen")
            << QRect(90, 0, 20, 20) << QList<QRect>{QRect(0, 0, 100, 100), QRect(100, 0, 100, 100)} << false
            << QRect(80, 0, 20, 20);
        // No overlap exists, so the nearer centre picks the right screen. The limits are 1920 +
        // 1280 - 320 = 2880 and 984 - 320 = 664.
        QTest::addRow("off every screen, nearest centre")
            << QRect(5000, 5000, 320, 320) << QList<QRect>{left, right} << false
            << QRect(2880, 664, 320, 320);
        // QRect::center() of the right screen is (2559, 491), because the right edge is 3199.
        // Subtracting 160 gives (2399, 331), one less than halving the free space would.
        QTest::addRow("centred on the chosen screen")
            << QRect(1800, 100, 320, 320) << QList<QRect>{left, right} << true << QRect(2399, 331, 320, 320);
        // The x centre is (-300 - 1) / 2, which integer division turns into -150. Subtracting 101
        // / 2 = 50 gives -200, where rounding down would give -201.
        QTest::addRow("centred, odd halves toward zero")
            << QRect(0, 0, 101, 101) << QList<QRect>{QRect(-300, -300, 300, 301)} << true
            << QRect(-200, -200, 101, 101);
    }

    void fit()
    {
        QFETCH(QRect, wanted);
        QFETCH(QList<QRect>, screens);
        QFETCH(bool, centre);
        QFETCH(QRect, expected);
        QCOMPARE(fitToScreens(wanted, screens, centre), expected);
    }
};

// No GUI application is needed, since QRect and QPoint belong to Qt Core.
QTEST_GUILESS_MAIN(PlacementTest)
#include "tst_placement.moc"
