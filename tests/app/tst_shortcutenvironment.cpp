// The real program on a real X server opens a pinned shortcut to a small
// script: the script runs with the environment the program was started
// with, not with the platform and the resolved folders the program set for
// itself.

#include "app/qmlsetup.h"
#include "tobrin/programobjects.h"
#include "core/filesafety.h"
#include "isolatedhome.h"
#include "keyedtargets.h"
#include "quickdriver.h"
#include "shortcutfixture.h"
#include "shortcuts/nativetargets.h"
#include "shortcuts/shortcutdocument.h"
#include "shortcuts/shortcutstore.h"
#include "resources/farmresourceslot.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/roomsettings.h"
#include "stores/schedulestore.h"
#include "xserver.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <csignal>

using namespace TobrinStores;
using TobrinTest::xdotool;

// Starts the real program in an isolated home, clicks a pinned shortcut in its window and compares
// what the shortcut's script wrote with the environment the program was given. initTestCase plants
// the files, starts the program and records its window's rectangle. The test slot then gets the
// shortcut's place from measureShortcut, which lays out the same document at the same size in this
// process, and adds the window's origin to it. The slots share the process and the ids through
// members, so they rely on Qt Test running initTestCase first and cleanupTestCase last.
class TestShortcutEnvironment : public QObject
{
    Q_OBJECT

    // HOME and the XDG folders lie below a symbolic link, so the program
    // pins other forms of XDG_DATA_HOME and XDG_RUNTIME_DIR for itself.
    AppTest::IsolatedHome m_home{AppTest::IsolatedHome::Linked};
    QProcess m_program;
    // Built once and planted twice, in the guest's folder and in the measuring root, so both
    // windows show the same shortcut under the same id.
    QJsonObject m_document;
    QString m_profile;
    QString m_pet;
    QString m_device;
    QString m_shortcut;
    // In screen coordinates: the size drives the measuring window, the top left turns a point in
    // the window into a point to click.
    QRect m_windowRect;

    // The script moves its finished output to this path, so the file's existence means that it is
    // complete.
    QString report() const { return m_home.root.filePath(QStringLiteral("report")); }

    // The pinned shortcut's centre in the main window, laid out in this
    // process at the program's size over the same shortcut document.
    QPoint measureShortcut()
    {
        // A separate root keeps the measuring stores away from the files and locks of the program,
        // which is running at the same time.
        TobrinTest::TempRoot root;
        FarmStore farm(root.path(), QString(), QString());
        LocalTools tools(root.path(), farm.profileID(), farm.petInstanceID(), {}, {}, false);
        ScheduleStore schedule(root.path(), farm.profileID(), farm.petInstanceID(), {}, false);
        RoomSettings room(root.path(), farm.profileID(), farm.petInstanceID());
        // Planted before the shortcut store opens the folder. A failure returns a null point,
        // which the caller reports as a missing shortcut.
        if (!TobrinTest::ShortcutFixture::plant(root.path(), m_document))
            return {};
        // Takes the ids and device key the planted document was built with, not those of the
        // temporary farm above.
        TobrinShortcuts::ShortcutStore shortcuts(
            root.path(), m_profile, m_pet, std::make_shared<TobrinTest::KeyedTargets>(m_device), {}, {});
        auto slot = std::make_shared<TobrinResources::FarmResourceSlot>();
        TobrinUi::ProgramObjects objects;
        // Declared after the stores, the slot and the objects, so it is destroyed before them and
        // QML does not outlive what it points to.
        QQmlApplicationEngine engine;
        objects.farmStore = &farm;
        objects.localTools = &tools;
        objects.scheduleStore = &schedule;
        objects.roomSettings = &room;
        objects.farmResources = slot.get();
        objects.shortcutStore = &shortcuts;
        TobrinApp::setupEngine(engine, &objects, slot, nullptr);
        engine.load(QUrl(QStringLiteral("qrc:/tobrin/Main.qml")));
        auto *window = engine.rootObjects().isEmpty()
            ? nullptr
            : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        if (!window)
            return {};
        window->resize(m_windowRect.size());
        window->show();
        QQuickItem *button = nullptr;
        // The position counts only once the window is exposed at the program's exact size and the
        // button has a width. The button is looked up again on each poll, because it may not exist
        // yet when the window first shows.
        const bool laidOut = QTest::qWaitFor(
            [&] {
                button = TobrinTest::findItem(window->contentItem(),
                                              QStringLiteral("pinnedShortcut-") + m_shortcut);
                return window->isExposed() && window->size() == m_windowRect.size() && button
                    && button->isVisible() && button->width() > 0;
            },
            10000);
        const QPoint centre = laidOut ? TobrinTest::centreOf(button).toPoint() : QPoint();
        window->close();
        return centre;
    }

private slots:
    void initTestCase()
    {
        // A script that writes what it was given.
        const QString script = m_home.root.filePath(QStringLiteral("tools/report-environment"));
        // Writing to a .tmp file and renaming it keeps a half-written report from being seen. The
        // form ${QT_QPA_PLATFORM-unset} prints "unset" only when the variable is absent; a
        // variable set to nothing would give an empty line.
        QVERIFY(m_home.root.write(QStringLiteral("tools/report-environment"),
                                  "#!/bin/sh\nprintf '%s\\n' \"${QT_QPA_PLATFORM-unset}\" \"$XDG_DATA_HOME\" "
                                  "\"$XDG_RUNTIME_DIR\" > \""
                                      + report().toUtf8() + ".tmp\" && mv \"" + report().toUtf8()
                                      + ".tmp\" \"" + report().toUtf8() + "\"\n"));
        QVERIFY(QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner));

