/*
 * Tests how a farm saved by an older edition is adopted, undone and carried as a portable payload.
 * Small builders produce snapshot JSON, whose raw bytes go through the static parser and the
 * store's preview. The preview hands out a revision that must be given back on adoption. Adoption
 * replaces the farm but keeps the earlier one in a record, from which the way back restores it.
 * Store results are checked in memory and on disk, while the document and payload checks call free
 * functions directly. The tests share a temporary folder and a manual clock that init() renews, so
 * none depends on files left by another.
 */
#include "farmfixture.h"
#include "farmstore.h"
#include "core/filesafety.h"
#include "manualclock.h"
#include "temproot.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TobrinStores;
using namespace FarmFixture;
using TobrinCore::sha256Hex;

namespace {

// Milliseconds of the older edition's epoch, 2001-01-01 00:00:00 UTC.
constexpr qint64 legacyEpochMs = 978'307'200'000;

// Undefined and null are different inputs here: an undefined crop or time leaves its key out,
// while null writes the key with a null value. The rows below need both forms. Note that a
// default-built QJsonValue is null, not undefined.
QJsonObject legacyPlot(int id, bool tilled = false, const QJsonValue &crop = QJsonValue::Undefined,
                       const QJsonValue &plantedAt = QJsonValue::Undefined, bool watered = false)
{
    QJsonObject entry{
        {QStringLiteral("id"), id}, {QStringLiteral("tilled"), tilled}, {QStringLiteral("watered"), watered}};
    if (!crop.isUndefined())
        entry.insert(QStringLiteral("crop"), crop);
    if (!plantedAt.isUndefined())
        entry.insert(QStringLiteral("plantedAt"), plantedAt);
    return entry;
}

// The defaults give a snapshot the parser accepts, with exactly six top-level keys and ids that
// run from 0 to plotCount - 1. Rows that expect a refusal start from it and change one detail.
QJsonObject legacySnapshot(int plotCount = 9, int version = 2)
{
    QJsonArray plots;
    for (int i = 0; i < plotCount; ++i)
        plots.append(legacyPlot(i));
    return QJsonObject{
        {QStringLiteral("version"), version}, {QStringLiteral("plots"), plots},
        {QStringLiteral("coins"), 42},        {QStringLiteral("visible"), false},
        {QStringLiteral("scale"), 1.1},       {QStringLiteral("balance"), QStringLiteral("pet")}};
}

// The snapshot is taken by value, so the caller's object stays as it was. The index must already
// exist in the plot array, and it is a position in that array, independent of the id inside the
// entry.
QJsonObject withLegacyPlot(QJsonObject snapshot, int index, const QJsonObject &entry)
{
    QJsonArray plots = snapshot.value(QStringLiteral("plots")).toArray();
    plots[index] = entry;
    // toArray() returned a copy, so the edited array has to be put back or the change would be
    // lost.
    snapshot.insert(QStringLiteral("plots"), plots);
    return snapshot;
}

// A snapshot with a planted first plot, as the older edition wrote it.
QByteArray plantedSnapshot()
{
    // The quarter second is exact in binary and becomes 250 ms, so the converted time can be
    // compared without rounding: 978'307'200'000 + 700'000'000'250 = 1'678'307'200'250.
    return bytes(withLegacyPlot(legacySnapshot(), 0,
                                legacyPlot(0, true, QStringLiteral("corn"), 700'000'000.25, true)));
}

} // namespace

class FarmLegacyTest : public QObject
{
    Q_OBJECT

private:
    // Opens a store on the current temporary folder, so a second call in one test sees what the
    // first store wrote. The fixed 0.5 keeps whatever the store derives from that callback the
    // same on every run.
    std::unique_ptr<FarmStore> openStore()
    {
        return std::make_unique<FarmStore>(m_root->path(), profile, pet, m_clock.wallMs(),
                                           [] { return 0.5; });
    }
    // Reads from disk on each call, which lets a test tell a change in memory from one that was
    // really saved.
    QByteArray fileBytes() const { return m_root->read(QStringLiteral("farm-v1.json")); }

