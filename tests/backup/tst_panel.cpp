// The backup tab over a real controller, offscreen: enabled states, the two
// confirmation summaries, focus on Cancel, every way of closing cancels,
// and no QML warnings with or without a controller.

#include "backup/backupcontroller.h"
#include "manualclock.h"
#include "profilefixture.h"
#include "shortcutfixture.h"
#include "core/filesafety.h"
#include "drawnwindow.h"
#include "temproot.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

using namespace TobrinBackup;
using TobrinTest::TempRoot;
namespace Fixture = TobrinTest::BackupFixture;
namespace Shortcuts = TobrinTest::ShortcutFixture;

namespace {

// The controller is a required property of the window, so each load must name it, even when the
// value is null.
const QByteArray kHost = R"(
import QtQuick
import QtQuick.Controls
import tobrin
ApplicationWindow {
    width: 480; height: 760; visible: true
    color: Theme.surface
    required property BackupController backupController
    BackupPanel { x: 16; y: 16; width: 448; controller: backupController }
}
)";

} // namespace

// All tests share one profile, controller and window, and Qt Test runs the slots in the order they
// are declared. That order matters: queuing the restore disables export for good, so it follows
// the tests that need live buttons, and the warning check comes last to cover everything before
// it.
class BackupPanelTest : public QObject
{
    Q_OBJECT

    TempRoot m_temp;
    // The initialisers of both paths use m_temp, so it has to stay declared above them.
    QString m_root = m_temp.filePath(QStringLiteral("data"));
    // The tag in the file name ends up in the summary, where it must appear as typed.
    QString m_backup = m_temp.filePath(QStringLiteral("备份 <b>粗体.json"));
    // Members are destroyed from the bottom up: the engine with its window goes before the
    // controller, and the controller before the stores and the session it was given.
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Fixture::OpenStores> m_stores;
    TobrinTest::ManualClock m_clock{5000};
    std::unique_ptr<Controller> m_controller;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QList<QQmlError> m_warnings;
    // Not owned: the window is a root object of its engine and disappears with it.
    QQuickWindow *m_window = nullptr;

