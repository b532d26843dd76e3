// The real program's pet on the desktops people use: under window managers
// that frame windows (openbox, icewm, fluxbox) or none, with and without a
// compositing manager, at scale 1 and 2, and while a manager restarts or is
// replaced. Driven with xdotool on an Xvfb of its own.

#include "desktoppet/desktopplacementstore.h"
#include "desktoppet/x11/x11desktop.h"
#include "isolatedhome.h"
#include "stores/farmstore.h"
#include "xserver.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using TobrinTest::xdotool;

namespace {

// How long to wait for the real program, which a sanitizer build on a busy
// machine slows several times over; a passing wait ends as soon as it holds.
constexpr int kProgramWait = 30000;

const QString kPetWindow = QStringLiteral("^豆团桌宠");
constexpr QRgb kBeneathColour = 0x2e6b8f;
constexpr QRgb kOverlayColour = 0xc02080;

// A plain window of the test's own, which a window manager handles, that
// records the presses it gets.
class Beneath : public QRasterWindow
{
public:
    QList<QPoint> presses;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), QColor::fromRgb(kBeneathColour));
    }
    void mousePressEvent(QMouseEvent *event) override { presses.append(event->globalPosition().toPoint()); }
};

QString petWindow()
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    kPetWindow})
        .section(u'\n', 0, 0);
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The running window manager's check window, which names itself (EWMH);
// empty when none runs.
QString checkWindow()
{
    const auto named = [](const QStringList &where) {
        return run(QStringLiteral("xprop"), where + QStringList{u"_NET_SUPPORTING_WM_CHECK"_qs})
            .section(u"window id # "_qs, 1)
            .trimmed();
    };
    const QString window = named({QStringLiteral("-root")});
    return !window.isEmpty() && named({QStringLiteral("-id"), window}) == window ? window : QString();
}

// Where the window's top-left pixel is on the screen, as the X server has it
// (xdotool counts a reparented window's offset twice).
QPoint onScreen(const QString &window)
{
    QPoint at(-1, -1);
    for (const QString &line :
         run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).split(u'\n')) {
        const QString value = line.section(u':', 1).trimmed();
        if (line.trimmed().startsWith(QStringLiteral("Absolute upper-left X")))
            at.setX(value.toInt());
        else if (line.trimmed().startsWith(QStringLiteral("Absolute upper-left Y")))
            at.setY(value.toInt());
    }
    return at;
}

bool near(QPoint a, QPoint b)
{
    return qAbs(a.x() - b.x()) <= 2 && qAbs(a.y() - b.y()) <= 2;
}

QList<QRect> inputShape(const QString &window)
{
    return TobrinDesktopPet::X11::inputShape(window.toULongLong());
}

bool shapeContains(const QList<QRect> &rects, QPoint point)
{
    return std::any_of(rects.cbegin(), rects.cend(), [&](const QRect &r) { return r.contains(point); });
}

// A point well inside the pet's body, in window pixels: the middle of the
// largest rectangle of its input shape.
QPoint bodyOf(const QList<QRect> &rects)
{
    QRect largest;
    for (const QRect &r : rects)
        if (r.width() * r.height() > largest.width() * largest.height())
            largest = r;
    return largest.center();
}

bool pointerTo(QPoint global)
{
    return !xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())})
                .contains(QStringLiteral("rror"));
}

void button(const char *action, int number = 1)
{
    xdotool({QString::fromLatin1(action), QString::number(number)});
}

QRgb screenPixel(QPoint global)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixel(0, 0)
        & 0xffffff;
}

QString shotName()
{
    return QString::fromLatin1(QTest::currentTestFunction()) + u'-'
        + QString::fromLatin1(QTest::currentDataTag()).replace(u", "_qs, u"-"_qs).replace(u' ', u'-');
}

// The whole screen, and the pet alone enlarged so its edges can be judged.
void shoot(const QString &name, const QRect &pet = QRect())
{
    const QString dir = QStringLiteral(TOBRIN_UI_SHOTS "/desktoppet.desktops");
    QDir().mkpath(dir);
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    screen.save(dir + u'/' + name + QStringLiteral(".png"));
    if (pet.isValid())
        screen.copy(pet).scaled(pet.size() * 2).save(dir + u'/' + name + QStringLiteral("-pet.png"));
}