        // The guest's farm and a pinned shortcut to the script, bound on this
        // device for the program's home.
        QProcessEnvironment env = m_home.environment();
        const QString guest = TobrinCore::resolvedPath(m_home.guestFolder());
        {
            // The block closes this store before the program starts, since an open store holds its
            // lock in the guest's folder. Only the ids are kept.
            const FarmStore farm(guest, QString(), QString());
            QVERIFY(farm.healthy());
            m_profile = farm.profileID();
            m_pet = farm.petInstanceID();
        }
        QString error;
        const QVariantMap binding = TobrinShortcuts::makeNativeTargets()->captureTarget(
            QStringLiteral("application"), script, &error);
        QVERIFY2(!binding.isEmpty(), qPrintable(error));
        QJsonObject item = TobrinTest::ShortcutFixture::bound(QStringLiteral("application"),
                                                              QStringLiteral("环境"), script);
        // Insert replaces a value already under the key, so the captured binding is the one that
        // gets planted.
        item.insert(QStringLiteral("binding"), QJsonObject::fromVariantMap(binding));
        item.insert(QStringLiteral("pinned"), true);
        m_shortcut = item.value(QStringLiteral("id")).toString();
        m_device = TobrinShortcuts::computeDeviceKey(TobrinShortcuts::machineUniqueId(), m_home.home());
        m_document = TobrinShortcuts::defaultShortcutDocument(m_profile, m_pet, m_device);
        m_document.insert(QStringLiteral("items"), QJsonArray{item});
        QVERIFY(TobrinTest::ShortcutFixture::plant(guest, m_document));

        // Started as from a desktop: the program chooses its platform itself.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_program.setProcessEnvironment(env);
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_program.start(QStringLiteral(TOBRIN_PROGRAM), QStringList());
        QVERIFY(m_program.waitForStarted());
        QString id;
        // The anchors keep out the pet's window, whose title starts with the same two characters.
        // The search prints one id per line, and the first is used.
        QTRY_VERIFY_WITH_TIMEOUT(!(id = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--name"), QStringLiteral("^豆团$")})
                                            .section(u'\n', 0, 0))
                                      .isEmpty(),
                                 30000);
        // The output is lines such as X=12, which becomes the entry "X" with the value 12. Missing
        // keys read as 0, so a failed query gives an empty rectangle and stops at the check below.
        QMap<QString, int> g;
        for (const QString &line :
             xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}).split(u'\n'))
            g.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
        m_windowRect = QRect(g.value(QStringLiteral("X")), g.value(QStringLiteral("Y")),
                             g.value(QStringLiteral("WIDTH")), g.value(QStringLiteral("HEIGHT")));
        QVERIFY(!m_windowRect.isEmpty());
    }

    void scriptGetsTheStartEnvironment()
    {
        // The measuring window is closed again before this returns, so it cannot take the click
        // meant for the program.
        const QPoint centre = measureShortcut();
        QVERIFY2(!centre.isNull(), "the pinned shortcut is in the main window");
        // The pet stands above every window: move it to the far corner.
        QString pet;
        QTRY_VERIFY_WITH_TIMEOUT(!(pet = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--name"), QStringLiteral("^豆团桌宠")})
                                             .section(u'\n', 0, 0))
                                      .isEmpty(),
                                 10000);
        // For a pet window of 320 by 320 on the 1366 by 900 screen: 1366 - 320 = 1046 and 900 -
        // 320 = 580.
        xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), pet, QStringLiteral("1046"),
                 QStringLiteral("580")});
        // With the window at (12, 12) and a centre of (100, 200), the click goes to (112, 212).
        const QPoint at = m_windowRect.topLeft() + centre;
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                 QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report()), 20000);
        QFile file(report());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The folders are expected in their linked form, as handed to the program; resolved paths
        // here would mean that its own settings had leaked into the script.
        QCOMPARE(file.readAll(),
                 QByteArray("unset\n" + m_home.dataHome().toUtf8() + '\n'
                            + m_home.at(QStringLiteral("runtime")).toUtf8() + '\n'));
    }

    void cleanupTestCase()
    {
        // The id is 0 when the program is not running, and kill with 0 would signal this test's
        // whole process group.
        const pid_t id = pid_t(m_program.processId());
        if (id > 0) {
            ::kill(id, SIGTERM);
            QVERIFY(m_program.waitForFinished(30000));
            QCOMPARE(m_program.exitCode(), 0);
        }
    }
};

int main(int argc, char *argv[])
{
    // Started before the application object, which connects to the display when constructed, and
    // declared first so that it outlives it.
    TobrinTest::XServer server;
    if (!server.startAsDisplay(QSize(1366, 900), false))
        return 1;
    // Meant for the measuring window in this process; initTestCase takes the variable out of the
    // program's environment.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    TobrinApp::applyApplicationFont();
    TestShortcutEnvironment test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shortcutenvironment.moc"
