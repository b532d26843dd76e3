/*
 * Checks the farm store against the exact bytes it leaves on disk. Each test gets an empty
 * temporary directory, often writes a farm-v1.json into it, opens a FarmStore there and compares
 * signals, texts, state and file after each move. Clock and random draw are supplied by the test
 * and read live, so ripening and double harvests can be set to the millisecond and the exact
 * limit. Tables list the documents and moves that must be refused, and a refusal has to leave the
 * file untouched. Only one store at a time can hold a directory, so a test closes its store before
 * opening the next.
 */
#include "farmfixture.h"
#include "farmstore.h"
#include "core/filesafety.h"
#include "manualclock.h"
#include "temproot.h"

#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace TobrinStores;
using namespace FarmFixture;
using TobrinCore::isCanonicalUuid;
using TobrinCore::sha256Hex;

using FarmAction = std::function<bool(FarmStore &)>;
// Lets a std::function travel through a QTest column and QFETCH. The macro has to stand at global
// scope, ahead of its first use in the tables.
Q_DECLARE_METATYPE(FarmAction)

namespace {

// The three refusals differ in how far reading got: unreadable for an empty or too large file,
// corrupt for content that is not a JSON object, mismatch for an object with wrong content, form
// or owner. They are compared word for word with the store's text.
const QString kMismatch = QStringLiteral("农场存档或所属身份不匹配，已保留原文件且停止写入。");
const QString kCorrupt = QStringLiteral("农场存档损坏，已保留原文件。");
const QString kUnreadable = QStringLiteral("农场存档无法读取，已保留原文件。");

// Records the store's signals in the order they arrive.
struct SignalLog
{
    // Both handlers write into this object, so it must stay in place and must not be copied or
    // moved while the store can still emit.
    explicit SignalLog(FarmStore &store)
    {
        QObject::connect(&store, &FarmStore::changed, &store,
                         [this] { events << QStringLiteral("changed"); });
        QObject::connect(&store, &FarmStore::actionCommitted, &store,
                         [this](const QString &action, int plot) {
                             // Joins action and plot, as in "sow:0", so a single list shows what
                             // was committed, where, and in which order relative to "changed".
                             events << action + QLatin1Char(':') + QString::number(plot);
                         });
    }
    // Hands over the events and empties the log, so each check sees only what happened since the
    // one before.
    QStringList take() { return std::exchange(events, {}); }
    QStringList events;
};

} // namespace

// QtTest uses one object for all tests, so the members below survive from test to test until
// init() resets them. The helpers stay outside the slots section so that they are not run as
// tests.
class FarmTest : public QObject
{
    Q_OBJECT

private:
    QString farmFile() const { return m_root->filePath(QStringLiteral("farm-v1.json")); }
    QByteArray fileBytes() const { return m_root->read(QStringLiteral("farm-v1.json")); }
    // An empty id means that the caller makes no claim about the owner. The draw is read through
    // this at each call, so changing m_draw also affects a store that is already open.
    std::unique_ptr<FarmStore> openStore(const QString &profileID = {}, const QString &petID = {})
    {
        return std::make_unique<FarmStore>(m_root->path(), profileID, petID, m_clock.wallMs(),
                                           [this] { return m_draw; });
    }
    // Asks for the plots anew each time, so the map shows the farm at the clock's current time. A
    // map kept from earlier does not follow the clock.
    QVariantMap plotModel(FarmStore &store, int index) const { return store.plots().at(index).toMap(); }

    std::unique_ptr<TobrinTest::TempRoot> m_root;
    TobrinTest::ManualClock m_clock{start};
    // The value the store gets as its random draw. 0.5 lies above the 0.15 limit for double
    // harvests, so by default a harvest pays the plain reward.
    double m_draw = 0.5;

private Q_SLOTS:
    // Runs before every test and every data row. The new directory keeps a farm or lock file of
    // one row from being found by the next.
    void init()
    {
        m_root = std::make_unique<TobrinTest::TempRoot>();
        QVERIFY(m_root->isValid());
        m_clock.setMs(start);
        m_draw = 0.5;
    }

    void firstRunWritesExactDocument()
    {
        auto store = openStore(profile, pet);
        QVERIFY(store->healthy());
        QCOMPARE(store->status(), QStringLiteral("欢迎来到豆团农场，先为地块松土。"));
        // Spelled out by hand instead of built with the fixture, so that key order, number format
        // and the absence of spaces are fixed as well. The keys stand in alphabetical order.
        QByteArray expected
            = "{\"accountScope\":\"guest-local\",\"balance\":\"balanced\",\"coins\":0,\"petInstanceID\":\""
            + pet.toLatin1() + "\",\"plots\":[";
        // Nine plots with ids 0 to 8, and a comma after each but the last.
        for (int i = 0; i < 9; ++i) {
            expected += "{\"crop\":\"\",\"id\":" + QByteArray::number(i)
                + ",\"plantedAt\":0,\"tilled\":false,\"watered\":false}" + (i < 8 ? "," : "");
        }
        expected += "],\"product\":\"pet-tobrin\",\"profileID\":\"" + profile.toLatin1()
            + "\",\"scale\":0.85,\"schemaVersion\":1,\"visible\":true}";
        QCOMPARE(fileBytes(), expected);
        // The revision is the SHA-256 of the file's exact bytes, so any change of the form changes
        // it too.
        QCOMPARE(store->revision(), sha256Hex(expected));
        QCOMPARE(store->profileID(), profile);
        QCOMPARE(store->petInstanceID(), pet);
        QVERIFY(!store->canRestore());
        QCOMPARE(store->schemaVersion(), 1);
    }

