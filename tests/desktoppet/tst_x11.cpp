#include "desktoppet/x11/x11desktop.h"
#include "desktopstage.h"
#include "drawnwindow.h"
#include "jsonfiles.h"
#include "xserver.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <xcb/xcb.h>

using TobrinDesktopPet::PetWindowController;
using TobrinTest::DesktopStage;
using TobrinTest::screenPixel;

namespace {

// A plain window of another kind under the pet that records the presses it gets.
class Beneath : public QRasterWindow
{
public:
    QList<QPoint> presses;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), QColor(0x2e, 0x6b, 0x8f));
        painter.setPen(Qt::white);
        for (int x = 0; x < width(); x += 64)
            painter.drawLine(x, 0, x, height());
    }
    void mousePressEvent(QMouseEvent *event) override { presses.append(event->position().toPoint()); }
};

bool xdotool(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

bool clickAt(QPoint global)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

bool moveTo(QPoint global)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

bool shapeContains(const QList<QRect> &rects, QPoint point)
{
    return std::any_of(rects.cbegin(), rects.cend(), [&](const QRect &r) { return r.contains(point); });
}

QString shotPath(const QString &name)
{
    const QString dir = QStringLiteral(TOBRIN_SHOTS_DIR "/desktoppet.x11");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

constexpr QRgb kBodyColour = 0xc87828; // the pack builder's body colour
const QPoint kBody(150, 150);
const QPoint kBeside(40, 200); // transparent, left of the body
// Transparent pixels all around the idle pet.
const QList<QPoint> kAround{kBeside, QPoint(40, 40), QPoint(300, 10), QPoint(300, 300), QPoint(260, 150)};
const QString kShapedStatus = QStringLiteral("ready (shaped window, no compositor)");

// What the window beneath paints at a global point.
QRgb beneathColour(QPoint global)
{
    return global.x() % 64 == 0 ? 0xffffff : 0x2e6b8f;
}

} // namespace

class TestDesktopPetX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void petWindowHasItsPolicy();
    void clickBesideBodyReachesWindowBeneath();
    void clickOnBodyReachesPetWithoutFocus();
    void realDragMovesByCursorDelta();
    void inputShapeFollowsFrame();
    void shapeAnswerIsCollectedLater_data();
    void shapeAnswerIsCollectedLater();
    void selectionTakenAgain_data();
    void selectionTakenAgain();
    // Last: they stop and start the compositing manager.
    void desktopShowsAroundThePet_data();
    void desktopShowsAroundThePet();

private:
    void setCompositor(bool running);
    WId petId() const { return m_stage->window->winId(); }
    QList<QRect> shape() const { return TobrinDesktopPet::X11::inputShape(petId()); }

public:
    TobrinTest::XServer *server = nullptr;

private:
    std::unique_ptr<Beneath> m_beneath;
    std::unique_ptr<DesktopStage> m_stage;
};

void TestDesktopPetX11::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    m_beneath = std::make_unique<Beneath>();
    m_beneath->setGeometry(QGuiApplication::primaryScreen()->geometry());
    m_beneath->show();
    m_beneath->requestActivate();
    QVERIFY(QTest::qWaitForWindowExposed(m_beneath.get()));
    QTRY_COMPARE(QGuiApplication::focusWindow(), m_beneath.get());

    DesktopStage::Options options;
    options.systemSeams = true;
    m_stage = std::make_unique<DesktopStage>(options);
    QVERIFY(m_stage->ready());
    QVERIFY2(m_stage->attach(), qPrintable(m_stage->desktop->message()));
    QVERIFY(m_stage->desktop->controller()->nativeInputPolicy());
    QVERIFY(QTest::qWaitForWindowExposed(m_stage->window));
    QVERIFY(m_stage->play(QStringLiteral("idle")));
    QTRY_VERIFY(shapeContains(shape(), kBody));
}

void TestDesktopPetX11::cleanupTestCase()
{
    m_stage.reset();
    m_beneath.reset();
}

void TestDesktopPetX11::petWindowHasItsPolicy()
{
    const WId pet = petId();
    QCOMPARE(TobrinDesktopPet::X11::windowDepth(pet), std::optional<int>(32));
    QCOMPARE(TobrinDesktopPet::X11::takesFocus(pet), std::optional<bool>(false));
    // The primary screen (1024 × 768) has its centre at (511, 383).
    QCOMPARE(m_stage->window->geometry(), QRect(351, 223, 320, 320));
    const QList<QRect> rects = shape();
    QVERIFY(shapeContains(rects, kBody));
    QVERIFY(shapeContains(rects, QPoint(0, 0))); // the marker pixel
    QVERIFY(!shapeContains(rects, kBeside));
    QVERIFY(!shapeContains(rects, QPoint(300, 10)));
    QTRY_COMPARE(screenPixel(m_stage->global(kBody)), kBodyColour);
    QVERIFY(screenPixel(m_stage->global(kBeside)) != kBodyColour);
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen->grabWindow(0).save(shotPath(QStringLiteral("idle.png"))));
}

