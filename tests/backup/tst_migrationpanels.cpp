// The old-preference and old-farm tabs and the shortcut import dialog
// offscreen over real stores and migrations: dialog texts, plain names,
// enabled states and screenshots. Any QML warning fails.
#include "backup/farmmigration.h"
#include "backup/preferencemigration.h"
#include "backup/shortcutmigration.h"
#include "keyedtargets.h"
#include "legacyfiles.h"
#include "manualclock.h"
#include "quickdriver.h"
#include "shortcutfixture.h"
#include "shortcuts/shortcutstore.h"
#include "stores/farmstore.h"
#include "core/filesafety.h"
#include "drawnwindow.h"
#include "stores/localtools.h"
#include "temproot.h"

#include <QDir>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

using namespace TobrinBackup;
namespace L = TobrinTest::LegacyFiles;
namespace Fx = TobrinTest::ShortcutFixture;

namespace {

// The two drawer tabs side by side, and the shortcut panel.
const QByteArray kHarness = R"(
import QtQuick
import QtQuick.Controls
import tobrin
ApplicationWindow {
    id: window
    width: 1000
    height: 720
    visible: true
    color: Theme.window
    font.pixelSize: Theme.sizeBody
    required property LocalTools localTools
    required property FarmStore farmStore
    required property ShortcutStore shortcutStore
    required property FarmMigration farmMigration
    required property PreferenceMigration preferenceMigration
    required property ShortcutMigration shortcutMigration
    Row {
        anchors.fill: parent
        PreferencePanel {
            objectName: "preferenceTab"
            width: 460
            height: parent.height
            migration: preferenceMigration
            localTools: window.localTools
        }
        LocalPanel {
            objectName: "farmTab"
            width: 460
            height: parent.height
            migration: farmMigration
            farmStore: window.farmStore
        }
    }
    ShortcutsPanel { id: panel; store: shortcutStore; migration: shortcutMigration }
}
)";

// Serves as a group name, an item name and a source label. The expected strings hold it letter for
// letter, so a label that drops or rewrites the tags fails the comparison, and the textFormat
// checks fail for a label that would render them.
const QString kMarkup = QStringLiteral(
    "<b>粗</b><img src=\"x.png\"><a href=\"https://evil.example/\">点</a>");

} // namespace

class MigrationPanelsTest : public QObject
{
    Q_OBJECT

    TobrinTest::TempRoot m_root;
    // Every store and migration built in init takes its time functions from this clock, so it is
    // declared ahead of them and outlives them.
    TobrinTest::ManualClock m_clock{1'000'000};
    // Each migration is built on a raw pointer to its store, and the window receives raw pointers
    // to stores and migrations alike. These members are therefore declared in order of dependence
    // and have to be released from the bottom up.
    std::unique_ptr<TobrinStores::FarmStore> m_farm;
    std::unique_ptr<TobrinStores::LocalTools> m_tools;
    std::unique_ptr<TobrinShortcuts::ShortcutStore> m_shortcuts;
    std::unique_ptr<FarmMigration> m_farmMigration;
    std::unique_ptr<PreferenceMigration> m_preferences;
    std::unique_ptr<ShortcutMigration> m_shortcutMigration;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Filled by the connection made in init and examined at the end of cleanup, so a warning
    // raised while the window is torn down counts as well.
    QList<QQmlError> m_warnings;

