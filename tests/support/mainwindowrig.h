#pragma once

#include "app/qmlsetup.h"
#include "manualclock.h"
#include "quickdriver.h"
#include "stores/clipboardhistory.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/roomsettings.h"
#include "stores/schedulestore.h"
#include "tobrin/programobjects.h"

#include <QList>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QSize>
#include <QTest>

#include <memory>

namespace TobrinTest {

// The guest's stores over one folder, as the main window tests use them: the
// farm on a manual clock with no double coins, no timers, no clipboard back end.
struct GuestStores
{
    GuestStores(const QString &root, const TobrinTest::ManualClock &clock)
        : farm(std::make_unique<TobrinStores::FarmStore>(root, QString(), QString(), clock.wallMs(),
                                                         [] { return 0.5; }))
        , tools(std::make_unique<TobrinStores::LocalTools>(
              root, farm->profileID(), farm->petInstanceID(), clock.wallMs(),
              TobrinStores::LocalTools::MonotonicSeconds{}, false))
        , schedule(std::make_unique<TobrinStores::ScheduleStore>(
              root, farm->profileID(), farm->petInstanceID(), TobrinStores::ScheduleStore::Now{}, false))
        , room(std::make_unique<TobrinStores::RoomSettings>(root, farm->profileID(), farm->petInstanceID()))
        , clipboard(std::make_unique<TobrinStores::ClipboardHistory>(nullptr, false))
    { }

    // Fills the stores' places among the program's objects.
    void publish(TobrinUi::ProgramObjects &objects) const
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

// The main window as start-up shows it: Main.qml loaded over the given
// objects, with the engine's warnings collected for the test to check. The
// objects must outlive the window; showing again makes a new window.
class MainWindowRig
{
public:
    std::unique_ptr<QQmlApplicationEngine> engine;
    QList<QQmlError> warnings;

    // Loads the window and shows it at a size, as start-up does once it has
    // placed it; null when it did not load or show.
    QQuickWindow *show(TobrinUi::ProgramObjects *objects,
                       const std::shared_ptr<TobrinResources::FarmResourceSlot> &slot, QSize size)
    {
        engine = std::make_unique<QQmlApplicationEngine>();
        QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(),
                         [this](const QList<QQmlError> &more) { warnings += more; });
        TobrinApp::setupEngine(*engine, objects, slot, nullptr);
        engine->load(QUrl(QStringLiteral("qrc:/tobrin/Main.qml")));
        if (engine->rootObjects().size() != 1)
            return nullptr;
        m_window = qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
        if (!m_window)
            return nullptr;
        m_window->resize(size);
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window) ? m_window : nullptr;
    }

    QQuickItem *item(const QString &name) const { return findItem(m_window->contentItem(), name); }

    // Clicks the item's centre; fails the test when it is missing or disabled.
    void click(const QString &name) const
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        QVERIFY2(target->isEnabled(), qPrintable(name + QStringLiteral(" is disabled")));
        QTest::mouseClick(m_window, Qt::LeftButton, {}, centreOf(target).toPoint());
    }

private:
    QQuickWindow *m_window = nullptr;
};

} // namespace TobrinTest
