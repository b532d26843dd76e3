// Real runs of TobrinQt with its own home: options, exit codes, the
// interface check's evidence and what it leaves behind.

#include "isolatedhome.h"
#include "stores/farmstore.h"
#include "xserver.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <cstddef>
#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// An X display number that no server has: neither its socket file nor its
// lock file exists, and its abstract socket, where libxcb looks first, is
// bound here, so no server can take it while the test runs. Listening, the
// socket takes every connection and never answers, as a stopped server or a
// stuck socket does; otherwise a connection is refused.
class ReservedDisplay
{
public:
    // Tries up to a thousand numbers from a random start and wraps round: a start of 990 probes
    // 4990 to 4999, then 4000 to 4989. The loop ends once a socket is held. If none could be
    // bound, m_socket stays -1 and the name stays empty, which initTestCase turns into a failure.
    explicit ReservedDisplay(bool answerNever)
    {
        const int first = QRandomGenerator::global()->bounded(1000);
        for (int i = 0; i < 1000 && m_socket < 0; ++i)
            reserve(4000 + (first + i) % 1000, answerNever);
    }
    // Closing the descriptor is the whole clean-up: an abstract socket name goes with its socket
    // and leaves no file to unlink.
    ~ReservedDisplay()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    // The object owns its descriptor, so a copy would close it a second time and give the number
    // up while the first still relied on it.
    ReservedDisplay(const ReservedDisplay &) = delete;
    ReservedDisplay &operator=(const ReservedDisplay &) = delete;

    QString name() const { return m_name; } // ":N", empty when none was free

private:
    // Sets the socket and the name together on success and leaves both untouched otherwise, so the
    // constructor's loop simply goes on to the next number.
    void reserve(int number, bool answerNever)
    {
        const QString socketFile = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        // Binding the abstract name would succeed even beside a server that has only a socket
        // file, so the files must be looked at first.
        if (QFileInfo::exists(socketFile) || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            return;
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zero fill matters: sun_path[0] stays NUL, and that leading byte is what makes Linux
        // take the name as abstract rather than as a path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = socketFile.toLatin1(); // after a leading NUL: the abstract name
        std::memcpy(address.sun_path + 1, path.constData(), size_t(path.size()));
        // For an abstract name the length decides which bytes belong to it, so trailing zeros
        // would make a different name from the one a client asks for. With X4000 the path has 20
        // bytes, and the length is the offset of sun_path plus 1 plus 20.
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(path.size()));
        // The kernel completes connections to a listening socket by itself, up to the backlog, so
        // a client connects although accept is never called here and then waits for a reply. A
        // socket that is bound but not listening refuses the client at once.
        if (socket >= 0 && ::bind(socket, reinterpret_cast<const sockaddr *>(&address), length) == 0
            && (!answerNever || ::listen(socket, 64) == 0)) {
            m_socket = socket;
            m_name = QStringLiteral(":%1").arg(number);
        } else if (socket >= 0) {
            ::close(socket);
        }
    }

    int m_socket = -1;
    QString m_name;
};

} // namespace

// Runs the built program as a child process and judges it from outside, by exit code, output
// streams and files. The codes expected here are 0 for success, 1 for a parser error, 2 for an
// option that lacks its partner, 3 for an unusable farm, 4 for no usable display, 5 for a display
// lost while running and 10 for evidence that could not be written.
class TestCli : public QObject
{
    Q_OBJECT

private:
    struct Run
    {
        // Also the value for a run that crashed or was killed, so it cannot be mistaken for one of
        // the program's own codes.
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // Offscreen, or with no display named at all: no X or Wayland display
    // and no platform chosen, or X11 or Wayland chosen; or an X display with
    // no server, or one that takes the connection and never answers.
    enum class Display {
        Offscreen,
        None,
        NoneWithXcb,
        NoneWithWayland,
        Unreachable,
        Silent,
    };

