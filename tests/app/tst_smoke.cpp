// The real program on a real X server: its window maps and shows the farm,
// its pictures load none of Qt's image plugins, its social folder is private,
// farm actions go through xdotool clicks, and SIGTERM ends it cleanly.

#include "app/qmlsetup.h"
#include "tobrin/programobjects.h"
#include "app/shellinfo.h"
#include "backup/backupmodule.h"
#include "isolatedhome.h"
#include "mappedfiles.h"
#include "quickdriver.h"
#include "tobrin/farm/farmimages.h"
#include "shortcuts/shortcutdocument.h"
#include "stores/farmstore.h"
#include "core/filesafety.h"
#include "stores/localtools.h"
#include "stores/roomsettings.h"
#include "stores/schedulestore.h"
#include "core/storefiles.h"
#include "drawnwindow.h"
#include "xserver.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <csignal>
#include <memory>

using namespace TobrinCore;
using namespace TobrinStores;
using TobrinTest::xdotool;

class TestSmoke : public QObject
{
    Q_OBJECT

public:
    // With a linked home, HOME and the XDG folders lie below a symbolic link
    // (as /home -> var/home); the program must run there just the same.
    explicit TestSmoke(AppTest::IsolatedHome::Parent parent)
        : m_home(parent)
        , m_shots(QStringLiteral(TOBRIN_UI_SHOTS "/app.smoke")
                  + (parent == AppTest::IsolatedHome::Linked ? QStringLiteral("/linked-home") : QString()))
    { }

private:
    AppTest::IsolatedHome m_home;
    QString m_shots;
    QProcess m_program;
    QRect m_windowRect;
    QMap<QString, QPoint> m_centres;

    // Every lock the running program holds in the guest's folder.
    static QStringList lockFiles()
    {
        return {kFarmFile.lockName(),
                kLocalToolsFile.lockName(),
                kScheduleFile.lockName(),
                TobrinShortcuts::kShortcutFile.lockName(),
                QStringLiteral("room-local-v1.json.lock"),
                QStringLiteral("desktop-placement-v1.json.lock"),
                QString(TobrinBackup::kCoordinatorLockName)};
    }

