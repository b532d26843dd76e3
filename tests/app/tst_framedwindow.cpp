// The real program under a window manager that frames its windows (openbox
// on its own Xvfb): the main window's frame, title bar included, starts 12
// pixels inside the work area, below a panel that reserves the top of the
// screen, and the window keeps its size. Where the manager publishes no work
// area, the manager places the window. A panel that starts after the program
// moves the window below it, unless the user has moved the window.

#include "desktoppet/desktopplacementstore.h"
#include "isolatedhome.h"
#include "stores/farmstore.h"
#include "toppanel.h"
#include "xserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <memory>

using TobrinTest::xdotool;

namespace {

const QSize kScreen(1366, 900);

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString rootProperty(const QString &name)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-root"), name});
}

// The numbers of a property as xprop prints them ("NAME(TYPE) = 1, 2, 3").
QList<int> numbers(const QString &line)
{
    QList<int> values;
    static const QRegularExpression number(QStringLiteral("\\d+"));
    auto it = number.globalMatch(line.section(u'=', 1));
    while (it.hasNext())
        values.append(it.next().captured().toInt());
    return values;
}

// The window manager's frame around a client: left, right, top, bottom.
QList<int> frameExtents(const QString &window)
{
    const QString line = run(QStringLiteral("xprop"),
                             {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")});
    const QList<int> values = line.contains(u'=') ? numbers(line) : QList<int>();
    return values.size() == 4 ? values : QList<int>();
}

// The width and height of the first picture of a window's icon, none where
// it has no icon.
QList<int> iconSize(const QString &window)
{
    return numbers(run(QStringLiteral("xprop"),
                       {QStringLiteral("-id"), window, QStringLiteral("-f"), QStringLiteral("_NET_WM_ICON"),
                        QStringLiteral("32c"), QStringLiteral(" = $0, $1"), QStringLiteral("_NET_WM_ICON")}));
}

// The top-left corner of a window's frame on the screen, and the window's
// size, as the X server has them. xwininfo, not xdotool: xdotool counts the
// frame's offset twice for a reparented window.
QPoint frameCorner(const QString &window, const QList<int> &frame, QSize *size = nullptr)
{
    QMap<QString, int> g;
    for (const QString &line : run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).split(u'\n'))
        g.insert(line.section(u':', 0, 0).trimmed(), line.section(u':', 1).trimmed().toInt());
    if (size)
        *size = QSize(g.value(QStringLiteral("Width")), g.value(QStringLiteral("Height")));
    return QPoint(g.value(QStringLiteral("Absolute upper-left X")) - frame.value(0),
                  g.value(QStringLiteral("Absolute upper-left Y")) - frame.value(2));
}

} // namespace

class TestFramedWindow : public QObject
{
    Q_OBJECT

    QProcess m_manager;
    QProcess m_program;
    AppTest::IsolatedHome m_home;

    // The pet's remembered place, as its first drag would have saved it.
    bool rememberPet(QPoint place)
    {
        QDir().mkpath(m_home.guestFolder());
        QString profile, instance;
        {
            const TobrinStores::FarmStore farm(m_home.guestFolder(), QString(), QString());
            profile = farm.profileID();
            instance = farm.petInstanceID();
        }
        TobrinDesktopPet::DesktopPlacementStore placement(m_home.guestFolder(), profile, instance);
        return placement.save(place, 100, true);
    }

    // Starts the program and answers its main window, once shown.
    QString startProgram()
    {
        QProcessEnvironment env = m_home.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_program.setProcessEnvironment(env);
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_program.start(QStringLiteral(TOBRIN_PROGRAM), QStringList());
        if (!m_program.waitForStarted())
            return {};
        QString id;
        (void)QTest::qWaitFor(
            [&] {
                id = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("^豆团$")})
                         .section(u'\n', 0, 0);
                return !id.isEmpty();
            },
            30000);
        return id;
    }