// How the test starts each window manager of its own: xfwm4 with its own
// compositing manager, which it keeps in the same process.
QStringList managerArguments(const QString &manager)
{
    if (manager == u"openbox"_qs)
        return {u"--sm-disable"_qs};
    if (manager == u"xfwm4"_qs)
        return {u"--compositor=on"_qs, u"--vblank=off"_qs};
    return {};
}

bool ownCompositor(const QString &manager)
{
    return manager == u"xfwm4"_qs;
}

// The order of the root window's children, top first.
QStringList stacking()
{
    QStringList windows;
    for (const QString &line :
         run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")})
             .split(u'\n')) {
        const QString first = line.trimmed().section(u' ', 0, 0);
        if (first.startsWith(u"0x"_qs) && line.startsWith(u"     "_qs))
            windows.append(QString::number(first.toULongLong(nullptr, 16)));
    }
    return windows;
}

// A window that no manager handles, as a tooltip of another program is.
class Overlay : public QRasterWindow
{
public:
    Overlay() { setFlags(Qt::ToolTip | Qt::BypassWindowManagerHint); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(QRect(QPoint(), size()), QColor::fromRgb(kOverlayColour));
    }
};

} // namespace

class TestDesktops : public QObject
{
    Q_OBJECT

public:
    TobrinTest::XServer *server = nullptr;

private:
    std::unique_ptr<AppTest::IsolatedHome> m_home;
    QProcess m_program;
    // A session bus for the managers that need one (xfwm4 reads its settings there).
    QProcess m_bus;
    QString m_busAddress;
    // Window managers of the test's own: one, and one that replaced it.
    QProcess m_manager;
    QProcess m_replacement;
    std::unique_ptr<Beneath> m_beneath;

    void startDesktop(const QString &manager, bool compositor)
    {
        if (!manager.isEmpty())
            QVERIFY2(server->startWindowManager(manager.toLatin1()), qPrintable(server->errorString()));
        if (compositor)
            QVERIFY2(server->startCompositor(), qPrintable(server->errorString()));
    }

    // Starts the program in a fresh home, with the pet's place remembered
    // when asked; sets `pet` to the pet's window once it has painted.
    // With `displayOption` the display is named by Qt's "-display" option
    // alone, and DISPLAY is not set.
    void startProgram(QString &pet, std::optional<QPoint> remembered, const QString &scaleFactor = QString(),
                      bool displayOption = false)
    {
        m_home = std::make_unique<AppTest::IsolatedHome>();
        QProcessEnvironment env = m_home->environment();
        if (remembered) {
            QDir().mkpath(m_home->guestFolder());
            QString profile, instance;
            {
                const TobrinStores::FarmStore farm(m_home->guestFolder(), QString(), QString());
                profile = farm.profileID();
                instance = farm.petInstanceID();
            }
            TobrinDesktopPet::DesktopPlacementStore placement(m_home->guestFolder(), profile, instance);
            QVERIFY(placement.save(*remembered, 100, true));
        }
        if (!scaleFactor.isEmpty())
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments;
        if (displayOption) {
            env.remove(QStringLiteral("DISPLAY"));
            arguments = QStringList{u"-display"_qs, server->display()};
        }
        m_program.setProcessEnvironment(env);
        m_program.start(QStringLiteral(TOBRIN_PROGRAM), arguments);
        QVERIFY(m_program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!(pet = petWindow()).isEmpty(), kProgramWait);
        QTRY_VERIFY_WITH_TIMEOUT(!inputShape(pet).isEmpty(), kProgramWait);
    }

    // Puts a window the manager handles over everything else it handles,
    // the program's farm window included.
    void raiseBeneath()
    {
        m_beneath = std::make_unique<Beneath>();
        raise(*m_beneath);
    }

