// The real program under a window manager that frames its windows (openbox
// on its own Xvfb): the main window's frame, title bar included, starts 12
// pixels inside the work area, below a panel that reserves the top of the
// screen, and the window keeps its size. Where the manager publishes no work
// area, the manager places the window.

#include "isolatedhome.h"
#include "toppanel.h"
#include "xserver.h"

#include <QCoreApplication>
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

} // namespace

class TestFramedWindow : public QObject
{
    Q_OBJECT

    QProcess m_manager;
    QProcess m_program;
    AppTest::IsolatedHome m_home;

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
        // xwininfo, not xdotool: xdotool counts the frame's offset twice for
        // a reparented window.
        QMap<QString, int> g;
        const auto frameCorner = [&] {
            g.clear();
            const QStringList lines = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id})
                                          .split(u'\n');
            for (const QString &line : lines)
                g.insert(line.section(u':', 0, 0).trimmed(), line.section(u':', 1).trimmed().toInt());
            return QPoint(g.value(QStringLiteral("Absolute upper-left X")) - frame.at(0),
                          g.value(QStringLiteral("Absolute upper-left Y")) - frame.at(2));
        };
        const QSize size(qMin(1120, kScreen.width() - frame.at(0) - frame.at(1) - 24),
                         qMin(820, kScreen.height() - panel - frame.at(2) - frame.at(3) - 24));
        const QString hints = run(QStringLiteral("xprop"),
                                  {QStringLiteral("-id"), id, QStringLiteral("WM_NORMAL_HINTS")});
        if (workAreaKnown) {
            QTRY_COMPARE_WITH_TIMEOUT(frameCorner(), QPoint(12, 12 + panel), 10000);
            QVERIFY2(hints.contains(QStringLiteral("specified location")), qPrintable(hints));
        } else {
            QVERIFY2(!hints.contains(QStringLiteral("specified location")), qPrintable(hints));
            QTRY_VERIFY_WITH_TIMEOUT(QRect(QPoint(0, 0), kScreen).contains(frameCorner()), 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(QSize(g.value(QStringLiteral("Width")), g.value(QStringLiteral("Height"))),
                                  size, 10000);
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