void TestDesktopPetX11::clickBesideBodyReachesWindowBeneath()
{
    m_beneath->presses.clear();
    const QPoint at = m_stage->global(kBeside);
    QVERIFY(clickAt(at));
    QTRY_COMPARE(m_beneath->presses.size(), 1);
    QCOMPARE(m_beneath->presses.first(), m_beneath->mapFromGlobal(at));
    QVERIFY(!m_stage->desktop->controller()->dragging());
}

void TestDesktopPetX11::clickOnBodyReachesPetWithoutFocus()
{
    m_beneath->presses.clear();
    QSignalSpy farm(m_stage->desktop.get(), &TobrinDesktopPet::TobrinDesktop::farmRequested);
    const QPoint body = m_stage->global(kBody);
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(body.x()), QString::number(body.y()),
                     QStringLiteral("click"), QStringLiteral("3")}));
    QTRY_COMPARE(farm.count(), 1);

    QSignalSpy state(m_stage->desktop->controller(), &PetWindowController::draggingChanged);
    QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    QTRY_COMPARE(state.count(), 1); // the press started a drag
    QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    QTRY_COMPARE(state.count(), 2);
    QVERIFY(m_beneath->presses.isEmpty());
    QCOMPARE(QGuiApplication::focusWindow(), m_beneath.get());
    QCOMPARE(TobrinDesktopPet::X11::inputFocus(), m_beneath->winId());
}

void TestDesktopPetX11::realDragMovesByCursorDelta()
{
    PetWindowController *input = m_stage->desktop->controller();
    const QPoint start = m_stage->window->position();
    const QPoint from = m_stage->global(kBody);
    QVERIFY(moveTo(from));
    QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    QTRY_VERIFY(input->dragging());
    QVERIFY(moveTo(from + QPoint(60, 20)));
    QTRY_COMPARE(m_stage->window->position(), start + QPoint(60, 20));
    QVERIFY(moveTo(from + QPoint(100, 50)));
    QTRY_COMPARE(m_stage->window->position(), start + QPoint(100, 50));
    QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    QTRY_VERIFY(!input->dragging());
    QCOMPARE(m_stage->window->position(), start + QPoint(100, 50));

    const QJsonObject settings = TobrinTest::readJsonObject(m_stage->dataDir
                                                            + QStringLiteral("/desktop-placement-v1.json"))
                                     .value(QStringLiteral("settings"))
                                     .toObject();
    QVERIFY(!settings.isEmpty());
    QCOMPARE(settings.value(QStringLiteral("positioned")).toBool(), true);
    QCOMPARE(settings.value(QStringLiteral("x")).toInt(), start.x() + 100);
    QCOMPARE(settings.value(QStringLiteral("y")).toInt(), start.y() + 50);
    QCOMPARE(TobrinDesktopPet::X11::inputFocus(), m_beneath->winId());
}

void TestDesktopPetX11::inputShapeFollowsFrame()
{
    const QPoint headOfIdle(200, 150); // on the body in "idle", empty in "wave"
    const QPoint bodyOfWave(60, 260);
    QVERIFY(shapeContains(shape(), headOfIdle));
    QVERIFY(!shapeContains(shape(), bodyOfWave));
    QVERIFY(m_stage->play(QStringLiteral("wave")));
    QTRY_VERIFY(!shapeContains(shape(), headOfIdle));
    QVERIFY(shapeContains(shape(), bodyOfWave));
    QVERIFY(!shapeContains(shape(), kBody + QPoint(0, -60)));
    // The compositor shows the new frame where the shape now takes input.
    QTRY_COMPARE(screenPixel(m_stage->global(bodyOfWave)), kBodyColour);
    QVERIFY(screenPixel(m_stage->global(headOfIdle)) != kBodyColour);
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen->grabWindow(0).save(shotPath(QStringLiteral("wave.png"))));

    m_beneath->presses.clear();
    QVERIFY(clickAt(m_stage->global(headOfIdle)));
    QTRY_COMPARE(m_beneath->presses.size(), 1);
}

// A frame's shape is sent without waiting for the server; its answer,
// collected later, still tells a refused shape from a taken one.
void TestDesktopPetX11::shapeAnswerIsCollectedLater_data()
{
    QTest::addColumn<bool>("windowGone");
    QTest::addColumn<int>("code");
    QTest::addRow("taken") << false << 0;
    QTest::addRow("window gone") << true << 3; // BadWindow
}