    void raise(Beneath &window)
    {
        window.setGeometry(QGuiApplication::primaryScreen()->geometry());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Through the manager when one runs; without one Qt sets the focus itself.
        xdotool(
            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window.winId())});
        window.raise();
        window.requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(window.isActive(), kProgramWait);
    }

    // A window manager of the test's own, started once it names a check
    // window that exists (fluxbox takes no WM_S0 selection to wait for).
    void startManager(QProcess &process, const QString &manager, const QStringList &arguments)
    {
        const QString before = checkWindow();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (manager == u"xfwm4"_qs) {
            startBus();
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
            env.insert(QStringLiteral("NO_AT_BRIDGE"),
                       QStringLiteral("1")); // no accessibility bus of its own
        }
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(manager, arguments);
        QVERIFY2(process.waitForStarted(), qPrintable(manager));
        QString now;
        QTRY_VERIFY2_WITH_TIMEOUT(!(now = checkWindow()).isEmpty() && now != before,
                                  qPrintable(QStringLiteral("%1 %2: check window \"%3\" before, \"%4\" now")
                                                 .arg(manager, arguments.join(u' '), before, now)),
                                  kProgramWait);
    }

    // Waits until the window manager answers requests: once it has shown
    // another desktop and the first again, it is past its start. (A request
    // sent before it listens is lost, so each try sends it anew; openbox,
    // replacing another, may leave a map request that comes during its start
    // unread until the next event.)
    void waitUntilManagerAnswers()
    {
        for (const QString &desktop : {u"1"_qs, u"0"_qs}) {
            QTRY_VERIFY_WITH_TIMEOUT(
                (xdotool({QStringLiteral("set_desktop"), desktop}),
                 run(QStringLiteral("xprop"), {QStringLiteral("-root"), u"_NET_CURRENT_DESKTOP"_qs})
                         .section(u'=', 1)
                         .trimmed()
                     == desktop),
                kProgramWait);
        }
    }

    void startBus()
    {
        if (m_bus.state() == QProcess::Running)
            return;
        m_bus.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        QVERIFY2(m_bus.waitForStarted(), "dbus-daemon");
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), kProgramWait);
        m_busAddress = QString::fromLatin1(m_bus.readLine()).trimmed();
    }

    // Ends the window manager at once, its check window with it. (fluxbox
    // may miss a SIGTERM that comes while it waits for X events.)
    void stopManager(QProcess &process)
    {
        process.kill();
        QVERIFY(process.waitForFinished(kProgramWait));
        QTRY_VERIFY_WITH_TIMEOUT(checkWindow().isEmpty(), kProgramWait);
    }

    // Starts the manager and the program, then restarts or replaces the
    // manager under the shown pet.
    void restartUnderThePet(const QString &manager, bool replace, bool displayOption)
    {
        const QStringList arguments = managerArguments(manager);
        startManager(m_manager, manager, arguments);
        waitUntilManagerAnswers();
        if (!ownCompositor(manager))
            QVERIFY2(server->startCompositor(), qPrintable(server->errorString()));
        QString pet;
        startProgram(pet, std::nullopt, QString(), displayOption);
        QVERIFY(!pet.isEmpty());
        const QPoint body = onScreen(pet) + bodyOf(inputShape(pet));
        raiseBeneath();
        QTRY_VERIFY_WITH_TIMEOUT(screenPixel(body) != kBeneathColour, kProgramWait);
        m_beneath.reset();

        if (replace) {
            startManager(m_replacement, manager, arguments + QStringList{u"--replace"_qs});
            QTRY_COMPARE_WITH_TIMEOUT(m_manager.state(), QProcess::NotRunning, kProgramWait); // it gave way
        } else {
            // As its own restart does: the manager ends and starts again.
            stopManager(m_manager);
            startManager(m_manager, manager, arguments);
        }
        waitUntilManagerAnswers();
        raiseBeneath();
        QTRY_VERIFY2_WITH_TIMEOUT(screenPixel(body) != kBeneathColour, "the pet stays above", kProgramWait);
        shoot(shotName());
        // And once more for a window raised over that one.
        Beneath second;
        raise(second);
        QTRY_VERIFY2_WITH_TIMEOUT(screenPixel(body) != kBeneathColour, "the pet stays above", kProgramWait);
    }

