// The real program under a window manager that frames its windows (openbox
// on its own Xvfb): the main window's frame, title bar included, starts 12
// pixels inside the screen, and the window keeps its size.

#include "isolatedhome.h"
#include "xserver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

using TobrinTest::xdotool;

namespace {

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// The window manager's frame around a client: left, right, top, bottom.
QList<int> frameExtents(const QString &window)
{
    const QString line = run(QStringLiteral("xprop"),
                             {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")});
    static const QRegularExpression numbers(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
    const QRegularExpressionMatch m = numbers.match(line);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
}

} // namespace

class TestFramedWindow : public QObject
{
    Q_OBJECT

    QProcess m_manager;
    QProcess m_program;
    AppTest::IsolatedHome m_home;

private slots:
    void initTestCase()
    {
        m_manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY2(m_manager.waitForStarted(), "openbox is not installed");
        QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("xprop"),
                                     {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                     .contains(QStringLiteral("window id")),
                                 20000);
    }

    void frameStartsInsideTheScreen()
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
                                      .section(u'\n', 0, 0)
                                      .isEmpty(),
                                 30000);
        id = id.section(u'\n', 0, 0);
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
        QTRY_COMPARE_WITH_TIMEOUT(frameCorner(), QPoint(12, 12), 10000);
        QCOMPARE(QSize(g.value(QStringLiteral("Width")), g.value(QStringLiteral("Height"))),
                 QSize(1120, 820));
    }

    void cleanupTestCase()
    {
        const pid_t id = pid_t(m_program.processId());
        if (id > 0) {
            ::kill(id, SIGTERM);
            QVERIFY(m_program.waitForFinished(30000));
            QCOMPARE(m_program.exitCode(), 0);
        }
        m_manager.terminate();
        m_manager.waitForFinished(10000);
    }
};

int main(int argc, char *argv[])
{
    TobrinTest::XServer server;
    if (!server.start(QSize(1366, 900), false)) {
        std::fprintf(stderr, "X server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    QCoreApplication app(argc, argv);
    TestFramedWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_framedwindow.moc"
