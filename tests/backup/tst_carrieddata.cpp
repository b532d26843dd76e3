// A data folder carried into another home (or onto another machine): its
// shortcut file belongs to another device and stays refused. The "备份" tab
// and the shortcut panel name that store and the way out; with the file moved
// aside the shortcut list starts empty and export works, and copying in the
// backup made before the move brings the shortcuts back, local targets to
// choose again. Real stores, session and controller over real files, the
// start-up wiring of the controller, both panels offscreen.

#include "app/backupstartup.h"
#include "backup/backupcontroller.h"
#include "backup/backupdocument.h"
#include "keyedtargets.h"
#include "manualclock.h"
#include "profilefixture.h"
#include "shortcutfixture.h"
#include "core/filesafety.h"
#include "drawnwindow.h"
#include "temproot.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest>

using namespace TobrinBackup;
namespace Fixture = TobrinTest::BackupFixture;
namespace Shortcuts = TobrinTest::ShortcutFixture;

namespace {

const QString kShots = QStringLiteral(TOBRIN_UI_SHOTS "/backup.carrieddata");
// Compared word for word with the store's own message, then again as the middle part of the
// controller's notice and the first line of the panel's text.
const QString kRefused = QStringLiteral("快捷方式损坏或所属设备／档案不符，原文件已保留。");

// The controller is a required property, so the window can only be created with it among the
// initial properties, as show() does.
const QByteArray kBackupHost = R"(
import QtQuick
import QtQuick.Controls
import tobrin
ApplicationWindow {
    width: 480; height: 900; visible: true
    color: Theme.surface
    required property BackupController backupController
    BackupPanel { x: 16; y: 16; width: 448; controller: backupController }
}
)";

const QByteArray kShortcutHost = R"(
import QtQuick
import QtQuick.Controls
import tobrin
ApplicationWindow {
    width: 800; height: 600; visible: true
    color: Theme.window
    required property ShortcutStore shortcutStore
    required property ShortcutMigration shortcutMigration
    ShortcutsPanel { store: shortcutStore; migration: shortcutMigration }
}
)";

// The owner in the new home: same profile and pet, another device key.
Owner movedOwner()
{
    Owner owner = Fixture::owner();
    owner.device = QStringLiteral("device-of-the-new-home");
    return owner;
}

// The program's objects over one data folder for the new home, wired as
// start-up wires them.
struct Run
{
    // The new device key goes only to the shortcut store's targets and to the session. The farm,
    // tools and schedule stores get just the profile and pet, which did not change, so they open
    // healthy while the shortcuts are refused.
    explicit Run(const QString &root)
        : farm(root, movedOwner().profileID, movedOwner().petInstanceID)
        , tools(root, movedOwner().profileID, movedOwner().petInstanceID, {}, {}, false)
        , schedule(root, movedOwner().profileID, movedOwner().petInstanceID, {}, false)
        , shortcuts(root, movedOwner().profileID, movedOwner().petInstanceID,
                    std::make_shared<TobrinTest::KeyedTargets>(movedOwner().device), {}, {})
        , session(root, movedOwner().device, coreModules())
        , controller(
              &session, movedOwner(), [this] { return fingerprints(); },
              [this] {
                  // One unhealthy store is enough to make the whole answer false: the refused
                  // shortcut file alone must make backup unavailable.
                  return farm.healthy() && tools.healthy() && schedule.healthy() && shortcuts.healthy();
              },
              clock.monotonicMs())
    {
        TobrinApp::connectBackupController(controller, farm, tools, shortcuts, schedule);
    }
    // The revision of each store under its module's key, read afresh on each call because the
    // controller holds this as a callback.
    QMap<QString, QString> fingerprints() const
    {
        return {{QStringLiteral("farm"), farm.revision()},
                {QStringLiteral("preferences"), tools.revision()},
                {QStringLiteral("shortcuts"), shortcuts.revision()},
                {QStringLiteral("schedule"), schedule.revision()}};
    }

    // The order of these members matters. The controller's initialiser uses the session and the
    // clock, and its callbacks read the stores through this, so it is declared last: built after
    // all of them and destroyed before them. The captured this also means a Run has to stay at its
    // address.
    TobrinStores::FarmStore farm;
    TobrinStores::LocalTools tools;
    TobrinStores::ScheduleStore schedule;
    TobrinShortcuts::ShortcutStore shortcuts;
    Session session;
    TobrinTest::ManualClock clock{5000};
    Controller controller;
};

} // namespace