    void firstRunCreatesDistinctIdentity()
    {
        auto store = openStore();
        QVERIFY(store->healthy());
        QVERIFY(isCanonicalUuid(store->profileID()));
        QVERIFY(isCanonicalUuid(store->petInstanceID()));
        // Two separate ids have to be drawn. Using one for both would pass the format checks
        // above.
        QVERIFY(store->profileID() != store->petInstanceID());
        const QJsonObject doc = parse(fileBytes());
        QCOMPARE(doc.value(QStringLiteral("profileID")).toString(), store->profileID());
        QCOMPARE(doc.value(QStringLiteral("petInstanceID")).toString(), store->petInstanceID());
        QVERIFY(!doc.contains(QStringLiteral("adoption")));
    }

    void reopenRestoresFarm()
    {
        // Lives outside the block so that it survives the first store. The block's end destroys
        // that store and frees the directory, without which the second opening would be refused.
        QString profileID;
        {
            auto store = openStore();
            profileID = store->profileID();
            QVERIFY(store->loosen(4));
            QVERIFY(store->sow(4, QStringLiteral("corn")));
            store->setBalance(QStringLiteral("farm"));
        }
        const QByteArray saved = fileBytes();
        // Only the profile is claimed here. The pet id is left empty, which an existing farm
        // accepts.
        auto store = openStore(profileID);
        QVERIFY(store->healthy());
        QCOMPARE(store->status(), QStringLiteral("农场已恢复。"));
        QCOMPARE(store->profileID(), profileID);
        QCOMPARE(store->revision(), sha256Hex(saved));
        QCOMPARE(store->balance(), QStringLiteral("farm"));
        QCOMPARE(plotModel(*store, 4).value(QStringLiteral("crop")).toString(), QStringLiteral("corn"));
        QCOMPARE(store->state().plots[4].plantedAt, start);
        // Opening a valid farm must not rewrite it, so the bytes are the same as before.
        QCOMPARE(fileBytes(), saved);
    }

    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");

        // A document the store accepts. Most rows change one thing in it, so the refusal can only
        // come from that change.
        const QByteArray valid = bytes(document(farmState()));
        const auto withState = [](const QJsonObject &state) { return bytes(document(state)); };
        // Takes the document by value, so each row starts again from the unchanged one.
        const auto edited = [](QJsonObject doc, const QString &key, const QJsonValue &value) {
            doc.insert(key, value);
            return bytes(doc);
        };
        const QJsonObject doc = document(farmState());
        QJsonObject plotWithExtra = plot(0);
        plotWithExtra.insert(QStringLiteral("extra"), 1);

