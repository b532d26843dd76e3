// The software-update panel offscreen over the real controller with a
// scripted driver, and with no controller at all.

#include "drawnwindow.h"
#include "fakedriver.h"
#include "quickdriver.h"
#include "software/softwareupdatecontroller.h"
#include "software/updatenotice.h"
#include "noticestage.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QtQuickTest/quicktest.h>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace TobrinSoftware;
using TobrinTest::FakeDriver;

namespace {

// The controller is a required property, so the engine must be given it before the component is
// made, or loading fails. A null value meets the requirement too, which lets one piece of QML
// serve the tests with and without a controller. The panel opens itself on completion, so the
// tests find it open.
const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Controls
import tobrin
ApplicationWindow {
    width: 800
    height: 600
    visible: true
    color: Theme.window
    font.family: Theme.fontFamily
    required property SoftwareUpdateController softwareController
    SoftwarePanel { id: panel; controller: softwareController }
    Component.onCompleted: panel.open()
}
)";

// The panel in its own window over whatever controller is given.
struct Stage
{
    // Loads the window in an order that matters: warnings are collected from before the load, and
    // the initial properties are set before loadData creates the root object. When nothing could
    // be created, window stays null, so a test has to check it before it looks up an item.
    explicit Stage(SoftwareUpdateController *controller)
    {
        QObject::connect(&engine, &QQmlEngine::warnings,
                         [this](const QList<QQmlError> &list) { warnings += list; });
        engine.setInitialProperties(
            {{QStringLiteral("softwareController"), QVariant::fromValue(controller)}});
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.loadData(kWindow);
        window = engine.rootObjects().isEmpty() ? nullptr
                                                : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }

    // Searches from the content item of the window. text() and shown() use the result at once, so
    // the name must exist by then; the tests first wait for softwareStatus to appear.
    QQuickItem *item(const QString &name) const { return TobrinTest::findItem(window->contentItem(), name); }
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    // Both values take the parents into account: a button inside a hidden or disabled parent does
    // not count as shown.
    bool shown(const QString &name) const { return item(name)->isVisible() && item(name)->isEnabled(); }

    void click(const QString &name) { TobrinTest::clickItem(window, item(name), name); }

    // Drags the mouse over a text item from one character to the end of
    // another, as a user selects part of a text.
    void dragOver(const QString &name, int from, int to)
    {
        QQuickItem *text = item(name);
        // Turns a character position into a point for the mouse: the item gives the cursor
        // rectangle at that position in its own coordinates, and its centre is mapped to the
        // scene, which is what the window's mouse events expect.
        const auto at = [text](int position) {
            QRectF box;
            QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, box),
                                      Q_ARG(int, position));
            return text->mapToScene(box.center()).toPoint();
        };
        QTest::mousePress(window, Qt::LeftButton, {}, at(from));
        // A stop halfway gives the text a move with the button held before the last one, so the
        // selection grows as in a real drag instead of jumping from press to release.
        QTest::mouseMove(window, at((from + to) / 2));
        QTest::mouseMove(window, at(to));
        QTest::mouseRelease(window, Qt::LeftButton, {}, at(to));
    }

    // The status and the detail under it end above the buttons, and the
    // buttons above the close button, in a small and a large window.
    void requireClearLayout()
    {
        // Both loops over sizes leave the window at 1366x900. A test that needs the small window
        // afterwards has to resize it again.
        for (const QSize size : {QSize(800, 600), QSize(1366, 900)}) {
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            // Text wrapping and item positions settle during polish. Reading them straight after
            // the resize could still give the geometry of the old size.
            QVERIFY(QQuickTest::qWaitForPolish(window));
            // The detail is hidden when there is no reason to show, and then the status is the
            // lowest text. Measuring a hidden detail would say nothing about the visible layout.
            const QQuickItem *text = item(QStringLiteral("softwareDetail"))->isVisible()
                ? item(QStringLiteral("softwareDetail"))
                : item(QStringLiteral("softwareStatus"));
            const QQuickItem *check = item(QStringLiteral("checkSoftware"));
            // Compares the lower edge of the text with the upper edge of the button in scene
            // coordinates, as the two may have different parents. Touching edges pass. It is
            // retried because the layout may need another pass; the next check can then read the
            // settled positions directly.
            QTRY_VERIFY(text->mapToScene(QPointF(0, text->height())).y()
                        <= check->mapToScene(QPointF(0, 0)).y());
            const QQuickItem *close = item(QStringLiteral("closeSoftwarePanel"));
            QVERIFY(check->mapToScene(QPointF(0, check->height())).y()
                    <= close->mapToScene(QPointF(0, 0)).y());
        }
    }

    // Saves one picture for each size under the given name, so "idle" becomes idle-800x600 and
    // idle-1366x900. TOBRIN_UI_SHOTS must be a string literal, as it is joined to the folder name
    // when compiled.
    void shoot(const QString &name)
    {
        for (const QSize size : {QSize(800, 600), QSize(1366, 900)}) {
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            QVERIFY(TobrinTest::saveShot(
                TobrinTest::grabDrawn(window), QStringLiteral(TOBRIN_UI_SHOTS "/software.panel"),
                QStringLiteral("%1-%2x%3").arg(name).arg(size.width()).arg(size.height())));
        }
    }

    // Owns the root window, so the window pointer below is borrowed and must not be deleted.
    QQmlApplicationEngine engine;
    // Fills from the start of the load until the stage ends. Each test checks it last, so a
    // binding error at any earlier step makes the test fail.
    QList<QQmlError> warnings;
    QQuickWindow *window = nullptr;
};