    QByteArray farmFile() const
    {
        QFile file(m_home.guestFolder() + QStringLiteral("/farm-v1.json"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Lays out the same window in this process at the program's size and
    // notes where the controls are.
    void measureControls(const QStringList &names)
    {
        TobrinTest::TempRoot root;
        FarmStore farm(root.path(), QString(), QString());
        LocalTools tools(root.path(), farm.profileID(), farm.petInstanceID(), {}, {}, false);
        ScheduleStore schedule(root.path(), farm.profileID(), farm.petInstanceID(), {}, false);
        RoomSettings room(root.path(), farm.profileID(), farm.petInstanceID());
        auto slot = std::make_shared<TobrinResources::FarmResourceSlot>();
        TobrinUi::ProgramObjects objects;
        QQmlApplicationEngine engine;
        objects.farmStore = &farm;
        objects.localTools = &tools;
        objects.scheduleStore = &schedule;
        objects.roomSettings = &room;
        objects.farmResources = slot.get();
        TobrinApp::setupEngine(engine, &objects, slot, nullptr);
        engine.load(QUrl(QStringLiteral("qrc:/tobrin/Main.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        window->resize(m_windowRect.size());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(window->size(), m_windowRect.size());
        QVERIFY(TobrinTest::waitUntilDrawn(window));
        for (const QString &name : names) {
            QQuickItem *item = TobrinTest::findItem(window->contentItem(), name);
            QVERIFY2(item, qPrintable(name));
            m_centres.insert(name, TobrinTest::centreOf(item).toPoint());
        }
        window->close();
    }

    // The pet stands on top of everything; move it to a screen corner clear of
    // the controls the test clicks, so a click cannot land on its body.
    void movePetClearOf(const QStringList &names)
    {
        const QString pet = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--name"), QStringLiteral("^豆团桌宠")})
                                .section(u'\n', 0, 0);
        QVERIFY(!pet.isEmpty());
        const QSize screen(1366, 900), size(320, 320);
        for (const QPoint corner : {QPoint(screen.width() - size.width(), screen.height() - size.height()),
                                    QPoint(0, screen.height() - size.height()),
                                    QPoint(screen.width() - size.width(), 0), QPoint(0, 0)}) {
            const QRect rect(corner, size);
            bool clear = true;
            for (const QString &name : names)
                clear = clear && !rect.contains(m_windowRect.topLeft() + m_centres.value(name));
            if (!clear)
                continue;
            xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), pet, QString::number(corner.x()),
                     QString::number(corner.y())});
            return;
        }
        QFAIL("no corner clear of the controls");
    }

    void clickAt(const QString &name)
    {
        const QPoint p = m_windowRect.topLeft() + m_centres.value(name);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()),
                 QString::number(p.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

private slots:
    void programMapsItsWindow()
    {
        QProcessEnvironment env = m_home.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_program.setProcessEnvironment(env);
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_program.start(QStringLiteral(TOBRIN_PROGRAM), QStringList());
        QVERIFY(m_program.waitForStarted());

        QString id;
        QTRY_VERIFY_WITH_TIMEOUT(!(id = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QStringLiteral("^豆团$")}))
                                      .isEmpty(),
                                 30000);
        const QStringList lines = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                           id.section(u'\n', 0, 0)})
                                      .split(u'\n');
        QMap<QString, int> g;
        for (const QString &line : lines)
            g.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
        m_windowRect = QRect(g.value(QStringLiteral("X")), g.value(QStringLiteral("Y")),
                             g.value(QStringLiteral("WIDTH")), g.value(QStringLiteral("HEIGHT")));
        // Placed 12 pixels inside the screen at 1120 x 820 where it fits.
        QCOMPARE(m_windowRect, QRect(12, 12, 1120, 820));
        // The pet is on the desktop too.
        QTRY_VERIFY_WITH_TIMEOUT(!xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QStringLiteral("^豆团桌宠")})
                                      .isEmpty(),
                                 10000);
    }

    // The social client made its device record at start, for the owner only.
    void socialFolderIsPrivate()
    {
        const QDir social(m_home.guestFolder() + TobrinApp::kSocialFolder);
        const QStringList scopes = social.entryList({QStringLiteral("social-v1-*")}, QDir::Dirs);
        QCOMPARE(scopes.size(), 1);
        const QString scope = social.filePath(scopes.first());
        QCOMPARE(TobrinTest::modeOf(scope) & 07777, mode_t(0700));
        QCOMPARE(TobrinTest::modeOf(scope + QStringLiteral("/device.json")) & 07777, mode_t(0600));
        QVERIFY(!QFile::exists(scope + QStringLiteral("/session-v1.dpapi")));
    }

    // The screen once the window's header has drawn; the pet, which stands
    // at the screen's centre over the window, draws on its own.
    QImage shootScreen(const QString &name) const
    {
        const QImage shot = TobrinTest::grabScreenDrawn(
            QRect(m_windowRect.topLeft(), QSize(m_windowRect.width(), 80)));
        if (!TobrinTest::saveShot(shot, m_shots, name))
            qWarning("no screenshot %s", qPrintable(name));
        return shot;
    }

    void screenshotShowsTheFarm()
    {
        const QImage shot = shootScreen(QStringLiteral("desktop-1366x900"));
        QVERIFY(!shot.isNull());
        // The window's colour fills the area beside the farm.
        QCOMPARE(shot.pixelColor(m_windowRect.topLeft() + QPoint(8, 70)), QColor(QStringLiteral("#f5f3ea")));
    }

    // The icon, the farm and the pet's frames are PNG, read with Qt's own
    // handler: no GIF, ICO or JPEG plugin is loaded to be asked first.
    void picturesLoadNoImagePlugin()
    {
        QCOMPARE(TobrinTest::mappedFiles(QStringLiteral("/imageformats/"), m_program.processId()),
                 QStringList());
    }

    void farmActionsByClicks()
    {
        measureControls({QStringLiteral("plotTile2"), QStringLiteral("loosenButton"),
                         QStringLiteral("sowButton"), QStringLiteral("waterButton")});
        movePetClearOf(m_centres.keys());
        QByteArray before = farmFile();
        QVERIFY(!before.isEmpty());
        clickAt(QStringLiteral("plotTile2"));
        for (const QString &step :
             {QStringLiteral("loosenButton"), QStringLiteral("sowButton"), QStringLiteral("waterButton")}) {
            clickAt(step);
            QTRY_VERIFY2_WITH_TIMEOUT(farmFile() != before, qPrintable(step), 10000);
            before = farmFile();
        }
        shootScreen(QStringLiteral("desktop-after-watering"));
    }

    void sigtermEndsCleanly()
    {
        const QString guest = m_home.guestFolder();
        for (const QString &lock : lockFiles())
            QVERIFY2(QFile::exists(guest + u'/' + lock),
                     qPrintable(lock + QStringLiteral(" is held while running")));
        // A finished program has id 0, and kill(0) would reach the whole test run.
        const pid_t id = pid_t(m_program.processId());
        QVERIFY(id > 0);
        ::kill(id, SIGTERM);
        QVERIFY(m_program.waitForFinished(30000));
        QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program.exitCode(), 0);

        for (const QString &lock : lockFiles())
            QVERIFY2(!QFile::exists(guest + u'/' + lock), qPrintable(lock));
        const FarmStore farm(TobrinCore::resolvedPath(guest), QString(), QString());
        QVERIFY(farm.healthy());
        const QVariantMap plot = farm.plots().at(2).toMap();
        QCOMPARE(plot.value(QStringLiteral("crop")).toString(), QStringLiteral("radish"));
        QVERIFY(plot.value(QStringLiteral("watered")).toBool());
    }

    void cleanupTestCase()
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished();
        }
    }
};

int main(int argc, char *argv[])
{
    TobrinTest::XServer server;
    if (!server.startAsDisplay(QSize(1366, 900), true))
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    TobrinApp::applyApplicationFont();
    int failures = 0;
    for (const auto parent : {AppTest::IsolatedHome::Plain, AppTest::IsolatedHome::Linked}) {
        TestSmoke test(parent);
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures;
}

#include "tst_smoke.moc"
