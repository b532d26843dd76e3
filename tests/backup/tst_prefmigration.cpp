/*
 * Checks that eight preferences can be taken from an old configuration and given back. A file
 * passes through a reader, then a parser that sets aside what is not adopted, then a preview with
 * an id; only confirming that id writes to the local tools store. Confirming reads the file again
 * and compares it and the store with the preview, so the tests change one thing between the two
 * steps and expect a refusal without any write. Adopting leaves a snapshot in the store, which a
 * restore preview uses up. Time comes from a manual clock, so expiry is tested to the millisecond.
 */
#include "backup/preferencemigration.h"
#include "legacyfiles.h"
#include "manualclock.h"
#include "core/filesafety.h"
#include "stores/localtools.h"
#include "temproot.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TobrinBackup;
using TobrinStores::LocalTools;
namespace L = TobrinTest::LegacyFiles;
using L::with;

namespace {

const QString profile = QStringLiteral("6f1c2a4e-8d3b-4f7a-9c21-5e0b7d9a1f34");
const QString pet = QStringLiteral("b2d94c7e-1a5f-4e83-a6d0-3c8f2e17b950");

// Shown when the preview itself no longer holds: expired, used, cancelled, or overtaken by a
// changed setting or a breathing exercise. The next text is for a preview that still holds while
// its file does not.
const QString kStale = QStringLiteral("预览已过期、设置已变化或正在呼吸练习，请重新预览。");
const QString kSourceChanged = QStringLiteral("旧源或当前设置已变化、读取失败或预览过期，未采用。");
const QString kPreviewed = QStringLiteral("仅预览 8 项陪伴偏好；未支持的部分不会采用。");
const QString kAdopted = QStringLiteral("已采用 8 项陪伴偏好；其它旧资料未采用，原文件保留。");
const QString kRestored = QStringLiteral("已切回采用前的 8 项陪伴偏好。");
// The counts come from the sample data, 3 items and 2 groups. A personal backup wraps the same
// configuration and so gives the same summary.
const QString kLocalSummary = QStringLiteral(
    "桌宠缩放；设备位置与布局（含小屋）；作息；快捷方式 3 项、分组 2 组");

QJsonObject local()
{
    return L::localConfiguration(L::sampleLocalItems(), L::sampleGroups());
}

// Accepts any portable section, so a case can damage one field and still have a valid package
// around it.
QJsonObject shareWithPortable(const QJsonObject &portable)
{
    return L::package(QStringLiteral("share"), QStringLiteral("portable"), portable);
}

// Takes the portable section out of a complete share package, so that cases can alter it and wrap
// it again with shareWithPortable.
QJsonObject sharePortable()
{
    return L::sharePackage(L::sampleShareItems(), L::sampleGroups())
        .value(QLatin1String("portable"))
        .toObject();
}

// Setting a key to Undefined removes it from a QJsonObject. The old record has nine fields, and
// without petScale the eight that can be adopted remain.
QJsonObject adoptedPreferences()
{
    return with(L::preferences(), QStringLiteral("petScale"), QJsonValue::Undefined);
}

} // namespace

class PrefMigrationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TobrinTest::TempRoot> root;
    // The migration works on a raw pointer to this store, so cleanup releases the migration first.
    std::unique_ptr<LocalTools> tools;
    std::unique_ptr<TobrinTest::ManualClock> clock;
    std::unique_ptr<PreferenceMigration> migration;
    QString source;

    // The old configuration file in the root, and a preview of it.
    bool previewFile(const QJsonObject &content = local())
    {
        // Writes the same path each time, so a second call replaces the file. False means that
        // either the write or the preview failed.
        if (!root->write(QStringLiteral("old/config.json"), L::bytes(content)))
            return false;
        // The reader is called again at confirm, after this function has returned, so it holds its
        // own copy of the path.
        return migration->previewPreferences(
            [path = source](QString *error) {
                return PreferenceMigration::readConfigurationFile(path, error);
            },
            QStringLiteral("config.json"));
    }
    // Empty when no preview is pending.
    QString previewId() const { return migration->preview().value(QStringLiteral("id")).toString(); }

