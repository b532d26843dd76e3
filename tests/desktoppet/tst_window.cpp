/*
 * Runs the desktop pet's window against a stage whose screen areas and pointer the tests set
 * themselves, so positions are exact on any machine. A test builds the stage, attaches the window,
 * then acts through the desktop object, mouse events or screen signals. It then checks the
 * window's geometry and visibility, the message shown to the user and, where saving matters, the
 * settings on disk. Screen areas have to be set before attaching or before a screen signal is
 * sent, because placement is worked out from them at that moment.
 */
#include "desktopstage.h"
#include "drawnwindow.h"
#include "jsonfiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using TobrinDesktopPet::PetWindowController;
using TobrinDesktopPet::TobrinDesktop;
using TobrinTest::DesktopStage;

namespace {

const QString kFile = QStringLiteral("desktop-placement-v1.json");

// Reads the saved file afresh. A missing or mistyped settings value yields an empty object, so
// callers should pick defaults that differ from what they expect.
QJsonObject settingsIn(const DesktopStage &stage)
{
    return TobrinTest::readJsonObject(stage.dataDir + QLatin1Char('/') + kFile)
        .value(QStringLiteral("settings"))
        .toObject();
}

// The macro is joined to the suffix at compile time, so it has to be a string literal. mkpath()
// also creates missing parents and accepts a directory that already exists.
QString screenshotDir()
{
    const QString dir = QStringLiteral(TOBRIN_SHOTS_DIR "/desktoppet.window");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

class TestDesktopPet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstRunPlacement();
    void windowIsATransparentTool();
    void storedPlacementIsFitted_data();
    void storedPlacementIsFitted();
    void dragMovesByCursorDeltaAndSaves();
    void scaleAndRecenter();
    void unhealthyStoreRefusesChanges();
    void noScreensHidesUntilShown();
    void destroyedWindowDetaches();
    void attachRefusals();
};

void TestDesktopPet::firstRunPlacement()
{
    DesktopStage stage;
    QVERIFY(stage.ready());
    QVERIFY(stage.attach());
    QVERIFY(stage.play(QStringLiteral("idle")));
    // The primary work area (0, 0, 1280 × 760) has its centre at (639, 379).
    QCOMPARE(stage.window->geometry(), QRect(479, 219, 320, 320));
    QVERIFY(stage.desktop->shown());
    QVERIFY(stage.desktop->available());
    QCOMPARE(stage.desktop->message(), QString());
    const QJsonObject settings = settingsIn(stage);
    // The defaults true and -1 are the opposite of what is expected, so a missing key fails the
    // test. Centring on first run is not saved as a position: the file keeps x at 0 although the
    // window is at 479.
    QCOMPARE(settings.value(QStringLiteral("positioned")).toBool(true), false);
    QCOMPARE(settings.value(QStringLiteral("x")).toInt(-1), 0);
    QVERIFY(TobrinTest::saveShot(TobrinTest::grabDrawn(stage.window), screenshotDir(),
                                 QStringLiteral("first-run")));
}

void TestDesktopPet::windowIsATransparentTool()
{
    DesktopStage stage;
    QVERIFY(stage.ready());
    QCOMPARE(stage.window->title(), QStringLiteral("豆团桌宠 · Qt 内测"));
    QCOMPARE(stage.window->color(), QColor(Qt::transparent));
    // The flags are read before attaching, so they must come from the window itself and not from
    // the desktop object.
    const Qt::WindowFlags flags = stage.window->flags();
    QVERIFY(flags.testFlag(Qt::Tool));
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(stage.attach());
    // A transient parent would tie the pet to another window, for instance hiding it when that one
    // is minimised on some platforms.
    QCOMPARE(stage.window->transientParent(), nullptr);
    // The sprite may get its size only after events have run, so the check retries instead of
    // comparing once.
    QTRY_COMPARE(stage.sprite->size(), QSizeF(320, 320));
}

void TestDesktopPet::storedPlacementIsFitted_data()
{
    QTest::addColumn<QList<QRect>>("areas");
    QTest::addColumn<QPoint>("stored");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QRect>("placed");
    const QList<QRect> two{QRect(0, 0, 1280, 760), QRect(1280, 0, 800, 560)};
    QTest::addRow("as stored") << two << QPoint(100, 50) << 100 << QRect(100, 50, 320, 320);
    QTest::addRow("second screen") << two << QPoint(1500, 100) << 100 << QRect(1500, 100, 320, 320);
    // The second area ends at x 2080, so a stored x of 3000 becomes 2080 - 320 = 1760. The y of
    // 100 already fits and stays.
    QTest::addRow("screen gone: nearest") << two << QPoint(3000, 100) << 100 << QRect(1760, 100, 320, 320);
    // Scale 140 asks for 320 * 1.4 = 448 pixels each way. The width fits in 800, but the height is
    // cut to the 400 available.
    QTest::addRow("large on a small area")
        << QList<QRect>{QRect(0, 0, 800, 400)} << QPoint(0, 0) << 140 << QRect(0, 0, 448, 400);
}

void TestDesktopPet::storedPlacementIsFitted()
{
    QFETCH(QList<QRect>, areas);
    QFETCH(QPoint, stored);
    QFETCH(int, scale);
    QFETCH(QRect, placed);
    QString dataDir;
    // Declared before the stage so that it is destroyed after it, keeping the directory in place
    // while the stage uses it.
    TobrinTest::TempRoot root;
    dataDir = root.filePath(QStringLiteral("guest"));
    {
        // Seeds the file through a real store. The scope ends its hold on the directory before the
        // stage opens its own store there.
        TobrinDesktopPet::DesktopPlacementStore store(dataDir, TobrinTest::profileId(), TobrinTest::petId());
        QVERIFY(store.save(stored, scale, true));
    }
    DesktopStage stage(DesktopStage::Options{true, false, dataDir});
    stage.screens->areas = areas;
    QVERIFY(stage.attach());
    QCOMPARE(stage.window->geometry(), placed);
    // Fitting changes the geometry but not the chosen scale, so 140 is kept even where the window
    // had to be shortened.
    QCOMPARE(stage.desktop->scale(), scale);
}

void TestDesktopPet::dragMovesByCursorDeltaAndSaves()
{
    DesktopStage stage;
    QVERIFY(stage.ready());
    QVERIFY(stage.attach());
    QVERIFY(stage.play(QStringLiteral("idle")));
    stage.pointer->now += 1000;
    QSignalSpy state(stage.desktop->controller(), &PetWindowController::draggingChanged);
    const QPoint start = stage.window->position();
    const QPoint body(150, 150);

    // The pointer's button and cursor are set before each event is sent, so code that asks the
    // pointer sees the same state as the event describes.
    stage.pointer->left = true;
    stage.pointer->cursor = stage.global(body);
    stage.mouse(QEvent::MouseButtonPress, body, Qt::LeftButton, stage.pointer->now - 3);
    QVERIFY(stage.desktop->controller()->dragging());

    stage.pointer->cursor += QPoint(100, 0);
    // The event position is relative to the window, so it is worked out from where the window is
    // now. It is (250, 150) for this move and (150, 150) again at the release, once the window has
    // followed.
    stage.mouse(QEvent::MouseMove, stage.pointer->cursor - stage.window->position(), Qt::NoButton,
                stage.pointer->now);
    QCOMPARE(stage.window->position(), start + QPoint(100, 0));
    stage.pointer->left = false;
    stage.mouse(QEvent::MouseButtonRelease, stage.pointer->cursor - stage.window->position(), Qt::LeftButton,
                stage.pointer->now);

    QVERIFY(!stage.desktop->controller()->dragging());
    QCOMPARE(stage.window->position(), start + QPoint(100, 0));
    // One change to dragging on the press and one back on the release; the move in between adds
    // none.
    QCOMPARE(state.count(), 2);
    const QJsonObject settings = settingsIn(stage);
    QCOMPARE(settings.value(QStringLiteral("positioned")).toBool(), true);
    // A drag stores the final corner and marks it as positioned, so the next start uses it instead
    // of centring.
    QCOMPARE(settings.value(QStringLiteral("x")).toInt(), start.x() + 100);
    QCOMPARE(settings.value(QStringLiteral("y")).toInt(), start.y());
}

void TestDesktopPet::scaleAndRecenter()
{
    DesktopStage stage;
    QVERIFY(stage.attach());
    QSignalSpy scale(stage.desktop.get(), &TobrinDesktop::scaleChanged);
    QSignalSpy message(stage.desktop.get(), &TobrinDesktop::messageChanged);
    QVERIFY(!stage.desktop->setScale(79));
    QVERIFY(!stage.desktop->setScale(141));
    // A refused scale is silent: it neither reports a change nor leaves a message.
    QCOMPARE(scale.count() + message.count(), 0);
    // Moves the window directly, without telling the desktop object. The resize that follows must
    // start from the window's actual corner.
    stage.window->setPosition(900, 500);
    QVERIFY(stage.desktop->setScale(140));
    // Grown from the same corner, then pushed back inside the work area.
    QCOMPARE(stage.window->geometry(), QRect(832, 312, 448, 448));
    QCOMPARE(stage.desktop->scale(), 140);
    QVERIFY(stage.desktop->recenter());
    // The area's centre is (639, 379) and half of 448 is 224, which gives (415, 155).
    QCOMPARE(stage.window->geometry(), QRect(415, 155, 448, 448));
    const QJsonObject settings = settingsIn(stage);
    QCOMPARE(settings.value(QStringLiteral("scale")).toInt(), 140);
    QCOMPARE(settings.value(QStringLiteral("x")).toInt(), 415);
    // Unlike the centring on first run, an explicit recenter is saved as a chosen position.
    QCOMPARE(settings.value(QStringLiteral("positioned")).toBool(), true);
}

void TestDesktopPet::unhealthyStoreRefusesChanges()
{
    DesktopStage stage;
    QVERIFY(stage.attach());
    QVERIFY(stage.desktop->shown());
    const QRect before = stage.window->geometry();
    // Another program rewrites the file; the next real save must not overwrite it.
    QFile file(stage.dataDir + QLatin1Char('/') + kFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{}");
    file.close();

    // The scale must really differ from the stored 100. A save with nothing to change would
    // succeed without looking at the file.
    QVERIFY(!stage.desktop->setScale(120));
    QCOMPARE(stage.desktop->message(), QStringLiteral("桌宠位置被外部修改，未覆盖。"));
    // The save fails before the window is resized, so screen and store do not drift apart.
    QCOMPARE(stage.window->geometry(), before);
    QVERIFY(!stage.desktop->recenter());
    // The result says whether the choice was saved, not whether the window was hidden. Hiding
    // still works so that the user can put the pet away, but showing it again is refused.
    QVERIFY(!stage.desktop->setShown(false));
    QVERIFY(!stage.window->isVisible()); // hidden all the same
    QVERIFY(!stage.desktop->setShown(true));
    QVERIFY(!stage.window->isVisible());
    QVERIFY(!stage.desktop->available());
    // Reopened for reading to prove that none of the refused calls wrote over the other program's
    // content.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("{}"));
}

void TestDesktopPet::noScreensHidesUntilShown()
{
    DesktopStage stage;
    QVERIFY(stage.attach());
    QVERIFY(stage.desktop->shown());
    QSignalSpy farm(stage.desktop.get(), &TobrinDesktop::farmRequested);
    // The list is emptied before the signal goes out, because the handler looks at the areas when
    // it runs.
    stage.screens->areas.clear();
    Q_EMIT stage.screens->screenRemoved();
    QTRY_VERIFY(!stage.window->isVisible());
    QCOMPARE(stage.desktop->message(), QStringLiteral("没有可用屏幕，桌宠已收起。"));
    // No other window of the program is on screen: the farm comes back.
    QCOMPARE(farm.count(), 1);

    stage.screens->areas = {QRect(2000, 0, 1024, 700)};
    Q_EMIT stage.screens->screenAdded();
    // The window is fitted from its old place, not centred: x 479 lies left of the new area and is
    // moved to its edge at 2000. Centring would have given 2351. It stays hidden until it is shown
    // on request.
    QCOMPARE(stage.window->position().x(), 2000);
    QVERIFY(!stage.window->isVisible());
    QVERIFY(stage.desktop->setShown(true));
    QVERIFY(stage.window->isVisible());
}

void TestDesktopPet::destroyedWindowDetaches()
{
    DesktopStage stage;
    QVERIFY(stage.attach());
    QVERIFY(stage.desktop->available());
    QSignalSpy available(stage.desktop.get(), &TobrinDesktop::availableChanged);
    QSignalSpy shown(stage.desktop.get(), &TobrinDesktop::shownChanged);
    // Deletes the window from outside while attached. The desktop object has to notice, report
    // each change once and refuse to show a window that is gone.
    delete stage.window;
    QVERIFY(!stage.desktop->available());
    QVERIFY(!stage.desktop->shown());
    QCOMPARE(available.count(), 1);
    QCOMPARE(shown.count(), 1);
    QCOMPARE(stage.desktop->controller()->status(), QStringLiteral("detached"));
    QVERIFY(!stage.desktop->setShown(true));
}

void TestDesktopPet::attachRefusals()
{
    DesktopStage stage;
    QVERIFY(stage.ready());
    // A window that is already visible cannot be attached.
    stage.window->show();
    QVERIFY(!stage.attach());
    QCOMPARE(stage.desktop->message(), QStringLiteral("桌宠窗口尚不可用。"));
    // Hidden again first, so that the second refusal comes from the missing screens and not from
    // the visible window.
    stage.window->hide();
    stage.screens->areas.clear();
    QVERIFY(!stage.attach());
    QCOMPARE(stage.desktop->message(), QStringLiteral("没有可用屏幕。"));
    QVERIFY(!stage.desktop->available());
}

// This main creates a GUI application, which the real windows in these tests need.
QTEST_MAIN(TestDesktopPet)
#include "tst_window.moc"