private slots:
    void cleanupTestCase()
    {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            QVERIFY(m_bus.waitForFinished(kProgramWait));
        }
    }

    void cleanup()
    {
        m_beneath.reset();
        if (m_program.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_program.processId()), SIGTERM);
            QVERIFY(m_program.waitForFinished(kProgramWait));
            QCOMPARE(m_program.exitCode(), 0);
        }
        for (QProcess *manager : {&m_replacement, &m_manager}) {
            if (manager->state() != QProcess::NotRunning)
                stopManager(*manager);
        }
        server->stopWindowManager();
        server->stopCompositor();
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    void firstDragFollowsThePointer_data()
    {
        QTest::addColumn<QString>("manager");
        QTest::addColumn<bool>("compositor");
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<QString>("scaleFactor");
        QTest::addRow("openbox, remembered place") << u"openbox"_qs << true << true << QString();
        QTest::addRow("openbox, first run") << u"openbox"_qs << false << false << QString();
        QTest::addRow("openbox, scale 2") << u"openbox"_qs << true << true << u"2"_qs;
        QTest::addRow("icewm, first run") << u"icewm"_qs << true << false << QString();
        QTest::addRow("no window manager, remembered place") << QString() << true << true << QString();
    }

    // The first drag after a start moves the pet by the pointer's way, from
    // where the manager put it.
    void firstDragFollowsThePointer()
    {
        QFETCH(QString, manager);
        QFETCH(bool, compositor);
        QFETCH(bool, remembered);
        QFETCH(QString, scaleFactor);
        startDesktop(manager, compositor);
        QString pet;
        startProgram(pet, remembered ? std::optional<QPoint>(QPoint(560, 300)) : std::nullopt, scaleFactor);
        QVERIFY(!pet.isEmpty());
        const QPoint start = onScreen(pet);
        const QPoint body = start + bodyOf(inputShape(pet));
        const QPoint way(-90, -50); // stays on the screen from every start
        QVERIFY(pointerTo(body));
        button("mousedown");
        QVERIFY(pointerTo(body + way / 2));
        QVERIFY(pointerTo(body + way));
        QTRY_VERIFY2_WITH_TIMEOUT(near(onScreen(pet), start + way),
                                  qPrintable(QStringLiteral("from (%1, %2) to (%3, %4)")
                                                 .arg(start.x())
                                                 .arg(start.y())
                                                 .arg(onScreen(pet).x())
                                                 .arg(onScreen(pet).y())),
                                  kProgramWait);
        button("mouseup");
        QTRY_VERIFY2_WITH_TIMEOUT(near(onScreen(pet), start + way),
                                  qPrintable(QStringLiteral("released: from (%1, %2) to (%3, %4)")
                                                 .arg(start.x())
                                                 .arg(start.y())
                                                 .arg(onScreen(pet).x())
                                                 .arg(onScreen(pet).y())),
                                  kProgramWait);
        shoot(shotName());
    }

    void clicksPassBesideThePet_data()
    {
        QTest::addColumn<QString>("manager");
        QTest::addColumn<bool>("compositor");
        QTest::addColumn<QString>("scaleFactor");
        QTest::addRow("icewm, compositor") << u"icewm"_qs << true << QString();
        QTest::addRow("icewm, no compositor") << u"icewm"_qs << false << QString();
        QTest::addRow("openbox, compositor") << u"openbox"_qs << true << QString();
        QTest::addRow("openbox, no compositor") << u"openbox"_qs << false << QString();
        QTest::addRow("openbox, compositor, scale 2") << u"openbox"_qs << true << u"2"_qs;
        QTest::addRow("no window manager") << QString() << true << QString();
    }

    // Clicks on the pet's empty corners reach the window below; clicks and
    // drags on its body reach the pet, which stays above the windows a
    // manager handles, and no taskbar or pager lists it.
    void clicksPassBesideThePet()
    {
        QFETCH(QString, manager);
        QFETCH(bool, compositor);
        QFETCH(QString, scaleFactor);
        startDesktop(manager, compositor);
        QString pet;
        startProgram(pet, std::nullopt, scaleFactor);
        QVERIFY(!pet.isEmpty());
        raiseBeneath();

        const QPoint start = onScreen(pet);
        const QList<QRect> shape = inputShape(pet);
        const int side = (scaleFactor.isEmpty() ? 1 : scaleFactor.toInt()) * 320;
        const QList<QPoint> corners{QPoint(3, 3), QPoint(side - 4, 3), QPoint(3, side - 4),
                                    QPoint(side - 4, side - 4)};
        // The pet is drawn above the window that was raised last.
        const QPoint body = start + bodyOf(shape);
        QTRY_VERIFY_WITH_TIMEOUT(screenPixel(body) != kBeneathColour, kProgramWait);
        shoot(shotName(), QRect(start, QSize(side, side)));

        for (const QPoint corner : corners) {
            QVERIFY(!shapeContains(shape, corner));
            const qsizetype before = m_beneath->presses.size();
            QVERIFY(pointerTo(start + corner));
            button("click");
            QTRY_COMPARE_WITH_TIMEOUT(m_beneath->presses.size(), before + 1, kProgramWait);
            QCOMPARE(m_beneath->presses.last(), start + corner);
        }

        const qsizetype presses = m_beneath->presses.size();
        const QPoint way(-60, -40);
        QVERIFY(pointerTo(body));
        button("mousedown");
        QVERIFY(pointerTo(body + way));
        QTRY_VERIFY_WITH_TIMEOUT(near(onScreen(pet), start + way), kProgramWait);
        button("mouseup");
        QTRY_VERIFY_WITH_TIMEOUT(near(onScreen(pet), start + way), kProgramWait);
        QCOMPARE(m_beneath->presses.size(), presses);
        QVERIFY(TobrinDesktopPet::X11::inputFocus() != pet.toULongLong()); // the pet took no focus

        // No taskbar or pager lists the pet.
        const QList<QByteArray> states = TobrinDesktopPet::X11::windowStates(pet.toULongLong());
        QVERIFY2(states.contains("_NET_WM_STATE_SKIP_TASKBAR") && states.contains("_NET_WM_STATE_SKIP_PAGER"),
                 states.join(' ').constData());
        const QString tasks = run(QStringLiteral("xprop"), {QStringLiteral("-root"), u"_NET_CLIENT_LIST"_qs});
        QVERIFY2(!tasks.contains(QString::number(pet.toULongLong(), 16)), qPrintable(tasks));
    }

    void staysAboveWhenTheManagerRestarts_data()
    {
        QTest::addColumn<QString>("manager");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("displayOption");
        QTest::addRow("icewm restarted") << u"icewm"_qs << false << false;
        QTest::addRow("fluxbox restarted") << u"fluxbox"_qs << false << false;
        QTest::addRow("openbox replaced") << u"openbox"_qs << true << false;
        QTest::addRow("icewm restarted, display on the command line") << u"icewm"_qs << false << true;
    }

    // A manager that starts anew frames every window again, and icewm and
    // fluxbox make their frames override-redirect: the pet comes back above
    // them, and a window mapped afterwards stays below it.
    void staysAboveWhenTheManagerRestarts()
    {
        QFETCH(QString, manager);
        QFETCH(bool, replace);
        QFETCH(bool, displayOption);
        restartUnderThePet(manager, replace, displayOption);
    }

    void staysAboveWhenXfwm4Restarts_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addRow("xfwm4 replaced") << true;
        QTest::addRow("xfwm4 restarted") << false;
    }

    // xfwm4 brings its own compositing manager, which paints the windows it
    // finds in their old order: the pet is painted above the windows all the
    // same.
    void staysAboveWhenXfwm4Restarts()
    {
        QFETCH(bool, replace);
        restartUnderThePet(u"xfwm4"_qs, replace, false);
    }

    // A manager may stack a window it maps over the tooltips and overlays of
    // other programs, as xfwm4 does (and as any window mapped without a
    // manager comes on top). The pet does not follow it over one that was
    // above the pet, and comes over the new window once that one is gone.
    void staysBelowAnOverlayAboveIt()
    {
        startDesktop(QString(), true);
        QString pet;
        startProgram(pet, std::nullopt);
        QVERIFY(!pet.isEmpty());
        const QPoint body = onScreen(pet) + bodyOf(inputShape(pet));
        // The farm window, shown with the pet, and one over it: nothing comes on top later.
        QTRY_VERIFY_WITH_TIMEOUT(!xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QStringLiteral("^豆团$")})
                                      .isEmpty(),
                                 kProgramWait);
        raiseBeneath();
        QTRY_VERIFY_WITH_TIMEOUT(screenPixel(body) != kBeneathColour, kProgramWait);

        Overlay overlay;
        overlay.setGeometry(QRect(body - QPoint(20, 20), QSize(40, 40)));
        overlay.show();
        QVERIFY(QTest::qWaitForWindowExposed(&overlay));
        const QString over = QString::number(overlay.winId());
        QTRY_COMPARE_WITH_TIMEOUT(screenPixel(body), kOverlayColour, kProgramWait);

        Beneath second;
        raise(second);
        // The new window covers the overlay and the pet, which stays below the overlay.
        QTRY_COMPARE_WITH_TIMEOUT(screenPixel(body), kBeneathColour, kProgramWait);
        shoot(shotName());
        const QStringList order = stacking();
        QVERIFY2(order.indexOf(over) >= 0 && order.indexOf(pet) > order.indexOf(over),
                 qPrintable(order.join(u' ')));

        overlay.hide();
        QTRY_VERIFY2_WITH_TIMEOUT(screenPixel(body) != kBeneathColour, "the pet comes back above",
                                  kProgramWait);
        shoot(shotName() + u"overlay-gone"_qs);
    }
};

