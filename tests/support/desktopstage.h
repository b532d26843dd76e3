#pragma once

#include "desktoppet/desktopscreens.h"
#include "desktoppet/pointerinput.h"
#include "desktoppet/tobrindesktop.h"
#include "manualclock.h"
#include "mapresourcereader.h"
#include "packbuilder.h"
#include "playback/petplaybackcontroller.h"
#include "playback/petspriteitem.h"
#include "playback/sharedframestore.h"
#include "testing/temproot.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <memory>

namespace TobrinTest {

// A pointer the test moves by hand: the clock, the left button and the cursor.
class ScriptedPointer final : public TobrinDesktopPet::PointerInput
{
public:
    quint64 now = 100'000;
    bool left = false;
    QPoint cursor;

    quint64 nowMs() const override { return now; }
    bool leftButtonDown() const override { return left; }
    QPoint cursorPosition() const override { return cursor; }
};

// Screens the test lays out: work areas in order, the first being primary.
class ScriptedScreens final : public TobrinDesktopPet::DesktopScreens
{
public:
    QList<QRect> areas{QRect(0, 0, 1280, 760)};

    QList<QRect> workAreas() const override { return areas; }
    std::optional<QRect> primaryWorkArea() const override
    {
        return areas.isEmpty() ? std::nullopt : std::optional(areas.first());
    }
    void reconnect() override { ++reconnects; }
    int reconnects = 0;
};

// The desktop pet as the program builds it: a player over a generated pack,
// the pet window from tobrin/DesktopPet.qml, and the desktop object with its
// controller, all in a fresh data folder.
//
// The pack's frames are 16 px cells drawn 20 times larger in the 320 px
// window: "idle" has its body at x 80..240, y 80..320 and a marker at
// 0..20 × 0..20; "wave" is drawn at half size in the bottom-left quarter.
class DesktopStage
{
public:
    static constexpr int cell = 20;

    struct Options
    {
        bool nativeInput = true;
        bool systemSeams = false; // the real screens and pointer (X11 tests)
        QString dataDir;          // empty: a fresh temporary folder
    };

    DesktopStage();
    explicit DesktopStage(const Options &options);
    ~DesktopStage();

    bool ready() const { return window && sprite && desktop; }
    bool attach(bool show = true);
    // Plays an action and waits until the sprite painted it.
    bool play(const QString &action);

    // A mouse event through Qt's window-system queue, with its own time.
    void mouse(QEvent::Type type, QPoint local, Qt::MouseButton button, quint64 timestamp);
    QPoint global(QPoint local) const { return window->position() + local; }

    TempRoot root;
    QString dataDir;
    std::shared_ptr<ScriptedPointer> pointer = std::make_shared<ScriptedPointer>();
    ScriptedScreens *screens = nullptr; // owned by the desktop object
    BuiltPack pack;
    std::unique_ptr<MapResourceReader> files;
    ManualClock clock;
    std::unique_ptr<PetPlayback::SharedFrameStore> store;
    std::unique_ptr<PetPlayback::PetPlaybackController> player;
    std::unique_ptr<TobrinDesktopPet::TobrinDesktop> desktop;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    PetPlayback::PetSpriteItem *sprite = nullptr;
};

// Ids the placement store accepts.
QString profileId();
QString petId();

} // namespace TobrinTest