        QTest::addRow("empty file") << QByteArray() << kUnreadable;
        // One byte more than 16 KiB. The size is refused before the content matters, hence
        // unreadable and not corrupt.
        QTest::addRow("above the cap") << QByteArray(16385, ' ') << kUnreadable;
        QTest::addRow("not JSON") << QByteArray("{\"coins\":") << kCorrupt;
        QTest::addRow("array") << QByteArray("[]") << kCorrupt;
        // This row and the next two parse to the same values as the valid document. They are
        // refused because only the store's own compact form with sorted keys is accepted.
        QTest::addRow("trailing line break") << valid + '\n' << kMismatch;
        QTest::addRow("spaced") << QByteArray(valid).replace(",\"coins\"", ", \"coins\"") << kMismatch;
        QTest::addRow("keys reordered")
            << QByteArray(valid).replace("\"accountScope\":\"guest-local\",\"balance\":\"balanced\"",
                                         "\"balance\":\"balanced\",\"accountScope\":\"guest-local\"")
            << kMismatch;
        // Position 3 carries id 4. A plot's id must equal its place in the array, so a swapped or
        // doubled plot is noticed.
        QTest::addRow("plot id off") << withState([] {
            QJsonObject state = farmState();
            QJsonArray plots = state.value(QStringLiteral("plots")).toArray();
            plots[3] = plot(4);
            state.insert(QStringLiteral("plots"), plots);
            return state;
        }()) << kMismatch;
        QTest::addRow("watered and empty")
            << withState(withPlot(farmState(), plot(2, true, {}, 0, true))) << kMismatch;
        QTest::addRow("planted untilled")
            << withState(withPlot(farmState(), plot(2, false, QStringLiteral("radish"), start))) << kMismatch;
        // A time of 0 is what an empty plot carries, so a planted one needs a later time. The row
        // "empty plot with time" checks the reverse.
        QTest::addRow("planted at zero")
            << withState(withPlot(farmState(), plot(2, true, QStringLiteral("radish"), 0))) << kMismatch;
        QTest::addRow("unknown crop")
            << withState(withPlot(farmState(), plot(2, true, QStringLiteral("Radish"), start))) << kMismatch;
        QTest::addRow("empty plot with time")
            << withState(withPlot(farmState(), plot(2, true, {}, start))) << kMismatch;
        // A plot has exactly five keys: crop, id, plantedAt, tilled and watered. Unknown ones are
        // refused, not ignored.
        QTest::addRow("sixth plot key") << withState(withPlot(farmState(), plotWithExtra)) << kMismatch;
        // This is 2 to the power of 31, one more than a signed 32-bit integer can hold.
        QTest::addRow("coins above range") << edited(doc, QStringLiteral("coins"), 2147483648.0) << kMismatch;
        QTest::addRow("fractional coins") << edited(doc, QStringLiteral("coins"), 1.5) << kMismatch;
        // The setter pulls a scale into the range from 0.6 to 1.2, but a stored value outside it
        // is refused and not corrected.
        QTest::addRow("scale below range") << edited(doc, QStringLiteral("scale"), 0.59) << kMismatch;
        QTest::addRow("unknown balance")
            << edited(doc, QStringLiteral("balance"), QStringLiteral("Pet")) << kMismatch;
        QTest::addRow("sixth state key") << edited(doc, QStringLiteral("extra"), true) << kMismatch;
        QTest::addRow("eight plots") << edited(doc, QStringLiteral("plots"), [] {
            QJsonArray plots;
            for (int i = 0; i < 8; ++i)
                plots.append(plot(i));
            return plots;
        }()) << kMismatch;
        // Version and adoption belong together: version 1 must not have the key, not even with an
        // empty object, and version 2 must have it.
        QTest::addRow("version 1 with adoption")
            << edited(doc, QStringLiteral("adoption"), QJsonObject()) << kMismatch;
        QTest::addRow("version 2 without adoption")
            << edited(doc, QStringLiteral("schemaVersion"), 2) << kMismatch;
        QTest::addRow("version 3") << bytes(document(farmState(), 3)) << kMismatch;
        // The digest has the right length of 64 but is in upper case, while only lower-case hex is
        // accepted.
        QTest::addRow("adoption with bad digest")
            << bytes(document(farmState(), 2,
                              QJsonObject{{QStringLiteral("adoptedAt"), double(start)},
                                          {QStringLiteral("before"), farmState()},
                                          {QStringLiteral("sourceSHA256"), QString(64, QLatin1Char('A'))}}))
            << kMismatch;
        // The farm kept inside the adoption is checked like the current one, so its -1 coins
        // refuse the whole document.
        QTest::addRow("adoption of invalid farm")
            << bytes(document(farmState(), 2,
                              QJsonObject{{QStringLiteral("adoptedAt"), double(start)},
                                          {QStringLiteral("before"), farmState(-1)},
                                          {QStringLiteral("sourceSHA256"), sha256Hex("x")}}))
            << kMismatch;
        QTest::addRow("other product")
            << edited(doc, QStringLiteral("product"), QStringLiteral("pet")) << kMismatch;
        QTest::addRow("other scope") << edited(doc, QStringLiteral("accountScope"),
                                               QStringLiteral("device-local"))
                                     << kMismatch;
        // Turning digits 1 into A makes sure that the id holds an upper-case letter. Upper-casing
        // alone would leave an id of digits unchanged and still valid.
        QTest::addRow("upper-case identity") << edited(
            doc, QStringLiteral("profileID"), profile.toUpper().replace(QLatin1Char('1'), QLatin1Char('A')))
                                             << kMismatch;
        QTest::addRow("nil identity") << edited(doc, QStringLiteral("petInstanceID"),
                                                QStringLiteral("00000000-0000-0000-0000-000000000000"))
                                      << kMismatch;
    }

    void refusedDocuments()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QVERIFY(m_root->write(QStringLiteral("farm-v1.json"), content));
        // Opened without ids, so the refusal comes from the document and not from a claim about
        // its owner.
        auto store = openStore();
        QVERIFY(!store->healthy());
        QCOMPARE(store->error(), error);
        QVERIFY(store->status().isEmpty());
        // A store that refused its file must refuse moves as well, or the first save would
        // overwrite the content it promised to keep.
        QVERIFY(!store->loosen(0));
        QCOMPARE(fileBytes(), content);
    }

    void acceptedDocuments_data()
    {
        QTest::addColumn<QJsonObject>("doc");
        // The upper limit of 1.2 is part of the range.
        QTest::addRow("scale at the top") << document([] {
            QJsonObject s = farmState(7);
            s.insert(QStringLiteral("scale"), 1.2);
            return s;
        }());
        QTest::addRow("version 2, empty adoption") << document(farmState(), 2);
        // The kept farm may differ from the current one in coins and plots. It only has to be
        // valid by itself.
        QTest::addRow("version 2 with adoption") << document(
            farmState(), 2,
            QJsonObject{{QStringLiteral("adoptedAt"), double(start)},
                        {QStringLiteral("before"),
                         withPlot(farmState(3), plot(8, true, QStringLiteral("corn"), start - 5, true))},
                        {QStringLiteral("sourceSHA256"), sha256Hex("snapshot")}});
        // Uses 1 as the planting time, the smallest that a planted plot may carry.
        QTest::addRow("watered crop")
            << document(withPlot(farmState(), plot(1, true, QStringLiteral("watermelon"), 1, true)));
    }

    void acceptedDocuments()
    {
        QFETCH(QJsonObject, doc);
        const QByteArray content = bytes(doc);
        QVERIFY(m_root->write(QStringLiteral("farm-v1.json"), content));
        auto store = openStore(profile, pet);
        QVERIFY2(store->healthy(), qPrintable(store->error()));
        QCOMPARE(store->revision(), sha256Hex(content));
        // A version 1 document has no adoption, and a missing value turns into an empty object, so
        // the same expression covers all rows: only a filled adoption can be restored.
        QCOMPARE(store->canRestore(), !doc.value(QStringLiteral("adoption")).toObject().isEmpty());
        QCOMPARE(store->coins(), doc.value(QStringLiteral("coins")).toInt());
        QCOMPARE(fileBytes(), content);
    }

    // Each row claims one wrong id and leaves the other empty, so it shows that either id alone is
    // enough to refuse the farm.
    void anotherOwnersFarmIsRefused_data()
    {
        QTest::addColumn<QString>("givenProfile");
        QTest::addColumn<QString>("givenPet");
        QTest::addRow("other profile") << otherProfile << QString();
        QTest::addRow("other pet instance") << QString() << otherProfile;
    }

    void anotherOwnersFarmIsRefused()
    {
        QFETCH(QString, givenProfile);
        QFETCH(QString, givenPet);
        const QByteArray content = bytes(document(farmState(12)));
        QVERIFY(m_root->write(QStringLiteral("farm-v1.json"), content));
        auto store = openStore(givenProfile, givenPet);
        QVERIFY(!store->healthy());
        QCOMPARE(store->error(), kMismatch);
        // The refused farm still tells whose it is.
        QCOMPARE(store->profileID(), profile);
        QCOMPARE(store->petInstanceID(), pet);
        // A refused farm has no revision, even though its ids were read.
        QVERIFY(store->revision().isEmpty());
        QCOMPARE(fileBytes(), content);
    }

    // Each case stands in its own block, so its store and lock are gone before the next one opens
    // the same directory. The files stay, and the last case makes use of that.
    void refusedOpenings()
    {
        {
            // QUuid would parse the form with braces, but only the canonical text is accepted. The
            // check comes before any file is created.
            auto store = openStore(QLatin1Char('{') + profile + QLatin1Char('}'), pet);
            QVERIFY(!store->healthy());
            QCOMPARE(store->error(), QStringLiteral("本地档案身份无效。"));
            QVERIFY(store->profileID().isEmpty());
            QVERIFY(!QFile::exists(farmFile()));
        }
        {
            // Holds the lock file that the store uses, as a second running instance would. A wait
            // of 0 makes the attempt return at once.
            QLockFile other(m_root->filePath(QStringLiteral("farm.lock")));
            QVERIFY(other.tryLock(0));
            auto store = openStore();
            QVERIFY(!store->healthy());
            QCOMPARE(store->error(), QStringLiteral("另一个豆团内测实例正在使用此农场，未修改资料。"));
            QVERIFY(!QFile::exists(farmFile()));
        }
        {
            // The link points to a valid farm, so the content cannot be the reason for the
            // refusal.
            QVERIFY(m_root->write(QStringLiteral("elsewhere.json"), bytes(document(farmState()))));
            QVERIFY(QFile::link(m_root->filePath(QStringLiteral("elsewhere.json")), farmFile()));
            auto store = openStore();
            QVERIFY(!store->healthy());
            QCOMPARE(store->error(), QStringLiteral("农场文件是链接，已保留原文件。"));
        }
        {
            // The directory behind this link still holds the linked farm file from the block
            // before. The error names the directory, which shows that it is checked first.
            QVERIFY(QFile::link(m_root->path(), m_root->filePath(QStringLiteral("linked"))));
            FarmStore store(m_root->filePath(QStringLiteral("linked")), {}, {}, m_clock.wallMs());
            QVERIFY(!store.healthy());
            QCOMPARE(store.error(), QStringLiteral("农场目录无法安全打开。"));
        }
    }

    void gameFlow()
    {
        auto store = openStore(profile, pet);
        SignalLog log(*store);
        // Parses the file again at each call, so these checks see what was really saved and not
        // the store's memory.
        const auto savedPlot = [this](int index) {
            return parse(fileBytes()).value(QStringLiteral("plots")).toArray().at(index).toObject();
        };

        QCOMPARE(plotModel(*store, 0).value(QStringLiteral("countdown")).toString(),
                 QStringLiteral("等待松土"));
        QVERIFY(store->loosen(0));
        // The store announces the change before the committed action, so a listener to the action
        // already finds the new state.
        QCOMPARE(log.take(), QStringList({QStringLiteral("changed"), QStringLiteral("loosen_soil:0")}));
        QCOMPARE(store->status(), QStringLiteral("松土完成，可以播种了。"));
        QCOMPARE(savedPlot(0), plot(0, true));
        QCOMPARE(plotModel(*store, 0).value(QStringLiteral("countdown")).toString(),
                 QStringLiteral("可以播种"));

        QVERIFY(store->sow(0, QStringLiteral("radish")));
        QCOMPARE(log.take(), QStringList({QStringLiteral("changed"), QStringLiteral("sow:0")}));
        QCOMPARE(store->status(), QStringLiteral("小萝卜已播种。"));
        QCOMPARE(savedPlot(0), plot(0, true, QStringLiteral("radish"), start));
        QVariantMap model = plotModel(*store, 0);
        QCOMPARE(model.value(QStringLiteral("cropTitle")).toString(), QStringLiteral("小萝卜"));
        QCOMPARE(model.value(QStringLiteral("symbol")).toString(), QStringLiteral("🥕"));
        QCOMPARE(model.value(QStringLiteral("progress")).toDouble(), 0.0);

        m_clock.advanceMs(1000);
        QVERIFY(store->water(0));
        QCOMPARE(log.take(), QStringList({QStringLiteral("changed"), QStringLiteral("water:0")}));
        QCOMPARE(store->status(), QStringLiteral("浇水完成，成熟时间缩短 20%。"));
        // Watering sets only the flag. The planting time stays as it was, and the shorter growth
        // is worked out from both.
        QCOMPARE(savedPlot(0), plot(0, true, QStringLiteral("radish"), start, true));

        // Watered: ripe 240 s after sowing, not 1 ms earlier.
        m_clock.setMs(start + 240'000 - 1);
        QVERIFY(!plotModel(*store, 0).value(QStringLiteral("ready")).toBool());
        QVERIFY(!store->harvest(0));
        m_clock.setMs(start + 240'000);
        model = plotModel(*store, 0);
        QVERIFY(model.value(QStringLiteral("ready")).toBool());
        QCOMPARE(model.value(QStringLiteral("countdown")).toString(), QStringLiteral("可以收获了"));

        const QByteArray beforeHarvest = fileBytes();
        QVERIFY(store->harvest(0));
        // Unlike loosening, sowing and watering, a harvest emits no actionCommitted, only the
        // change.
        QCOMPARE(log.take(), QStringList({QStringLiteral("changed")}));
        QCOMPARE(store->status(), QStringLiteral("收获完成，获得 5 金币。"));
        QCOMPARE(store->coins(), 5);
        QCOMPARE(savedPlot(0), plot(0, true));
        QCOMPARE(parse(fileBytes()).value(QStringLiteral("coins")).toInt(), 5);
        QVERIFY(fileBytes() != beforeHarvest);

        // A harvested plot stays tilled; a late watering ripens at once.
        QVERIFY(store->sow(0, QStringLiteral("radish")));
        log.take();
        // The second sowing happens at the moment of the first harvest, so times are counted from
        // here and no longer from start.
        const qint64 sown = m_clock.ms();
        // 250 s lies between the watered 240 s and the dry 300 s, so the plot is unripe until the
        // watering shortens the growth below the time already passed.
        m_clock.setMs(sown + 250'000);
        QVERIFY(!plotModel(*store, 0).value(QStringLiteral("ready")).toBool());
        QVERIFY(store->water(0));
        QVERIFY(plotModel(*store, 0).value(QStringLiteral("ready")).toBool());
        // Below 0.15 the reward doubles: 2 times 5 on top of the 5 coins from the first harvest
        // makes 15.
        m_draw = 0.01;
        QVERIFY(store->harvest(0));
        QCOMPARE(store->status(), QStringLiteral("双倍收获！获得 10 金币。"));
        QCOMPARE(store->coins(), 15);
        QCOMPARE(
            log.take(),
            QStringList({QStringLiteral("changed"), QStringLiteral("water:0"), QStringLiteral("changed")}));

        // A finite value outside the range is pulled to the nearest limit, so 2 becomes 1.2 and
        // 0.3 becomes 0.6.
        store->setScale(2);
        QCOMPARE(store->scale(), 1.2);
        QCOMPARE(store->status(), QStringLiteral("农场大小已更新。"));
        store->setScale(0.3);
        QCOMPARE(store->scale(), 0.6);
        store->setBalance(QStringLiteral("pet"));
        QCOMPARE(store->status(), QStringLiteral("豆团与农场比例已更新。"));
        store->setVisible(false);
        QCOMPARE(store->status(), QStringLiteral("农场显示已更新。"));
        // Two scales, the balance and the visibility make four changes. Settings are no plot
        // actions, so nothing else is logged.
        QCOMPARE(log.take(), QStringList(4, QStringLiteral("changed")));
        const QJsonObject saved = parse(fileBytes());
        QCOMPARE(saved.value(QStringLiteral("scale")).toDouble(), 0.6);
        QCOMPARE(saved.value(QStringLiteral("balance")).toString(), QStringLiteral("pet"));
        QCOMPARE(saved.value(QStringLiteral("visible")).toBool(), false);
        QCOMPARE(store->revision(), sha256Hex(fileBytes()));

        // Following the clock stores nothing, so it is no change of the farm.
        store->refresh();
        QCOMPARE(log.take(), QStringList());

        const FarmState played = store->state();
        // The old store has to go first. Assigning the new one directly would open it while the
        // old one still holds the lock.
        store.reset();
        store = openStore(profile, pet);
        QVERIFY(store->healthy());
        QVERIFY(store->state() == played);
    }

    // The window refreshes the plots every second; only a refresh that shows
    // something new re-renders them, and none counts as a change of the farm
    // (which would disturb the backup preview).
    void refreshFollowsTheClockOnly()
    {
        auto store = openStore();
        QVERIFY(store->healthy());
        QVERIFY(store->loosen(0));
        QSignalSpy changed(store.get(), &FarmStore::changed);
        QSignalSpy plots(store.get(), &FarmStore::plotsChanged);
        store->refresh();
        // The first refresh may still publish something, so its signal is thrown away and counting
        // starts from a settled state.
        plots.clear();
        store->refresh();
        m_clock.advanceMs(60'000); // nothing grows yet
        store->refresh();
        QCOMPARE(plots.count(), 0);

        // A move emits both signals, changed for the farm and plotsChanged for the view, and each
        // of them once.
        QVERIFY(store->sow(0, QStringLiteral("radish")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(plots.count(), 1);
        m_clock.advanceMs(1000);
        store->refresh(); // the radish grew
        // The progress went from 0 to 1/300, which is something new to show. The next refresh at
        // the same millisecond finds nothing new.
        QCOMPARE(plots.count(), 2);
        store->refresh();
        QCOMPARE(plots.count(), 2);
        QCOMPARE(changed.count(), 1);
    }

    void refusedMoves_data()
    {
        QTest::addColumn<QJsonObject>("state");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<double>("draw");
        QTest::addColumn<FarmAction>("action");

        const QJsonObject fresh = farmState();
        const QJsonObject tilled = withPlot(fresh, plot(0, true));
        // One millisecond short of the 300 s a radish needs, while the next plot is ripe to the
        // millisecond. The pair pins the limit from both sides.
        const QJsonObject growing = withPlot(fresh, plot(0, true, QStringLiteral("radish"), start - 299'999));
        const QJsonObject ripe = withPlot(fresh, plot(0, true, QStringLiteral("radish"), start - 300'000));
        const QJsonObject watered = withPlot(fresh,
                                             plot(0, true, QStringLiteral("radish"), start - 1000, true));
        // Seven coins below the 32-bit maximum. Corn pays 20, so the harvest would overflow by 13
        // and has to be refused as a whole, not cut to the maximum.
        const QJsonObject nearlyFull = withPlot(farmState(2147483647 - 7),
                                                plot(0, true, QStringLiteral("corn"), 1));
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The setters return nothing, so the wrapper always reports false. For these rows the
        // proof lies in the unchanged file, state and signals.
        const auto setter = [](std::function<void(FarmStore &)> call) {
            return FarmAction([call](FarmStore &s) {
                call(s);
                return false;
            });
        };

        // Valid plots are 0 to 8, so -1 and 9 are the nearest wrong indexes on either side.
        QTest::addRow("loosen -1") << fresh << start << 0.5
                                   << FarmAction([](FarmStore &s) { return s.loosen(-1); });
        QTest::addRow("loosen 9") << fresh << start << 0.5
                                  << FarmAction([](FarmStore &s) { return s.loosen(9); });
        QTest::addRow("loosen tilled")
            << tilled << start << 0.5 << FarmAction([](FarmStore &s) { return s.loosen(0); });
        QTest::addRow("loosen planted")
            << growing << start << 0.5 << FarmAction([](FarmStore &s) { return s.loosen(0); });
        QTest::addRow("sow untilled")
            << fresh << start << 0.5
            << FarmAction([](FarmStore &s) { return s.sow(0, QStringLiteral("radish")); });
        // Crop names are matched exactly, including case.
        QTest::addRow("sow other case")
            << tilled << start << 0.5
            << FarmAction([](FarmStore &s) { return s.sow(0, QStringLiteral("Radish")); });
        QTest::addRow("sow unknown crop")
            << tilled << start << 0.5
            << FarmAction([](FarmStore &s) { return s.sow(0, QStringLiteral("potato")); });
        QTest::addRow("sow planted") << growing << start << 0.5 << FarmAction([](FarmStore &s) {
            return s.sow(0, QStringLiteral("corn"));
        });
        QTest::addRow("sow at time 0")
            << tilled << qint64(0) << 0.5
            << FarmAction([](FarmStore &s) { return s.sow(0, QStringLiteral("radish")); });
        // One millisecond after the last accepted sowing time, which sowAtTheTimeBounds() uses.
        QTest::addRow("sow too late")
            << tilled << qint64(253402293599001) << 0.5
            << FarmAction([](FarmStore &s) { return s.sow(0, QStringLiteral("radish")); });
        QTest::addRow("sow 9") << tilled << start << 0.5
                               << FarmAction([](FarmStore &s) { return s.sow(9, QStringLiteral("radish")); });
        QTest::addRow("water empty") << tilled << start << 0.5
                                     << FarmAction([](FarmStore &s) { return s.water(0); });
        QTest::addRow("water twice") << watered << start << 0.5
                                     << FarmAction([](FarmStore &s) { return s.water(0); });
        // Watering could no longer shorten anything on a ripe plot, so it is refused and the plot
        // stays unwatered.
        QTest::addRow("water ripe") << ripe << start << 0.5
                                    << FarmAction([](FarmStore &s) { return s.water(0); });
        QTest::addRow("water -1") << growing << start << 0.5
                                  << FarmAction([](FarmStore &s) { return s.water(-1); });
        QTest::addRow("harvest growing")
            << growing << start << 0.5 << FarmAction([](FarmStore &s) { return s.harvest(0); });
        QTest::addRow("harvest empty")
            << tilled << start << 0.5 << FarmAction([](FarmStore &s) { return s.harvest(0); });
        // A draw must be at least 0 and below 1. With 1 the harvest is refused instead of paying
        // the plain reward.
        QTest::addRow("harvest draw 1")
            << ripe << start << 1.0 << FarmAction([](FarmStore &s) { return s.harvest(0); });
        QTest::addRow("harvest draw below 0")
            << ripe << start << -0.01 << FarmAction([](FarmStore &s) { return s.harvest(0); });
        // Every ordered comparison with NaN is false, so the check has to ask whether the draw is
        // inside the range, not whether it is outside.
        QTest::addRow("harvest draw NaN")
            << ripe << start << nan << FarmAction([](FarmStore &s) { return s.harvest(0); });
        QTest::addRow("harvest overflow")
            << nearlyFull << start << 0.9 << FarmAction([](FarmStore &s) { return s.harvest(0); });
        QTest::addRow("harvest 9") << ripe << start << 0.5
                                   << FarmAction([](FarmStore &s) { return s.harvest(9); });
        // Setting the value already in force must not save or signal anything.
        QTest::addRow("same visibility")
            << fresh << start << 0.5 << setter([](FarmStore &s) { s.setVisible(true); });
        QTest::addRow("same scale") << fresh << start << 0.5
                                    << setter([](FarmStore &s) { s.setScale(0.85); });
        // NaN and infinity are ignored, unlike finite values outside the range, which are pulled
        // to a limit.
        QTest::addRow("NaN scale") << fresh << start << 0.5
                                   << setter([nan](FarmStore &s) { s.setScale(nan); });
        QTest::addRow("infinite scale")
            << fresh << start << 0.5
            << setter([](FarmStore &s) { s.setScale(std::numeric_limits<double>::infinity()); });
        QTest::addRow("unknown balance")
            << fresh << start << 0.5 << setter([](FarmStore &s) { s.setBalance(QStringLiteral("Farm")); });
        QTest::addRow("same balance")
            << fresh << start << 0.5
            << setter([](FarmStore &s) { s.setBalance(QStringLiteral("balanced")); });
    }

    void refusedMoves()
    {
        QFETCH(QJsonObject, state);
        QFETCH(qint64, now);
        QFETCH(double, draw);
        QFETCH(FarmAction, action);
        const QByteArray content = bytes(document(state));
        QVERIFY(m_root->write(QStringLiteral("farm-v1.json"), content));
        // Opened before the row's clock and draw are set, so odd values such as time 0 meet the
        // move and not the opening.
        auto store = openStore(profile, pet);
        QVERIFY(store->healthy());
        const QString status = store->status();
        const FarmState before = store->state();
        SignalLog log(*store);
        m_clock.setMs(now);
        m_draw = draw;
        QVERIFY(!action(*store));
        QVERIFY(log.events.isEmpty());
        QCOMPARE(fileBytes(), content);
        QVERIFY(store->state() == before);
        QCOMPARE(store->status(), status);
        // A refused move is no error of the store. It stays healthy, and the status keeps the text
        // of the last success.
        QVERIFY(store->error().isEmpty());
        QVERIFY(store->healthy());
    }

    // The latest instant is accepted, so "sow too late" is refused for its time alone.
    void sowAtTheTimeBounds_data()
    {
        QTest::addColumn<qint64>("now");
        QTest::addRow("first millisecond") << qint64(1);
        QTest::addRow("last sowing millisecond") << qint64(253402293599000);
    }

    void sowAtTheTimeBounds()
    {
        QFETCH(qint64, now);
        QVERIFY(m_root->write(QStringLiteral("farm-v1.json"),
                              bytes(document(withPlot(farmState(), plot(0, true))))));
        auto store = openStore(profile, pet);
        m_clock.setMs(now);
        QVERIFY(store->sow(0, QStringLiteral("radish")));
        // The time has to come back exactly. JSON numbers are read as doubles, which hold whole
        // numbers of this size without rounding.
        QCOMPARE(parse(fileBytes()).value(QStringLiteral("plots")).toArray().at(0).toObject(),
                 plot(0, true, QStringLiteral("radish"), now));
    }

    // Corn pays 20 coins and 40 when doubled. The rows stand on both sides of the 0.15 limit and
    // at both ends of the allowed range.
    void harvestDraw_data()
    {
        QTest::addColumn<double>("draw");
        QTest::addColumn<int>("reward");
        QTest::addColumn<QString>("status");
        // The limit itself no longer doubles: the draw must be strictly smaller.
        QTest::addRow("exactly 0.15") << 0.15 << 20 << QStringLiteral("收获完成，获得 20 金币。");
        QTest::addRow("just below 0.15") << 0.1499 << 40 << QStringLiteral("双倍收获！获得 40 金币。");
        QTest::addRow("zero") << 0.0 << 40 << QStringLiteral("双倍收获！获得 40 金币。");
        // nextafter() gives the largest double below 1, the last draw that is still accepted.
        QTest::addRow("just below 1")
            << std::nextafter(1.0, 0.0) << 20 << QStringLiteral("收获完成，获得 20 金币。");
    }

    void harvestDraw()
    {
        QFETCH(double, draw);
        QFETCH(int, reward);
        QFETCH(QString, status);
        // Planted 1800 s before start, which is exactly the time corn needs, so it is ripe to the
        // millisecond.
        QVERIFY(m_root->write(QStringLiteral("farm-v1.json"),
                              bytes(document(withPlot(
                                  farmState(3), plot(5, true, QStringLiteral("corn"), start - 1'800'000))))));
        int draws = 0;
        // Built directly instead of with openStore(), to count how often the draw is asked for.
        // The lambda refers to locals declared before the store, so they outlive it.
        FarmStore store(m_root->path(), QString(), QString(), m_clock.wallMs(), [&] {
            ++draws;
            return draw;
        });
        QVERIFY(store.harvest(5));
        // One harvest takes one draw. A second one could make the paid reward and the status text
        // disagree.
        QCOMPARE(draws, 1);
        QCOMPARE(store.coins(), 3 + reward);
        QCOMPARE(store.status(), status);
        QCOMPARE(parse(fileBytes()).value(QStringLiteral("coins")).toInt(), 3 + reward);
    }

    void systemClockAndRandomByDefault()
    {
        QVERIFY(m_root->write(
            QStringLiteral("farm-v1.json"),
            bytes(document(withPlot(farmState(), plot(2, true, QStringLiteral("radish"), 1))))));
        // Leaves out clock and draw, so the store uses its defaults. A radish planted one
        // millisecond after the epoch is ripe under any ordinary system time.
        FarmStore store(m_root->path(), profile, pet);
        QVERIFY(store.healthy());
        QVERIFY(plotModel(store, 2).value(QStringLiteral("ready")).toBool());
        QVERIFY(store.harvest(2));
        // The default draw is random, so both the plain and the doubled reward are right.
        QVERIFY(store.coins() == 5 || store.coins() == 10);
    }

    void countdown_data()
    {
        QTest::addColumn<QString>("crop");
        QTest::addColumn<bool>("watered");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("progress");
        // 299.999 s remain. Rounding up makes this five minutes, so a fresh plot never starts with
        // four.
        QTest::addRow("radish just sown") << QStringLiteral("radish") << false << qint64(1)
                                          << QStringLiteral("还要 5 分钟") << 1.0 / 300'000;
        // 59 s remain. Below one minute the text changes from minutes to seconds.
        QTest::addRow("radish at 241 s") << QStringLiteral("radish") << false << qint64(241'000)
                                         << QStringLiteral("还要 59 秒") << 241.0 / 300;
        // One millisecond is rounded up to a second, so the text never says 0 seconds before the
        // crop is ripe.
        QTest::addRow("radish 1 ms early") << QStringLiteral("radish") << false << qint64(299'999)
                                           << QStringLiteral("还要 1 秒") << 299'999.0 / 300'000;
        QTest::addRow("radish ripe") << QStringLiteral("radish") << false << qint64(300'000)
                                     << QStringLiteral("可以收获了") << 1.0;
        QTest::addRow("watered radish ripe")
            << QStringLiteral("radish") << true << qint64(240'000) << QStringLiteral("可以收获了") << 1.0;
        QTest::addRow("watermelon just sown") << QStringLiteral("watermelon") << false << qint64(0)
                                              << QStringLiteral("还要 2 小时 0 分钟") << 0.0;
        // 3599 s remain, just under an hour, so the text uses minutes alone and rounds up to 60.
        QTest::addRow("watermelon under an hour")
            << QStringLiteral("watermelon") << false << qint64(3'601'000) << QStringLiteral("还要 60 分钟")
            << 3601.0 / 7200;
        // 6200 s remain: one hour and 2600 s, which is 43.3 minutes. With hours shown, the minutes
        // are rounded down to 43, unlike in the texts without hours.
        QTest::addRow("watermelon hours and minutes")
            << QStringLiteral("watermelon") << false << qint64(1'000'000)
            << QStringLiteral("还要 1 小时 43 分钟") << 1000.0 / 7200;
        // Watered corn needs 1440 s instead of 1800 s, so 1439 s remain and are rounded up to 24
        // minutes.
        QTest::addRow("watered corn")
            << QStringLiteral("corn") << true << qint64(1000) << QStringLiteral("还要 24 分钟") << 1.0 / 1440;
        // With the clock 10000 s before the sowing, plain arithmetic would leave 11800 s. The text
        // stops at two hours, even for corn with its 30 minutes, and the progress stays at 0.
        QTest::addRow("clock before sowing") << QStringLiteral("corn") << false << qint64(-10'000'000)
                                             << QStringLiteral("还要 2 小时 0 分钟") << 0.0;
    }

    void countdown()
    {
        QFETCH(QString, crop);
        QFETCH(bool, watered);
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, text);
        QFETCH(double, progress);
        const FarmPlot plot{true, crop, start, watered};
        // Both functions depend only on the plot and the given time, so no store or clock is
        // needed here.
        QCOMPARE(countdownText(plot, start + elapsedMs), text);
        // QCOMPARE allows doubles a tiny relative difference, which fractions such as 241/300 may
        // need.
        QCOMPARE(growthProgress(plot, start + elapsedMs), progress);
    }

    void failedSaveKeepsFarm()
    {
        auto store = openStore();
        QVERIFY(store->loosen(0));
        const QByteArray content = fileBytes();
        const QString revision = store->revision();
        // Writes only half of the data and returns that count, as a full disk might. From here on
        // every save of this store fails.
        store->setWriterForTesting([](QIODevice &device, const QByteArray &data) {
            return device.write(data.left(data.size() / 2));
        });
        SignalLog log(*store);
        QVERIFY(!store->sow(0, QStringLiteral("corn")));
        // The change is announced because health and error are new, but no "sow:0" follows, since
        // nothing was committed.
        QCOMPARE(log.take(), QStringList({QStringLiteral("changed")}));
        QVERIFY(!store->healthy());
        QCOMPARE(store->error(), QStringLiteral("农场保存失败，当前操作未提交。"));
        QCOMPARE(store->status(), QStringLiteral("松土完成，可以播种了。"));
        // The new state may be taken over only after a successful save. Status, revision and file
        // also still belong to the last good one.
        QVERIFY(!store->state().plots[0].planted());
        QCOMPARE(store->revision(), revision);
        QCOMPARE(fileBytes(), content);
        // Unhealthy for the rest of the run: everything is refused quietly.
        QVERIFY(!store->loosen(1));
        store->setScale(1.0);
        QVERIFY(log.events.isEmpty());
    }

    void outsideChangeStopsWrites()
    {
        auto store = openStore();
        // The store has to compare the file with its last revision before it writes. A missing
        // file counts as changed from outside, just like an edited one.
        QVERIFY(QFile::remove(farmFile()));
        QVERIFY(!store->loosen(0));
        QCOMPARE(store->error(), QStringLiteral("农场文件已被修改，已保留文件并停止写入。"));
        // The file is not created again, and the loosened plot is not kept in memory either, so
        // the store never runs ahead of what is on disk.
        QVERIFY(!QFile::exists(farmFile()));
        QVERIFY(!store->state().plots[0].tilled);
    }
};

// The farm needs no window system, so this main creates only a core application and the test runs
// without a display.
QTEST_GUILESS_MAIN(FarmTest)
#include "tst_farm.moc"