// Windows opened through show() collect their engine's QML warnings in m_warnings, and cleanup()
// fails the test if there are any, so a binding error counts even when each comparison passes.
class CarriedDataTest : public QObject
{
    Q_OBJECT

    QList<QQmlError> m_warnings;

    // Gives the caller a window that is already exposed, or null when the QML does not load, its
    // root is no window or it never appears. The engine must outlive the window, so callers
    // declare it first.
    std::unique_ptr<QQuickWindow> show(QQmlEngine &engine, const QByteArray &host, const QUrl &url,
                                       const QVariantMap &objects)
    {
        // Connected before the component is loaded, so that warnings raised while the window is
        // being created are caught too.
        connect(&engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError> &w) { m_warnings += w; });
        QQmlComponent component(&engine);
        component.setData(host, url);
        // Only prints the reason: creation below then yields null, and the caller's QVERIFY
        // reports the failure.
        if (!component.isReady())
            qWarning() << component.errorString();
        std::unique_ptr<QQuickWindow> window(
            qobject_cast<QQuickWindow *>(component.createWithInitialProperties(objects)));
        if (window && !QTest::qWaitForWindowExposed(window.get()))
            window.reset();
        return window;
    }

    // A missing or hidden item gives an empty string, so a match with a non-empty text also proves
    // that the user can see it.
    static QString textOf(QQuickWindow *window, const QString &name)
    {
        auto *item = window->findChild<QQuickItem *>(name);
        return item && item->isVisible() ? item->property("text").toString() : QString();
    }

    // A failed QVERIFY here marks the test as failed but leaves only this helper; the caller
    // carries on.
    static void shoot(QQuickWindow *window, const QString &name)
    {
        QVERIFY(TobrinTest::saveShot(TobrinTest::grabDrawn(window), kShots, name));
    }