// Without a log, a controller whose factory made no driver, after saying why
// when a reason is given.
std::unique_ptr<SoftwareUpdateController> controllerWith(FakeDriver::Log *log, const QString &reason = {},
                                                         const QString &stateDirectory = {})
{
    // The last argument is the factory that stands in for the real driver. Log and controller are
    // tied together here: the log must outlive the controller, because the factory and the driver
    // it makes hold a plain pointer to it.
    return std::make_unique<SoftwareUpdateController>(
        QUrl(QStringLiteral("https://updates.example")), SoftwareDriverOptions{{}, stateDirectory, 17},
        [] { return true; }, nullptr,
        [log, reason](const StatusCallback &status,
                      const SoftwareDriverOptions &) -> std::unique_ptr<SoftwareDriver> {
            if (!log) {
                // An empty reason is not reported at all, so the row without a reason covers a
                // factory that fails silently.
                if (!reason.isEmpty())
                    status(reason);
                return {};
            }
            // Keeps the controller's callback, so that a test can speak as the driver later by
            // calling log.status with any text.
            log->status = status;
            return std::make_unique<FakeDriver>(log);
        });
}

} // namespace

class PanelTest : public QObject
{
    Q_OBJECT

private slots:
    // The style has to be chosen before the first QML that imports the controls is loaded. This
    // slot runs before all the tests, and a fixed style keeps layout and pictures from depending
    // on the platform.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }

    void withoutUpdates_data()
    {
        QTest::addColumn<bool>("controller");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no controller") << false << QString();
        QTest::newRow("controller without driver") << true << QString();
        QTest::newRow("controller without driver, with a reason")
            << true
            << QStringLiteral(
                   "上次安装没有完成，留下了标记“/home/user/.local/share/Programs/Quorvale/TobrinQt/"
                   "install-recovery”。请重新运行完整的安装程序；确认安装完好后也可删除该标记。");
    }

