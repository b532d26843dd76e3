// The real program with and without a tray: its tray menu's three entries
// under a real tray panel, and, without a tray, a window manager's close of
// the main window ends the program.

#include "desktoppet/desktopplacementstore.h"
#include "drawnwindow.h"
#include "isolatedhome.h"
#include "stores/farmstore.h"
#include "xserver.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <csignal>

using TobrinTest::xdotool;

namespace {

QString visibleWindow(const QString &namePattern)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    namePattern})
        .section(u'\n', 0, 0);
}

// How long to wait for the real program, which a sanitizer build on a busy
// machine slows several times over; a passing wait ends as soon as it holds.
constexpr int kProgramWait = 30000;

const QString kMainWindow = QStringLiteral("^豆团$");
const QString kPetWindow = QStringLiteral("^豆团桌宠");

QRect geometryOf(const QString &window)
{
    QMap<QString, int> g;
    for (const QString &line :
         xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split(u'\n'))
        g.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
    return QRect(g.value(QStringLiteral("X")), g.value(QStringLiteral("Y")), g.value(QStringLiteral("WIDTH")),
                 g.value(QStringLiteral("HEIGHT")));
}

void save(const QString &name, const QImage &shot)
{
    QVERIFY(TobrinTest::saveShot(shot, QStringLiteral(TOBRIN_UI_SHOTS "/app.tray"), name));
}

// The screen once the window in `area` has drawn.
void shoot(const QString &name, const QRect &area)
{
    save(name, TobrinTest::grabScreenDrawn(area));
}

// The screen once the window matching `namePattern` has drawn where it stands
// then: the pet may still move after it first drew, when the work area grows.
void shootWindow(const QString &name, const QString &namePattern)
{
    QImage shot;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(shot = TobrinTest::grabScreenDrawn(geometryOf(visibleWindow(namePattern)), 0)).isNull(),
        kProgramWait);
    save(name, shot);
}

} // namespace

class TestTray : public QObject
{
    Q_OBJECT

public:
    TobrinTest::XServer *server = nullptr;

private:
    std::unique_ptr<AppTest::IsolatedHome> m_home;
    QProcess m_program;
    QProcess m_bus;

    // A session bus of the test's own, as a desktop session has one; its
    // address, or empty.
    QString startSessionBus()
    {
        m_bus.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        while (m_bus.waitForReadyRead(kProgramWait) && !m_bus.canReadLine()) { }
        return QString::fromLocal8Bit(m_bus.readLine()).trimmed();
    }

    // Starts the program in a fresh home; waits for its main window and, when
    // asked, for the pet on the desktop. Without a bus address the program
    // has no session bus.
    void startProgram(bool petShown, const QString &busAddress = QString())
    {
        m_home = std::make_unique<AppTest::IsolatedHome>();
        QProcessEnvironment env = m_home->environment();
        if (!petShown) {
            QDir().mkpath(m_home->guestFolder());
            QString profile, pet;
            {
                const TobrinStores::FarmStore farm(m_home->guestFolder(), QString(), QString());
                QVERIFY(farm.healthy());
                profile = farm.profileID();
                pet = farm.petInstanceID();
            }
            TobrinDesktopPet::DesktopPlacementStore placement(m_home->guestFolder(), profile, pet);
            QVERIFY(placement.save(QPoint(600, 400), 100, false));
        }
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The tray is the X11 one, also where a bus answers first.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        if (!busAddress.isEmpty())
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        m_program.setProcessEnvironment(env);
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_program.start(QStringLiteral(TOBRIN_PROGRAM), QStringList());
        QVERIFY(m_program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow(kMainWindow).isEmpty(), kProgramWait);
        if (petShown)
            QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow(kPetWindow).isEmpty(), kProgramWait);
    }

    void expectExit()
    {
        QVERIFY(m_program.waitForFinished(kProgramWait));
        QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program.exitCode(), 0);
        // The quit handlers ran: every store let go of its lock.
        const QStringList left = AppTest::IsolatedHome::filesBelow(m_home->guestFolder()).filter(u".lock"_qs);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
    }

    // The program's icon window inside the tray panel.
    QRect trayIcon()
    {
        const QRect panel(0, 0, 120, 32);
        const QStringList windows = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--class"), QStringLiteral("TobrinQt")})
                                        .split(u'\n', Qt::SkipEmptyParts);
        for (const QString &window : windows) {
            const QRect rect = geometryOf(window);
            if (panel.contains(rect) && rect.width() < panel.height() + 8)
                return rect;
        }
        return {};
    }

    // The program's windows on screen, by geometry.
    static QList<QRect> programWindows()
    {
        QList<QRect> rects;
        for (const QString &window : xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--class"), QStringLiteral("TobrinQt")})
                                         .split(u'\n', Qt::SkipEmptyParts))
            rects.append(geometryOf(window));
        return rects;
    }

    // Opens the icon's menu with a right click and picks the entry at `index`
    // (separators are skipped by the keyboard).
    void pickTrayEntry(int index)
    {
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIcon()).isValid(), kProgramWait);
        // Without a window manager nothing keeps the panel on top: click a
        // pixel of the icon that the farm window does not cover.
        const QString farm = visibleWindow(kMainWindow);
        const QRect covered = farm.isEmpty() ? QRect() : geometryOf(farm);
        QPoint at = icon.center();
        for (int y = icon.top(); y <= icon.bottom() && covered.contains(at); ++y)
            for (int x = icon.left(); x <= icon.right() && covered.contains(at); ++x)
                at = QPoint(x, y);
        QVERIFY(!covered.contains(at));
        const QList<QRect> before = programWindows();
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                 QStringLiteral("click"), QStringLiteral("3")});
        // The menu is one more window of the program.
        QList<QRect> now;
        QTRY_COMPARE_WITH_TIMEOUT((now = programWindows()).size(), before.size() + 1, kProgramWait);
        for (const QRect &window : std::as_const(before))
            now.removeOne(window);
        QCOMPARE(now.size(), 1);
        shoot(QStringLiteral("menu-%1").arg(index), now.constFirst());
        QStringList keys{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")};
        for (int i = 0; i <= index; ++i)
            keys.append(QStringLiteral("Down"));
        keys.append(QStringLiteral("Return"));
        xdotool(keys);
    }