private Q_SLOTS:
    void init()
    {
        root = std::make_unique<TobrinTest::TempRoot>();
        QVERIFY(root->isValid());
        // The store gets clocks of its own, so advancing the member clock ages the preview and
        // leaves the store's time alone.
        tools = std::make_unique<LocalTools>(root->filePath(QStringLiteral("data")), profile, pet,
                                             TobrinTest::ManualClock().wallMs(),
                                             TobrinTest::ManualClock().seconds(), false);
        QVERIFY(tools->healthy());
        // Starting well above zero keeps the time positive when a test sets it back by 1 ms.
        clock = std::make_unique<TobrinTest::ManualClock>(5'000'000);
        migration = std::make_unique<PreferenceMigration>(tools.get(), clock->monotonicMs());
        source = root->filePath(QStringLiteral("old/config.json"));
    }
    void cleanup()
    {
        migration.reset();
        tools.reset();
        root.reset();
    }

    // An empty error column marks a file that must be accepted; in the refused rows the last two
    // columns are not compared.
    void parser_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("excluded");
        const QString none;
        QTest::addRow("local configuration")
            << L::bytes(local()) << none << QStringLiteral("旧本机配置") << kLocalSummary;
        QTest::addRow("personal backup")
            << L::bytes(L::personalBackup(local())) << none << QStringLiteral("旧个人备份") << kLocalSummary;
        QTest::addRow("share package")
            << L::bytes(shareWithPortable(sharePortable())) << none << QStringLiteral("旧分享配置")
            << QStringLiteral("桌宠缩放；作息；快捷方式 3 项、分组 2 组");
        // The summary names only what the file contains: without schedule and shortcuts just the
        // pet scale is left out.
        QTest::addRow("share with preferences only")
            << L::bytes(shareWithPortable({{QStringLiteral("preferences"), L::preferences()}})) << none
            << QStringLiteral("旧分享配置") << QStringLiteral("桌宠缩放");
        // The package id is accepted with braces and capital letters, so the check on it is looser
        // than the canonical form used for preview ids.
        QTest::addRow("package id in braces")
            << L::bytes(with(L::personalBackup(local()), QStringLiteral("id"),
                             QStringLiteral("{7E7E7E7E-6666-4B4B-8C8C-00000000000B}")))
            << none << QStringLiteral("旧个人备份") << kLocalSummary;
        // Neither 1 nor "x" is a shortcut record, yet the file is accepted and counted as 2 items.
        // Sections that are not adopted are counted, not validated entry by entry.
        QTest::addRow("local shortcuts not checked record by record")
            << L::bytes(with(local(), QStringLiteral("shortcuts"), QJsonArray{1, QStringLiteral("x")}))
            << none << QStringLiteral("旧本机配置")
            << QStringLiteral("桌宠缩放；设备位置与布局（含小屋）；作息；快捷方式 2 项、分组 2 组");

        // Adds a row that must fail with exactly this message, so each case shows which check
        // stopped it.
        const auto refused = [none](const char *name, const QByteArray &bytes, const char *error) {
            QTest::addRow("%s", name) << bytes << QString::fromUtf8(error) << none << none;
        };
        refused("empty", QByteArray(), "配置文件为空或超过 8 MiB。");
        refused("array", "[1]", "配置不是有效的 JSON 对象。");
        // The version has to be a number; the string with the same digit is not converted.
        refused("version \"1\"",
                L::bytes(with(L::personalBackup(local()), QStringLiteral("version"), QStringLiteral("1"))),
                "配置包格式、版本或元数据不受支持。");
        // Purpose is compared with its case, so a capital letter is enough for a refusal.
        refused(
            "purpose Backup",
            L::bytes(with(L::personalBackup(local()), QStringLiteral("purpose"), QStringLiteral("Backup"))),
            "配置包用途与内容不一致。");
        // A device section belongs to a local configuration, but in a share package it is an
        // unknown key and the whole file is refused.
        refused("share key unknown",
                L::bytes(shareWithPortable(with(sharePortable(), QStringLiteral("device"), L::device()))),
                "分享配置含未知字段，请使用受支持的旧版本配置。");
        // Null is not the same as absent: a share without a schedule passes, one with a null
        // schedule does not.
        refused(
            "share schedule null",
            L::bytes(shareWithPortable(with(sharePortable(), QStringLiteral("schedule"), QJsonValue::Null))),
            "作息片段格式无效。");
        // The package itself is well formed, but nothing in it can be adopted, so it gets the
        // message about missing preferences and not one about format.
        refused("share shortcuts only",
                L::bytes(shareWithPortable(
                    {{QStringLiteral("shortcuts"), sharePortable().value(QLatin1String("shortcuts"))}})),
                "文件没有可采用的陪伴偏好；本入口不恢复其它资料。");
        refused("device not an object", L::bytes(with(local(), QStringLiteral("device"), QJsonArray())),
                "仅支持旧 schema 1 本机配置；结构或版本不受支持。");
        refused("no preferences",
                L::bytes(with(local(), QStringLiteral("preferences"), QJsonValue::Undefined)),
                "文件没有可采用的陪伴偏好；本入口不恢复其它资料。");
        // Removing petScale and adding weather leaves 9 - 1 + 1 = 9 fields, so counting the fields
        // would not notice the exchange; the missing name has to be found.
        refused("no petScale",
                L::bytes(with(local(), QStringLiteral("preferences"),
                              with(adoptedPreferences(), QStringLiteral("weather"), QStringLiteral("rain")))),
                "旧陪伴偏好字段或桌宠缩放值无效。");
        // Again nine fields, but now petScale is present and weather stands in for soundEnabled.
        // The refusal comes from a later check with a different message.
        refused(
            "weather among nine",
            L::bytes(with(local(), QStringLiteral("preferences"),
                          with(with(L::preferences(), QStringLiteral("soundEnabled"), QJsonValue::Undefined),
                               QStringLiteral("weather"), QStringLiteral("rain")))),
            "旧陪伴偏好含未知字段、错误类型或不受支持的值。");
    }
    void parser()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QFETCH(QString, format);
        QFETCH(QString, excluded);
        // Marker values show whether the parser wrote to its output arguments at all.
        QString gotFormat = QStringLiteral("untouched");
        QString gotExcluded = QStringLiteral("untouched");
        QString gotError;
        const QJsonObject settings = PreferenceMigration::parseLegacyPreferences(bytes, &gotFormat,
                                                                                 &gotExcluded, &gotError);
        QCOMPARE(gotError, error);
        if (error.isEmpty()) {
            QCOMPARE(settings, adoptedPreferences());
            QCOMPARE(gotFormat, format);
            QCOMPARE(gotExcluded, excluded);
        } else {
            // A refusal returns no partial settings and leaves the format argument as it was.
            QVERIFY(settings.isEmpty());
            QCOMPARE(gotFormat, QStringLiteral("untouched"));
        }
    }

    void fileReader()
    {
        const QString refused = QStringLiteral("请选择 8 MiB 内的普通豆团配置 JSON 文件。");
        QVERIFY(root->write(QStringLiteral("real/config.json"), L::bytes(local())));
        // Two kinds of link are prepared, one to the folder and one to the file itself, because a
        // link anywhere along these paths must be refused and not only in the last part.
        QVERIFY(
            QFile::link(root->filePath(QStringLiteral("real")), root->filePath(QStringLiteral("linked"))));
        QVERIFY(QFile::link(root->filePath(QStringLiteral("real/config.json")),
                            root->filePath(QStringLiteral("link.json"))));
        QVERIFY(root->write(QStringLiteral("empty.json"), QByteArray()));
        QString error;
        QCOMPARE(PreferenceMigration::readConfigurationFile(
                     root->filePath(QStringLiteral("real/config.json")), &error),
                 L::bytes(local()));
        QCOMPARE(error, QString());
        // In order: a file reached through a linked folder, a linked file, an empty file, a
        // missing one and a folder. All share one message, so the text does not tell the cases
        // apart.
        for (const char *path : {"linked/config.json", "link.json", "empty.json", "missing.json", "real"}) {
            error.clear();
            QVERIFY(PreferenceMigration::readConfigurationFile(root->filePath(QLatin1String(path)), &error)
                        .isEmpty());
            QCOMPARE(error, refused);
        }
        // The preview shows the parser's text for a file it could not read.
        QVERIFY(!migration->previewPreferences(
            [path = root->filePath(QStringLiteral("link.json"))](QString *e) {
                return PreferenceMigration::readConfigurationFile(path, e);
            },
            QStringLiteral("link.json")));
        QCOMPARE(migration->message(), QStringLiteral("配置文件为空或超过 8 MiB。"));
        QVERIFY(!migration->previewNative());
        QCOMPARE(migration->message(), QStringLiteral("此平台请显式选择旧豆团配置文件。"));
        QVERIFY(!migration->nativeAvailable());
    }

    // The full round trip: adopt, preview again over the existing snapshot, switch that preview to
    // a restore, confirm it, and find nothing left to restore.
    void mainPath()
    {
        // Weather is not among the eight preferences. Giving it a value first shows that adopting
        // leaves other settings untouched.
        QVERIFY(tools->setSetting(QStringLiteral("weather"), QStringLiteral("snow")));
        const QVariantMap before = tools->settings();
        QVERIFY(previewFile());
        const QVariantMap preview = migration->preview();
        QCOMPARE(preview.value(QStringLiteral("kind")).toString(), QStringLiteral("adopt"));
        QVERIFY(TobrinCore::isCanonicalUuid(previewId()));
        // The preview records the store's revision, which ties it to the settings as they were at
        // that moment.
        QCOMPARE(preview.value(QStringLiteral("revision")).toString(), tools->settingsRevision());
        QCOMPARE(preview.value(QStringLiteral("source")).toString(), QStringLiteral("config.json"));
        QCOMPARE(preview.value(QStringLiteral("format")).toString(), QStringLiteral("旧本机配置"));
        QCOMPARE(preview.value(QStringLiteral("excluded")).toString(), kLocalSummary);
        QCOMPARE(preview.value(QStringLiteral("settings")).toMap(), adoptedPreferences().toVariantMap());
        QCOMPARE(preview.value(QStringLiteral("replacesRollback")).toBool(), false);
        QCOMPARE(migration->message(), kPreviewed);

        QVERIFY(migration->confirm(previewId()));
        QCOMPARE(migration->message(), kAdopted);
        QVERIFY(migration->preview().isEmpty());
        // The result is the eight adopted values plus the snow set earlier; nothing else may
        // appear or disappear.
        QVariantMap expected = adoptedPreferences().toVariantMap();
        expected.insert(QStringLiteral("weather"), QStringLiteral("snow"));
        QCOMPARE(tools->settings(), expected);
        QVERIFY(tools->canRestoreSettings());
        // Adopting only reads the old file, so its bytes must be the same afterwards.
        QCOMPARE(root->read(QStringLiteral("old/config.json")), L::bytes(local()));

        // A snapshot now exists, so the new preview has to announce that confirming it would
        // replace that snapshot.
        QVERIFY(previewFile());
        QCOMPARE(migration->preview().value(QStringLiteral("replacesRollback")).toBool(), true);
        // Takes the place of the pending adopt preview, so previewId must be read again for the
        // confirm that follows.
        QVERIFY(migration->prepareRestore());
        QCOMPARE(migration->preview().value(QStringLiteral("kind")).toString(), QStringLiteral("restore"));
        QVERIFY(migration->confirm(previewId()));
        QCOMPARE(migration->message(), kRestored);
        // All settings are compared with the map taken before the adoption, and the used snapshot
        // is gone afterwards.
        QCOMPARE(tools->settings(), before);
        QVERIFY(!tools->canRestoreSettings());
        QVERIFY(!migration->prepareRestore());
        QCOMPARE(migration->message(), QStringLiteral("没有可切回的偏好，或呼吸练习尚未结束。"));
    }

    void validity_data()
    {
        // A preview lasts two minutes with the end excluded: 119999 ms is still accepted, 120000
        // ms is not. A clock that has gone back by 1 ms also makes it stale, since its age can no
        // longer be trusted.
        QTest::addColumn<qint64>("after");
        QTest::addColumn<bool>("adopted");
        QTest::addRow("119999 ms") << qint64(119999) << true;
        QTest::addRow("120000 ms") << qint64(120000) << false;
        QTest::addRow("clock gone back 1 ms") << qint64(-1) << false;
    }
    void validity()
    {
        QFETCH(qint64, after);
        QFETCH(bool, adopted);
        QVERIFY(previewFile());
        clock->advanceMs(after);
        QCOMPARE(migration->confirm(previewId()), adopted);
        QCOMPARE(migration->message(), adopted ? kAdopted : kStale);
    }

    // Every way the preview goes stale between preview and confirm.
    void staleConfirm_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // The first confirm succeeds and uses up the preview, so the same id is refused the second
        // time.
        QTest::addRow("second confirm") << QStringLiteral("confirm") << kStale;
        QTest::addRow("breathing started") << QStringLiteral("breathing") << kStale;
        QTest::addRow("setting changed") << QStringLiteral("setting") << kStale;
        // The edit only appends a space, which leaves the JSON meaning unchanged. The refusal
        // shows that the file's bytes are compared and not the parsed settings.
        QTest::addRow("file edited") << QStringLiteral("edit") << kSourceChanged;
        QTest::addRow("file removed") << QStringLiteral("remove") << kSourceChanged;
        QTest::addRow("cancelled") << QStringLiteral("cancel") << kStale;
    }
    void staleConfirm()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        QVERIFY(previewFile());
        // Kept before the change, because cancelling or confirming empties the preview and with it
        // the id.
        const QString id = previewId();
        if (change == u"confirm")
            QVERIFY(migration->confirm(id));
        else if (change == u"breathing")
            tools->startBreathing();
        else if (change == u"setting")
            QVERIFY(tools->setSetting(QStringLiteral("soundEnabled"), true));
        else if (change == u"edit")
            QVERIFY(root->write(QStringLiteral("old/config.json"), L::bytes(local()) + " "));
        else if (change == u"remove")
            QVERIFY(QFile::remove(source));
        else
            migration->cancel();
        // Taken after the change, which may itself have altered the settings. The comparison below
        // therefore concerns only the refused confirm.
        const QVariantMap settings = tools->settings();
        QVERIFY(!migration->confirm(id));
        QCOMPARE(migration->message(), message);
        QCOMPARE(tools->settings(), settings);
        // A refused confirm also drops the preview, so trying again requires a new one.
        QVERIFY(migration->preview().isEmpty());
    }

    void failedSaveShowsStoreText()
    {
        QVERIFY(previewFile());
        // The writer leaves out the last byte and reports the shorter count, which imitates a save
        // that was cut short.
        tools->setWriterForTesting(
            [](QIODevice &device, const QByteArray &bytes) { return device.write(bytes.chopped(1)); });
        QVERIFY(!migration->confirm(previewId()));
        QVERIFY(!tools->error().isEmpty());
        // The store's own error is passed on unchanged, and the failed save must not leave a
        // snapshot to restore.
        QCOMPARE(migration->message(), tools->error());
        QVERIFY(!tools->canRestoreSettings());
    }
};

QTEST_GUILESS_MAIN(PrefMigrationTest)
#include "tst_prefmigration.moc"