    void withoutUpdates()
    {
        QFETCH(bool, controller);
        QFETCH(QString, reason);
        const auto unavailable = controllerWith(nullptr, reason);
        // The controller is declared before the stage, so the QML that refers to it is destroyed
        // first. It is built in the row without a controller as well, but the stage then gets
        // null.
        Stage stage(controller ? unavailable.get() : nullptr);
        QVERIFY(stage.window);
        QTRY_VERIFY(stage.item(QStringLiteral("softwareStatus")));
        QCOMPARE(stage.text(QStringLiteral("softwareStatus")), QStringLiteral("当前安装暂不支持自动更新。"));
        // The status stays as it is; the reason is the detail under it.
        QCOMPARE(stage.item(QStringLiteral("softwareDetail"))->isVisible(), !reason.isEmpty());
        QCOMPARE(stage.text(QStringLiteral("softwareDetail")), reason);
        QCOMPARE(stage.text(QStringLiteral("checkSoftware")), QStringLiteral("检查更新"));
        QVERIFY(stage.item(QStringLiteral("checkSoftware"))->isVisible());
        // Checking stays in sight but cannot be used, while install, cancel and the update window
        // button are hidden altogether.
        QVERIFY(!stage.item(QStringLiteral("checkSoftware"))->isEnabled());
        QVERIFY(!stage.item(QStringLiteral("installSoftware"))->isVisible());
        QVERIFY(!stage.item(QStringLiteral("cancelSoftware"))->isVisible());
        QVERIFY(!stage.item(QStringLiteral("showSoftwareUpdateWindow"))->isVisible());
        if (!controller)
            stage.shoot(QStringLiteral("unavailable"));
        else if (!reason.isEmpty())
            stage.shoot(QStringLiteral("unavailable-with-reason"));
        QVERIFY2(stage.warnings.isEmpty(), qPrintable(stage.warnings.value(0).toString()));
    }

    // What became of the last update, told at the start of a program that
    // cannot update itself either: both texts are read in full.
    void noticeAtStart()
    {
        const TobrinTest::TempRoot root;
        const QString folder = u"/home/someone-with-a-long-name/.local/share/Programs/Quorvale/TobrinQt"_qs;
        const UpdateNotice notice{UpdateNotice::Step::AfterInstaller, UpdateNotice::Cause::OpenToOthers,
                                  folder + u"/versions/2-0123456789abcdef"_qs, 30, false};
        const QString state = TobrinTest::stateWithNotice(root, notice);
        QVERIFY(!state.isEmpty());
        const QString reason = QStringLiteral("上次安装没有完成，留下了标记“%1/install-recovery”。"
                                              "请重新运行完整的安装程序；确认安装完好后也可删除该标记。")
                                   .arg(folder);
        const auto controller = controllerWith(nullptr, reason, state);
        // Asked before any window exists, so a notice that was not read from the state folder
        // fails here and not as a wrong text in the panel.
        QVERIFY(controller->noticeAtStart());
        Stage shown(controller.get());
        QVERIFY(shown.window);
        QTRY_VERIFY(shown.item(QStringLiteral("softwareStatus")));
        // Here the notice takes the place of the usual "unavailable" status, while the reason
        // keeps its place in the detail. The expected text comes from the same function and
        // notice, so a change of wording needs no change here.
        QCOMPARE(shown.text(QStringLiteral("softwareStatus")), updateNoticeText(notice));
        QCOMPARE(shown.text(QStringLiteral("softwareDetail")), reason);
        shown.requireClearLayout();
        shown.shoot(QStringLiteral("notice-at-start"));
        QVERIFY2(shown.warnings.isEmpty(), qPrintable(shown.warnings.value(0).toString()));
    }

