// The companion drawer offscreen in the real main window over real stores in
// a temporary root, with injected clocks and the scripted clipboard: every
// tab's controls reach their store, the tab rules of the breathing panel,
// the schedule editor, the clipboard panel, and screenshots of each tab.

#include "app/qmlsetup.h"
#include "tobrin/programobjects.h"
#include "petcore/tobrinapplication.h"
#include "bundlefixture.h"
#include "manualclock.h"
#include "tobrin/farm/farmimages.h"
#include "resources/protectedsnapshot.h"
#include "scriptedclipboard.h"
#include "stores/clipboardhistory.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/roomsettings.h"
#include "stores/schedulestore.h"
#include "temproot.h"
#include "quickdriver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTest>

#include <memory>

using namespace TobrinStores;

namespace {

// This name and the next are relative to the temporary root, and the tests read the files directly
// to see what was really saved.
const QString toolsFile = QStringLiteral("local-tools-v1.json");
const QString scheduleFile = QStringLiteral("schedule-local-v1.json");
// TOBRIN_UI_SHOTS has to be a string literal set by the build, as it is joined to the text beside
// it at compile time.
const QString shots = QStringLiteral(TOBRIN_UI_SHOTS "/app.drawer");

// Missing or malformed JSON gives an empty object, so a lookup in it yields false or zero and the
// comparison fails, rather than the test crashing.
QJsonObject fileObject(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace

// One window, one set of stores and one clock serve the whole run, and the functions build on each
// other in the order they stand. A test may rely on the tab, the draft or the settings the one
// before it left, so moving or removing one can break those after it.
class TestDrawer : public QObject
{
    Q_OBJECT

private:
    TobrinTest::TempRoot m_root;
    // Monday 2026-10-05 09:30 UTC.
    TobrinTest::ManualClock m_clock{1'791'192'600'000};
    // Shared with the backend inside the clipboard store: the tests put text in through it and
    // read back what the store wrote.
    std::shared_ptr<TobrinTest::ClipboardScript> m_script = std::make_shared<TobrinTest::ClipboardScript>();
    // The stores stand before the pet and the engine because members are destroyed in reverse
    // order, and both of those hold plain pointers to stores.
    std::unique_ptr<FarmStore> m_farm;
    std::unique_ptr<LocalTools> m_tools;
    std::unique_ptr<ScheduleStore> m_schedule;
    std::unique_ptr<RoomSettings> m_room;
    std::unique_ptr<ClipboardHistory> m_clipboard;
    std::shared_ptr<TobrinResources::FarmResourceSlot> m_slot;
    std::unique_ptr<TobrinPetCore::TobrinApplication> m_pet;
    // The engine's set-up is given this object's address, so it lives as a member and not as a
    // local of initTestCase.
    TobrinUi::ProgramObjects m_objects;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Gathers over the whole run and is never emptied, so a warning raised in one test fails the
    // next one that calls expectNoWarnings.
    QList<QQmlError> m_warnings;
    TobrinTest::WindowDriver m_ui;
    // Not owned: the window's object tree holds it. It is null until initTestCase has opened the
    // drawer once.
    QObject *m_drawer = nullptr;

    QQuickItem *item(const QString &name) const { return m_ui.item(name); }
    // A missing item gives a text with its name in it, so the failed comparison tells which object
    // was not found instead of dereferencing null.
    QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    LocalTools::BreathingState breathingState() const { return m_tools->breathingState(); }
    // Reads the file again on each call rather than asking the store, so a change kept only in
    // memory does not pass.
    QJsonObject toolsSettings() const
    {
        return fileObject(m_root.read(toolsFile)).value(QStringLiteral("settings")).toObject();
    }
    QVariantMap draft() const { return m_schedule->draft(); }

    // Clicks the companion button only if the drawer is not open yet, then waits for the opening
    // to finish, since a tab cannot be relied on to take the click while the drawer is still
    // moving.
    void openDrawerOn(const QString &tab)
    {
        if (!m_drawer->property("opened").toBool()) {
            QVERIFY(m_ui.click(QStringLiteral("companionButton")));
            QTRY_VERIFY(m_drawer->property("opened").toBool());
        }
        QVERIFY(m_ui.click(QStringLiteral("companionTab-") + tab));
    }
    void closeDrawer()
    {
        // Waits on visible and not on opened: a Qt Quick popup stays visible until its closing
        // transition has ended, and the next step must not start in the middle of it.
        QTest::keyClick(m_ui.window(), Qt::Key_Escape);
        QTRY_VERIFY(!m_drawer->property("visible").toBool());
    }
    // Takes the picture at a small and a large size, with the size in the file name. The larger
    // one equals the size the window gets in initTestCase.
    void shootBoth(const QString &name)
    {
        QVERIFY(m_ui.shoot(QSize(800, 600), shots, name + QStringLiteral("-800x600")));
        QVERIFY(m_ui.shoot(QSize(1366, 900), shots, name + QStringLiteral("-1366x900")));
    }
    void expectNoWarnings()
    {
        // Prints the gathered warnings before the check fails, because the check alone would say
        // only that the list was not empty.
        for (const QQmlError &w : std::as_const(m_warnings))
            qWarning() << w.toString();
        QVERIFY(m_warnings.isEmpty());
    }

private slots:
    void initTestCase()
    {
        // The style has to be chosen before QML that imports Qt Quick Controls is loaded; later
        // calls have no effect.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        TobrinApp::applyApplicationFont();
        // The farm comes first because the ids it holds are passed to the other stores. The lambda
        // returns the same number on each call, so nothing drawn from it differs between runs.
        m_farm = std::make_unique<FarmStore>(m_root.path(), QString(), QString(), m_clock.wallMs(),
                                             [] { return 0.5; });
        const QString profile = m_farm->profileID();
        const QString pet = m_farm->petInstanceID();
        // Both time sources come from the one manual clock, so advancing it moves them together.
        // The stores run without timers here, which is why the tests call tick, breathingTick and
        // pollClipboard themselves after a change.
        m_tools = std::make_unique<LocalTools>(m_root.path(), profile, pet, m_clock.wallMs(),
                                               m_clock.seconds(), false);
        m_schedule = std::make_unique<ScheduleStore>(m_root.path(), profile, pet, m_clock.dateTime(), false);
        m_room = std::make_unique<RoomSettings>(m_root.path(), profile, pet);
        m_clipboard = std::make_unique<ClipboardHistory>(
            std::make_unique<TobrinTest::ScriptedBackend>(m_script), false, m_clock.dateTime());
        m_slot = std::make_shared<TobrinResources::FarmResourceSlot>();
        QVERIFY(m_tools->healthy() && m_schedule->healthy());
        // The pet plays from the generated bundle, so it breathes beside the circle.
        QVERIFY(TobrinTest::generatedBundleBuilt());
        m_pet = std::make_unique<TobrinPetCore::TobrinApplication>(
            TobrinResources::ProtectedSnapshot::load(TobrinTest::generatedBundlePath()), pet, m_tools.get());
        QVERIFY(m_pet->resourcesAvailable());

        m_engine = std::make_unique<QQmlApplicationEngine>();
        // Connected before the load, or warnings raised while Main.qml is being created would be
        // missed.
        connect(m_engine.get(), &QQmlEngine::warnings, this,
                [this](const QList<QQmlError> &warnings) { m_warnings += warnings; });
        TobrinUi::ProgramObjects &objects = m_objects;
        objects.farmStore = m_farm.get();
        objects.tobrinApp = m_pet.get();
        objects.localTools = m_tools.get();
        objects.scheduleStore = m_schedule.get();
        objects.roomSettings = m_room.get();
        objects.clipboardHistory = m_clipboard.get();
        objects.farmResources = m_slot.get();
        // The objects have to be in place before the load, since bindings in Main.qml are
        // evaluated while it is created.
        TobrinApp::setupEngine(*m_engine, &objects, m_slot, nullptr);
        m_engine->load(QUrl(QStringLiteral("qrc:/tobrin/Main.qml")));
        // A load that fails leaves no root object, so this check keeps the next line from reading
        // an empty list.
        QCOMPARE(m_engine->rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
        QVERIFY(window);
        m_ui.setWindow(window);
        window->resize(1366, 900);
        window->show(); // start-up shows the window once it is placed
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Key events need an active window, and both typing into boxes and closing with Escape
        // depend on them.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The drawer is made on its first open.
        QVERIFY(m_ui.click(QStringLiteral("companionButton")));
        // Looking it up before that first click would give null. The pointer is then kept for the
        // remaining tests.
        m_drawer = window->findChild<QObject *>(QStringLiteral("companionDrawer"));
        QVERIFY(m_drawer);
        QTRY_VERIFY(m_drawer->property("opened").toBool());
        closeDrawer();
        expectNoWarnings();
    }

    // Pairs the switch's object name with its key in the settings file, so a further switch needs
    // just one more row.
    void switchesWriteTheFile_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("key");
        QTest::addRow("sound") << "soundEnabledSwitch"
                               << "soundEnabled";
        QTest::addRow("reduce motion") << "reduceMotionSwitch"
                                       << "reduceMotion";
        QTest::addRow("water") << "waterEnabledSwitch"
                               << "waterEnabled";
        QTest::addRow("movement") << "movementEnabledSwitch"
                                  << "movementEnabled";
    }

    // Clicks twice, checking the file and the switch after each click, so that the row also leaves
    // the setting as it found it. Later tests need this: the countdown test expects water to be
    // on, and the failed-save test looks for sound stored as false.
    void switchesWriteTheFile()
    {
        QFETCH(QString, control);
        QFETCH(QString, key);
        openDrawerOn(QStringLiteral("settings"));
        const bool before = toolsSettings().value(key).toBool();
        QVERIFY(m_ui.click(control));
        QCOMPARE(toolsSettings().value(key).toBool(), !before);
        QCOMPARE(item(control)->property("checked").toBool(), !before);
        QVERIFY(m_ui.click(control));
        QCOMPARE(toolsSettings().value(key).toBool(), before);
        QCOMPARE(item(control)->property("checked").toBool(), before);
    }

    void waterOffReadsClosed()
    {
        // Relies on the settings tab that the previous test left open. The clock has not moved
        // since the start, so switching water on again shows the full 45 minutes.
        QVERIFY(m_ui.click(QStringLiteral("waterEnabledSwitch")));
        QCOMPARE(text(QStringLiteral("waterCountdown")), QStringLiteral("下一次喝水：已关闭"));
        QVERIFY(m_ui.click(QStringLiteral("waterEnabledSwitch")));
        QCOMPARE(text(QStringLiteral("waterCountdown")), QStringLiteral("下一次喝水：45:00"));
    }

    void intervalBoxAndCountdown()
    {
        const QString box = QStringLiteral("waterMinutesBox");
        // A new interval starts the countdown afresh, so the line reads exactly 30:00 rather than
        // the rest of the former 45 minutes.
        QVERIFY(m_ui.type(box, QStringLiteral("30")));
        QCOMPARE(toolsSettings().value(QStringLiteral("waterMinutes")).toInt(), 30);
        QCOMPARE(text(QStringLiteral("waterCountdown")), QStringLiteral("下一次喝水：30:00"));

        // Out of range: refused, the file stays and the box shows the stored value.
        const QByteArray file = m_root.read(toolsFile);
        // Both values are refused, one too low and one too high. The bytes are read once before
        // the loop, so the comparison covers both attempts.
        for (const QString &typed : {QStringLiteral("0"), QStringLiteral("241")}) {
            QVERIFY(m_ui.type(box, typed));
            QTRY_COMPARE(item(box)->property("displayText").toString(), QStringLiteral("30"));
            QCOMPARE(item(box)->property("value").toInt(), 30);
            // The editor inside the spin box has a text of its own, which typing changes. The
            // value and displayText could be right while the user still saw the refused number, so
            // it is checked separately.
            QTRY_COMPARE(
                item(box)->property("contentItem").value<QQuickItem *>()->property("text").toString(),
                QStringLiteral("30"));
            QCOMPARE(m_root.read(toolsFile), file);
        }

        // The countdown lines move with the injected clock.
        m_clock.advanceMs(61'000);
        m_tools->reminders()->tick();
        QCOMPARE(text(QStringLiteral("waterCountdown")), QStringLiteral("下一次喝水：28:59"));
        QCOMPARE(text(QStringLiteral("movementCountdown")),
                 QStringLiteral("下一次活动：") + m_tools->reminders()->movementText());
        // The second click below takes the pause back, so the breathing tests can read the paused
        // state as the panel's own effect.
        QVERIFY(m_ui.click(QStringLiteral("remindersPausedSwitch")));
        QVERIFY(m_tools->remindersPaused());
        QCOMPARE(text(QStringLiteral("movementCountdown")), QStringLiteral("下一次活动：已暂停"));
        QVERIFY(m_ui.click(QStringLiteral("remindersPausedSwitch")));
        QVERIFY(!m_tools->remindersPaused());
        shootBoth(QStringLiteral("settings"));
    }

    // Follows two effects of the breathing panel: quiet and paused reminders hold while it is
    // shown, even before an exercise starts, and leaving it by a tab change or by closing ends
    // both, together with the exercise.
    void breathingTabRules()
    {
        openDrawerOn(QStringLiteral("breathing"));
        // Shown: quiet and the reminders wait.
        QVERIFY(m_tools->quiet());
        QVERIFY(m_tools->reminders()->paused());
        QVERIFY(m_ui.click(QStringLiteral("breathingStart")));
        QCOMPARE(breathingState(), LocalTools::BreathingRunning);

        // Another tab ends the exercise and the panel is no longer shown.
        QVERIFY(m_ui.click(QStringLiteral("companionTab-schedule")));
        QCOMPARE(breathingState(), LocalTools::BreathingIdle);
        QVERIFY(!m_tools->quiet());
        QVERIFY(!m_tools->reminders()->paused());

        // Closing on the breathing tab ends it too; opening again shows it.
        QVERIFY(m_ui.click(QStringLiteral("companionTab-breathing")));
        QVERIFY(m_tools->quiet());
        QVERIFY(m_ui.click(QStringLiteral("breathingStart")));
        // Two seconds put the pause in the middle of a breath. The exercise sees the new time only
        // through the tick.
        m_clock.advanceMs(2'000);
        m_tools->breathingTick();
        QVERIFY(m_ui.click(QStringLiteral("breathingPause")));
        QCOMPARE(breathingState(), LocalTools::BreathingPaused);
        QCOMPARE(text(QStringLiteral("breathingPause")), QStringLiteral("继续"));
        QCOMPARE(text(QStringLiteral("breathingPhase")), QStringLiteral("已暂停"));
        // The length cannot be changed while an exercise is merely paused, since continuing would
        // otherwise have to fit a different total.
        QVERIFY(!item(QStringLiteral("breathingMinutesPicker"))->isEnabled());
        closeDrawer();
        QCOMPARE(breathingState(), LocalTools::BreathingIdle);
        QVERIFY(!m_tools->quiet());
        QVERIFY(!m_tools->reminders()->paused());
        QVERIFY(m_ui.click(QStringLiteral("companionButton")));
        QTRY_VERIFY(m_drawer->property("opened").toBool());
        // Quiet being on again shows that the drawer came back on the breathing tab without a
        // click on it, and that the idle panel is enough.
        QVERIFY(m_tools->quiet());
    }

    void breathingRunsToCompletion()
    {
        openDrawerOn(QStringLiteral("breathing"));
        QObject *picker = item(QStringLiteral("breathingMinutesPicker"));
        // Sends the signal a choice in the list would send, without opening the popup. The signal
        // itself does not move the selection, so the text checked below must have come back from
        // the stored value: index 0 leads to 1 minute.
        QVERIFY(QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 0)));
        QCOMPARE(toolsSettings().value(QStringLiteral("breathingMinutes")).toInt(), 1);
        QCOMPARE(picker->property("currentText").toString(), QStringLiteral("1 分钟"));
        QCOMPARE(text(QStringLiteral("breathingRemaining")), QStringLiteral("01:00"));
        QCOMPARE(text(QStringLiteral("breathingPhase")), QStringLiteral("准备好了"));
        // Nothing to end before the start.
        QVERIFY(!item(QStringLiteral("breathingReset"))->isEnabled());

        QVERIFY(m_ui.click(QStringLiteral("breathingStart")));
        QVERIFY(item(QStringLiteral("breathingReset"))->isEnabled());
        QCOMPARE(text(QStringLiteral("breathingPhase")), QStringLiteral("慢慢吸气"));
        // The circle starts at 132 and has grown to 200 once four seconds of breathing in are
        // over, at the moment the phase turns to breathing out.
        QCOMPARE(item(QStringLiteral("breathingCircle"))->width(), 132.0);
        // The line is found by name although the breathing tab is the one shown; it says paused
        // without the user's pause switch being on.
        QCOMPARE(text(QStringLiteral("waterCountdown")), QStringLiteral("下一次喝水：已暂停"));

        // After four of the sixty seconds 56 remain. The tick lands exactly on the change of
        // phase, so the new phase must already apply at its first instant.
        m_clock.advanceMs(4'000);
        m_tools->breathingTick();
        QCOMPARE(text(QStringLiteral("breathingPhase")), QStringLiteral("缓缓呼气"));
        QCOMPARE(item(QStringLiteral("breathingCircle"))->width(), 200.0);
        QCOMPARE(text(QStringLiteral("breathingRemaining")), QStringLiteral("00:56"));
        shootBoth(QStringLiteral("breathing"));

        // 4 plus 56 makes the full 60 seconds, so this one large step has to reach completion
        // without passing through the breaths between.
        m_clock.advanceMs(56'000);
        m_tools->breathingTick();
        QCOMPARE(breathingState(), LocalTools::BreathingCompleted);
        QCOMPARE(text(QStringLiteral("breathingPhase")), QStringLiteral("练习完成"));
        QCOMPARE(text(QStringLiteral("breathingRemaining")), QStringLiteral("00:00"));
        // Completed is not idle: the reminders stay paused until the reset.
        QVERIFY(m_tools->reminders()->paused());
        QVERIFY(item(QStringLiteral("breathingStart"))->isEnabled());
        QVERIFY(m_ui.click(QStringLiteral("breathingReset")));
        QCOMPARE(breathingState(), LocalTools::BreathingIdle);
        QVERIFY(!item(QStringLiteral("breathingReset"))->isEnabled());
    }

    // Builds a plan from clicks and typing alone, saves it and compares the whole file. The saved
    // plan stays in place and is what the following schedule tests start from.
    void scheduleEditThroughTheWindow()
    {
        openDrawerOn(QStringLiteral("schedule"));
        QCOMPARE(text(QStringLiteral("scheduleStatus")), QStringLiteral("设置班次，豆团陪你等下班"));
        QVERIFY(m_ui.click(QStringLiteral("scheduleEdit")));
        QVERIFY(m_schedule->editing());
        // The saved list below holds 1 to 7, so these are the two days the draft did not contain
        // at first.
        QVERIFY(m_ui.click(QStringLiteral("weekday-1")));
        QVERIFY(m_ui.click(QStringLiteral("weekday-7")));
        QVERIFY(m_ui.click(QStringLiteral("scheduleAddPeriod")));
        // Makes a shift from 22:00 to 06:30. An end before the start is accepted and means the
        // next morning.
        QVERIFY(m_ui.type(QStringLiteral("periodStartHour-0"), QStringLiteral("22")));
        QVERIFY(m_ui.type(QStringLiteral("periodEndHour-0"), QStringLiteral("6")));
        QVERIFY(m_ui.type(QStringLiteral("periodEndMinute-0"), QStringLiteral("30")));
        // Equal start and end is refused with the store's text; the row keeps the draft.
        QVERIFY(m_ui.type(QStringLiteral("periodStartHour-0"), QStringLiteral("6")));
        QVERIFY(m_ui.type(QStringLiteral("periodStartMinute-0"), QStringLiteral("30")));
        QCOMPARE(text(QStringLiteral("scheduleError")),
                 QStringLiteral("请检查班次和日期；开始结束不能相同，最多保留 5000 个班次。"));
        QTRY_COMPARE(item(QStringLiteral("periodStartMinute-0"))->property("value").toInt(), 0);
        QVERIFY(m_ui.type(QStringLiteral("periodStartHour-0"), QStringLiteral("22")));
        shootBoth(QStringLiteral("schedule-editing"));

        // The period's id is made by the program, so it is taken from the draft, and this has to
        // happen before saving ends the editing.
        const QJsonArray periods
            = QJsonObject::fromVariantMap(draft()).value(QStringLiteral("periods")).toArray();
        QCOMPARE(periods.size(), 1);
        QVERIFY(m_ui.click(QStringLiteral("scheduleSave")));
        QVERIFY(!m_schedule->editing());
        // Times are stored as minutes after midnight: 22 times 60 is 1320, and 6 times 60 plus 30
        // is 390.
        const QJsonObject plan{{QStringLiteral("periods"),
                                QJsonArray{QJsonObject{{QStringLiteral("id"),
                                                        periods.at(0).toObject().value(QStringLiteral("id"))},
                                                       {QStringLiteral("start"), 1320},
                                                       {QStringLiteral("end"), 390},
                                                       {QStringLiteral("enabled"), true}}}},
                               {QStringLiteral("weekdays"), QJsonArray{1, 2, 3, 4, 5, 6, 7}},
                               {QStringLiteral("weeklyOverrides"), QJsonObject{}},
                               {QStringLiteral("dateOverrides"), QJsonObject{}}};
        const QJsonObject document{{QStringLiteral("schemaVersion"), 1},
                                   {QStringLiteral("plan"), plan},
                                   {QStringLiteral("product"), QStringLiteral("pet-tobrin")},
                                   {QStringLiteral("scope"), QStringLiteral("guest-local")},
                                   {QStringLiteral("profileID"), m_farm->profileID()},
                                   {QStringLiteral("petInstanceID"), m_farm->petInstanceID()}};
        // Comparing bytes works because QJsonObject sorts its keys, so the order in which they are
        // written above does not matter.
        QCOMPARE(m_root.read(scheduleFile), QJsonDocument(document).toJson(QJsonDocument::Compact));
        // Monday 09:30: Sunday's night shift has ended, Monday's is still to come.
        QCOMPARE(m_schedule->status().value(QStringLiteral("kind")).toString(), QStringLiteral("midday"));
        QCOMPARE(text(QStringLiteral("scheduleStatus")),
                 m_schedule->status().value(QStringLiteral("text")).toString());
    }

    void scheduleDateRangeAndInherit()
    {
        QVERIFY(m_ui.click(QStringLiteral("scheduleEdit")));
        QVERIFY(m_ui.click(QStringLiteral("scheduleScope-date")));
        // The field starts on the injected clock's date, not on the date of the machine running
        // the test.
        QCOMPARE(text(QStringLiteral("scheduleDateField")), QStringLiteral("2026-10-05"));
        QCOMPARE(text(QStringLiteral("scheduleOverrideLine")),
                 QStringLiteral("当前沿用安排；修改后会单独保存。"));
        QVERIFY(m_ui.type(QStringLiteral("scheduleRangeFirst"), QStringLiteral("2026-10-10")));
        QVERIFY(m_ui.type(QStringLiteral("scheduleRangeLast"), QStringLiteral("2026-10-12")));
        QVERIFY(m_ui.click(QStringLiteral("scheduleApplyRange")));
        const QVariantMap overrides = draft().value(QStringLiteral("dateOverrides")).toMap();
        // Both ends of the range count, which gives three dates. QVariantMap returns its keys
        // sorted, and for dates in this form that is also the order in time.
        QCOMPARE(overrides.keys(), (QStringList{"2026-10-10", "2026-10-11", "2026-10-12"}));
        // A new override begins as a copy of the arrangement it replaces, here the single night
        // shift.
        QCOMPARE(overrides.value(QStringLiteral("2026-10-11")).toList().size(), 1);

        QVERIFY(m_ui.click(QStringLiteral("dateView-2026-10-11")));
        QCOMPARE(text(QStringLiteral("scheduleDateField")), QStringLiteral("2026-10-11"));
        QCOMPARE(text(QStringLiteral("scheduleOverrideLine")),
                 QStringLiteral("此项已单独设置，优先于默认安排。"));
        // Rest is stored as an empty list under the date, not by removing it: a date without an
        // entry follows the default plan, so the two must stay distinct.
        QVERIFY(m_ui.click(QStringLiteral("scheduleSetRest")));
        QCOMPARE(draft()
                     .value(QStringLiteral("dateOverrides"))
                     .toMap()
                     .value(QStringLiteral("2026-10-11"))
                     .toList()
                     .size(),
                 0);
        QVERIFY(item(QStringLiteral("scheduleRestDay"))->isVisible());

        QVERIFY(m_ui.click(QStringLiteral("dateInherit-2026-10-10")));
        QVERIFY(
            !draft().value(QStringLiteral("dateOverrides")).toMap().contains(QStringLiteral("2026-10-10")));
        // The row's delegate may go only when the event loop runs again, so its absence is waited
        // for.
        QTRY_VERIFY(!item(QStringLiteral("dateView-2026-10-10")));
        // Acts on the date selected in the editor, still the 11th, while the button before it
        // acted on its own row. Together they leave only the 12th.
        QVERIFY(m_ui.click(QStringLiteral("scheduleInherit")));
        QCOMPARE(text(QStringLiteral("scheduleOverrideLine")),
                 QStringLiteral("当前沿用安排；修改后会单独保存。"));
        QCOMPARE(draft().value(QStringLiteral("dateOverrides")).toMap().keys(), QStringList{"2026-10-12"});

        // A reversed range is refused with the store's text.
        QVERIFY(m_ui.type(QStringLiteral("scheduleRangeFirst"), QStringLiteral("2026-10-20")));
        QVERIFY(m_ui.click(QStringLiteral("scheduleApplyRange")));
        QCOMPARE(text(QStringLiteral("scheduleError")),
                 QStringLiteral("日期范围需有效、按先后排列且不超过 365 天。"));
        shootBoth(QStringLiteral("schedule-dates"));
        QVERIFY(m_ui.click(QStringLiteral("scheduleCancel")));
        QVERIFY(!m_schedule->editing());
    }

    void schedulePagesTwentyFivePeriods()
    {
        QVERIFY(m_ui.click(QStringLiteral("scheduleEdit")));
        QVERIFY(m_ui.click(QStringLiteral("scheduleScope-weekly")));
        // Empties the day first. Without this the inherited night shift would count too, and the
        // 25 additions would make 26.
        QVERIFY(m_ui.click(QStringLiteral("scheduleSetRest")));
        for (int i = 0; i < 25; ++i)
            QVERIFY(m_ui.click(QStringLiteral("scheduleAddPeriod")));
        QCOMPARE(m_schedule->periods(QStringLiteral("weekly"), QStringLiteral("1")).size(), 25);
        // Adding shows the last page.
        QCOMPARE(text(QStringLiteral("periodPageNumber")), QStringLiteral("3 / 3"));
        // Pages hold ten rows, so 25 periods fill indexes 0 to 9, 10 to 19 and 20 to 24. Delegates
        // exist only for the page shown, which makes their names a test of the paging.
        QVERIFY(item(QStringLiteral("periodRemove-24")));
        QVERIFY(!item(QStringLiteral("periodRemove-19")));
        QVERIFY(!item(QStringLiteral("periodPageNext"))->isEnabled());
        QVERIFY(m_ui.click(QStringLiteral("periodPagePrevious")));
        QCOMPARE(text(QStringLiteral("periodPageNumber")), QStringLiteral("2 / 3"));
        QVERIFY(item(QStringLiteral("periodRemove-10")) && item(QStringLiteral("periodRemove-19")));
        QVERIFY(!item(QStringLiteral("periodRemove-9")) && !item(QStringLiteral("periodRemove-20")));
        // A change on the second page reaches the right period.
        QVERIFY(m_ui.click(QStringLiteral("periodEnabled-12")));
        const QVariantList list = m_schedule->periods(QStringLiteral("weekly"), QStringLiteral("1"));
        QCOMPARE(list.at(12).toMap().value(QStringLiteral("enabled")).toBool(), false);
        QCOMPARE(list.at(11).toMap().value(QStringLiteral("enabled")).toBool(), true);
        // With 24 left there are still three pages, so the page in view must stay the second. The
        // draft is deliberately left open for the next test.
        QVERIFY(m_ui.click(QStringLiteral("periodRemove-10")));
        QCOMPARE(m_schedule->periods(QStringLiteral("weekly"), QStringLiteral("1")).size(), 24);
        QCOMPARE(text(QStringLiteral("periodPageNumber")), QStringLiteral("2 / 3"));
    }

    void closingWhileEditingLeavesTheFile()
    {
        // Needs the unsaved draft with the 24 periods from the previous test; without it, an
        // unchanged file would prove nothing.
        QVERIFY(m_schedule->editing());
        const QByteArray before = m_root.read(scheduleFile);
        closeDrawer();
        QVERIFY(!m_schedule->editing());
        QCOMPARE(m_root.read(scheduleFile), before);
        // Opening again must show the plan and not the abandoned draft, which the visible edit
        // button tells.
        openDrawerOn(QStringLiteral("schedule"));
        QVERIFY(item(QStringLiteral("scheduleEdit"))->isVisible());
        shootBoth(QStringLiteral("schedule"));
    }

    void clipboardPanel()
    {
        openDrawerOn(QStringLiteral("clipboard"));
        QCOMPARE(text(QStringLiteral("clipboardEmpty")), QStringLiteral("尚未开启记录"));
        // Pausing and clearing make no sense before recording is on, so both buttons start
        // disabled.
        QVERIFY(!item(QStringLiteral("clipboardPause"))->isEnabled());
        QVERIFY(!item(QStringLiteral("clipboardClear"))->isEnabled());
        QVERIFY(m_ui.click(QStringLiteral("clipboardEnabled")));
        QVERIFY(m_clipboard->enabled());
        QCOMPARE(text(QStringLiteral("clipboardEmpty")),
                 QStringLiteral("还没有记录，开启前或暂停期间的内容不会补录。"));

        // The third text is ten characters repeated twenty times, 200 in all, so the pictures also
        // show how a long entry is laid out.
        for (const QString &copied : {QStringLiteral("第一段文字"), QStringLiteral("会议室 3B，下午两点"),
                                      QStringLiteral("一段很长的说明文字，").repeated(20)}) {
            m_script->copy(copied);
            // Polled after each copy, since a clipboard holds one content at a time and the store
            // would otherwise see only the last.
            m_clipboard->pollClipboard();
        }
        QCOMPARE(m_clipboard->entries().size(), 3);
        QCOMPARE(text(QStringLiteral("clipboardCount")), QStringLiteral("3 / 50"));
        // The newest entry comes first, so index 2 is the text copied first and index 1 the second
        // one.
        const QString first = m_clipboard->entries().at(2).toMap().value(QStringLiteral("id")).toString();
        const QString second = m_clipboard->entries().at(1).toMap().value(QStringLiteral("id")).toString();
        QVERIFY(m_ui.click(QStringLiteral("clipboardCopy-") + first));
        QCOMPARE(m_script->written.last(), QStringLiteral("第一段文字"));
        QCOMPARE(text(QStringLiteral("clipboardMessage")), QStringLiteral("已复制"));
        QVERIFY(item(QStringLiteral("clipboardMessage"))->isVisible());
        shootBoth(QStringLiteral("clipboard"));

        QVERIFY(m_ui.click(QStringLiteral("clipboardRemove-") + second));
        QCOMPARE(m_clipboard->entries().size(), 2);
        QTRY_VERIFY(!item(QStringLiteral("clipboardRemove-") + second));
        // Removing an entry also takes away the notice of the earlier copy, which would otherwise
        // seem to speak of the removal.
        QVERIFY(!item(QStringLiteral("clipboardMessage"))->isVisible());

        QVERIFY(m_ui.click(QStringLiteral("clipboardPause")));
        QVERIFY(m_clipboard->paused());
        QCOMPARE(text(QStringLiteral("clipboardPause")), QStringLiteral("继续记录"));
        QVERIFY(m_ui.click(QStringLiteral("clipboardPause")));
        QVERIFY(!m_clipboard->paused());
        QCOMPARE(text(QStringLiteral("clipboardPause")), QStringLiteral("暂停记录"));

        QVERIFY(m_ui.click(QStringLiteral("clipboardClear")));
        QVERIFY(m_clipboard->entries().isEmpty());
        QCOMPARE(text(QStringLiteral("clipboardCount")), QStringLiteral("0 / 50"));
        // Records one more text after the clearing, so that switching the recording off has
        // something to drop.
        m_script->copy(QStringLiteral("再来一段"));
        m_clipboard->pollClipboard();
        QVERIFY(m_ui.click(QStringLiteral("clipboardEnabled")));
        QVERIFY(!m_clipboard->enabled());
        QVERIFY(m_clipboard->entries().isEmpty());
        QVERIFY(!item(QStringLiteral("clipboardPause"))->isEnabled());
        expectNoWarnings();
    }

    // Last: the settings store stays failed afterwards.
    void failedSaveShowsTheErrorAndTheStoredValue()
    {
        openDrawerOn(QStringLiteral("settings"));
        QByteArray edited = m_root.read(toolsFile);
        // The added space leaves the JSON's meaning as it was and changes only its bytes, so the
        // store has to notice a foreign edit that a comparison of values would miss. The
        // replacement finds its text only while sound is stored as off.
        edited.replace("\"soundEnabled\":false", "\"soundEnabled\":false ");
        QVERIFY(m_root.write(toolsFile, edited));
        QVERIFY(m_ui.click(QStringLiteral("soundEnabledSwitch")));
        QVERIFY(!m_tools->healthy());
        // The click has flipped the switch on screen, so it must return to the stored value once
        // the save is refused.
        QCOMPARE(item(QStringLiteral("soundEnabledSwitch"))->property("checked").toBool(), false);
        QCOMPARE(text(QStringLiteral("companionError")),
                 QStringLiteral("本地设置已被外部修改，操作未提交。"));
        QVERIFY(item(QStringLiteral("companionError"))->isVisible());
        // The foreign edit is kept as it is, extra space included: the store must not write over a
        // file it no longer recognises.
        QCOMPARE(m_root.read(toolsFile), edited);
        QVERIFY(!item(QStringLiteral("waterMinutesBox"))->isEnabled());
        shootBoth(QStringLiteral("settings-failed"));
        expectNoWarnings();
    }

    void cleanupTestCase()
    {
        // The engine goes first, as its QML refers to the pet and the stores; the pet follows
        // while the tools it was given still exist.
        m_engine.reset();
        m_pet.reset();
    }
};

// Creates a GUI application before the tests run, which the window, the font and the input events
// need.
QTEST_MAIN(TestDrawer)
#include "tst_drawer.moc"
