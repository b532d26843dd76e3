/*
 * Assembles a desktop pet around a generated pack and drives it from a test. The pack feeds a
 * reader, the reader a frame store and the store a player; the player and the desktop object are
 * then handed to the QML window. Construction attaches nothing, so a test checks ready(), calls
 * attach() and then uses play() and mouse(). The scripted pointer and screens replace the system's
 * unless systemSeams is set.
 */
#include "desktopstage.h"

#include <QSignalSpy>
#include <QTest>
#include <QMouseEvent>
#include <QPointingDevice>

namespace TobrinTest {

namespace {

constexpr int kFrameWidth = 16;
constexpr quint64 kBudget = 8 * 1024 * 1024;

BuiltPack makePack()
{
    // Half scale turns the 320 px drawing into 160 px. "idle" gets no presentation and keeps its
    // full size.
    const QJsonObject half{
        {QStringLiteral("scale"), 0.5}, {QStringLiteral("offsetX"), 0.0}, {QStringLiteral("offsetY"), 0.0}};
    return PackBuilder(4, kFrameWidth)
        .addClip(PackClip::whole(QStringLiteral("idle"), 1, 1).looping())
        .addClip(PackClip::whole(QStringLiteral("wave"), 1, 1)
                     .looping()
                     .with(QStringLiteral("presentation"), half))
        .build();
}

} // namespace

QString profileId()
{
    return QStringLiteral("5f0b6c1e-2a44-4c1b-9d7e-0a1b2c3d4e5f");
}

QString petId()
{
    return QStringLiteral("8c9d0e1f-3b55-4d2c-8e8f-1b2c3d4e5f60");
}

DesktopStage::DesktopStage()
    : DesktopStage(Options{})
{ }

// root is declared before dataDir in the class, so its path is ready when dataDir is initialised
// from it.
DesktopStage::DesktopStage(const Options &options)
    : dataDir(options.dataDir.isEmpty() ? root.filePath(QStringLiteral("guest")) : options.dataDir)
    , pack(makePack())
{
    // Each object here uses the one before it through a plain pointer or reader, so the order
    // matters. Members are destroyed in reverse, the player before the store and the store before
    // the files.
    files = std::make_unique<MapResourceReader>(pack.files);
    store = std::make_unique<PetPlayback::SharedFrameStore>(files->reader(), QStringLiteral("desktop-pack"),
                                                            nullptr, kBudget);
    player = std::make_unique<PetPlayback::PetPlaybackController>(store.get(), pack.catalog(), petId(),
                                                                  nullptr, clock.nanos());

    // The raw pointer is kept before ownership moves to the desktop object, so tests can still
    // change the areas. With systemSeams both seams are passed as null and screens stays null.
    std::unique_ptr<ScriptedScreens> ownScreens;
    std::shared_ptr<TobrinDesktopPet::PointerInput> input;
    if (!options.systemSeams) {
        ownScreens = std::make_unique<ScriptedScreens>();
        screens = ownScreens.get();
        input = pointer;
    }
    desktop = std::make_unique<TobrinDesktopPet::TobrinDesktop>(
        dataDir, profileId(), petId(), options.nativeInput, nullptr, std::move(ownScreens), input);

    engine = std::make_unique<QQmlApplicationEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    // Initial properties take effect when the root object is created, so they must be set before
    // load().
    engine->setInitialProperties(
        {{QStringLiteral("player"), QVariant::fromValue(player.get())},
         {QStringLiteral("desktopPet"), QVariant::fromValue(desktop.get())},
         {QStringLiteral("desktopInput"), QVariant::fromValue(desktop->controller())}});
    engine->load(QUrl::fromLocalFile(QStringLiteral(TOBRIN_QML_DIR "/DesktopPet.qml")));
    // A failed load leaves no root objects; window and sprite then stay null and ready() returns
    // false.
    window = qobject_cast<QQuickWindow *>(engine->rootObjects().value(0));
    if (window)
        sprite = window->findChild<PetPlayback::PetSpriteItem *>(QStringLiteral("desktopPetSprite"));
}

DesktopStage::~DesktopStage()
{
    // The desktop object goes first, while the window and sprite given to it in attach() still
    // exist. By member order alone the engine would go first and take the window with it.
    desktop.reset();
    engine.reset();
}

bool DesktopStage::attach(bool show)
{
    return desktop->attach(window, sprite, show);
}

bool DesktopStage::play(const QString &action)
{
    // The serial is read before the action starts, so a snapshot painted earlier, even of the same
    // action, does not end the wait.
    const qint64 before = sprite->hitSnapshot().serial;
    if (!player->playAction(action))
        return false;
    return QTest::qWaitFor([&] {
        const auto snapshot = sprite->hitSnapshot();
        return snapshot.valid && snapshot.serial != before && player->action() == action;
    });
}

void DesktopStage::mouse(QEvent::Type type, QPoint local, Qt::MouseButton button, quint64 timestamp)
{
    // The held buttons come from the scripted pointer, and a press adds its own button. A drag
    // therefore needs pointer->left set, and a release needs it cleared beforehand.
    Qt::MouseButtons buttons = pointer->left ? Qt::MouseButtons(Qt::LeftButton) : Qt::NoButton;
    if (type == QEvent::MouseButtonPress)
        buttons |= button;
    QMouseEvent event(type, QPointF(local), QPointF(local), QPointF(global(local)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier,
                      QPointingDevice::primaryPointingDevice());
    event.setTimestamp(ulong(timestamp));
    // sendEvent() delivers at once, so the window's handlers have run when this returns. The event
    // carries the caller's timestamp, not pointer->now.
    QCoreApplication::sendEvent(window, &event);
}

} // namespace TobrinTest