namespace {

// Each part runs as a CTest entry of its own, so that none comes near the
// time limit on a busy machine.
const QList<std::pair<QByteArray, QByteArray>> kParts{
    {"firstDragFollowsThePointer", "drag"},   {"clicksPassBesideThePet", "clicks"},
    {"staysBelowAnOverlayAboveIt", "clicks"}, {"staysAboveWhenTheManagerRestarts", "restarts"},
    {"staysAboveWhenXfwm4Restarts", "xfwm4"},
};

// The test functions of this executable's part; empty when one belongs to none.
QStringList partFunctions(const QMetaObject &test, const QByteArray &part)
{
    QStringList functions;
    for (int i = test.methodOffset(); i < test.methodCount(); ++i) {
        const QMetaMethod method = test.method(i);
        const QByteArray name = method.name();
        if (method.access() != QMetaMethod::Private || method.methodType() != QMetaMethod::Slot
            || name.endsWith("_data") || name.startsWith("init") || name.startsWith("cleanup"))
            continue;
        const auto entry = std::find_if(kParts.cbegin(), kParts.cend(),
                                        [&](const auto &p) { return p.first == name; });
        if (entry == kParts.cend()) {
            qCritical("%s belongs to no part", name.constData());
            return {};
        }
        if (entry->second == part)
            functions.append(QString::fromLatin1(name));
    }
    return functions;
}

} // namespace

int main(int argc, char *argv[])
{
    TobrinTest::XServer server;
    if (!server.startAsDisplay(QSize(1024, 768), false))
        return 1;
    // The window managers read their settings from HOME.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        TestDesktops test;
        test.server = &server;
        QStringList arguments = app.arguments();
        // Functions named on the command line run whatever their part.
        if (arguments.size() == 1) {
            const QStringList functions = partFunctions(TestDesktops::staticMetaObject, TOBRIN_DESKTOPS_PART);
            if (functions.isEmpty())
                return 1;
            arguments += functions;
        }
        result = QTest::qExec(&test, arguments);
    }
    server.stop();
    return result;
}

#include "tst_desktops.moc"