private slots:
    // The style has to be chosen before the first QML that imports Qt Quick Controls is loaded.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }

    void cleanup()
    {
        // Printed first, since the failing check below would show only its expression and not the
        // warnings.
        for (const QQmlError &w : std::as_const(m_warnings))
            qWarning() << w.toString();
        QVERIFY(m_warnings.isEmpty());
    }

    // Goes through the move in order: export in the old home, refusal in the new one, a fresh
    // start with the file moved aside, the copy, and a last reopening. Each stage has its own
    // block, so its stores are gone before the next stage opens the same folder and reads what is
    // on disk.
    void shortcutsComeBackThroughACopy()
    {
        TobrinTest::TempRoot temp;
        const QString root = temp.filePath(QStringLiteral("data"));
        const QString before = temp.filePath(QStringLiteral("before-the-move.json"));
        // The backup made in the old home.
        QVERIFY(Fixture::makeProfile(root, Fixture::owner(), Fixture::mixedItems({})));
        {
            Session session(root, Fixture::owner().device, coreModules());
            Fixture::OpenStores stores(root, Fixture::owner());
            Controller controller(
                &session, Fixture::owner(), [&] { return stores.fingerprints(); },
                [&] { return stores.healthy(); }, {});
            QVERIFY2(controller.exportTo(before), qPrintable(controller.message()));
        }
        const QString shortcutFile = root + QStringLiteral("/shortcuts-local-v1.json");
        // Kept from before the new home first opens the folder, to compare byte for byte once the
        // refusing stores are closed.
        const QByteArray carried = temp.read(QStringLiteral("data/shortcuts-local-v1.json"));

        {
            Run run(root);
            QVERIFY(run.farm.healthy() && run.tools.healthy() && run.schedule.healthy());
            QVERIFY(!run.shortcuts.healthy());
            QCOMPARE(run.shortcuts.message(), kRefused);
            // The advice must name the file, the folder it lies in, what happens to the list, and
            // the command that brings the shortcuts back.
            const QString advice = run.shortcuts.advice();
            for (const QString &part :
                 {QStringLiteral("“shortcuts-local-v1.json”"), QStringLiteral("移到别处"),
                  QStringLiteral("快捷方式列表会从空白开始"), QStringLiteral("“复制备份到当前档案…”"),
                  QStringLiteral("本机目标需要重新选择"), root})
                QVERIFY2(advice.contains(part), qPrintable(part));
            QVERIFY(!run.controller.available());
            // The notice is put together from the controller's own sentence, the store's message
            // and, on a new line, its advice.
            QCOMPARE(run.controller.notice(),
                     QStringLiteral("备份暂不可用：快捷方式未就绪。") + kRefused + u'\n' + advice);

            QQmlApplicationEngine backupEngine;
            backupEngine.addImportPath(QStringLiteral("qrc:/"));
            const auto backupTab = show(
                backupEngine, kBackupHost, QUrl(QStringLiteral("qrc:/carried/Host.qml")),
                {{QStringLiteral("backupController"), QVariant::fromValue(&run.controller)}});
            QVERIFY(backupTab);
            QCOMPARE(textOf(backupTab.get(), QStringLiteral("backupNotice")), run.controller.notice());
            for (const char *name : {"backupExport", "backupRestore", "backupCopy", "backupPrevious"})
                QVERIFY2(!backupTab->findChild<QQuickItem *>(QLatin1String(name))->isEnabled(), name);
            shoot(backupTab.get(), QStringLiteral("backup-tab-store-not-ready"));

            QQmlEngine shortcutEngine;
            shortcutEngine.addImportPath(QStringLiteral("qrc:/"));
            // The migration is a required property as well, so its absence has to be passed
            // explicitly, as a null object pointer.
            const auto panelWindow = show(
                shortcutEngine, kShortcutHost, QUrl(QStringLiteral("qrc:/carried/ShortcutHost.qml")),
                {{QStringLiteral("shortcutStore"), QVariant::fromValue(&run.shortcuts)},
                 {QStringLiteral("shortcutMigration"), QVariant::fromValue<QObject *>(nullptr)}});
            QVERIFY(panelWindow);
            QObject *panel = panelWindow->findChild<QObject *>(QStringLiteral("shortcutsPanel"));
            QVERIFY(panel);
            QMetaObject::invokeMethod(panel, "open");
            // Waits for the panel to open fully, so that the text and the screenshot are not taken
            // halfway through.
            QTRY_COMPARE(panel->property("position").toDouble(), 1.0);
            QCOMPARE(textOf(panelWindow.get(), QStringLiteral("shortcutMessage")), kRefused + u'\n' + advice);
            shoot(panelWindow.get(), QStringLiteral("shortcut-panel-file-refused"));
        }
        // The refusal itself stays: the carried file was neither used nor changed.
        QCOMPARE(temp.read(QStringLiteral("data/shortcuts-local-v1.json")), carried);

        // Moved out of the data folder while no store is open; the next Run finds no shortcut file
        // to refuse.
        QVERIFY(QFile::rename(shortcutFile, temp.filePath(QStringLiteral("old-shortcuts.json"))));
        {
            Run run(root);
            QVERIFY2(run.shortcuts.healthy(), qPrintable(run.shortcuts.message()));
            QVERIFY(run.shortcuts.items().isEmpty());
            QVERIFY(run.shortcuts.advice().isEmpty());
            QVERIFY(run.controller.available());
            QVERIFY(run.controller.notice().isEmpty());
            QVERIFY2(run.controller.exportTo(temp.filePath(QStringLiteral("after-the-move.json"))),
                     qPrintable(run.controller.message()));
            // The preview comes first because confirm() takes the id it hands out. The file is
            // read through a callback with the document size limit, and the lambda holds its own
            // copy of the path.
            QVERIFY(run.controller.previewRestore(
                [before] { return TobrinCore::readFileLimited(before, kMaxDocumentBytes); },
                QStringLiteral("before-the-move.json"), QStringLiteral("copy")));
            // Five shortcuts come in and three of them need a new target, which leaves two usable
            // at once; the reopened store is checked for the same numbers below.
            QCOMPARE(run.controller.preview().value(QStringLiteral("shortcuts")).toInt(), 5);
            QCOMPARE(run.controller.preview().value(QStringLiteral("reselect")).toInt(), 3);
            QVERIFY2(run.controller.confirm(run.controller.preview().value(QStringLiteral("id")).toString()),
                     qPrintable(run.controller.message()));
        }
        {
            // Recovery runs on a session of its own while no store has the folder open, so the Run
            // after it loads the settled files.
            Session session(root, movedOwner().device, coreModules());
            QVERIFY2(session.recoverPending({}), qPrintable(session.lastError()));
        }
        Run run(root);
        QVERIFY(run.shortcuts.healthy());
        const QVariantList items = run.shortcuts.items();
        QCOMPARE(items.size(), 5);
        // Adds one for each item whose flag is set: three set and two clear make 3.
        int toChoose = 0;
        for (const QVariant &item : items)
            toChoose += item.toMap().value(QStringLiteral("needsSelection")).toBool() ? 1 : 0;
        QCOMPARE(toChoose, 3);
        // Shortcuts still waiting for a target do not make the store unhealthy, so backup is
        // available straight after the copy.
        QVERIFY(run.controller.available());
    }
};

QTEST_MAIN(CarriedDataTest)
#include "tst_carrieddata.moc"