private slots:
    void initTestCase()
    {
        m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY2(m_manager.waitForStarted(), "openbox is not installed");
        QTRY_VERIFY_WITH_TIMEOUT(
            rootProperty(QStringLiteral("_NET_SUPPORTING_WM_CHECK")).contains(QStringLiteral("window id")),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(numbers(rootProperty(QStringLiteral("_NET_WORKAREA"))).size() >= 4, 20000);
    }

    void frameStartsInsideTheWorkArea_data()
    {
        QTest::addColumn<int>("panel");          // the height the panel reserves, 0 for none
        QTest::addColumn<bool>("workAreaKnown"); // the manager publishes _NET_WORKAREA
        QTest::addRow("whole screen") << 0 << true;
        QTest::addRow("panel reserving the top 40 pixels") << 40 << true;
        QTest::addRow("no work area published") << 0 << false;
    }

    void frameStartsInsideTheWorkArea()
    {
        QFETCH(int, panel);
        QFETCH(bool, workAreaKnown);
        std::unique_ptr<TobrinTest::TopPanel> dock;
        if (panel > 0) {
            dock = std::make_unique<TobrinTest::TopPanel>(qEnvironmentVariable("DISPLAY"), panel);
            QVERIFY(dock->isValid());
        }
        const QList<int> workArea{0, panel, kScreen.width(), kScreen.height() - panel};
        QTRY_COMPARE_WITH_TIMEOUT(numbers(rootProperty(QStringLiteral("_NET_WORKAREA"))).mid(0, 4), workArea,
                                  20000);
        // Without a work area a manager's own placement is all there is:
        // openbox publishes it again when the struts change.
        const QString published = rootProperty(QStringLiteral("_NET_WORKAREA")).section(u'=', 1).trimmed();
        const auto republish = qScopeGuard([&] {
            if (!workAreaKnown)
                run(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_NET_WORKAREA"),
                     QStringLiteral("32c"), QStringLiteral("-set"), QStringLiteral("_NET_WORKAREA"),
                     published});
        });
        if (!workAreaKnown) {
            run(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("-remove"), QStringLiteral("_NET_WORKAREA")});
            QTRY_VERIFY_WITH_TIMEOUT(!rootProperty(QStringLiteral("_NET_WORKAREA")).contains(u'='), 10000);
        }

        const QString id = startProgram();
        QVERIFY2(!id.isEmpty(), "the main window is shown");
        QList<int> frame;
        QTRY_VERIFY_WITH_TIMEOUT((frame = frameExtents(id)).size() == 4, 10000);
        QVERIFY2(frame.at(2) > 0, "openbox draws a title bar");
        QSize shown;
        const QSize size(qMin(1120, kScreen.width() - frame.at(0) - frame.at(1) - 24),
                         qMin(820, kScreen.height() - panel - frame.at(2) - frame.at(3) - 24));
        const QString hints = run(QStringLiteral("xprop"),
                                  {QStringLiteral("-id"), id, QStringLiteral("WM_NORMAL_HINTS")});
        if (workAreaKnown) {
            QTRY_COMPARE_WITH_TIMEOUT(frameCorner(id, frame), QPoint(12, 12 + panel), 10000);
            QVERIFY2(hints.contains(QStringLiteral("specified location")), qPrintable(hints));
        } else {
            QVERIFY2(!hints.contains(QStringLiteral("specified location")), qPrintable(hints));
            QTRY_VERIFY_WITH_TIMEOUT(QRect(QPoint(0, 0), kScreen).contains(frameCorner(id, frame)), 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT((frameCorner(id, frame, &shown), shown), size, 10000);
    }

    void panelThatStartsLater_data()
    {
        QTest::addColumn<bool>("moved"); // the user moved the window before the panel came
        QTest::addRow("window where it was placed") << false;
        QTest::addRow("window moved by the user") << true;
    }

    // The order of autostart entries is not fixed: a panel may start after
    // the program. The window goes below it while it stands where it was
    // placed, and stays where the user put it.
    void panelThatStartsLater()
    {
        QFETCH(bool, moved);
        // The pet stands at the top edge, where the panel comes: once it has
        // moved below the panel, the program has seen the new work area.
        QVERIFY(rememberPet(QPoint(600, 0)));
        const QString id = startProgram();
        QVERIFY2(!id.isEmpty(), "the main window is shown");
        QList<int> frame;
        QTRY_VERIFY_WITH_TIMEOUT((frame = frameExtents(id)).size() == 4, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(frameCorner(id, frame), QPoint(12, 12), 10000);
        QString pet;
        QTRY_VERIFY_WITH_TIMEOUT(!(pet = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--name"), QStringLiteral("^豆团桌宠")})
                                             .section(u'\n', 0, 0))
                                      .isEmpty(),
                                 30000);
        QTRY_COMPARE_WITH_TIMEOUT(frameCorner(pet, {0, 0, 0, 0}), QPoint(600, 0), 10000);
        // Both windows carry the program's icon, which the start sets once the
        // interface has begun to load.
        for (const QString &window : {id, pet}) {
            const QList<int> icon = iconSize(window);
            QVERIFY2(icon.size() == 2 && icon.at(0) > 0 && icon.at(1) > 0, qPrintable(window));
        }

        QPoint corner(12, 12);
        if (moved) {
            // By its title bar, as a user does.
            const QPoint grip = corner + QPoint(300, frame.at(2) / 2);
            const QPoint way(100, 80);
            run(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y()),
                 QStringLiteral("mousedown"), QStringLiteral("1")});
            for (int step = 1; step <= 4; ++step) {
                const QPoint at = grip + way * step / 4;
                run(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
            }
            run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
            corner += way;
            QTRY_COMPARE_WITH_TIMEOUT(frameCorner(id, frame), corner, 10000);
        }

        const int panel = 40;
        const TobrinTest::TopPanel dock(qEnvironmentVariable("DISPLAY"), panel);
        QVERIFY(dock.isValid());
        QTRY_COMPARE_WITH_TIMEOUT(frameCorner(pet, {0, 0, 0, 0}), QPoint(600, panel), 10000);
        if (moved) {
            QCOMPARE(frameCorner(id, frame), corner);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(frameCorner(id, frame), QPoint(12, 12 + panel), 10000);
            const QSize size(qMin(1120, kScreen.width() - frame.at(0) - frame.at(1) - 24),
                             qMin(820, kScreen.height() - panel - frame.at(2) - frame.at(3) - 24));
            QSize shown;
            QTRY_COMPARE_WITH_TIMEOUT((frameCorner(id, frame, &shown), shown), size, 10000);
        }
    }

    void cleanup()
    {
        const pid_t id = pid_t(m_program.processId());
        if (id > 0) {
            ::kill(id, SIGTERM);
            QVERIFY(m_program.waitForFinished(30000));
            QCOMPARE(m_program.exitCode(), 0);
        }
    }

    void cleanupTestCase()
    {
        m_manager.terminate();
        m_manager.waitForFinished(10000);
    }
};

int main(int argc, char *argv[])
{
    TobrinTest::XServer server;
    if (!server.startAsDisplay(kScreen, false))
        return 1;
    QCoreApplication app(argc, argv);
    TestFramedWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_framedwindow.moc"