    void followsTheUpdate()
    {
        // Declared first because the controller's driver points to it until the controller is
        // gone.
        FakeDriver::Log log;
        const auto controller = controllerWith(&log);
        Stage stage(controller.get());
        QVERIFY(stage.window);
        QTRY_VERIFY(stage.item(QStringLiteral("softwareStatus")));
        QTRY_VERIFY(stage.item(QStringLiteral("checkSoftware"))->isEnabled());
        QCOMPARE(stage.text(QStringLiteral("softwareStatus")), QStringLiteral("可手动检查软件更新。"));
        stage.shoot(QStringLiteral("idle"));

        stage.click(QStringLiteral("checkSoftware"));
        QCOMPARE(log.checks.size(), 1);
        log.status(QStringLiteral("正在下载完整性已验证的 Windows 更新…"));
        // The caption is awaited, as the panel may follow the status a little later. Once it has
        // changed, the buttons and the status can be checked without waiting.
        QTRY_COMPARE(stage.text(QStringLiteral("checkSoftware")), QStringLiteral("正在检查或准备…"));
        QVERIFY(!stage.item(QStringLiteral("checkSoftware"))->isEnabled());
        QVERIFY(stage.shown(QStringLiteral("cancelSoftware")));
        QVERIFY(!stage.item(QStringLiteral("installSoftware"))->isVisible());
        QCOMPARE(stage.text(QStringLiteral("softwareStatus")),
                 QStringLiteral("正在下载完整性已验证的 Windows 更新…"));
        stage.shoot(QStringLiteral("downloading"));

        // Set before the status is sent, so that whatever looks at it in answer to the status
        // finds the new value. The other way round, the install button might not appear.
        log.canInstall = true;
        log.status(QStringLiteral("新版本 0.2.2 已验证，可以退出并安装。"));
        QTRY_VERIFY(stage.shown(QStringLiteral("installSoftware")));
        stage.shoot(QStringLiteral("ready"));
        stage.click(QStringLiteral("installSoftware"));
        QCOMPARE(log.installs, 1);

        stage.click(QStringLiteral("cancelSoftware"));
        QCOMPARE(log.cancels, 1);
        // After the cancel the panel must be ready for another check, with the install button gone
        // although the update had been ready.
        QTRY_COMPARE(stage.text(QStringLiteral("softwareStatus")),
                     QStringLiteral("已取消软件更新，当前版本继续运行。"));
        QVERIFY(stage.item(QStringLiteral("checkSoftware"))->isEnabled());
        QVERIFY(!stage.item(QStringLiteral("cancelSoftware"))->isVisible());
        QVERIFY(!stage.item(QStringLiteral("installSoftware"))->isVisible());

        // The longest status, with the install folder and a folder above it,
        // named twice, stays clear of the buttons under it.
        stage.click(QStringLiteral("checkSoftware"));
        QCOMPARE(log.checks.size(), 2);
        // The count above runs on from the first check, hence 2. The driver is marked as no longer
        // busy before the status, so the text is that of a check that has ended.
        log.busy = false;
        const QString home = QStringLiteral("/home/someone-with-a-long-name");
        const QString root = home + QStringLiteral("/.local/share/Programs/Quorvale/TobrinQt");
        // The two paths go into one arg call, which fills both places of %2 at once and does not
        // look for place markers inside the inserted paths.
        log.status(QStringLiteral("安装文件夹“%1”所在的“%2”对其他用户开放，因此未下载更新。"
                                  "关闭后请重新检查更新：chmod go-w '%2'")
                       .arg(root, home));
        QTRY_VERIFY(stage.text(QStringLiteral("softwareStatus")).contains(root));
        stage.requireClearLayout();
        stage.shoot(QStringLiteral("install-folder-open"));

        // The command it suggests is selected with the mouse and copied whole,
        // though it wraps.
        const QString status = stage.text(QStringLiteral("softwareStatus"));
        const QString command = QStringLiteral("chmod go-w '%1'").arg(home);
        QVERIFY(status.endsWith(command));
        // The pictures left the window at its large size. In the small one the command wraps, and
        // the polish must be done before the cursor rectangles are read.
        stage.window->resize(800, 600);
        QVERIFY(QQuickTest::qWaitForPolish(stage.window));
        // The command has 43 characters, so the drag runs from 43 before the end to the position
        // behind the last character. This fits because the status was just found to end with the
        // command.
        stage.dragOver(QStringLiteral("softwareStatus"), int(status.size() - command.size()),
                       int(status.size()));
        QTRY_COMPARE(stage.item(QStringLiteral("softwareStatus"))->property("selectedText").toString(),
                     command);
        // The key goes to the window and reaches the text through the focus that the drag left
        // there.
        QTest::keyClick(stage.window, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), command);
        stage.shoot(QStringLiteral("command-selected"));

        stage.click(QStringLiteral("closeSoftwarePanel"));
        // A closed panel may be gone from the item tree or just be hidden; either will do. The
        // status is looked up only while the panel is still found.
        QTRY_VERIFY(!stage.item(QStringLiteral("softwarePanel"))
                    || !stage.item(QStringLiteral("softwareStatus"))->isVisible());
        QVERIFY2(stage.warnings.isEmpty(), qPrintable(stage.warnings.value(0).toString()));
    }
};

// The test needs an application with a GUI for its window and clipboard. The moc file is included
// below because the class with Q_OBJECT is declared in this source file.
QTEST_MAIN(PanelTest)
#include "tst_panel.moc"
