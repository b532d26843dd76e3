// The software-update panel offscreen over the real controller with a
// scripted driver, and with no controller at all.

#include "drawnwindow.h"
#include "fakedriver.h"
#include "quickdriver.h"
#include "software/softwareupdatecontroller.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace TobrinSoftware;
using TobrinTest::FakeDriver;

namespace {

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
    SoftwarePanel { id: panel; controller: softwareController }
    Component.onCompleted: panel.open()
}
)";

// The panel in its own window over whatever controller is given.
struct Stage
{
    explicit Stage(QObject *controller)
    {
        QObject::connect(&engine, &QQmlEngine::warnings,
                         [this](const QList<QQmlError> &list) { warnings += list; });
        engine.rootContext()->setContextProperty(QStringLiteral("softwareController"), controller);
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.loadData(kWindow);
        window = engine.rootObjects().isEmpty() ? nullptr
                                                : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }

    QQuickItem *item(const QString &name) const { return TobrinTest::findItem(window->contentItem(), name); }
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    bool shown(const QString &name) const { return item(name)->isVisible() && item(name)->isEnabled(); }

    void click(const QString &name) { TobrinTest::clickItem(window, item(name), name); }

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

    QQmlApplicationEngine engine;
    QList<QQmlError> warnings;
    QQuickWindow *window = nullptr;
};

std::unique_ptr<SoftwareUpdateController> controllerWith(FakeDriver::Log *log)
{
    return std::make_unique<SoftwareUpdateController>(
        QUrl(QStringLiteral("https://updates.example")), SoftwareDriverOptions{}, [] { return true; },
        nullptr,
        [log](const StatusCallback &status,
              const SoftwareDriverOptions &) -> std::unique_ptr<SoftwareDriver> {
            if (!log)
                return {};
            log->status = status;
            return std::make_unique<FakeDriver>(log);
        });
}

} // namespace

class PanelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }

    void withoutUpdates_data()
    {
        QTest::addColumn<bool>("controller");
        QTest::newRow("no controller") << false;
        QTest::newRow("controller without driver") << true;
    }

    void withoutUpdates()
    {
        QFETCH(bool, controller);
        const auto unavailable = controllerWith(nullptr);
        Stage stage(controller ? unavailable.get() : nullptr);
        QVERIFY(stage.window);
        QTRY_VERIFY(stage.item(QStringLiteral("softwareStatus")));
        QCOMPARE(stage.text(QStringLiteral("softwareStatus")), QStringLiteral("当前安装暂不支持自动更新。"));
        QCOMPARE(stage.text(QStringLiteral("checkSoftware")), QStringLiteral("检查更新"));
        QVERIFY(stage.item(QStringLiteral("checkSoftware"))->isVisible());
        QVERIFY(!stage.item(QStringLiteral("checkSoftware"))->isEnabled());
        QVERIFY(!stage.item(QStringLiteral("installSoftware"))->isVisible());
        QVERIFY(!stage.item(QStringLiteral("cancelSoftware"))->isVisible());
        QVERIFY(!stage.item(QStringLiteral("showSoftwareUpdateWindow"))->isVisible());
        if (!controller)
            stage.shoot(QStringLiteral("unavailable"));
        QVERIFY2(stage.warnings.isEmpty(), qPrintable(stage.warnings.value(0).toString()));
    }

    void followsTheUpdate()
    {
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
        QTRY_COMPARE(stage.text(QStringLiteral("checkSoftware")), QStringLiteral("正在检查或准备…"));
        QVERIFY(!stage.item(QStringLiteral("checkSoftware"))->isEnabled());
        QVERIFY(stage.shown(QStringLiteral("cancelSoftware")));
        QVERIFY(!stage.item(QStringLiteral("installSoftware"))->isVisible());
        QCOMPARE(stage.text(QStringLiteral("softwareStatus")),
                 QStringLiteral("正在下载完整性已验证的 Windows 更新…"));
        stage.shoot(QStringLiteral("downloading"));

        log.canInstall = true;
        log.status(QStringLiteral("新版本 0.2.2 已验证，可以退出并安装。"));
        QTRY_VERIFY(stage.shown(QStringLiteral("installSoftware")));
        stage.shoot(QStringLiteral("ready"));
        stage.click(QStringLiteral("installSoftware"));
        QCOMPARE(log.installs, 1);

        stage.click(QStringLiteral("cancelSoftware"));
        QCOMPARE(log.cancels, 1);
        QTRY_COMPARE(stage.text(QStringLiteral("softwareStatus")),
                     QStringLiteral("已取消软件更新，当前版本继续运行。"));
        QVERIFY(stage.item(QStringLiteral("checkSoftware"))->isEnabled());
        QVERIFY(!stage.item(QStringLiteral("cancelSoftware"))->isVisible());
        QVERIFY(!stage.item(QStringLiteral("installSoftware"))->isVisible());

        stage.click(QStringLiteral("closeSoftwarePanel"));
        QTRY_VERIFY(!stage.item(QStringLiteral("softwarePanel"))
                    || !stage.item(QStringLiteral("softwareStatus"))->isVisible());
        QVERIFY2(stage.warnings.isEmpty(), qPrintable(stage.warnings.value(0).toString()));
    }
};

QTEST_MAIN(PanelTest)
#include "tst_panel.moc"
