/*
 * Checks the copying of old shortcut files into a current shortcut store, from preview to
 * confirmation, with real files in a temporary directory. A test usually writes the old file under
 * old/, asks the migration for a preview through a reader callback, then confirms with the
 * preview's id and reads the store's file under guest/ back from disk. The store and the migration
 * are separate objects joined by a raw pointer and the store's changed signal, so several tests
 * alter one side between preview and confirm. Time comes from a manual clock, which makes expiry
 * exact.
 */
#include "backup/shortcutmigration.h"
#include "filedialoganswer.h"
#include "keyedtargets.h"
#include "legacyfiles.h"
#include "manualclock.h"
#include "shortcutfixture.h"
#include "shortcuts/shortcutstore.h"
#include "core/filesafety.h"
#include "temproot.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TobrinBackup;
using TobrinShortcuts::ShortcutStore;
namespace L = TobrinTest::LegacyFiles;
namespace Fx = TobrinTest::ShortcutFixture;

namespace {

// The texts are compared in full, so rewording one in the migration breaks these tests. kStale is
// expected for an expired preview or a store file rewritten on disk, kOvertaken for an old file
// that changed after the preview, and kStoreChanged when the store itself reports an edit.
const QString kStale = QStringLiteral("预览已过期或当前快捷方式已变化，请重新预览。");
const QString kOvertaken = QStringLiteral("来源、存档或会话已变化，本次复制未提交。");
const QString kStoreChanged = QStringLiteral("快捷方式已变化，请重新预览。");
const QString kPreviewed = QStringLiteral("仅预览快捷方式和分组。确认后追加复制，当前项目保持原样。");
const QString kCopied = QStringLiteral(
    "旧快捷方式已追加复制。本机项目请编辑并重新选择目标；原文件和其它资料保持不变。");

// Takes only the directory and not the store object, so the tests judge what was persisted rather
// than what the store holds in memory.
QJsonArray storedItems(const QString &dir)
{
    return Fx::stored(dir).value(QLatin1String("items")).toArray();
}

} // namespace

class ShortcutMigrationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TobrinTest::TempRoot> root;
    std::shared_ptr<TobrinTest::KeyedTargets> targets;
    std::unique_ptr<TobrinTest::ManualClock> clock;
    std::unique_ptr<ShortcutStore> store;
    // Holds a raw pointer to the store, so it must be destroyed before the store is.
    std::unique_ptr<ShortcutMigration> migration;

    QString dir() const { return root->filePath(QStringLiteral("guest")); }
    QString oldFile() const { return root->filePath(QStringLiteral("old/pet-config.json")); }
    // The path is captured now but the file is read on each call. That lets a test change or
    // remove the file after the preview and have confirm notice it. The limit is 8 * 1024 * 1024
    // bytes, the 8 MiB named in the refusal text.
    ShortcutMigration::Reader reader() const
    {
        return [path = oldFile()] { return TobrinCore::readFileLimited(path, 8388608); };
    }
    // False can mean a failed write or a refused preview, so a test expecting refusal should check
    // the message as well. A failed write skips the preview step.
    bool previewOld(const QJsonObject &content = L::localConfiguration(L::sampleLocalItems(),
                                                                       L::sampleGroups()))
    {
        return root->write(QStringLiteral("old/pet-config.json"), L::bytes(content))
            && migration->prepareShortcutPreview(reader(), QStringLiteral("pet-config.json"));
    }
    // Gives an empty string once the preview is gone; a test that needs the id after that must
    // save it first.
    QString previewId() const { return migration->preview().value(QStringLiteral("id")).toString(); }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no row sees files or
    // previews left by another.
    void init()
    {
        root = std::make_unique<TobrinTest::TempRoot>();
        QVERIFY(root->isValid());
        targets = std::make_shared<TobrinTest::KeyedTargets>(Fx::device);
        // One item and one group exist beforehand, so the tests can tell appending from replacing.
        const QJsonObject existing = Fx::website(QStringLiteral("已有"),
                                                 QStringLiteral("https://example.org/"), true);
        QVERIFY(Fx::plant(dir(), Fx::document({existing}, {Fx::group(QStringLiteral("工作"))})));
        store = std::make_unique<ShortcutStore>(
            dir(), Fx::profile, Fx::pet, targets, [](const QUrl &) { return true; },
            TobrinTest::ManualClock().seconds());
        QVERIFY(store->healthy());
        // Separate from the clock given to the store, so advancing it ages only the preview. The
        // start is well above zero, which leaves room for the row that steps back by 1 ms.
        clock = std::make_unique<TobrinTest::ManualClock>(2'000'000);
        migration = std::make_unique<ShortcutMigration>(store.get(), clock->monotonicMs());
        QVERIFY(migration->available());
    }
    void cleanup()
    {
        // Users go before what they use: the migration points to the store, and the store's
        // directory lies inside root.
        migration.reset();
        store.reset();
        root.reset();
    }

    void previewKeys_data()
    {
        QTest::addColumn<QJsonObject>("content");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("reselect");
        QTest::addColumn<int>("renamed");
        // A lone website with no groups gives 1 added, 0 to reselect and 0 renamed, against 3, 2
        // and 1 for the sample data.
        const QJsonArray websites{L::localItem(7, QStringLiteral("website"), QStringLiteral("站点"),
                                               QStringLiteral("https://example.com/"))};
        QTest::addRow("local configuration")
            << L::localConfiguration(L::sampleLocalItems(), L::sampleGroups())
            << QStringLiteral("旧本机配置 schema 1") << 3 << 2 << 1;
        QTest::addRow("share package") << L::sharePackage(L::sampleShareItems(), L::sampleGroups())
                                       << QStringLiteral("旧分享配置 v1") << 3 << 2 << 1;
        QTest::addRow("websites only") << L::personalBackup(L::localConfiguration(websites, {}))
                                       << QStringLiteral("旧个人备份 v1") << 1 << 0 << 0;
    }
    void previewKeys()
    {
        QFETCH(QJsonObject, content);
        QFETCH(QString, format);
        QFETCH(int, items);
        QFETCH(int, reselect);
        QFETCH(int, renamed);
        QVERIFY(previewOld(content));
        const QVariantMap preview = migration->preview();
        QVERIFY(TobrinCore::isCanonicalUuid(previewId()));
        QCOMPARE(preview.value(QStringLiteral("source")).toString(), QStringLiteral("pet-config.json"));
        QCOMPARE(preview.value(QStringLiteral("format")).toString(), format);
        QCOMPARE(preview.value(QStringLiteral("addedItems")).toInt(), items);
        QCOMPARE(preview.value(QStringLiteral("reselect")).toInt(), reselect);
        QCOMPARE(preview.value(QStringLiteral("renamedGroups")).toInt(), renamed);
        QCOMPARE(migration->message(), kPreviewed);
    }

    void sourceNameCutOnCharacterBoundary()
    {
        // The emoji takes two UTF-16 units, at indexes 159 and 160. A cut after 160 units would
        // keep half of the pair, so the expected label drops the whole character and ends at 159.
        const QString name = QString(159, u'a') + QStringLiteral("😀.json");
        QVERIFY(root->write(
            QStringLiteral("old/pet-config.json"),
            L::bytes(L::localConfiguration(L::sampleLocalItems(), QJsonArray{L::sampleGroups().at(0)}))));
        // The name is only a label here; the reader still opens pet-config.json.
        QVERIFY(migration->prepareShortcutPreview(reader(), name));
        QCOMPARE(migration->preview().value(QStringLiteral("source")).toString(), QString(159, u'a'));
    }

    void refusedFileShowsReaderText()
    {
        QVERIFY(!previewOld(L::localConfiguration({}, {})));
        QCOMPARE(migration->message(), QStringLiteral("旧文件没有可复制的快捷方式或分组。"));
        // Empty bytes from the reader get a different text from a file that was read but holds
        // nothing to copy.
        QVERIFY(!migration->prepareShortcutPreview([] { return QByteArray(); }, QStringLiteral("x.json")));
        QCOMPARE(migration->message(), QStringLiteral("请选择 8 MiB 内的旧配置 JSON。"));
        QVERIFY(migration->preview().isEmpty());
    }

    void confirmAppends()
    {
        const QJsonArray before = storedItems(dir());
        QVERIFY(previewOld());
        QVERIFY(migration->confirm(previewId()));
        QCOMPARE(migration->message(), kCopied);
        const QJsonArray after = storedItems(dir());
        QCOMPARE(after.size(), before.size() + 3);
        // The old first item must keep both its position and its content, so the three new ones
        // come after it.
        QCOMPARE(QJsonDocument(after.at(0).toObject()).toJson(),
                 QJsonDocument(before.at(0).toObject()).toJson());
        // One planted group plus two copied ones: a renamed group is added beside the existing
        // one, not merged into it.
        QCOMPARE(Fx::stored(dir()).value(QLatin1String("groups")).toArray().size(), 3);
        QCOMPARE(root->read(QStringLiteral("old/pet-config.json")),
                 L::bytes(L::localConfiguration(L::sampleLocalItems(), L::sampleGroups())));
        QVERIFY(migration->preview().isEmpty());

        // A second confirm of the used preview is silent.
        const QString message = migration->message();
        QVERIFY(!migration->confirm(previewId()));
        QVERIFY(!migration->confirm(QString()));
        QCOMPARE(migration->message(), message);
    }

    void validity_data()
    {
        // A preview is valid for ages from 0 up to but not including 120000 ms. A negative age
        // counts as stale, so a clock that runs backwards cannot prolong a preview.
        QTest::addColumn<qint64>("after");
        QTest::addColumn<bool>("copied");
        QTest::addRow("119999 ms") << qint64(119999) << true;
        QTest::addRow("120000 ms") << qint64(120000) << false;
        QTest::addRow("clock gone back 1 ms") << qint64(-1) << false;
    }
    void validity()
    {
        QFETCH(qint64, after);
        QFETCH(bool, copied);
        QVERIFY(previewOld());
        clock->advanceMs(after);
        QCOMPARE(migration->confirm(previewId()), copied);
        QCOMPARE(migration->message(), copied ? kCopied : kStale);
    }

    void storeEditCancelsPreview()
    {
        QVERIFY(previewOld());
        Q_EMIT store->changed(); // revision unchanged: the preview stays
        QVERIFY(!migration->preview().isEmpty());
        // Saved before the edit, because the edit clears the preview and the last check needs the
        // former id.
        const QString id = previewId();
        QVERIFY(store->saveGroup(QString(), QStringLiteral("新分组")));
        // No event loop runs in between, so the preview must already be gone when saveGroup
        // returns.
        QVERIFY(migration->preview().isEmpty());
        QCOMPARE(migration->message(), kStoreChanged);
        QVERIFY(!migration->confirm(id));
    }

    void staleConfirm_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::addRow("shortcut file rewritten outside") << QStringLiteral("outside") << kStale;
        QTest::addRow("old file changed") << QStringLiteral("old") << kOvertaken;
        QTest::addRow("old file removed") << QStringLiteral("removed") << kOvertaken;
    }
    void staleConfirm()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        QVERIFY(previewOld());
        // The outside case writes the file without going through the store, so no edit through the
        // store announces it and confirm has to detect the difference itself.
        if (change == u"outside")
            QVERIFY(Fx::plant(
                dir(),
                Fx::document({Fx::website(QStringLiteral("别处"), QStringLiteral("https://example.net/"))})));
        else if (change == u"old")
            QVERIFY(root->write(
                QStringLiteral("old/pet-config.json"),
                L::bytes(L::localConfiguration(L::sampleLocalItems(), QJsonArray{L::sampleGroups().at(0)}))));
        else
            QVERIFY(QFile::remove(oldFile()));
        // Taken after the change, so the comparison below proves that the refused confirm wrote
        // nothing over it.
        const QByteArray file = root->read(QStringLiteral("guest/shortcuts-local-v1.json"));
        QVERIFY(!migration->confirm(previewId()));
        QCOMPARE(migration->message(), message);
        QCOMPARE(root->read(QStringLiteral("guest/shortcuts-local-v1.json")), file);
        // A refused confirm also uses up the preview and must not leave the migration busy.
        QVERIFY(migration->preview().isEmpty());
        QVERIFY(!migration->busy());
    }

    void unhealthyStore()
    {
        store->endSession();
        QVERIFY(!migration->available());
        // No dialog answer is installed in this test, so the call has to return before it opens a
        // dialog.
        QVERIFY(!migration->chooseFile());
        QVERIFY(!migration->prepareShortcutPreview(reader(), QStringLiteral("x.json")));
        QCOMPARE(migration->message(), QStringLiteral("当前无法复制旧快捷方式。"));
    }

    void chooseFile_data()
    {
        QTest::addColumn<bool>("cancelDuringDialog");
        QTest::addRow("picked") << false;
        QTest::addRow("cancelled during the dialog") << true;
    }
    void chooseFile()
    {
        QFETCH(bool, cancelDuringDialog);
        QVERIFY(root->write(
            QStringLiteral("old/pet-config.json"),
            L::bytes(L::localConfiguration(L::sampleLocalItems(), QJsonArray{L::sampleGroups().at(0)}))));
        TobrinTest::FileDialogAnswer answer;
        ShortcutMigration *m = migration.get();
        // Registered before chooseFile, which returns only after the dialog is answered. The file
        // is picked even in the cancelled row, so the false result there comes from cancel and not
        // from a missing choice.
        answer.next([this, m, cancelDuringDialog](QFileDialog *dialog) {
            if (cancelDuringDialog)
                m->cancel();
            TobrinTest::FileDialogAnswer::pick(dialog, oldFile());
        });
        const qint64 generation = migration->generation();
        QCOMPARE(migration->chooseFile(), !cancelDuringDialog);
        QCOMPARE(answer.title, QStringLiteral("选择旧豆团配置中的快捷方式"));
        QCOMPARE(answer.filters, QStringList{QStringLiteral("JSON (*.json)")});
        QCOMPARE(migration->preview().isEmpty(), cancelDuringDialog);
        // The generation has to grow in both rows, whether the choice led to a preview or was
        // cancelled.
        QVERIFY(migration->generation() > generation);
    }
};

// The class is declared in this source file, so its moc output has to be included after it.
QTEST_MAIN(ShortcutMigrationTest)
#include "tst_shortcutmigration.moc"
