#pragma once

#include "app/qmlsetup.h"
#include "manualclock.h"
#include "stores/clipboardhistory.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/roomsettings.h"
#include "stores/schedulestore.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSize>
#include <QTest>

#include <memory>

namespace AppTest {

// The guest's stores over one folder, as the main window tests use them: the
// farm on a manual clock with no double coins, no timers, no clipboard back end.
struct GuestStores
{
    GuestStores(const QString &root, const TobrinTest::ManualClock &clock)
        : farm(std::make_unique<TobrinStores::FarmStore>(root, QString(), QString(), clock.millis(),
                                                         [] { return 0.5; }))
        , tools(std::make_unique<TobrinStores::LocalTools>(
              root, farm->profileID(), farm->petInstanceID(), clock.millis(),
              TobrinStores::LocalTools::MonotonicSeconds{}, false))
        , schedule(std::make_unique<TobrinStores::ScheduleStore>(
              root, farm->profileID(), farm->petInstanceID(), TobrinStores::ScheduleStore::Now{}, false))
        , room(std::make_unique<TobrinStores::RoomSettings>(root, farm->profileID(), farm->petInstanceID()))
        , clipboard(std::make_unique<TobrinStores::ClipboardHistory>(nullptr, false))
    { }

    // Fills the stores' places among the root-context objects.
    void publish(TobrinApp::RootObjects &objects) const
    {
        objects.farmStore = farm.get();
        objects.localTools = tools.get();
        objects.scheduleStore = schedule.get();
        objects.roomSettings = room.get();
        objects.clipboardHistory = clipboard.get();
    }

    std::unique_ptr<TobrinStores::FarmStore> farm;
    std::unique_ptr<TobrinStores::LocalTools> tools;
    std::unique_ptr<TobrinStores::ScheduleStore> schedule;
    std::unique_ptr<TobrinStores::RoomSettings> room;
    std::unique_ptr<TobrinStores::ClipboardHistory> clipboard;
};

// Loads Main.qml over the given objects and shows it at a size, as start-up
// does once it has placed the window; null when it did not load or show.
inline QQuickWindow *showMainWindow(QQmlApplicationEngine &engine, const TobrinApp::RootObjects &objects,
                                    const std::shared_ptr<TobrinResources::FarmResourceSlot> &slot,
                                    QSize size)
{
    TobrinApp::setupEngine(engine, objects, slot, nullptr);
    engine.load(QUrl(QStringLiteral("qrc:/tobrin/Main.qml")));
    if (engine.rootObjects().size() != 1)
        return nullptr;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return nullptr;
    window->resize(size);
    window->show();
    return QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

} // namespace AppTest