    std::unique_ptr<TobrinTest::TempRoot> m_root;
    TobrinTest::ManualClock m_clock{start};

private Q_SLOTS:
    // Qt Test runs this before each test function and before each data row, so a row starts with
    // an empty folder of its own. The clock needs resetting too, because some tests advance it or
    // set it to 0.
    void init()
    {
        m_root = std::make_unique<TobrinTest::TempRoot>();
        QVERIFY(m_root->isValid());
        m_clock.setMs(start);
    }

    // A refused row must use 0 for both numbers by convention, as they are not looked at. For an
    // accepted row, a firstPlantedAt of 0 means that the time is not compared.
    void legacySnapshots_data()
    {
        QTest::addColumn<QByteArray>("snapshot");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("planted");
        QTest::addColumn<qint64>("firstPlantedAt");

        const QJsonObject nine = legacySnapshot();
        // Replaces plot 0 of the nine-plot snapshot. The time is in seconds since the older
        // edition's epoch, not in milliseconds since 1970.
        const auto planted = [&](const QJsonValue &crop, const QJsonValue &seconds, bool tilled = true) {
            return bytes(withLegacyPlot(nine, 0, legacyPlot(0, tilled, crop, seconds)));
        };
        const auto withKey = [](QJsonObject object, const QString &key, const QJsonValue &value) {
            object.insert(key, value);
            return bytes(object);
        };
        // The plot is valid apart from the capitalised key, so the refusal shows that key names
        // are matched exactly and unknown ones are not ignored.
        QJsonObject extraPlotKey = legacyPlot(2);
        extraPlotKey.insert(QStringLiteral("Crop"), QStringLiteral("corn"));
        QJsonObject reversed = nine;
        {
            QJsonArray plots;
            // Ids run from 8 down to 0, so the planted plot comes first in the array although its
            // id is the last. The other eight carry null for crop and time. The row expects one
            // planted plot and leaves its time unchecked, since the crop does not belong to plot
            // 0.
            for (int i = 8; i >= 0; --i)
                plots.append(legacyPlot(i, i == 8,
                                        i == 8 ? QJsonValue(QStringLiteral("radish")) : QJsonValue(),
                                        i == 8 ? QJsonValue(0.0) : QJsonValue()));
            reversed.insert(QStringLiteral("plots"), plots);
        }
        // Trailing spaces are legal JSON whitespace, so only the length changes. This input is
        // exactly 16384 bytes and passes; one more space makes 16385 and is refused.
        const QByteArray padded = bytes(nine) + QByteArray(16384 - bytes(nine).size(), ' ');

        QTest::addRow("nine empty plots") << bytes(nine) << true << 0 << qint64(0);
        QTest::addRow("four plots, version 1") << bytes(legacySnapshot(4, 1)) << true << 0 << qint64(0);
        QTest::addRow("planted at the legacy epoch")
            << planted(QStringLiteral("radish"), 0) << true << 1 << legacyEpochMs;
        // 1.5 s becomes 1500 ms, so fractions must survive the conversion instead of being cut to
        // whole seconds.
        QTest::addRow("fractional seconds")
            << planted(QStringLiteral("watermelon"), 1.5) << true << 1 << legacyEpochMs + 1500;
        // 252'423'986'399 s is 252'423'986'399'000 ms, and adding 978'307'200'000 gives
        // 253'402'293'599'000, the last accepted value in these rows. One second more is refused
        // below.
        QTest::addRow("latest sowing time")
            << planted(QStringLiteral("corn"), 252'423'986'399.0) << true << 1 << qint64(253'402'293'599'000);
        QTest::addRow("ids in any order") << bytes(reversed) << true << 1 << qint64(0);
        QTest::addRow("null crop and time")
            << bytes(withLegacyPlot(nine, 0, legacyPlot(0, true, QJsonValue::Null, QJsonValue::Null))) << true
            << 0 << qint64(0);
        QTest::addRow("exactly the size cap") << padded << true << 0 << qint64(0);

        QTest::addRow("above the size cap") << padded + ' ' << false << 0 << qint64(0);
        QTest::addRow("empty") << QByteArray() << false << 0 << qint64(0);
        QTest::addRow("not JSON") << QByteArray("{\"version\":") << false << 0 << qint64(0);
        QTest::addRow("array") << QByteArray("[]") << false << 0 << qint64(0);
        QTest::addRow("after the latest sowing time")
            << planted(QStringLiteral("corn"), 252'423'986'400.0) << false << 0 << qint64(0);
        // The offset cancels the epoch: -978'307'200'000 + 978'307'200'000 = 0. The converted time
        // is exactly 1970-01-01, and that 0 is refused as well.
        QTest::addRow("before 1970") << planted(QStringLiteral("corn"), -978'307'200.0) << false << 0
                                     << qint64(0);
        QTest::addRow("crop without time")
            << planted(QStringLiteral("corn"), QJsonValue::Undefined) << false << 0 << qint64(0);
        QTest::addRow("time without crop") << planted(QJsonValue::Undefined, 10.0) << false << 0 << qint64(0);
        QTest::addRow("time as text")
            << planted(QStringLiteral("corn"), QStringLiteral("10")) << false << 0 << qint64(0);
        QTest::addRow("crop in other case")
            << planted(QStringLiteral("Corn"), 10.0) << false << 0 << qint64(0);
        QTest::addRow("unknown crop") << planted(QStringLiteral("carrot"), 10.0) << false << 0 << qint64(0);
        QTest::addRow("planted untilled")
            << planted(QStringLiteral("corn"), 10.0, false) << false << 0 << qint64(0);
        // The empty braces give null crop and time, which are accepted on an unwatered plot above.
        // The watered flag is therefore what causes the refusal.
        QTest::addRow("watered empty plot")
            << bytes(withLegacyPlot(nine, 0, legacyPlot(0, true, {}, {}, true))) << false << 0 << qint64(0);
        QTest::addRow("extra plot key")
            << bytes(withLegacyPlot(nine, 2, extraPlotKey)) << false << 0 << qint64(0);
        // Array position 2 gets id 1, so id 1 occurs twice and id 2 is missing.
        QTest::addRow("duplicate id")
            << bytes(withLegacyPlot(nine, 2, legacyPlot(1))) << false << 0 << qint64(0);
        // The ids are 0, 1, 2 and 4, while a farm of four plots may use only 0 to 3.
        QTest::addRow("id equal to the count")
            << bytes(withLegacyPlot(legacySnapshot(4), 3, legacyPlot(4))) << false << 0 << qint64(0);
        QTest::addRow("tilled missing") << bytes(withLegacyPlot(
            nine, 0, QJsonObject{{QStringLiteral("id"), 0}, {QStringLiteral("watered"), false}}))
                                        << false << 0 << qint64(0);
        QTest::addRow("five plots") << bytes(legacySnapshot(5)) << false << 0 << qint64(0);
        QTest::addRow("version 3") << bytes(legacySnapshot(9, 3)) << false << 0 << qint64(0);
        QTest::addRow("seventh key") << withKey(nine, QStringLiteral("extra"), 1) << false << 0 << qint64(0);
        QTest::addRow("fractional coins")
            << withKey(nine, QStringLiteral("coins"), 1.5) << false << 0 << qint64(0);
        QTest::addRow("scale out of range")
            << withKey(nine, QStringLiteral("scale"), 1.25) << false << 0 << qint64(0);
    }

    // Feeds the same bytes to the parser and to the preview, which must agree on acceptance. The
    // preview reports a refusal as an empty map.
    void legacySnapshots()
    {
        QFETCH(QByteArray, snapshot);
        QFETCH(bool, accepted);
        QFETCH(int, planted);
        QFETCH(qint64, firstPlantedAt);

        FarmState state;
        int version = 0;
        int count = 0;
        QCOMPARE(FarmStore::parseLegacyFarmSnapshot(snapshot, &state, &version, &count), accepted);
        auto store = openStore();
        const QVariantMap preview = store->previewFarmSnapshot(snapshot);
        QCOMPARE(preview.isEmpty(), !accepted);
        if (!accepted)
            return;

        QCOMPARE(preview.value(QStringLiteral("planted")).toInt(), planted);
        QCOMPARE(preview.value(QStringLiteral("version")).toInt(), version);
        QCOMPARE(preview.value(QStringLiteral("sourcePlots")).toInt(), count);
        // The hash covers the raw bytes as given, so the padding spaces of the size-cap row count
        // towards it.
        QCOMPARE(preview.value(QStringLiteral("sourceSHA256")).toString(), sha256Hex(snapshot));
        QCOMPARE(preview.value(QStringLiteral("revision")).toString(), store->revision());
        QCOMPARE(preview.value(QStringLiteral("coins")).toInt(), 42);
        QCOMPARE(preview.value(QStringLiteral("currentCoins")).toInt(), 0);
        QCOMPARE(preview.value(QStringLiteral("visible")).toBool(), false);
        QCOMPARE(preview.value(QStringLiteral("scale")).toDouble(), 1.1);
        QCOMPARE(preview.value(QStringLiteral("balance")).toString(), QStringLiteral("pet"));
        QCOMPARE(preview.value(QStringLiteral("replacesRollback")).toBool(), false);
        if (planted > 0 && firstPlantedAt > 0)
            QCOMPARE(state.plots[0].plantedAt, firstPlantedAt);
        // Missing plots of a four-plot farm come back untilled and empty.
        for (int i = count; i < 9; ++i)
            QVERIFY(state.plots[size_t(i)] == FarmPlot());
    }

    void adoptThenReturn()
    {
        // The farm is changed first, so that the restored state can be told apart from a fresh
        // default one.
        auto store = openStore();
        QVERIFY(store->loosen(1));
        QVERIFY(store->sow(1, QStringLiteral("watermelon")));
        store->setScale(0.7);
        const FarmState earlier = store->state();
        const QJsonObject earlierFarm = FarmStore::farmStateToJson(earlier);

        const QByteArray snapshot = plantedSnapshot();
        const QVariantMap preview = store->previewFarmSnapshot(snapshot);
        QCOMPARE(preview.value(QStringLiteral("revision")).toString(), store->revision());
        QSignalSpy changed(store.get(), &FarmStore::changed);
        QSignalSpy actions(store.get(), &FarmStore::actionCommitted);
        // Time passes between preview and adoption, so adoptedAt must come from the clock at
        // adoption. The revision stays valid, as it depends on the content of the farm file and
        // not on time.
        m_clock.advanceMs(5000);
        QVERIFY(store->adoptFarmSnapshot(snapshot, preview.value(QStringLiteral("revision")).toString()));
        QCOMPARE(changed.count(), 1);
        // The text says that the old snapshot was adopted and the original AppKit save was not
        // modified.
        QCOMPARE(store->status(), QStringLiteral("已采用旧农场快照；原 AppKit 存档未修改。"));
        QVERIFY(store->canRestore());
        QCOMPARE(store->schemaVersion(), 2);
        QCOMPARE(store->coins(), 42);
        QCOMPARE(store->state().plots[0].crop, QStringLiteral("corn"));
        QCOMPARE(store->state().plots[0].plantedAt, legacyEpochMs + 700'000'000'250);
        QVERIFY(store->state().plots[0].watered);

        const QJsonObject adopted = parse(fileBytes());
        QVERIFY(validateFarmDocument(adopted, profile, pet));
        const QJsonObject record = adopted.value(QStringLiteral("adoption")).toObject();
        QCOMPARE(record, store->adoption());
        QCOMPARE(record.value(QStringLiteral("before")).toObject(), earlierFarm);
        QCOMPARE(record.value(QStringLiteral("sourceSHA256")).toString(), sha256Hex(snapshot));
        QCOMPARE(qint64(record.value(QStringLiteral("adoptedAt")).toDouble()), start + 5000);
        QCOMPARE(store->revision(), sha256Hex(fileBytes()));

        // A second preview warns that the way back would be replaced.
        QVERIFY(store->previewFarmSnapshot(snapshot).value(QStringLiteral("replacesRollback")).toBool());

        QVERIFY(store->restoreFarmBeforeAdoption(store->revision()));
        // Still just two signals, one for the adoption and one for the return, so the preview in
        // between emitted none.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(store->status(), QStringLiteral("已切回采用前的农场；采用后的本机进度已舍弃。"));
        QVERIFY(!store->canRestore());
        QVERIFY(store->state() == earlier);
        // Neither adoption nor return counts as a farm action, so actionCommitted stays silent.
        QVERIFY(actions.isEmpty());
        const QJsonObject returned = parse(fileBytes());
        // The schema stays at version 2 after the return; it does not fall back to 1.
        QCOMPARE(returned, document(earlierFarm, 2));
        // The revision is current, so the refusal comes from the record being used up: the way
        // back works once per adoption.
        QVERIFY(!store->restoreFarmBeforeAdoption(store->revision()));

        // Destroys the first store before the next one opens the same folder. Plain assignment
        // would build the new store while the old one still exists.
        store.reset();
        store = openStore();
        QVERIFY(store->healthy());
        QVERIFY(store->state() == earlier);
        QVERIFY(!store->canRestore());
        QCOMPARE(store->schemaVersion(), 2);
    }

    void staleRevisionIsRefused()
    {
        // The radish was sown 300 seconds before the clock's start, so it can be harvested at
        // once. The harvest changes the file, and with it the revision.
        QVERIFY(m_root->write(QStringLiteral("farm-v1.json"),
                              bytes(document(withPlot(
                                  farmState(), plot(0, true, QStringLiteral("radish"), start - 300'000))))));
        auto store = openStore();
        const QByteArray snapshot = plantedSnapshot();
        const QString previewed
            = store->previewFarmSnapshot(snapshot).value(QStringLiteral("revision")).toString();
        QVERIFY(store->harvest(0));
        const QByteArray harvested = fileBytes();
        QSignalSpy changed(store.get(), &FarmStore::changed);
        QVERIFY(!store->adoptFarmSnapshot(snapshot, previewed));
        // An empty revision is refused like an outdated one; it does not mean "skip the check".
        QVERIFY(!store->adoptFarmSnapshot(snapshot, QString()));
        QCOMPARE(store->coins(), 5);
        QCOMPARE(fileBytes(), harvested);
        QVERIFY(changed.isEmpty());
        QVERIFY(store->healthy());

        QVERIFY(store->adoptFarmSnapshot(snapshot, store->revision()));
        const QByteArray adopted = fileBytes();
        // The way back is guarded by the same revision check, and a refusal leaves the adoption
        // record usable.
        QVERIFY(!store->restoreFarmBeforeAdoption(previewed));
        QCOMPARE(fileBytes(), adopted);
        QVERIFY(store->canRestore());
    }

    // Covers two kinds of failure: refusals before saving leave file and signals untouched, while
    // a failed write emits changed once and sets an error.
    void refusedAdoptions()
    {
        auto store = openStore();
        const QByteArray content = fileBytes();
        QSignalSpy changed(store.get(), &FarmStore::changed);
        QVERIFY(!store->adoptFarmSnapshot(bytes(legacySnapshot(5)), store->revision()));
        QVERIFY(!store->restoreFarmBeforeAdoption(store->revision()));
        // Snapshot and revision are both acceptable here, so the clock reading of 0 is what blocks
        // the adoption.
        m_clock.setMs(0);
        QVERIFY(!store->adoptFarmSnapshot(plantedSnapshot(), store->revision()));
        QVERIFY(changed.isEmpty());
        QCOMPARE(fileBytes(), content);

        // A failed save keeps the earlier record and version.
        m_clock.setMs(start);
        store->setWriterForTesting([](QIODevice &, const QByteArray &) { return qint64(-1); });
        QVERIFY(!store->adoptFarmSnapshot(plantedSnapshot(), store->revision()));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store->error(), QStringLiteral("农场保存失败，当前操作未提交。"));
        QVERIFY(!store->canRestore());
        QCOMPARE(store->schemaVersion(), 1);
        QCOMPARE(store->coins(), 0);
        QCOMPARE(fileBytes(), content);
        // After the failed save even a good snapshot gets no preview.
        QVERIFY(store->previewFarmSnapshot(plantedSnapshot()).isEmpty());
    }

    void portableRoundTrip()
    {
        // The current farm differs from the one in the adoption record, so an export that picked
        // the wrong farm would be noticed.
        const QJsonObject earlier = withPlot(farmState(9),
                                             plot(6, true, QStringLiteral("corn"), start, true));
        const QJsonObject doc = document(earlier, 2,
                                         QJsonObject{{QStringLiteral("adoptedAt"), double(start)},
                                                     {QStringLiteral("before"), farmState()},
                                                     {QStringLiteral("sourceSHA256"), sha256Hex("old")}});
        QVERIFY(validateFarmDocument(doc, profile, pet));
        const QJsonObject payload = exportPortableFarm(doc);
        // The payload has its own schemaVersion 1, unrelated to the document's 2, and drops the
        // adoption record. The extra parentheses keep the macro from splitting the braces at their
        // commas.
        QCOMPARE(payload,
                 (QJsonObject{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("farm"), earlier}}));
        QVERIFY(validatePortableFarm(payload));

        const QJsonObject built = buildFarmDocument(payload, profile, pet);
        QCOMPARE(built, document(earlier, 2));
        QVERIFY(validateFarmDocument(built, profile, pet));

        // The store opens what a restore writes.
        QVERIFY(m_root->write(QStringLiteral("farm-v1.json"), bytes(built)));
        auto store = openStore();
        QVERIFY2(store->healthy(), qPrintable(store->error()));
        QVERIFY(!store->canRestore());
        QCOMPARE(store->coins(), 9);
    }

    // Each row except the empty one starts from a valid payload and breaks one rule, so a refusal
    // points to that rule.
    void refusedPayloads_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        const QJsonObject valid{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("farm"), farmState()}};
        QJsonObject third = valid;
        third.insert(QStringLiteral("extra"), 1);
        QJsonObject version2 = valid;
        version2.insert(QStringLiteral("schemaVersion"), 2);
        QJsonObject eightPlots = valid;
        QJsonObject farm = farmState();
        QJsonArray plots = farm.value(QStringLiteral("plots")).toArray();
        plots.removeLast();
        farm.insert(QStringLiteral("plots"), plots);
        eightPlots.insert(QStringLiteral("farm"), farm);
        QJsonObject notObject = valid;
        notObject.insert(QStringLiteral("farm"), QStringLiteral("{}"));
        QTest::addRow("third key") << third;
        QTest::addRow("version 2") << version2;
        QTest::addRow("eight plots") << eightPlots;
        QTest::addRow("farm as text") << notObject;
        QTest::addRow("empty") << QJsonObject();
    }

    // buildFarmDocument checks the payload itself and returns an empty object on refusal, so
    // callers must test for that before writing.
    void refusedPayloads()
    {
        QFETCH(QJsonObject, payload);
        QVERIFY(!validatePortableFarm(payload));
        QVERIFY(buildFarmDocument(payload, profile, pet).isEmpty());
    }

    void refusedFarmDocuments()
    {
        const QJsonObject doc = document(farmState());
        QVERIFY(validateFarmDocument(doc, profile, pet));
        QVERIFY(!validateFarmDocument(doc, otherProfile, pet));
        // Ids are compared in their bare form; the same id in braces does not match.
        QVERIFY(!validateFarmDocument(doc, QLatin1Char('{') + profile + QLatin1Char('}'), pet));
        const QString upper = QStringLiteral("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
        // Document and expected profile agree here, so the refusal is about the upper-case form
        // itself. The lower-case twin passes.
        QVERIFY(!validateFarmDocument(document(farmState(), 1, {}, upper), upper, pet));
        QVERIFY(validateFarmDocument(document(farmState(), 1, {}, upper.toLower()), upper.toLower(), pet));
        QJsonObject withAdoption = doc;
        withAdoption.insert(QStringLiteral("adoption"), QJsonObject());
        QVERIFY(!validateFarmDocument(withAdoption, profile, pet));
        // Export refuses a malformed document with an empty object instead of passing on its farm.
        QVERIFY(exportPortableFarm(withAdoption).isEmpty());
        // In version 2 the adoption key must be present, even when there is nothing to return to.
        QJsonObject withoutAdoption = document(farmState(), 2);
        withoutAdoption.remove(QStringLiteral("adoption"));
        QVERIFY(!validateFarmDocument(withoutAdoption, profile, pet));
        const QJsonObject payload{{QStringLiteral("schemaVersion"), 1},
                                  {QStringLiteral("farm"), farmState()}};
        // The payload is valid, so these refusals come from the ids: an empty profile, then a pet
        // id in braces.
        QVERIFY(buildFarmDocument(payload, QString(), pet).isEmpty());
        QVERIFY(buildFarmDocument(payload, profile, QStringLiteral("{22222222-2222-4222-8222-222222222222}"))
                    .isEmpty());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(FarmLegacyTest)
#include "tst_farmlegacy.moc"
