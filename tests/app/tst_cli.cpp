// Real runs of TobrinQt with its own home: options, exit codes, the
// interface check's evidence and what it leaves behind.

#include "isolatedhome.h"
#include "stores/farmstore.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

class TestCli : public QObject
{
    Q_OBJECT

private:
    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // Offscreen, or with no display named at all: no X or Wayland display
    // and no platform chosen, or X11 or Wayland chosen; or an X display with
    // no server.
    enum class Display {
        Offscreen,
        None,
        NoneWithXcb,
        NoneWithWayland,
        Unreachable,
    };

    // A display with no server behind it: nothing listens on X display 209.
    static constexpr char kNoServer[] = ":209";

    // Settings of the program's environment: a name and its value, or no
    // value to remove it.
    using Settings = QList<QPair<QString, QString>>;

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
        if (display == Display::NoneWithWayland)
            settings.append({QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland;xcb")});
        if (display == Display::Unreachable)
            settings.append({QStringLiteral("DISPLAY"), QString::fromLatin1(kNoServer)});
        return run(home, arguments, settings);
    }

    static Run run(const AppTest::IsolatedHome &home, const QStringList &arguments, const Settings &settings)
    {
        QProcess process;
        QProcessEnvironment env = home.environment();
        env.remove(QStringLiteral("XDG_SESSION_TYPE"));
        for (const auto &[name, value] : settings) {
            if (value.isNull())
                env.remove(name);
            else
                env.insert(name, value);
        }
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(home.home());
        process.start(QStringLiteral(TOBRIN_PROGRAM), arguments);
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
    void optionsEndTheProgram_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Display>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out"); // the whole output, or how help begins
        QTest::addColumn<QByteArray>("err"); // the whole error output, unless the parser rejected
        const QByteArray noDisplay("No display found (DISPLAY and WAYLAND_DISPLAY are not set); to check the "
                                   "interface without one, run: TobrinQt --check-ui\n");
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
        if (arguments.contains(QStringLiteral("--help"))) {
            QVERIFY2(result.out.startsWith(out), result.out.constData());
            QVERIFY(result.out.contains("--check-ui-output <directory>"));
        } else {
            QCOMPARE(result.out, out);
        }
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
    }

    void checkPassesAndWritesTheEvidence()
    {
        QFETCH(Display, display);
        const AppTest::IsolatedHome home;
        const QString dir = home.root.filePath(QStringLiteral("evidence/run"));
        const Run result = run(home, {QStringLiteral("--check-ui"), QStringLiteral("--check-ui-output"), dir},
                               display);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QByteArray("Unauthenticated local farm UI passed; native backend omitted.\n"));
        QVERIFY2(!result.err.contains("qrc:/"), result.err.constData());

        const QImage picture(dir + QStringLiteral("/farm-offscreen.png"));
        QVERIFY(!picture.isNull());
        QVERIFY(!blank(picture));
        QFile evidence(dir + QStringLiteral("/ui-evidence.json"));
        QVERIFY(evidence.open(QIODevice::ReadOnly));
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
        QVERIFY(!QFile::exists(home.cacheHome() + QStringLiteral("/QuorvaleTobrin")));
        QCOMPARE(AppTest::IsolatedHome::filesBelow(home.home()), QStringList());
    }

    void unreachableDisplayStopsTheStart_data()
    {
        QTest::addColumn<Settings>("settings");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("tried"); // the display the line names
        const QString noServer = QString::fromLatin1(kNoServer);
        const Settings x11{{QStringLiteral("WAYLAND_DISPLAY"), QString()},
                           {QStringLiteral("QT_QPA_PLATFORM"), QString()}};
        for (const QString &display : {noServer, u"nonsense"_qs, u"localhost:99"_qs})
            QTest::addRow("DISPLAY=%s", qPrintable(display))
                << (x11 + Settings{{QStringLiteral("DISPLAY"), display}}) << QStringList() << display;
        QTest::addRow("DISPLAY=%s, xcb chosen", kNoServer)
            << (x11
                + Settings{{QStringLiteral("DISPLAY"), noServer},
                           {QStringLiteral("QT_QPA_PLATFORM"), u"xcb"_qs}})
            << QStringList() << noServer;
        QTest::addRow("-display %s", kNoServer) << (x11 + Settings{{QStringLiteral("DISPLAY"), QString()}})
                                                << QStringList{u"-display"_qs, noServer} << noServer;
        // Qt has no Wayland platform plugin here; it starts on X11, or in a
        // Wayland session outside GNOME on Wayland.
        const Settings waylandAlone{{QStringLiteral("DISPLAY"), QString()},
                                    {QStringLiteral("QT_QPA_PLATFORM"), QString()},
                                    {QStringLiteral("WAYLAND_DISPLAY"), u"wayland-7"_qs}};
        QTest::addRow("WAYLAND_DISPLAY alone") << waylandAlone << QStringList() << u"wayland-7"_qs;
        QTest::addRow("WAYLAND_DISPLAY alone, Wayland session")
            << (waylandAlone + Settings{{QStringLiteral("XDG_SESSION_TYPE"), u"wayland"_qs}}) << QStringList()
            << u"wayland-7"_qs;
    }

    // A display that no server answers stops the start before anything is
    // written or locked, with one line that names it and says what to do,
    // instead of Qt's abort.
    void unreachableDisplayStopsTheStart()
    {
        QFETCH(Settings, settings);
        QFETCH(QStringList, arguments);
        QFETCH(QString, tried);
        const AppTest::IsolatedHome home;
        const Run result = run(home, arguments, settings);
        QCOMPARE(result.exitCode, 4);
        QCOMPARE(result.out, QByteArray());
        QVERIFY2(result.err.endsWith('\n') && result.err.count('\n') == 1, result.err.constData());
        QVERIFY2(result.err.contains(QByteArray('"' + tried.toLocal8Bit() + '"')), result.err.constData());
        QVERIFY2(result.err.contains("set DISPLAY") || result.err.contains("in DISPLAY"),
                 result.err.constData());
        QVERIFY2(result.err.contains("TobrinQt --check-ui"), result.err.constData());
        QVERIFY2(!result.err.contains("Reinstalling"), result.err.constData());
        QCOMPARE(AppTest::IsolatedHome::filesBelow(home.root.path()), QStringList());
    }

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
        QCOMPARE(result.err.count(line), 1);
    }

    void unusableFarmStopsTheStart()
    {
        const AppTest::IsolatedHome home;
        QVERIFY(home.root.write(QStringLiteral("data/QuorvaleTobrin/TobrinQt/f1-guest/farm-v1.json"),
                                "{not json"));
        const Run result = run(home, {});
        QCOMPARE(result.exitCode, 3);
        const TobrinStores::FarmStore farm(home.guestFolder(), QString(), QString());
        QVERIFY(!farm.healthy());
        QVERIFY(result.err.contains(QByteArray(farm.error().toLocal8Bit() + '\n')));
        QCOMPARE(home.root.read(QStringLiteral("data/QuorvaleTobrin/TobrinQt/f1-guest/farm-v1.json")),
                 QByteArray("{not json"));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