void TestDesktopPetX11::shapeAnswerIsCollectedLater()
{
    namespace X11 = TobrinDesktopPet::X11;
    QFETCH(bool, windowGone);
    QFETCH(int, code);
    QRasterWindow window;
    window.setGeometry(10, 10, 40, 40);
    window.create();
    const WId id = window.winId();
    if (windowGone)
        window.destroy();
    const QRect body(4, 4, 8, 8);
    const X11::ShapeRequest request = X11::sendShape(id, X11::ShapeKind::Input, {body});
    QVERIFY(request.sent);
    QCOMPARE(X11::shapeResult(request), code);
    if (!windowGone)
        QCOMPARE(X11::inputShape(id), QList<QRect>{body});
}

void TestDesktopPetX11::setCompositor(bool running)
{
    if (TobrinDesktopPet::X11::compositingManagerRunning() == running)
        return;
    if (running)
        QVERIFY2(server->startCompositor(), qPrintable(server->errorString()));
    else
        server->stopCompositor();
    QTRY_COMPARE(TobrinDesktopPet::X11::compositingManagerRunning(), running);
}

void TestDesktopPetX11::selectionTakenAgain_data()
{
    QTest::addColumn<bool>("sameWindow");
    QTest::addColumn<bool>("seenBetween"); // the watch reads the notices between leaving and taking
    QTest::addRow("another window") << false << false;
    QTest::addRow("same window id, notices read late") << true << false;
    QTest::addRow("same window id, notices read between") << true << true;
}

// A manager that ends and comes back may own the selection under the window
// id it had before (ids are handed out again), and the watch may read both
// notices only after it came back: that is a new owner all the same.
void TestDesktopPetX11::selectionTakenAgain()
{
    QFETCH(bool, sameWindow);
    QFETCH(bool, seenBetween);
    const QByteArray prefix = QByteArrayLiteral("_TOBRIN_TEST_S");
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const auto closeConnection = qScopeGuard([c] { xcb_disconnect(c); });
    QVERIFY(!xcb_connection_has_error(c));
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t selection = TobrinTest::internAtom(c, prefix + '0');
    const xcb_atom_t markSelection = TobrinTest::internAtom(c, QByteArrayLiteral("_TOBRIN_MARK_S0"));
    QVERIFY(selection != XCB_ATOM_NONE && markSelection != XCB_ATOM_NONE);
    // The server closes the last row's connection in its own time; until then
    // its windows still own both selections.
    QTRY_VERIFY(TobrinTest::selectionOwner(c, selection) == XCB_WINDOW_NONE
                && TobrinTest::selectionOwner(c, markSelection) == XCB_WINDOW_NONE);

    TobrinDesktopPet::X11::SelectionOwnerWatch watch(prefix);
    // Taken last: once its notice is read, so are all before it.
    TobrinDesktopPet::X11::SelectionOwnerWatch marker(QByteArrayLiteral("_TOBRIN_MARK_S"));
    QSignalSpy marked(&marker, &TobrinDesktopPet::X11::SelectionOwnerWatch::taken);
    QSignalSpy taken(&watch, &TobrinDesktopPet::X11::SelectionOwnerWatch::taken);
    QSignalSpy changed(&watch, &TobrinDesktopPet::X11::SelectionOwnerWatch::ownerChanged);
    QVERIFY(!watch.owned());

    const xcb_window_t window = xcb_generate_id(c);
    const auto take = [&](xcb_window_t id, xcb_atom_t selection) {
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c, id, selection, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // done on the server
    };
    take(window, selection);
    QTRY_COMPARE(taken.count(), 1);
    QCOMPARE(changed.count(), 1);

    xcb_destroy_window(c, window); // the owner leaves with its window
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (seenBetween) {
        QTRY_COMPARE(changed.count(), 2);
        QVERIFY(!watch.owned());
    }
    take(sameWindow ? window : xcb_generate_id(c), selection);
    QTRY_COMPARE(taken.count(), 2);
    QVERIFY(watch.owned());
    // Once for each time it was taken.
    take(xcb_generate_id(c), markSelection);
    QTRY_COMPARE(marked.count(), 1);
    QCOMPARE(taken.count(), 2);
}

void TestDesktopPetX11::desktopShowsAroundThePet_data()
{
    QTest::addColumn<bool>("atAttach");
    QTest::addColumn<QList<bool>>("whileShown"); // compositor states, one after the other

    QTest::addRow("compositor") << true << QList<bool>{};
    QTest::addRow("no compositor") << false << QList<bool>{};
    QTest::addRow("compositor stops while shown") << true << QList<bool>{false};
    QTest::addRow("compositor stops and starts again while shown") << true << QList<bool>{false, true};
    QTest::addRow("compositor starts while shown") << false << QList<bool>{true};
}

