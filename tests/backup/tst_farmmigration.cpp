/*
 * Drives FarmMigration through preview, confirm and restore against a FarmStore kept in a
 * temporary directory. A reader closure fetches the old snapshot, previewFarm describes it in a
 * map with an id, and confirm takes that id to commit the change. Each outcome is checked by
 * return value, by the exact message text and by the state of the farm. The fixture members are
 * rebuilt around every test row, and time moves only when a test advances the manual clock.
 */
#include "backup/farmmigration.h"
#include "legacyfiles.h"
#include "manualclock.h"
#include "stores/farmstore.h"
#include "temproot.h"

#include <QFile>
#include <QTest>

#include <memory>

using namespace TobrinBackup;
using TobrinStores::FarmStore;
namespace L = TobrinTest::LegacyFiles;

namespace {

// Compared word for word. This one text covers an expired preview, a clock that ran backwards, a
// farm played meanwhile, a cancel and an id used twice.
const QString kStale = QStringLiteral("预览已过期或当前农场已变化，请重新预览。");
const QString kSourceChanged = QStringLiteral("旧源已变化或不可读，请重新预览；未采用。");
const QString kRefusedFile = QStringLiteral("请选择 16 KiB 内的普通 JSON 文件。");
const QString kAdopted = QStringLiteral("已采用旧农场快照；原 AppKit 存档未修改。");
const QString kRestored = QStringLiteral("已切回采用前的农场；采用后的本机进度已舍弃。");

} // namespace

class FarmMigrationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TobrinTest::TempRoot> root;
    // Gives the store its wall time and the migration its monotonic time, so the validity rows can
    // move time without waiting.
    std::unique_ptr<TobrinTest::ManualClock> clock;
    std::unique_ptr<FarmStore> farm;
    // Built on a raw pointer to farm. It is declared last so that it is also destroyed before the
    // store.
    std::unique_ptr<FarmMigration> migration;

    // The path is resolved here, but the file is opened on each call of the closure. That lets
    // confirm notice a source that was rewritten or removed after the preview.
    FarmMigration::Reader readerOf(const QString &relative) const
    {
        return [path = root->filePath(relative)](QString *error) {
            return FarmMigration::readFarmSnapshotFile(path, error);
        };
    }
    // Writes the snapshot, then previews it; a failed write skips the preview and also gives
    // false.
    bool previewSnapshot(int coins = 321)
    {
        return root->write(QStringLiteral("old/farm.json"), L::bytes(L::farmSnapshot(coins)))
            && migration->previewFarm(readerOf(QStringLiteral("old/farm.json")), QStringLiteral("farm.json"));
    }
    // Reads the id of the preview held at the moment of the call, so it has to be called again
    // after prepareRestore.
    QString previewId() const { return migration->preview().value(QStringLiteral("id")).toString(); }

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so no row sees the farm of
    // another. The callback returns a constant, which keeps whatever the store derives from it
    // repeatable.
    void init()
    {
        root = std::make_unique<TobrinTest::TempRoot>();
        QVERIFY(root->isValid());
        clock = std::make_unique<TobrinTest::ManualClock>(900'000'000'000);
        farm = std::make_unique<FarmStore>(root->filePath(QStringLiteral("data")), QString(), QString(),
                                           clock->wallMs(), [] { return 0.5; });
        QVERIFY(farm->healthy());
        migration = std::make_unique<FarmMigration>(farm.get(), clock->monotonicMs());
    }
    // The order matters: the migration points into the store, and the store's directory must
    // outlive the store. The clock stays until the next init replaces it.
    void cleanup()
    {
        migration.reset();
        farm.reset();
        root.reset();
    }

    // Adopts a snapshot and then switches back, each as a preview followed by a confirm.
    void mainPath()
    {
        const int coinsBefore = farm->coins();
        QVERIFY(previewSnapshot(321));
        const QVariantMap preview = migration->preview();
        QCOMPARE(preview.value(QStringLiteral("kind")).toString(), QStringLiteral("adopt"));
        QCOMPARE(preview.value(QStringLiteral("source")).toString(), QStringLiteral("farm.json"));
        QCOMPARE(preview.value(QStringLiteral("coins")).toInt(), 321);
        QCOMPARE(preview.value(QStringLiteral("sourcePlots")).toInt(), 9);
        QCOMPARE(preview.value(QStringLiteral("planted")).toInt(), 1);
        QCOMPARE(preview.value(QStringLiteral("currentCoins")).toInt(), coinsBefore);
        // The preview carries the revision of the farm it was made against.
        QCOMPARE(preview.value(QStringLiteral("revision")).toString(), farm->revision());
        QCOMPARE(migration->message(), QStringLiteral("请核对旧农场快照；采用只替换当前游客农场。"));

        QVERIFY(migration->confirm(previewId()));
        QCOMPARE(migration->message(), kAdopted);
        QCOMPARE(farm->coins(), 321);
        QVERIFY(farm->canRestore());
        // Adopting must leave the source file byte for byte as it was.
        QCOMPARE(root->read(QStringLiteral("old/farm.json")), L::bytes(L::farmSnapshot(321)));

        // Restoring goes through a preview of its own with its own id. Here currentCoins is 321,
        // the adopted farm that is about to be dropped.
        QVERIFY(migration->prepareRestore());
        QCOMPARE(migration->preview().value(QStringLiteral("currentCoins")).toInt(), 321);
        QVERIFY(migration->confirm(previewId()));
        QCOMPARE(migration->message(), kRestored);
        QCOMPARE(farm->coins(), coinsBefore);
        // There is one step back only: once restored, nothing is left to restore.
        QVERIFY(!migration->prepareRestore());
        QCOMPARE(migration->message(), QStringLiteral("没有可切回的采用前农场。"));
    }

    // The last valid age is exactly 120000 ms; one more is too old. A negative age is refused as
    // well, rather than counted as fresh.
    void validity_data()
    {
        QTest::addColumn<qint64>("after");
        QTest::addColumn<bool>("adopted");
        QTest::addRow("120000 ms") << qint64(120000) << true;
        QTest::addRow("120001 ms") << qint64(120001) << false;
        QTest::addRow("clock gone back 1 ms") << qint64(-1) << false;
    }
    void validity()
    {
        QFETCH(qint64, after);
        QFETCH(bool, adopted);
        QVERIFY(previewSnapshot());
        clock->advanceMs(after);
        QCOMPARE(migration->confirm(previewId()), adopted);
        QCOMPARE(migration->message(), adopted ? kAdopted : kStale);
    }

    // The limit is 16 KiB, 16384 bytes inclusive. A link is refused as the file itself but allowed
    // as a parent folder, and every refusal gives the same message.
    void fileReader_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("read");
        QTest::addRow("16384 bytes") << QStringLiteral("real/full.json") << true;
        QTest::addRow("in a linked folder") << QStringLiteral("linked/full.json") << true;
        QTest::addRow("16385 bytes") << QStringLiteral("real/over.json") << false;
        QTest::addRow("empty") << QStringLiteral("real/empty.json") << false;
        QTest::addRow("a link") << QStringLiteral("link.json") << false;
        QTest::addRow("a folder") << QStringLiteral("real") << false;
        QTest::addRow("missing") << QStringLiteral("real/missing.json") << false;
    }
    void fileReader()
    {
        QFETCH(QString, path);
        QFETCH(bool, read);
        // Blanks are enough, because the reader judges size and file type and leaves the JSON to
        // the preview.
        QVERIFY(root->write(QStringLiteral("real/full.json"), QByteArray(16384, ' ')));
        QVERIFY(root->write(QStringLiteral("real/over.json"), QByteArray(16385, ' ')));
        QVERIFY(root->write(QStringLiteral("real/empty.json"), QByteArray()));
        QVERIFY(
            QFile::link(root->filePath(QStringLiteral("real")), root->filePath(QStringLiteral("linked"))));
        QVERIFY(QFile::link(root->filePath(QStringLiteral("real/full.json")),
                            root->filePath(QStringLiteral("link.json"))));
        QString error;
        const QByteArray bytes = FarmMigration::readFarmSnapshotFile(root->filePath(path), &error);
        QCOMPARE(bytes.size(), read ? 16384 : 0);
        QCOMPARE(error, read ? QString() : kRefusedFile);
        // The reader's error text must come through previewFarm unchanged.
        if (!read) {
            QVERIFY(!migration->previewFarm(readerOf(path), path));
            QCOMPARE(migration->message(), kRefusedFile);
        }
    }

    void refusedPreviews()
    {
        QVERIFY(root->write(QStringLiteral("bad.json"), "{\"version\":3}"));
        QVERIFY(!migration->previewFarm(readerOf(QStringLiteral("bad.json")), QStringLiteral("bad.json")));
        QCOMPARE(migration->message(), QStringLiteral("旧农场无法通过检查，原文件和当前农场均未修改。"));
        QVERIFY(!migration->previewNative());
        QCOMPARE(migration->message(), QStringLiteral("此平台请从文件选择旧农场 JSON 快照。"));
        // Neither refusal may leave a preview that could be confirmed.
        QVERIFY(migration->preview().isEmpty());
    }

    // Every way the preview goes stale between preview and confirm.
    void staleConfirm_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::addRow("farm played") << QStringLiteral("play") << kStale;
        // 321 becomes 123, so the file keeps its length and only a look at the content can tell
        // the difference.
        QTest::addRow("rewritten with the same length") << QStringLiteral("rewrite") << kSourceChanged;
        QTest::addRow("removed") << QStringLiteral("remove") << kSourceChanged;
        QTest::addRow("cancelled") << QStringLiteral("cancel") << kStale;
        QTest::addRow("second confirm") << QStringLiteral("confirm") << kStale;
    }
    void staleConfirm()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        QVERIFY(previewSnapshot(321));
        // Kept before the change, so the confirm below uses the old id whatever happens to the
        // preview.
        const QString id = previewId();
        if (change == u"play")
            QVERIFY(farm->loosen(4));
        else if (change == u"rewrite")
            QVERIFY(root->write(QStringLiteral("old/farm.json"), L::bytes(L::farmSnapshot(123))));
        else if (change == u"remove")
            QVERIFY(QFile::remove(root->filePath(QStringLiteral("old/farm.json"))));
        else if (change == u"cancel")
            migration->cancel();
        else
            QVERIFY(migration->confirm(id));
        // Taken after the change, since playing or the first confirm alters the farm; only the
        // refused confirm must leave it alone.
        const int coins = farm->coins();
        const QString revision = farm->revision();
        QVERIFY(!migration->confirm(id));
        QCOMPARE(migration->message(), message);
        QCOMPARE(farm->coins(), coins);
        QCOMPARE(farm->revision(), revision);
        QVERIFY(migration->preview().isEmpty());
    }

    // The writer drops the last byte and returns the short count. The store has to treat that as a
    // failed save and must not leave a restore point behind.
    void failedSave()
    {
        QVERIFY(previewSnapshot());
        farm->setWriterForTesting(
            [](QIODevice &device, const QByteArray &bytes) { return device.write(bytes.chopped(1)); });
        QVERIFY(!migration->confirm(previewId()));
        QCOMPARE(migration->message(), QStringLiteral("操作未提交，原文件已保留。"));
        QVERIFY(!farm->canRestore());
    }
};

QTEST_GUILESS_MAIN(FarmMigrationTest)
#include "tst_farmmigration.moc"