    // Warnings, import path and initial properties are all set before loadData, which creates the
    // window at once; later would be too late for the required property and for warnings during
    // loading. A failed load leaves no root object and gives null.
    QQuickWindow *load(QQmlApplicationEngine &engine, Controller *controller)
    {
        connect(&engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError> &w) { m_warnings += w; });
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.setInitialProperties({{QStringLiteral("backupController"), QVariant::fromValue(controller)}});
        engine.loadData(kHost, QUrl(QStringLiteral("qrc:/panelhost/Host.qml")));
        return engine.rootObjects().isEmpty() ? nullptr
                                              : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }
    QObject *find(const QString &name) const { return m_window->findChild<QObject *>(name); }
    QQuickItem *item(const QString &name) const
    {
        // Popup items are found too: the dialog is an object child of the panel.
        return m_window->findChild<QQuickItem *>(name);
    }
    // Looks only at the enabled flag, not at visibility. A missing item gives false, so a negated
    // check does not prove that the button exists.
    bool enabled(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i && i->isEnabled();
    }
    // The marker makes a missing item fail a comparison with a readable value, where an empty
    // string could be taken for an empty label.
    QString text(const QString &name) const
    {
        QQuickItem *i = item(name);
        return i ? i->property("text").toString() : QStringLiteral("<missing>");
    }
    QObject *confirmation() const { return find(QStringLiteral("backupConfirmation")); }
    // Stands in for the file picker: makes the preview from the exported file, then asks the panel
    // to open its dialog. The mode is restore or copy. A failed check leaves only this helper, and
    // the calling test continues.
    void openConfirmation(const QString &mode)
    {
        QVERIFY(m_controller->previewRestore(
            [path = m_backup] { return TobrinCore::readFileLimited(path, kMaxDocumentBytes); },
            QFileInfo(m_backup).fileName(), mode));
        QObject *panel = find(QStringLiteral("backupPanel"));
        QVERIFY(QMetaObject::invokeMethod(panel, "openConfirmation", Q_ARG(QVariant, true)));
        // A popup reports opened only after its enter transition has ended, so callers can check
        // focus and text without waiting.
        QTRY_VERIFY(confirmation()->property("opened").toBool());
    }
    void shoot(const QString &name)
    {
        QVERIFY(TobrinTest::saveShot(TobrinTest::grabDrawn(m_window),
                                     QStringLiteral(TOBRIN_UI_SHOTS "/backup.panel"), name));
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // The profile must be on disk before the session and the stores open it.
        QVERIFY(Fixture::makeProfile(m_root, Fixture::owner(), Fixture::mixedItems({})));
        m_session = std::make_unique<Session>(m_root, Shortcuts::device, coreModules());
        m_stores = std::make_unique<Fixture::OpenStores>(m_root, Fixture::owner());
        // The controller asks these two functions for the stores' fingerprints and for permission
        // to act. The second says no while a schedule is being edited, which enabledStates relies
        // on.
        m_controller = std::make_unique<Controller>(
            m_session.get(), Fixture::owner(), [this] { return m_stores->fingerprints(); },
            [this] { return m_stores->healthy() && !m_stores->schedule.editing(); }, m_clock.monotonicMs());
        // This export is the file that the later tests preview, and the message it leaves is the
        // one the panel shows first.
        QVERIFY2(m_controller->exportTo(m_backup), qPrintable(m_controller->message()));
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_window = load(*m_engine, m_controller.get());
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // Key events and active focus need an active window; being exposed is not enough.
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    void enabledStates()
    {
        QVERIFY(enabled(QStringLiteral("backupExport")));
        QVERIFY(enabled(QStringLiteral("backupRestore")));
        QVERIFY(enabled(QStringLiteral("backupCopy")));
        QVERIFY(!enabled(QStringLiteral("backupPrevious")));
        QCOMPARE(text(QStringLiteral("backupMessage")), m_controller->message());
        shoot(QStringLiteral("panel"));

        // Open editing turns the permission function false. The test then calls invalidatePreview,
        // as it does after each change made behind the controller, before it reads the buttons.
        m_stores->schedule.beginEditing();
        m_controller->invalidatePreview();
        for (const char *name : {"backupExport", "backupRestore", "backupCopy", "backupPrevious"})
            QVERIFY2(!enabled(QLatin1String(name)), name);
        m_stores->schedule.cancelEditing();

        // A copy of the export takes the place of the snapshot that a restore would leave, which
        // is enough to enable the button. It is removed again so that the following tests start
        // without one.
        QVERIFY(m_temp.write(QStringLiteral("data/backup-previous-v1.json"),
                             m_temp.read(QFileInfo(m_backup).fileName())));
        m_controller->invalidatePreview();
        QVERIFY(enabled(QStringLiteral("backupPrevious")));
        QVERIFY(QFile::remove(m_root + QStringLiteral("/backup-previous-v1.json")));
        m_controller->invalidatePreview();
    }

    void restoreSummaryAndEscape()
    {
        openConfirmation(QStringLiteral("restore"));
        QCOMPARE(confirmation()->property("title").toString(), QStringLiteral("恢复本地备份"));
        // The backup was exported from this same farm, so the current and the backed-up amounts
        // are equal and one number serves both.
        const QString coins = QString::number(m_stores->farm.coins());
        QCOMPARE(
            text(QStringLiteral("backupSummary")),
            QStringLiteral("来源：备份 <b>粗体.json\n当前 ") + coins + QStringLiteral(" 金币 → 备份 ") + coins
                + QStringLiteral(
                    " 金币。\n5 个快捷方式，0 个分组，其中 3 个本机目标需重新选择。\n将恢复备份中的日程。\n"
                    "延续当前档案和宠物身份。\n确认后豆团退出；请重新打开，启动时完成恢复。"
                    "恢复前的数据会另存一份供切回；已有切回快照将被替换。"));
        QCOMPARE(item(QStringLiteral("backupSummary"))->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(item(QStringLiteral("backupCancel"))->hasActiveFocus());
        QVERIFY(enabled(QStringLiteral("backupConfirm")));
        shoot(QStringLiteral("confirm-restore"));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!confirmation()->property("visible").toBool());
        // Closing the dialog must also drop the preview, otherwise it could still be confirmed.
        QVERIFY(m_controller->preview().isEmpty());
    }

    void copySummaryAndCancelByReturn()
    {
        openConfirmation(QStringLiteral("copy"));
        QCOMPARE(confirmation()->property("title").toString(), QStringLiteral("复制到当前档案"));
        QVERIFY(text(QStringLiteral("backupSummary"))
                    .contains(QStringLiteral("\n保留当前档案和宠物身份，重新生成快捷方式与分组标识。\n")));
        shoot(QStringLiteral("confirm-copy"));
        // Focus rests on Cancel when the dialog opens, so Return cancels; the empty preview and
        // the closed dialog are the result.
        QTest::keyClick(m_window, Qt::Key_Return);
        QTRY_VERIFY(!confirmation()->property("visible").toBool());
        QVERIFY(m_controller->preview().isEmpty());
    }

    void hidingThePanelCancels()
    {
        openConfirmation(QStringLiteral("restore"));
        // The dialog is a popup with a visibility of its own, so the panel has to close it when it
        // is hidden. The panel is shown again afterwards because the next test uses it.
        find(QStringLiteral("backupPanel"))->setProperty("visible", false);
        QTRY_VERIFY(!confirmation()->property("visible").toBool());
        QVERIFY(m_controller->preview().isEmpty());
        find(QStringLiteral("backupPanel"))->setProperty("visible", true);
    }

    void confirmQueuesTheRestore()
    {
        openConfirmation(QStringLiteral("restore"));
        // The spy must exist before the click, since it records only signals sent after it was
        // created.
        QSignalSpy restart(m_controller.get(), &Controller::restartRequested);
        QQuickItem *confirm = item(QStringLiteral("backupConfirm"));
        QVERIFY(confirm);
        // Emits the button's signal directly, so the result does not depend on where the button
        // lies or on focus.
        QVERIFY(QMetaObject::invokeMethod(confirm, "clicked"));
        QTRY_VERIFY(!confirmation()->property("visible").toBool());
        QCOMPARE(restart.size(), 1);
        QVERIFY(m_controller->restoreQueued());
        QCOMPARE(text(QStringLiteral("backupMessage")),
                 QStringLiteral("恢复计划已保存。豆团将退出，下次启动应用这份备份。"));
        // With a restore waiting for the next start, a new export is refused.
        QVERIFY(!enabled(QStringLiteral("backupExport")));
        shoot(QStringLiteral("queued"));
    }

    // The helpers read m_window, so it points to the second window for a moment and is then put
    // back. load adds this engine's warnings to the shared list, which lets the last test judge
    // the null controller too.
    void withoutController()
    {
        QQmlApplicationEngine engine;
        QQuickWindow *previous = m_window;
        m_window = load(engine, nullptr);
        QVERIFY(m_window);
        QCOMPARE(text(QStringLiteral("backupMessage")), QStringLiteral("本地备份暂不可用。"));
        QVERIFY(!enabled(QStringLiteral("backupPrevious")));
        m_window = previous;
    }

    // Must remain the last slot, because it judges the warnings of both engines gathered until
    // now.
    void noWarnings()
    {
        for (const QQmlError &w : std::as_const(m_warnings))
            qWarning() << w.toString();
        QVERIFY(m_warnings.isEmpty());
    }
};

QTEST_MAIN(BackupPanelTest)
#include "tst_panel.moc"