private slots:
    void cleanup()
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished();
        }
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.kill();
            m_bus.waitForFinished();
        }
        server->stopTray();
        QVERIFY2(server->startCompositor(), qPrintable(server->errorString()));
    }

    void closeQuitsWithoutTray_data()
    {
        QTest::addColumn<bool>("trayAtStart");
        QTest::addColumn<bool>("petShown");
        QTest::addColumn<bool>("compositor");
        QTest::addRow("no tray, pet shown") << false << true << true;
        QTest::addRow("no tray, pet hidden") << false << false << true;
        QTest::addRow("no tray, no compositor") << false << true << false;
        QTest::addRow("tray gone after start") << true << true << true;
    }

    // Without a tray nothing else could end the program: the close quits it,
    // with every quit handler, even while the pet stays on the desktop.
    void closeQuitsWithoutTray()
    {
        QFETCH(bool, trayAtStart);
        QFETCH(bool, petShown);
        QFETCH(bool, compositor);
        if (!compositor)
            server->stopCompositor();
        if (trayAtStart)
            QVERIFY2(server->startTray(), qPrintable(server->errorString()));
        startProgram(petShown);
        if (trayAtStart) {
            QTRY_VERIFY_WITH_TIMEOUT(trayIcon().isValid(), kProgramWait);
            server->stopTray();
        }
        if (petShown) {
            // The pet has painted. Read where it stands each time, since the
            // work area grows when the tray's panel goes and the pet may move
            // with it.
            QTRY_VERIFY_WITH_TIMEOUT(TobrinTest::drawnOnScreen(geometryOf(visibleWindow(kPetWindow))),
                                     kProgramWait);
        }
        shootWindow(
            QString::fromLatin1(QTest::currentDataTag()).replace(u", "_qs, u"-"_qs).replace(u' ', u'-'),
            petShown ? kPetWindow : kMainWindow);
        const QString window = visibleWindow(kMainWindow);
        QVERIFY(server->requestClose(window.toUInt()));
        expectExit();
    }

    void closeKeepsTheProgramWithTray_data()
    {
        QTest::addColumn<bool>("sessionBus");
        QTest::addRow("no session bus") << false;
        QTest::addRow("session bus") << true;
    }

    // With a tray at start, looked for before the window shows or, with a
    // session bus, once it shows: the icon is there, a close only puts the
    // farm away, and the tray's "退出" ends the program.
    void closeKeepsTheProgramWithTray()
    {
        QFETCH(bool, sessionBus);
        const QString bus = sessionBus ? startSessionBus() : QString();
        QVERIFY(!sessionBus || !bus.isEmpty());
        QVERIFY2(server->startTray(), qPrintable(server->errorString()));
        startProgram(false, bus);
        QTRY_VERIFY_WITH_TIMEOUT(trayIcon().isValid(), kProgramWait);
        QVERIFY(server->requestClose(visibleWindow(kMainWindow).toUInt()));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow(kMainWindow).isEmpty(), kProgramWait);
        QCOMPARE(m_program.state(), QProcess::Running);
        pickTrayEntry(2); // "退出"
        expectExit();
    }

    // The panel starts after the program, which then shows its icon there.
    void trayEntries()
    {
        startProgram(false);
        QVERIFY(visibleWindow(kPetWindow).isEmpty());
        QVERIFY2(server->startTray(), qPrintable(server->errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(trayIcon().isValid(), kProgramWait);
        shoot(QStringLiteral("tray"), trayIcon());

        pickTrayEntry(1); // "显示桌宠"
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow(kPetWindow).isEmpty(), kProgramWait);
        shoot(QStringLiteral("pet-shown"), geometryOf(visibleWindow(kPetWindow)));

        // With a tray, a close only puts the farm away.
        QVERIFY(server->requestClose(visibleWindow(kMainWindow).toUInt()));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindow(kMainWindow).isEmpty(), kProgramWait);
        QVERIFY(!visibleWindow(kPetWindow).isEmpty());
        QCOMPARE(m_program.state(), QProcess::Running);

        pickTrayEntry(0); // "打开豆团农场"
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow(kMainWindow).isEmpty(), kProgramWait);
        shoot(QStringLiteral("farm-again"), geometryOf(visibleWindow(kMainWindow)));

        pickTrayEntry(2); // "退出"
        expectExit();
    }
};

int main(int argc, char *argv[])
{
    TobrinTest::XServer server;
    if (!server.startAsDisplay(QSize(1024, 768), true))
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestTray test;
    test.server = &server;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tray.moc"