    // Displays with no server behind them, for the whole run.
    static inline std::optional<ReservedDisplay> s_noServer;
    // Optional, because the sockets must be bound in initTestCase and released in cleanupTestCase,
    // not during static initialisation.
    static inline std::optional<ReservedDisplay> s_silent;
    // A real server with one screen.
    static inline std::optional<TobrinTest::XServer> s_oneScreen;

    // Settings of the program's environment: a name and its value, or no
    // value to remove it.
    using Settings = QList<QPair<QString, QString>>;

    // Turns the display case into a list of settings and hands it to the overload below. That list
    // is applied in order and the last entry for a name wins, so a case first removes the three
    // variables and then appends the one it needs.
    static Run run(const AppTest::IsolatedHome &home, const QStringList &arguments,
                   Display display = Display::Offscreen)
    {
        Settings settings{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")}};
        if (display != Display::Offscreen) {
            settings = {{QStringLiteral("QT_QPA_PLATFORM"), QString()},
                        {QStringLiteral("DISPLAY"), QString()},
                        {QStringLiteral("WAYLAND_DISPLAY"), QString()}};
        }
        if (display == Display::NoneWithXcb)
            settings.append({QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")});
        // Qt reads this as a list of platforms to try in turn, so xcb is still named as the second
        // choice.
        if (display == Display::NoneWithWayland)
            settings.append({QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland;xcb")});
        if (display == Display::Unreachable)
            settings.append({QStringLiteral("DISPLAY"), s_noServer->name()});
        if (display == Display::Silent)
            settings.append({QStringLiteral("DISPLAY"), s_silent->name()});
        return run(home, arguments, settings);
    }

    // Runs the program to its end in the given home and collects its result. The settings are laid
    // over the home's environment, so a row states only what differs.
    static Run run(const AppTest::IsolatedHome &home, const QStringList &arguments, const Settings &settings)
    {
        QProcess process;
        QProcessEnvironment env = home.environment();
        // Removed before the settings are applied, so the desktop session the tests run in has no
        // influence, while a row can still set the variable itself.
        env.remove(QStringLiteral("XDG_SESSION_TYPE"));
        for (const auto &[name, value] : settings) {
            // Null and empty differ here: a null value unsets the variable, while an empty string
            // that is not null would be passed on as an empty value.
            if (value.isNull())
                env.remove(name);
            else
                env.insert(name, value);
        }
        process.setProcessEnvironment(env);
        // A relative path such as the "evidence" of the options test would resolve below this
        // folder, where the search for leftover files finds it.
        process.setWorkingDirectory(home.home());
        process.start(QStringLiteral(TOBRIN_PROGRAM), arguments);
        // Two minutes bound a hung program. The kill makes it end as a crash, and the second wait
        // collects that state before exitStatus is read, so the result is -1.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
        }
        Run result;
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // Samples a grid of every seventh pixel in both directions and stops at the first that differs
    // from the top left corner. Details that fall wholly between the samples go unseen, which
    // suffices to tell a drawn window from a flat fill. The image must not be null.
    static bool blank(const QImage &image)
    {
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                if (image.pixel(x, y) != first)
                    return false;
        return true;
    }

private slots:
    void initTestCase()
    {
        // These come before the other test functions because Qt Test calls the data functions only
        // after initTestCase, and those read the display names. The two objects cannot share a
        // number, since the second bind to a taken name fails.
        s_noServer.emplace(false);
        s_silent.emplace(true);
        QVERIFY2(!s_noServer->name().isEmpty() && !s_silent->name().isEmpty(), "no free X display number");
        s_oneScreen.emplace();
        QVERIFY2(s_oneScreen->start(QSize(640, 480), false), qPrintable(s_oneScreen->errorString()));
    }

    void cleanupTestCase()
    {
        // Runs even when initTestCase failed half-way; resetting an optional that was never filled
        // does nothing.
        s_oneScreen.reset();
        s_silent.reset();
        s_noServer.reset();
    }

    // Makes 17 rows: four without a display, three for each of the three displays in the loop, and
    // two more for each of the two displays that pass the continue.
    void optionsEndTheProgram_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Display>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out"); // the whole output, or how help begins
        QTest::addColumn<QByteArray>("err"); // the whole error output, unless the parser rejected
        const QByteArray noDisplay("No display found (DISPLAY and WAYLAND_DISPLAY are not set); to check the "
                                   "interface without one, run: TobrinQt --check-ui\n");
        // The first four rows expect the same code and the same line, so choosing a platform by
        // variable or by option must not bypass the display check.
        QTest::addRow("no display") << QStringList() << Display::None << 4 << QByteArray() << noDisplay;
        QTest::addRow("no display, xcb chosen")
            << QStringList() << Display::NoneWithXcb << 4 << QByteArray() << noDisplay;
        QTest::addRow("no display, Wayland chosen")
            << QStringList() << Display::NoneWithWayland << 4 << QByteArray() << noDisplay;
        QTest::addRow("no display, xcb option")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb")} << Display::None << 4
            << QByteArray() << noDisplay;
        for (const Display display : {Display::Offscreen, Display::None, Display::Unreachable}) {
            const char *where = display == Display::None ? "no display"
                : display == Display::Unreachable        ? "unreachable display"
                                                         : "offscreen";
            QTest::addRow("version, %s", where) << QStringList{QStringLiteral("--version")} << display << 0
                                                << QByteArray("TobrinQt 0.2.1\n") << QByteArray();
            QTest::addRow("help, %s", where) << QStringList{QStringLiteral("--help")} << display << 0
                                             << QByteArray("Usage: ") << QByteArray();
            // Expected to read the same on an unreachable display, so this check has to be made
            // before the program tries to connect. The named folder must not appear either.
            QTest::addRow("output without check, %s", where)
                << QStringList{QStringLiteral("--check-ui-output"), QStringLiteral("evidence")} << display
                << 2 << QByteArray() << QByteArray("--check-ui-output needs --check-ui\n");
            // Qt's own options are told from unknown ones only where a
            // display is reached: with none, the display is what stops.
            if (display == Display::Unreachable)
                continue;
            QTest::addRow("unknown option, %s", where)
                << QStringList{QStringLiteral("--farm")} << display << 1 << QByteArray() << QByteArray();
            QTest::addRow("missing value, %s", where)
                << QStringList{QStringLiteral("--check-ui"), QStringLiteral("--check-ui-output")} << display
                << 1 << QByteArray() << QByteArray();
        }
    }

    void optionsEndTheProgram()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Display, display);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const AppTest::IsolatedHome home;
        const Run result = run(home, arguments, display);
        QCOMPARE(result.exitCode, exitCode);
        // The help text is matched by its beginning and by one option's line, so its other wording
        // can change without touching this test.
        if (arguments.contains(QStringLiteral("--help"))) {
            QVERIFY2(result.out.startsWith(out), result.out.constData());
            QVERIFY(result.out.contains("--check-ui-output <directory>"));
        } else {
            QCOMPARE(result.out, out);
        }
        // Code 1 marks the parser's own rejection, whose wording is left open. For the other codes
        // the error output must match in full, so a stray warning fails the row.
        if (exitCode == 1)
            QVERIFY2(!result.err.isEmpty(), "the parser says what it rejected");
        else
            QCOMPARE(result.err, err);
        // Nothing is created before the options are settled.
        QCOMPARE(AppTest::IsolatedHome::filesBelow(home.root.path()), QStringList());
    }

    void checkPassesAndWritesTheEvidence_data()
    {
        QTest::addColumn<Display>("display");
        QTest::addRow("offscreen") << Display::Offscreen;
        QTest::addRow("no display") << Display::None;
        QTest::addRow("unreachable display") << Display::Unreachable;
        QTest::addRow("display that never answers") << Display::Silent;
    }

    void checkPassesAndWritesTheEvidence()
    {
        QFETCH(Display, display);
        const AppTest::IsolatedHome home;
        // The test creates neither level of this path, so the program has to make the parent
        // folder as well.
        const QString dir = home.root.filePath(QStringLiteral("evidence/run"));
        const Run result = run(home, {QStringLiteral("--check-ui"), QStringLiteral("--check-ui-output"), dir},
                               display);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QByteArray("Unauthenticated local farm UI passed; native backend omitted.\n"));
        // The program's QML is loaded from qrc, so a QML warning would carry that prefix with its
        // file name.
        QVERIFY2(!result.err.contains("qrc:/"), result.err.constData());

        const QImage picture(dir + QStringLiteral("/farm-offscreen.png"));
        // Has to come before the blank check, which reads the pixel at the origin.
        QVERIFY(!picture.isNull());
        QVERIFY(!blank(picture));
        QFile evidence(dir + QStringLiteral("/ui-evidence.json"));
        QVERIFY(evidence.open(QIODevice::ReadOnly));
        // Compared byte for byte. QJsonObject keeps its keys sorted, so a new field belongs at its
        // alphabetical place here, and an empty object is written with a line break between its
        // braces.
        QCOMPARE(evidence.readAll(),
                 QByteArray("{\n"
                            "    \"accountEnabled\": false,\n"
                            "    \"error\": \"\",\n"
                            "    \"pack\": \"\",\n"
                            "    \"player\": {\n    },\n"
                            "    \"product\": \"pet-tobrin\",\n"
                            "    \"resourcesAvailable\": false,\n"
                            "    \"store\": {\n    }\n"
                            "}\n"));

        // Guest data, content updates and the QML cache all stayed in the
        // check's temporary folder, which is gone.
        QCOMPARE(AppTest::IsolatedHome::filesBelow(home.dataHome()), QStringList());
        QCOMPARE(AppTest::IsolatedHome::filesBelow(home.tmp()), QStringList());
        // Looks only for the program's own cache folder; other entries below the cache home do not
        // fail the test.
        QVERIFY(!QFile::exists(home.cacheHome() + QStringLiteral("/QuorvaleTobrin")));
        QCOMPARE(AppTest::IsolatedHome::filesBelow(home.home()), QStringList());
    }

    void unreachableDisplayStopsTheStart_data()
    {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("tried"); // the display the line names
        QTest::addColumn<QString>("why");   // what the line says of it
        const QString noServer = s_noServer->name();
        const QString cannot = QStringLiteral("Cannot connect to the X display");
        // Clears both variables so that DISPLAY alone decides. Rows append to this list, and a
        // later entry overrides an earlier removal, as the xcb row does with QT_QPA_PLATFORM.
        const Settings x11{{QStringLiteral("WAYLAND_DISPLAY"), QString()},
                           {QStringLiteral("QT_QPA_PLATFORM"), QString()}};
        QTest::addRow("DISPLAY of no server")
            << (x11 + Settings{{QStringLiteral("DISPLAY"), noServer}}) << QStringList() << noServer << cannot;
        // The first name has no colon and so is no display name at all; the second is well formed
        // and asks for a TCP connection to port 6099, as display N listens on 6000 plus N.
        for (const QString &display : {u"nonsense"_qs, u"localhost:99"_qs})
            QTest::addRow("DISPLAY=%s", qPrintable(display))
                << (x11 + Settings{{QStringLiteral("DISPLAY"), display}}) << QStringList() << display
                << cannot;
        QTest::addRow("DISPLAY of no server, xcb chosen")
            << (x11
                + Settings{{QStringLiteral("DISPLAY"), noServer},
                           {QStringLiteral("QT_QPA_PLATFORM"), u"xcb"_qs}})
            << QStringList() << noServer << cannot;
        // With DISPLAY removed, only the command line names the display, so the message can quote
        // it only if the option was read.
        QTest::addRow("-display of no server") << (x11 + Settings{{QStringLiteral("DISPLAY"), QString()}})
                                               << QStringList{u"-display"_qs, noServer} << noServer << cannot;
        // A stopped X server or a stuck socket: the connection is taken and
        // never answered.
        const QString silent = s_silent->name();
        const QString notAnswered = QStringLiteral("did not answer within 5 seconds");
        QTest::addRow("DISPLAY that never answers") << (x11 + Settings{{QStringLiteral("DISPLAY"), silent}})
                                                    << QStringList() << silent << notAnswered;
        QTest::addRow("-display that never answers")
            << (x11 + Settings{{QStringLiteral("DISPLAY"), QString()}}) << QStringList{u"-display"_qs, silent}
            << silent << notAnswered;
        // A screen the server does not have, which Qt ends with an abort.
        const QString thirdScreen = s_oneScreen->display() + QStringLiteral(".3");
        QTest::addRow("DISPLAY=:N.3 on one screen")
            << (x11 + Settings{{QStringLiteral("DISPLAY"), thirdScreen}}) << QStringList() << thirdScreen
            << QStringLiteral("has no screen 3, only screen 0");
        // Qt has no Wayland platform plugin here; it starts on X11, or in a
        // Wayland session outside GNOME on Wayland.
        const Settings waylandAlone{{QStringLiteral("DISPLAY"), QString()},
                                    {QStringLiteral("QT_QPA_PLATFORM"), QString()},
                                    {QStringLiteral("WAYLAND_DISPLAY"), u"wayland-7"_qs}};
        QTest::addRow("WAYLAND_DISPLAY alone")
            << waylandAlone << QStringList() << u"wayland-7"_qs << QStringLiteral("DISPLAY is not set");
        QTest::addRow("WAYLAND_DISPLAY alone, Wayland session")
            << (waylandAlone + Settings{{QStringLiteral("XDG_SESSION_TYPE"), u"wayland"_qs}}) << QStringList()
            << u"wayland-7"_qs << QStringLiteral("Qt has no Wayland platform plugin");
    }

    // A display that no server answers stops the start before anything is
    // written or locked, with one line that names it and says what to do,
    // instead of Qt's abort.
    void unreachableDisplayStopsTheStart()
    {
        QFETCH(Settings, settings);
        QFETCH(QStringList, arguments);
        QFETCH(QString, tried);
        QFETCH(QString, why);
        const AppTest::IsolatedHome home;
        const Run result = run(home, arguments, settings);
        QCOMPARE(result.exitCode, 4);
        QVERIFY2(result.err.contains(why.toLocal8Bit()), result.err.constData());
        QCOMPARE(result.out, QByteArray());
        // Ending in a newline and containing exactly one together mean a single complete line,
        // with nothing from Qt before or after it.
        QVERIFY2(result.err.endsWith('\n') && result.err.count('\n') == 1, result.err.constData());
        QVERIFY2(result.err.contains(QByteArray('"' + tried.toLocal8Bit() + '"')), result.err.constData());
        QVERIFY2(result.err.contains("set DISPLAY") || result.err.contains("in DISPLAY"),
                 result.err.constData());
        QVERIFY2(result.err.contains("TobrinQt --check-ui"), result.err.constData());
        // Qt's own message about a missing platform plugin advises reinstalling the application;
        // its absence shows that the program stopped before Qt gave up.
        QVERIFY2(!result.err.contains("Reinstalling"), result.err.constData());
        QCOMPARE(AppTest::IsolatedHome::filesBelow(home.root.path()), QStringList());
    }

    // An X server that goes away under the running program: it says so and
    // ends as on a quit signal, every lock released, with its own code.
    void xServerGoneEndsTheRunLikeASignal()
    {
        const AppTest::IsolatedHome home;
        // Declaration order is also clean-up order in reverse: when a check fails, the program is
        // ended first, then its server, then the home it writes to.
        TobrinTest::XServer server;
        QVERIFY2(server.start(QSize(800, 600), false), qPrintable(server.errorString()));
        QProcess program;
        program.setProcessEnvironment(home.x11Environment(server.display()));
        program.start(QStringLiteral(TOBRIN_PROGRAM), QStringList());
        QVERIFY(program.waitForStarted());
        const QByteArray before = qgetenv("DISPLAY");
        // The xdotool helper is given no display, so it has to find the test's server through this
        // process's own environment. The former value is put back once the window was found.
        qputenv("DISPLAY", server.display().toLocal8Bit());
        const auto mainWindow = [] {
            return TobrinTest::xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), QStringLiteral("^豆团$")});
        };
        // An early exit of the program also ends the wait, instead of using up the thirty seconds;
        // the checks that follow then judge that state.
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty() || program.state() == QProcess::NotRunning, 30000);
        qputenv("DISPLAY", before);
        // A lambda, so the folder is listed afresh on each call. The first call must find locks,
        // or the empty list at the end would prove nothing.
        const auto locks = [&home] {
            return AppTest::IsolatedHome::filesBelow(home.guestFolder()).filter(u".lock"_qs);
        };
        QVERIFY2(!locks().isEmpty(), "the running program holds its stores' locks");

        // Taken before the stop, so the expected message does not depend on what a stopped server
        // still reports as its name.
        const QByteArray display = server.display().toLocal8Bit();
        server.stop();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 5);
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(errors.contains(QByteArray("The X display \"" + display + "\" went away")),
                 errors.constData());
        QVERIFY2(locks().isEmpty(), qPrintable(locks().join(u' ')));
    }

    // A plain file in the place of the parent folder makes creating the directory fail whatever
    // rights the user has, which removing write permission would not do for root.
    void evidenceFolderUnderAFile()
    {
        const AppTest::IsolatedHome home;
        QVERIFY(home.root.write(QStringLiteral("plain"), "not a folder"));
        const QString dir = home.root.filePath(QStringLiteral("plain/evidence"));
        const Run result = run(home,
                               {QStringLiteral("--check-ui"), QStringLiteral("--check-ui-output"), dir});
        QCOMPARE(result.exitCode, 10);
        QVERIFY(result.out.isEmpty());
        const QByteArray line = "Interface check evidence not written to " + dir.toLocal8Bit() + '\n';
        QVERIFY2(result.err.contains(line), result.err.constData());
        // The contains check allows other error output, so the count is what shows that the
        // failure is reported once and not again on the way out.
        QCOMPARE(result.err.count(line), 1);
    }

    void unusableFarmStopsTheStart()
    {
        const AppTest::IsolatedHome home;
        QVERIFY(home.root.write(QStringLiteral("data/QuorvaleTobrin/TobrinQt/f1-guest/farm-v1.json"),
                                "{not json"));
        const Run result = run(home, {});
        QCOMPARE(result.exitCode, 3);
        // Opened only after the run has ended, since a running program holds locks on its stores
        // in this folder. It supplies the expected error text, so the test follows the store's
        // wording without repeating it.
        const TobrinStores::FarmStore farm(home.guestFolder(), QString(), QString());
        QVERIFY(!farm.healthy());
        QVERIFY(result.err.contains(QByteArray(farm.error().toLocal8Bit() + '\n')));
        // The unreadable file must survive byte for byte: a start that replaced it with a fresh
        // farm would destroy what the user could still recover.
        QCOMPARE(home.root.read(QStringLiteral("data/QuorvaleTobrin/TobrinQt/f1-guest/farm-v1.json")),
                 QByteArray("{not json"));
    }
};

// The test process needs no GUI application: the windows belong to the child processes, and QImage
// reads pictures without one.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