    QList<QObject *> everything() const { return TobrinTest::quickObjects(m_window.get()); }
    QQuickItem *item(const QString &name) const { return TobrinTest::quickItem(m_window.get(), name); }
    QObject *object(const QString &name) const { return TobrinTest::quickObject(m_window.get(), name); }
    // A missing, hidden or disabled item gives false alike. A negated check alone would also pass
    // for a misspelt name, which is why the tests check the same button as enabled elsewhere.
    bool enabled(const QString &name) const
    {
        QQuickItem *target = item(name);
        return target && target->isVisible() && target->isEnabled();
    }
    void click(const QString &name) { TobrinTest::clickItem(m_window.get(), item(name), name); }
    // Visible text items showing the given text, with their text formats.
    QList<QQuickItem *> textItems(const QString &containing) const
    {
        // The match goes by class name because the C++ type behind a QML Text is private to Qt
        // Quick; inherits also accepts types derived from it. Hidden items are skipped, so text
        // left in a closed dialog is not found.
        QList<QQuickItem *> found;
        for (QObject *candidate : everything()) {
            auto *visual = qobject_cast<QQuickItem *>(candidate);
            if (visual && visual->inherits("QQuickText") && visual->isVisible()
                && visual->property("text").toString().contains(containing))
                found.append(visual);
        }
        return found;
    }
    // A failed QVERIFY returns from this helper only. The test is marked as failed, but the
    // calling function goes on with its next step.
    void shoot(const QString &name)
    {
        QVERIFY(TobrinTest::saveShot(TobrinTest::grabDrawn(m_window.get()),
                                     QStringLiteral(TOBRIN_UI_SHOTS "/backup.migrationpanels"), name));
    }
    // A failed write gives a null string and reports nothing here, so the failure first shows in
    // the caller's preview check.
    QString readerPath(const QString &relative, const QByteArray &bytes)
    {
        return m_root.write(relative, bytes) ? m_root.filePath(relative) : QString();
    }

private Q_SLOTS:
    // The style has to be chosen before the first Controls type is loaded, and init loads one for
    // each test.
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        QVERIFY(m_root.isValid());
    }
    // Runs before each test and builds the whole chain afresh: stores, then the migrations over
    // them, then the engine and window. The data folder carries the test function's name, so no
    // test sees the state another one saved, although they share one temporary root.
    void init()
    {
        const QString data = m_root.filePath(QStringLiteral("data-%1").arg(QTest::currentTestFunction()));
        // The constant function gives the farm the same value on every call, which keeps its state
        // repeatable from run to run.
        m_farm = std::make_unique<TobrinStores::FarmStore>(data, QString(), QString(), m_clock.wallMs(),
                                                           [] { return 0.5; });
        QVERIFY(m_farm->healthy());
        m_tools = std::make_unique<TobrinStores::LocalTools>(
            data, m_farm->profileID(), m_farm->petInstanceID(), m_clock.wallMs(), m_clock.seconds(), false);
        // The document has to be on disk before the shortcut store is built over the same folder.
        // The store is opened with the fixture's profile and pet ids, not with the farm's ids that
        // the local tools use.
        QVERIFY(Fx::plant(data, Fx::document()));
        m_shortcuts = std::make_unique<TobrinShortcuts::ShortcutStore>(
            data, Fx::profile, Fx::pet, std::make_shared<TobrinTest::KeyedTargets>(Fx::device),
            [](const QUrl &) { return true; }, m_clock.seconds());
        QVERIFY(m_tools->healthy() && m_shortcuts->healthy());
        m_farmMigration = std::make_unique<FarmMigration>(m_farm.get(), m_clock.monotonicMs());
        m_preferences = std::make_unique<PreferenceMigration>(m_tools.get(), m_clock.monotonicMs());
        m_shortcutMigration = std::make_unique<ShortcutMigration>(m_shortcuts.get(), m_clock.monotonicMs());

        // Emptied before the new engine exists, so that what is collected belongs to this test
        // alone.
        m_warnings.clear();
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        // Connected before the component is compiled and created, so that binding errors during
        // loading are caught too.
        connect(m_engine.get(), &QQmlEngine::warnings, this,
                [this](const QList<QQmlError> &warnings) { m_warnings += warnings; });
        QQmlComponent component(m_engine.get());
        // The text is compiled from memory. The URL is the base for relative lookups and the name
        // that appears in warnings.
        component.setData(kHarness, QUrl(QStringLiteral("qrc:/tobrin/MigrationHarness.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // The harness declares these six properties as required, so they must be supplied at
        // creation; setting them afterwards would be too late and no window would come back. The
        // caller owns the created object, and m_window takes it over.
        m_window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{QStringLiteral("farmStore"), QVariant::fromValue(m_farm.get())},
             {QStringLiteral("localTools"), QVariant::fromValue(m_tools.get())},
             {QStringLiteral("shortcutStore"), QVariant::fromValue(m_shortcuts.get())},
             {QStringLiteral("farmMigration"), QVariant::fromValue(m_farmMigration.get())},
             {QStringLiteral("preferenceMigration"), QVariant::fromValue(m_preferences.get())},
             {QStringLiteral("shortcutMigration"), QVariant::fromValue(m_shortcutMigration.get())}})));
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Releases in reverse order of dependence: the window first, since its bindings read stores
    // and migrations, then the engine, the migrations and last the stores they point to. The
    // warnings are judged after all of that.
    void cleanup()
    {
        m_window.reset();
        m_engine.reset();
        m_shortcutMigration.reset();
        m_preferences.reset();
        m_farmMigration.reset();
        m_shortcuts.reset();
        m_tools.reset();
        m_farm.reset();
        // Printed before the check, because a bare failed isEmpty would not say which warning
        // arrived.
        for (const QQmlError &warning : std::as_const(m_warnings))
            qWarning() << warning.toString();
        QVERIFY(m_warnings.isEmpty());
    }

    // Follows one adoption and its undoing through the dialog. Before the adoption there is no
    // snapshot to go back to, so restore is disabled, while choosing a file is possible and the
    // native entry stays hidden.
    void preferenceAdoptAndRestore()
    {
        QVERIFY(!enabled(QStringLiteral("preferenceRestore")));
        QVERIFY(enabled(QStringLiteral("preferenceChoose")));
        QVERIFY(!item(QStringLiteral("preferenceNative"))->isVisible());
        const QString path = readerPath(
            QStringLiteral("old/config.json"),
            L::bytes(L::localConfiguration(L::sampleLocalItems(), L::sampleGroups())));
        // The reader runs again when the preview is confirmed, so it captures the path by value.
        // The label given as the source is independent of the real file name, which lets the test
        // show markup without creating such a file.
        QVERIFY(m_preferences->previewPreferences(
            [path](QString *e) { return PreferenceMigration::readConfigurationFile(path, e); },
            kMarkup + ".json"));
        // No file picker is driven here. The test makes the preview itself and then tells the tab
        // to show its dialog, passing true for the preview that just succeeded. Arguments to a QML
        // function travel as QVariant.
        QMetaObject::invokeMethod(object(QStringLiteral("preferenceTab")), "showIf", Q_ARG(QVariant, true));
        QQuickItem *body = item(QStringLiteral("preferenceDialogBody"));
        QTRY_VERIFY(body && body->isVisible());
        // The whole text is compared, so a change in the sample data shows up here. The sample
        // items and groups give 3 shortcuts and 2 groups, and 8 preferences remain once petScale
        // is left out of the old record.
        QCOMPARE(body->property("text").toString(),
                 "来源：" + kMarkup
                     + ".json（旧本机配置）\n"
                       "喝水：关闭，30 分钟\n活动：开启，50 分钟\n呼吸：5 "
                       "分钟\n声音：关闭；减少动态：开启\n动作素材：二维 · 轻快\n\n"
                       "明确排除：桌宠缩放；设备位置与布局（含小屋）；作息；快捷方式 3 项、分组 2 "
                       "组。这些部分未作完整恢复校验，也不会采用。\n"
                       "确认会替换当前这 8 项偏好，并保留采用前快照供切回。");
        QCOMPARE(body->property("textFormat").toInt(), int(Qt::PlainText));
        // Focus starts on Cancel, so a key pressed straight away does not land on Confirm.
        QTRY_VERIFY(item(QStringLiteral("preferenceDialogCancel"))->hasActiveFocus());
        shoot(QStringLiteral("preference-adopt"));
        click(QStringLiteral("preferenceDialogConfirm"));
        QTRY_VERIFY(!body->isVisible());
        // The hidden dialog is the signal that confirming has finished, so the message can be
        // compared without waiting again.
        QCOMPARE(m_preferences->message(),
                 QStringLiteral("已采用 8 项陪伴偏好；其它旧资料未采用，原文件保留。"));
        QCOMPARE(item(QStringLiteral("preferenceMessage"))->property("text").toString(),
                 m_preferences->message());

        // The adoption left a snapshot, which is what enables restore. Both questions use the same
        // dialog body, so the text comparison is what tells them apart.
        QTRY_VERIFY(enabled(QStringLiteral("preferenceRestore")));
        click(QStringLiteral("preferenceRestore"));
        QTRY_VERIFY(body->isVisible());
        QCOMPARE(body->property("text").toString(),
                 QStringLiteral("切回将舍弃采用以来对这 8 "
                                "项陪伴偏好的调整，并使用采用前的值。手动背景与其它资料保持当前状态。切回后此"
                                "快照会被消费。"));
        QCOMPARE(item(QStringLiteral("preferenceDialogConfirm"))->property("text").toString(),
                 QStringLiteral("确认切回"));
        shoot(QStringLiteral("preference-restore"));
        click(QStringLiteral("preferenceDialogConfirm"));
        QTRY_COMPARE(m_preferences->message(), QStringLiteral("已切回采用前的 8 项陪伴偏好。"));
        // Going back uses up the snapshot, so the button returns to its initial state and a second
        // restore is not offered.
        QTRY_VERIFY(!enabled(QStringLiteral("preferenceRestore")));
    }

    // Escape must do more than close the dialog: the pending preview has to go too, or it could
    // still be confirmed later.
    void escapeCancelsPreview()
    {
        const QString path = readerPath(QStringLiteral("old/farm.json"), L::bytes(L::farmSnapshot(77)));
        QVERIFY(m_farmMigration->previewFarm(
            [path](QString *e) { return FarmMigration::readFarmSnapshotFile(path, e); },
            QStringLiteral("farm.json")));
        QMetaObject::invokeMethod(object(QStringLiteral("farmTab")), "showIf", Q_ARG(QVariant, true));
        QQuickItem *body = item(QStringLiteral("farmImportDialogBody"));
        QTRY_VERIFY(body && body->isVisible());
        // The key is sent only once Cancel has focus, since key events go to the item that holds
        // it and an earlier press could miss the dialog.
        QTRY_VERIFY(item(QStringLiteral("farmImportDialogCancel"))->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!body->isVisible());
        QVERIFY(m_farmMigration->preview().isEmpty());
    }

    // Takes a farm with 77 coins in and then back out, using the coin count to tell which farm is
    // live.
    void farmAdoptAndRestore()
    {
        QVERIFY(!enabled(QStringLiteral("farmImportRestore")));
        QVERIFY(enabled(QStringLiteral("farmImportChoose")));
        // Read before anything is adopted, because the dialog text quotes it and the last step
        // expects exactly this number again.
        const int coins = m_farm->coins();
        const QString path = readerPath(QStringLiteral("old/farm.json"), L::bytes(L::farmSnapshot(77)));
        QVERIFY(m_farmMigration->previewFarm(
            [path](QString *e) { return FarmMigration::readFarmSnapshotFile(path, e); }, kMarkup + ".json"));
        QMetaObject::invokeMethod(object(QStringLiteral("farmTab")), "showIf", Q_ARG(QVariant, true));
        QQuickItem *body = item(QStringLiteral("farmImportDialogBody"));
        QTRY_VERIFY(body && body->isVisible());
        QCOMPARE(body->property("text").toString(),
                 "来源：" + kMarkup + ".json\n旧农场：77 金币，9 块地，1 块已播种。\n当前："
                     + QString::number(coins) + " 金币。采用将替换当前农场，并保留本次采用前快照供切回。");
        QCOMPARE(body->property("textFormat").toInt(), int(Qt::PlainText));
        shoot(QStringLiteral("farm-adopt"));
        click(QStringLiteral("farmImportDialogConfirm"));
        // 77 is the number given to farmSnapshot above, so reaching it shows that the store itself
        // was replaced and not only the dialog text.
        QTRY_COMPARE(m_farm->coins(), 77);
        QCOMPARE(item(QStringLiteral("farmImportMessage"))->property("text").toString(),
                 QStringLiteral("已采用旧农场快照；原 AppKit 存档未修改。"));
        QTRY_VERIFY(enabled(QStringLiteral("farmImportRestore")));
        click(QStringLiteral("farmImportRestore"));
        QTRY_VERIFY(body->isVisible());
        QCOMPARE(body->property("text").toString(),
                 QStringLiteral("切回后将舍弃采用以来的新进度，包括播种和收获。确认切回？"));
        click(QStringLiteral("farmImportDialogConfirm"));
        // The balance from before the adoption is back, which shows that the snapshot was applied.
        QTRY_COMPARE(m_farm->coins(), coins);
    }

    void shortcutImportDialog()
    {
        QObject *panel = object(QStringLiteral("shortcutsPanel"));
        QMetaObject::invokeMethod(panel, "open");
        // Position 1.0 means the panel has slid in completely. Before that its items are still
        // moving, and a click could miss them.
        QTRY_VERIFY(panel->property("position").toDouble() == 1.0);
        QVERIFY(enabled(QStringLiteral("shortcutImport")));

        // A single group named with markup replaces the sample groups, and the first item is
        // renamed and placed in it. One preview then shows the markup both as a group name and as
        // an item name.
        QJsonArray groups{L::group(1, kMarkup)};
        QJsonArray items = L::sampleLocalItems();
        QJsonObject site = items.at(0).toObject();
        site.insert(QStringLiteral("name"), kMarkup);
        site.insert(QStringLiteral("groupID"), L::groupId(1));
        items.replace(0, site);
        const QString path = readerPath(QStringLiteral("old/share.json"),
                                        L::bytes(L::localConfiguration(items, groups)));
        // 8388608 bytes are 8 MiB, the most this reader accepts from the chosen file.
        QVERIFY(m_shortcutMigration->prepareShortcutPreview(
            [path] { return TobrinCore::readFileLimited(path, 8388608); }, QStringLiteral("share.json")));
        QMetaObject::invokeMethod(panel, "importPreviewRequested");
        QQuickItem *summary = item(QStringLiteral("shortcutImportSummary"));
        QTRY_VERIFY(summary && summary->isVisible());
        // Of the 3 items one is a web address, which can be copied as it is; the other 2 point to
        // local targets and must be chosen again. No group shares the new group's name and no pin
        // limit is reached, hence the two zeros.
        QCOMPARE(summary->property("text").toString(),
                 QStringLiteral("来源：share.json（旧本机配置 schema 1）\n追加 3 项、1 个分组。2 "
                                "个本机目标需要重新选择；0 个同名分组会加序号，0 项因置顶已满改为不置顶。\n"
                                "现有项目与授权保持原样。只复制下列内容；农场、偏好、日程、设备位置、旧路径和"
                                "书签均不采用。"));
        QTRY_VERIFY(item(QStringLiteral("shortcutImportCancel"))->hasActiveFocus());
        // The group line stands here twice, but the loop asks for at least one matching label per
        // entry and does not count them.
        const QStringList expected{"分组：" + kMarkup,
                                   kMarkup + " · 网址",
                                   QStringLiteral("https://example.com/docs"),
                                   "分组：" + kMarkup,
                                   QStringLiteral("编辑器 · 应用 · 置顶"),
                                   QStringLiteral("复制后通过选择器重新选择目标")};
        // textItems finds labels that merely contain the text, so equality is checked separately.
        // The format check covers the longer matches too: any label that includes the markup must
        // be plain text. If nothing is found, shown stays false and the test fails.
        for (const QString &text : expected) {
            bool shown = false;
            for (QQuickItem *label : textItems(text)) {
                shown = shown || label->property("text").toString() == text;
                QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
            }
            QVERIFY2(shown, qPrintable(text));
        }
        shoot(QStringLiteral("shortcut-import"));
        click(QStringLiteral("shortcutImportConfirm"));
        QTRY_VERIFY(!summary->isVisible());
        // The import appends 3 items and the store then holds 3, so the planted document had none
        // of its own.
        QCOMPARE(m_shortcuts->items().size(), 3);
        QCOMPARE(
            item(QStringLiteral("shortcutMigrationMessage"))->property("text").toString(),
            QStringLiteral("旧快捷方式已追加复制。本机项目请编辑并重新选择目标；原文件和其它资料保持不变。"));
        shoot(QStringLiteral("shortcut-copied"));

        // Escape drops a preview; an ended store disables the button.
        QVERIFY(m_shortcutMigration->prepareShortcutPreview(
            [path] { return TobrinCore::readFileLimited(path, 8388608); }, QStringLiteral("share.json")));
        QMetaObject::invokeMethod(panel, "importPreviewRequested");
        QTRY_VERIFY(summary->isVisible());
        QTRY_VERIFY(item(QStringLiteral("shortcutImportCancel"))->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!summary->isVisible());
        QVERIFY(m_shortcutMigration->preview().isEmpty());
        // Ending the session happens in the store, not in the panel, so the button has to follow
        // the store's state while the panel stays open.
        m_shortcuts->endSession();
        QTRY_VERIFY(!enabled(QStringLiteral("shortcutImport")));
    }
};

QTEST_MAIN(MigrationPanelsTest)
#include "tst_migrationpanels.moc"