// Without a compositing manager an ARGB window's transparent pixels are drawn
// black; the pet must then be shaped, and follow the manager as it comes and goes.
void TestDesktopPetX11::desktopShowsAroundThePet()
{
    QFETCH(bool, atAttach);
    QFETCH(QList<bool>, whileShown);
    m_stage->desktop->detach(); // the first pet stands where this one will

    setCompositor(atAttach);
    DesktopStage::Options options;
    options.systemSeams = true;
    DesktopStage stage(options);
    QVERIFY(stage.ready());
    QVERIFY2(stage.attach(), qPrintable(stage.desktop->message()));
    QVERIFY(stage.desktop->message().isEmpty());
    QVERIFY(stage.desktop->available());
    QVERIFY(stage.desktop->controller()->nativeInputPolicy());
    QVERIFY(QTest::qWaitForWindowExposed(stage.window));
    QVERIFY(stage.play(QStringLiteral("idle")));
    QCOMPARE(TobrinDesktopPet::X11::windowDepth(stage.window->winId()), std::optional<int>(32));
    QSignalSpy renewed(stage.desktop->controller(), &PetWindowController::windowRenewed);
    for (const bool running : std::as_const(whileShown))
        setCompositor(running);
    // A manager that takes the screen while the pet shows gets it a native
    // window made anew. The server answers before the program reads the
    // notice, and a manager that stopped and came back leaves the status as
    // it was, so only the new window tells that the program has seen it.
    QTRY_COMPARE(renewed.count(), whileShown.count(true));
    QTRY_VERIFY(stage.window->isVisible());
    // Read anew: a compositing manager that takes the screen gets a native window made anew.
    const auto pet = [&stage] { return stage.window->winId(); };

    const bool composited = whileShown.isEmpty() ? atAttach : whileShown.last();
    QTRY_COMPARE(stage.desktop->controller()->status(), composited ? QStringLiteral("ready") : kShapedStatus);
    {
        // What the user sees, kept also when a pixel is wrong.
        const auto shot = qScopeGuard([] {
            const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
            QGuiApplication::primaryScreen()->grabWindow(0).save(shotPath(name + u".png"));
        });
        QTRY_COMPARE(screenPixel(stage.global(kBody)), kBodyColour);
        for (const QPoint local : kAround)
            QTRY_COMPARE(screenPixel(stage.global(local)), beneathColour(stage.global(local)));
    }
    using TobrinDesktopPet::X11::ShapeKind;
    QTRY_VERIFY(shapeContains(TobrinDesktopPet::X11::shape(pet(), ShapeKind::Input), kBody));
    QCOMPARE(TobrinDesktopPet::X11::windowDepth(pet()), std::optional<int>(32));
    QCOMPARE(TobrinDesktopPet::X11::takesFocus(pet()), std::optional<bool>(false));
    QVERIFY(TobrinDesktopPet::X11::windowStates(pet()).contains("_NET_WM_STATE_SKIP_TASKBAR"));
    if (composited) {
        // The whole window is drawn, blended by the compositing manager.
        QTRY_COMPARE(TobrinDesktopPet::X11::shape(pet(), ShapeKind::Bounding),
                     QList<QRect>{QRect(QPoint(), stage.window->size())});
    } else {
        QTRY_COMPARE(TobrinDesktopPet::X11::shape(pet(), ShapeKind::Bounding),
                     TobrinDesktopPet::X11::shape(pet(), ShapeKind::Input));
    }

    m_beneath->presses.clear();
    QVERIFY(clickAt(stage.global(kBeside)));
    QTRY_COMPARE(m_beneath->presses.size(), 1);
    QVERIFY(!stage.desktop->controller()->dragging());
    QSignalSpy farm(stage.desktop.get(), &TobrinDesktopPet::TobrinDesktop::farmRequested);
    const QPoint body = stage.global(kBody);
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(body.x()), QString::number(body.y()),
                     QStringLiteral("click"), QStringLiteral("3")}));
    QTRY_COMPARE(farm.count(), 1);
    QCOMPARE(m_beneath->presses.size(), 1);
}

int main(int argc, char **argv)
{
    TobrinTest::XServer server;
    if (!server.startAsDisplay())
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_QUICK_BACKEND", "software");
    qunsetenv("WAYLAND_DISPLAY");
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        TestDesktopPetX11 test;
        test.server = &server;
        result = QTest::qExec(&test, argc, argv);
    }
    server.stop();
    return result;
}

#include "tst_x11.moc"
