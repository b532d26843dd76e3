// The main window offscreen over real stores in a temporary root: loading
// without warnings, farm actions by clicks, the weather picker, the backdrop's
// layers, the account line, and screenshots at two sizes.

#include "app/qmlsetup.h"
#include "tobrin/programobjects.h"
#include "petcore/tobrinapplication.h"
#include "software/softwareupdatecontroller.h"
#include "bundlefixture.h"
#include "drawnwindow.h"
#include "manualclock.h"
#include "mainwindowrig.h"
#include "quickdriver.h"
#include "tobrin/farm/farmimages.h"
#include "resources/protectedsnapshot.h"
#include "socialfixture.h"
#include "stores/clipboardhistory.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/roomsettings.h"
#include "stores/schedulestore.h"
#include "temproot.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QTimer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace TobrinStores;

// Drives one real window through a chain of cases that share stores, a manual clock, a pet and a
// rig. Qt Test runs the slots in declaration order, and state carries over: weather, motion level,
// chosen pack, window size and clock time stay as the previous case left them. A case usually
// clicks an item found by object name, then checks both the store behind it and the text or flag
// the window shows. Cases that publish another object in m_objects show a new window over it and
// take the object out again before they end. The case that breaks saving comes after all others
// that use the farm.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Declared before the stores and the clock's users, so it is destroyed after them: members go
    // in reverse order, and the stores work in this directory.
    TobrinTest::TempRoot m_root;
    TobrinTest::ManualClock m_clock;
    std::unique_ptr<TobrinTest::GuestStores> m_stores;
    // Shared with the rig but never filled here, which is why the backdrop case can expect an
    // empty picture source.
    std::shared_ptr<TobrinResources::FarmResourceSlot> m_slot;
    std::unique_ptr<TobrinPetCore::TobrinApplication> m_pet;
    // Holds plain pointers to objects owned elsewhere, by the members above or by a case's locals.
    // Whatever is put in must outlive the window shown over it.
    TobrinUi::ProgramObjects m_objects;
    TobrinTest::MainWindowRig m_rig;
    // Not owned. Each call of the rig's show gives a new value, so a pointer copied from it
    // earlier belongs to the earlier window.
    QQuickWindow *m_window = nullptr;

    // Looks in the window shown last and may give null, so cases check the result where absence is
    // possible. After showAgain, items must be looked up again.
    QQuickItem *item(const QString &name) const { return m_rig.item(name); }

    void click(const QString &name) { m_rig.click(name); }

    // Reads the saved bytes from disk, so a changed result proves that the store wrote the file
    // and did not merely change in memory.
    QByteArray farmFile() const { return m_root.read(QStringLiteral("farm-v1.json")); }

    // The program's objects stay as they are while its window lives: a case
    // that needs other objects shows a new window over them.
    void showAgain(QSize size)
    {
        // QVERIFY fails by returning from the enclosing function, so helpers that use it return
        // void and hand results back through members or pointers.
        m_window = m_rig.show(&m_objects, m_slot, size);
        QVERIFY(m_window);
    }

    // The new size stays after the shot. Later checks in the same case, and the next cases, run at
    // that size until something resizes the window or shows a new one.
    void shoot(const QSize &size, const QString &name)
    {
        m_window->resize(size);
        // A resize may take effect only after events are handled; grabbing before that could save
        // a picture of the old size.
        QTRY_COMPARE(m_window->size(), size);
        QVERIFY(TobrinTest::saveShot(TobrinTest::grabDrawn(m_window),
                                     QStringLiteral(TOBRIN_UI_SHOTS "/app.mainwindow"), name));
    }

    // Opens the combo box's list, notes each row's text, clicks row `index`
    // and waits for the list to close.
    void chooseFromList(QQuickItem *box, int index, QStringList *shown)
    {
        // The click goes by object name, so the box needs a unique one.
        click(box->objectName());
        auto *popup = box->property("popup").value<QObject *>();
        QVERIFY(popup);
        // A popup reports opened only once its enter transition is over. Clicking a row while the
        // list still moves could miss it.
        QTRY_VERIFY(popup->property("opened").toBool());
        auto *list = popup->property("contentItem").value<QQuickItem *>();
        // Rows are laid out in the polish step. Without this wait the list might not have made
        // them yet, and itemAtIndex would give null.
        QVERIFY(list && QQuickTest::qWaitForPolish(list));
        shown->clear();
        QQuickItem *chosen = nullptr;
        for (int i = 0; i < list->property("count").toInt(); ++i) {
            QQuickItem *row = nullptr;
            // itemAtIndex gives an item only for a row that exists at the moment. The loop asks
            // for every row, so the whole list has to be short enough to be instantiated at once;
            // a row scrolled out of reach fails the next check.
            QVERIFY(QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, row),
                                              Q_ARG(int, i)));
            QVERIFY(row);
            shown->append(row->property("text").toString());
            if (i == index)
                chosen = row;
        }
        // The click comes after the loop, as choosing a row closes the list and the remaining
        // texts could no longer be read. An index beyond the list leaves the chosen row null.
        TobrinTest::clickItem(m_window, chosen, QStringLiteral("row %1").arg(index));
        // Waits for visible, not opened, to become false: opened drops as soon as closing starts,
        // while the popup may still cover items that the next click needs.
        QTRY_VERIFY(!popup->property("visible").toBool());
    }

private slots:
    void initTestCase()
    {
        // The style has to be chosen before any QML that imports Qt Quick Controls is loaded;
        // later calls have no effect.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        TobrinApp::applyApplicationFont();
        m_stores = std::make_unique<TobrinTest::GuestStores>(m_root.path(), m_clock);
        // The pet is built with the farm's own pet ID, so the stores must exist first.
        const QString pet = m_stores->farm->petInstanceID();
        m_slot = std::make_shared<TobrinResources::FarmResourceSlot>();
        // The pet plays from the generated bundle; the farm scene keeps its
        // placeholder, as its slot stays empty.
        QVERIFY(TobrinTest::generatedBundleBuilt());
        m_pet = std::make_unique<TobrinPetCore::TobrinApplication>(
            TobrinResources::ProtectedSnapshot::load(TobrinTest::generatedBundlePath()), pet,
            m_stores->tools.get());
        // Stops here if the bundle did not load; the pet panel cases need its packs and actions.
        QVERIFY(m_pet->resourcesAvailable());

        // Everything is published before the first show, since the objects must not change under a
        // living window.
        m_stores->publish(m_objects);
        m_objects.tobrinApp = m_pet.get();
        m_objects.farmResources = m_slot.get();
        m_window = m_rig.show(&m_objects, m_slot, QSize(1366, 900));
        QVERIFY(m_window);
    }

    void loadsWithoutWarnings()
    {
        // Prints the warnings before the check, so that a failure log tells what they were and not
        // just that the list was not empty.
        for (const QQmlError &w : std::as_const(m_rig.warnings))
            qWarning() << w.toString();
        QVERIFY(m_rig.warnings.isEmpty());
        // The pickers show the stored farm settings.
        QCOMPARE(item(QStringLiteral("balancePicker"))->property("currentText").toString(),
                 QStringLiteral("均衡"));
        QCOMPARE(item(QStringLiteral("farmScaleSlider"))->property("value").toDouble(), 0.85);
    }

    void farmActionsByClicks()
    {
        QByteArray before = farmFile();
        click(QStringLiteral("plotTile4"));
        // Selecting a tile moves the panel to that plot, and the buttons clicked below act on the
        // plot in the panel.
        QTRY_COMPARE(item(QStringLiteral("plotPanel"))->property("plotIndex").toInt(), 4);

        const QStringList steps{QStringLiteral("loosenButton"), QStringLiteral("sowButton"),
                                QStringLiteral("waterButton")};
        // Loosen, sow, water is the order the farm needs. The file is compared right after each
        // click, without waiting, so the store must save before the click returns. Renewing
        // `before` each time makes every step prove a write of its own.
        for (const QString &step : steps) {
            click(step);
            QVERIFY2(farmFile() != before, qPrintable(step));
            before = farmFile();
        }
        // Asks the store as well as the button text, so a label that changed without the plot
        // being watered would fail.
        QCOMPARE(m_stores->farm->plots().at(4).toMap().value(QStringLiteral("watered")).toBool(), true);
        QVERIFY(!item(QStringLiteral("harvestButton"))->isEnabled());
        QCOMPARE(item(QStringLiteral("waterButton"))->property("text").toString(),
                 QStringLiteral("已经浇水"));

        // A watered radish is ripe after 240 s; the window's refresh, on a
        // timer of its own, shows it.
        m_clock.advanceMs(240'000);
        // The manual clock jumps at once, but the window's refresh timer runs in real time. The
        // wait therefore gets 30 s in place of the 5 s that QTRY_VERIFY allows.
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("harvestButton"))->isEnabled(), 30'000);
        click(QStringLiteral("harvestButton"));
        QVERIFY(farmFile() != before);
        // The status line reports 5 coins gained and the purse holds 5, so the farm started with
        // none. A case added earlier that earns coins would change this sum.
        QCOMPARE(m_stores->farm->coins(), 5);
        QCOMPARE(item(QStringLiteral("purseText"))->property("text").toString(), QStringLiteral("🌾  5 金币"));
        QCOMPARE(item(QStringLiteral("statusLine"))->property("text").toString(),
                 QStringLiteral("收获完成，获得 5 金币。"));
        QCOMPARE(item(QStringLiteral("statusLine"))->property("isError").toBool(), false);
    }

    void petPanelFollowsThePlayer()
    {
        QQuickItem *actions = item(QStringLiteral("actionButtons"));
        QVERIFY(actions);
        // Collects the IDs of actions whose button is absent or carries a wrong title. Comparing
        // that list with an empty one names the offending actions on failure, where a plain bool
        // would not.
        const auto buttonsFor = [this](const QVariantList &list) {
            QStringList missing;
            for (const QVariant &a : list) {
                const QVariantMap action = a.toMap();
                QQuickItem *button = item(QStringLiteral("action_")
                                          + action.value(QStringLiteral("id")).toString());
                if (!button
                    || button->property("text").toString()
                        != action.value(QStringLiteral("title")).toString())
                    missing.append(action.value(QStringLiteral("id")).toString());
            }
            return missing;
        };
        QCOMPARE(m_pet->pack(), QStringLiteral("H3"));
        // The macro evaluates both sides on each try, so the action list is read again while the
        // buttons catch up with it.
        QTRY_COMPARE(buttonsFor(m_pet->player()->actions()), QStringList());
        QVERIFY(item(QStringLiteral("action_dance_vesko")));
        QCOMPARE(item(QStringLiteral("action_stretch"))->property("text").toString(), QStringLiteral("伸展"));

        click(QStringLiteral("action_stretch"));
        QCOMPARE(m_pet->player()->action(), QStringLiteral("stretch"));
        click(QStringLiteral("pauseButton"));
        QVERIFY(m_pet->player()->paused());
        QCOMPARE(item(QStringLiteral("pauseButton"))->property("text").toString(), QStringLiteral("继续"));
        click(QStringLiteral("pauseButton"));
        QCOMPARE(item(QStringLiteral("pauseButton"))->property("text").toString(), QStringLiteral("暂停"));
        click(QStringLiteral("restButton"));
        // Rest leads back to the idle action and not to a pause.
        QCOMPARE(m_pet->player()->action(), QStringLiteral("idle"));

        // The other pack has its own action set.
        QVERIFY(m_pet->selectPack(QStringLiteral("OriginalVideo")));
        QTRY_COMPARE(buttonsFor(m_pet->player()->actions()), QStringList());
        // buttonsFor finds only missing buttons, not leftover ones. This action had a button under
        // the first pack, so its disappearance shows that the old set was removed.
        QTRY_VERIFY(!item(QStringLiteral("action_dance_vesko")));
        QVERIFY(item(QStringLiteral("action_dance")));
        QCOMPARE(item(QStringLiteral("packPicker"))->property("currentText").toString(),
                 QStringLiteral("二维 · 轻快"));
        shoot(QSize(1366, 900), QStringLiteral("pet-1366x900"));
        // Puts the first pack back. Otherwise the picker case below would choose the entry that is
        // already current, and its click would prove nothing.
        QVERIFY(m_pet->selectPack(QStringLiteral("H3")));
    }

    // The pickers draw their own lists: each row shows its entry's label, and
    // a click on a row chooses it and closes the list.
    void pickerListsChooseByClick_data()
    {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<QStringList>("labels");
        // The choice should differ from the entry in force. Balance starts at "均衡", row 1, and
        // chooses row 0; packs start at row 0 and choose row 1.
        QTest::addColumn<int>("choice");
        QTest::addRow("crops, from objects")
            << "cropPicker" << QStringList{"小萝卜 · 5 分钟", "玉米 · 30 分钟", "西瓜 · 2 小时"} << 2;
        QTest::addRow("balance, stored")
            << "balancePicker" << QStringList{"豆团突出", "均衡", "农场突出"} << 0;
        QTest::addRow("packs, from the player")
            << "packPicker" << QStringList{"二维 · 活力", "二维 · 轻快"} << 1;
    }

    void pickerListsChooseByClick()
    {
        QFETCH(QString, picker);
        QFETCH(QStringList, labels);
        QFETCH(int, choice);
        QQuickItem *box = item(picker);
        QVERIFY(box);
        // Remembered so that the second pass can choose it again, which leaves the store and the
        // pet as later cases expect them and also tests the way back.
        const int before = box->property("currentIndex").toInt();
        QStringList shown;
        chooseFromList(box, choice, &shown);
        QCOMPARE(shown, labels);
        QCOMPARE(box->property("currentIndex").toInt(), choice);
        QCOMPARE(box->property("currentText").toString(), labels.at(choice));
        chooseFromList(box, before, &shown);
        QCOMPARE(box->property("currentIndex").toInt(), before);
    }

    void weatherPickerFollowsTheRoomMode()
    {
        QQuickItem *rain = item(QStringLiteral("weather_rain"));
        QVERIFY(rain);
        QVERIFY(rain->isEnabled());
        // Works only while the room mode leaves the weather to the user; the checks below switch
        // the mode to show the button being locked and released.
        click(QStringLiteral("weather_rain"));
        QCOMPARE(m_stores->tools->settings().value(QStringLiteral("weather")).toString(),
                 QStringLiteral("rain"));
        QVERIFY(rain->property("checked").toBool());

        QVERIFY(m_stores->room->apply(QStringLiteral("daylight"), QStringLiteral("day"),
                                      QStringLiteral("standard")));
        QVERIFY(!rain->isEnabled());
        // Manual mode releases the button again and remains in force for the cases that follow.
        QVERIFY(m_stores->room->apply(QStringLiteral("manual"), QStringLiteral("day"),
                                      QStringLiteral("standard")));
        QVERIFY(rain->isEnabled());
    }

    void backdropFollowsTheAtmosphere_data()
    {
        QTest::addColumn<QString>("weather");
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<bool>("moving");
        // Compared only in rows that move. The 0 in still rows is a filler, not an expected value.
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("drops");
        QTest::addColumn<int>("stars");
        QTest::addColumn<double>("nightOpacity");

        // Standard motion draws 85 drops at interval 42, light motion 35 at 67.
        QTest::addRow("rain, standard") << "rain"
                                        << "standard" << false << true << 42 << 85 << 0 << 0.0;
        QTest::addRow("storm, light") << "storm"
                                      << "light" << false << true << 67 << 35 << 0 << 0.0;
        // Motion "off" stops the movement but still draws the 35 drops of the light level, as a
        // still picture.
        QTest::addRow("rain, still") << "rain"
                                     << "off" << false << false << 0 << 35 << 0 << 0.0;
        // Reduced motion stops the canvas without lowering the level: the count stays at the
        // standard 85, unlike the 35 of "off".
        QTest::addRow("rain, reduced motion") << "rain"
                                              << "standard" << true << false << 0 << 85 << 0 << 0.0;
        QTest::addRow("sunny day") << "sunny"
                                   << "standard" << false << false << 0 << 0 << 0 << 0.0;
        // Night alone shows the night image, at full opacity, and stars: 15 at standard, 8 at
        // light.
        QTest::addRow("clear night") << "night"
                                     << "standard" << false << true << 42 << 0 << 15 << 1.0;
        QTest::addRow("clear night, light") << "night"
                                            << "light" << false << true << 67 << 0 << 8 << 1.0;
    }

    void backdropFollowsTheAtmosphere()
    {
        QFETCH(QString, weather);
        QFETCH(QString, motion);
        QFETCH(bool, reduceMotion);
        QFETCH(bool, moving);
        QFETCH(int, interval);
        QFETCH(int, drops);
        QFETCH(int, stars);
        QFETCH(double, nightOpacity);

        // All three inputs are set in every row, so no row depends on the one before it. The last
        // row leaves motion at "light", which the next case needs.
        QVERIFY(m_stores->tools->setSetting(QStringLiteral("weather"), weather));
        QVERIFY(m_stores->tools->setSetting(QStringLiteral("reduceMotion"), reduceMotion));
        QVERIFY(m_stores->room->apply(QStringLiteral("manual"), QStringLiteral("day"), motion));

        QQuickItem *canvas = item(QStringLiteral("farmMotionCanvas"));
        QQuickItem *night = item(QStringLiteral("farmNightImage"));
        QVERIFY(canvas && night);
        QCOMPARE(canvas->property("moving").toBool(), moving);
        if (moving)
            QCOMPARE(canvas->property("interval").toInt(), interval);
        // The counts are polled while moving is compared at once: the flag must follow the
        // settings directly, whereas the counts may settle a little later.
        QTRY_COMPARE(canvas->property("drops").toInt(), drops);
        QTRY_COMPARE(canvas->property("stars").toInt(), stars);
        QCOMPARE(night->opacity(), nightOpacity);
        // Without pet resources there are no farm pictures: only the placeholder.
        QCOMPARE(item(QStringLiteral("farmWeatherImage"))->property("source").toUrl(), QUrl());
    }

    void hiddenFarmOrWindowStopsTheMotion()
    {
        QVERIFY(m_stores->tools->setSetting(QStringLiteral("weather"), QStringLiteral("snow")));
        QVERIFY(m_stores->tools->setSetting(QStringLiteral("reduceMotion"), false));
        QQuickItem *canvas = item(QStringLiteral("farmMotionCanvas"));
        // Weather and reduced motion are set above, but the motion level is not: it is still
        // "light" from the last backdrop row. With "off" the canvas would stand still from the
        // start and the checks below would mean nothing.
        QVERIFY(canvas && canvas->property("moving").toBool());
        m_stores->farm->setVisible(false);
        QVERIFY(!canvas->property("moving").toBool());
        m_stores->farm->setVisible(true);
        QVERIFY(canvas->property("moving").toBool());
        // The farm is made after the window and still follows its state.
        m_window->hide();
        QTRY_VERIFY(!canvas->property("moving").toBool());
        m_window->show();
        QTRY_VERIFY(canvas->property("moving").toBool());
        QVERIFY(m_stores->tools->setSetting(QStringLiteral("weather"), QStringLiteral("cloudy")));
    }

    void reminderBarWhileDue()
    {
        QQuickItem *bar = item(QStringLiteral("reminderBar"));
        QVERIFY(bar && !bar->isVisible());
        // 45 × 60'000 = 2'700'000 ms, that is 45 minutes. Together with the 4 minutes of the
        // harvest case, the clock then stands 49 minutes past its start.
        m_clock.advanceMs(45 * 60'000);
        // Calls the check directly, so the case does not wait for a real timer to notice the new
        // time.
        m_stores->tools->reminders()->tick();
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(item(QStringLiteral("reminderText"))->property("text").toString(),
                 QStringLiteral("喝点水，照顾好自己。"));
        shoot(QSize(1366, 900), QStringLiteral("reminder-1366x900"));
        click(QStringLiteral("reminderDone"));
        // Done clears the pending reminder in the store, and the bar must hide with it before the
        // click returns.
        QCOMPARE(m_stores->tools->reminders()->pendingKind(), QString());
        QVERIFY(!bar->isVisible());
    }

    void drawerOpensAndEscapeClosesIt()
    {
        click(QStringLiteral("companionButton"));
        // Found as a plain QObject because a popup is not a QQuickItem, so the item lookup does
        // not fit it. The dialogs and panels below are fetched the same way.
        auto *drawer = m_window->findChild<QObject *>(QStringLiteral("companionDrawer"));
        QVERIFY(drawer);
        QTRY_VERIFY(drawer->property("opened").toBool());
        shoot(QSize(1366, 900), QStringLiteral("drawer-1366x900"));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!drawer->property("visible").toBool());
    }

    void roomDialogSavesTheChoice()
    {
        click(QStringLiteral("roomButton"));
        auto *dialog = m_window->findChild<QObject *>(QStringLiteral("roomDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        shoot(QSize(800, 600), QStringLiteral("room-800x600"));
        auto *motion = m_window->findChild<QObject *>(QStringLiteral("roomMotionPicker"));
        // Sets the index directly, so this case tests only what Save stores: entry 2 becomes
        // "off". That level stays in force afterwards.
        motion->setProperty("currentIndex", 2);
        click(QStringLiteral("roomSaveButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(m_stores->room->settings().value(QStringLiteral("motion")).toString(),
                 QStringLiteral("off"));
    }

    // Made on its first open, as every drawer and dialog of the window is.
    void desktopPetDialogIsMadeWhenAskedFor()
    {
        // Holds only while no earlier case has opened this dialog in the same window.
        QVERIFY(!m_window->findChild<QObject *>(QStringLiteral("desktopPetDialog")));
        // Scrolled into view, as the pet column may sit below the farm.
        QVERIFY(TobrinTest::WindowDriver(m_window).click(QStringLiteral("desktopSettingsButton")));
        auto *dialog = m_window->findChild<QObject *>(QStringLiteral("desktopPetDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(m_rig.warnings.isEmpty());
    }

    void softwareButtonOnlyWithAController()
    {
        QVERIFY(!item(QStringLiteral("softwareButton"))->isVisible());
        // The driver factory returns null, so the controller has no driver to work with. The panel
        // must then say that this installation cannot update itself and keep the check button
        // disabled.
        TobrinSoftware::SoftwareUpdateController controller(
            QUrl(), {}, [] { return true; }, nullptr,
            [](const TobrinSoftware::StatusCallback &, const TobrinSoftware::SoftwareDriverOptions &) {
                return std::unique_ptr<TobrinSoftware::SoftwareDriver>();
            });
        m_objects.softwareController = &controller;
        showAgain(QSize(1366, 900));
        QTRY_VERIFY(item(QStringLiteral("softwareButton"))->isVisible());
        QCOMPARE(item(QStringLiteral("softwareButton"))->property("text").toString(),
                 QStringLiteral("软件更新"));
        click(QStringLiteral("softwareButton"));
        auto *panel = m_window->findChild<QObject *>(QStringLiteral("softwarePanel"));
        QVERIFY(panel);
        QTRY_VERIFY(panel->property("opened").toBool());
        QCOMPARE(item(QStringLiteral("softwareStatus"))->property("text").toString(),
                 QStringLiteral("当前安装暂不支持自动更新。"));
        QVERIFY(!item(QStringLiteral("checkSoftware"))->isEnabled());
        shoot(QSize(1366, 900), QStringLiteral("software-1366x900"));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!panel->property("visible").toBool());
        // The controller is a local of this case. It is taken out and a new window shown before it
        // is destroyed, so that no QML stays bound to it.
        m_objects.softwareController = nullptr;
        showAgain(QSize(1366, 900));
        QTRY_VERIFY(!item(QStringLiteral("softwareButton"))->isVisible());
        QVERIFY(m_rig.warnings.isEmpty());
    }

    void accountLineFollowsTheClient()
    {
        // No client: the guest line, and no way into the account.
        QQuickItem *line = item(QStringLiteral("accountLine"));
        QQuickItem *button = item(QStringLiteral("accountButton"));
        QVERIFY(line && button);
        QCOMPARE(line->property("text").toString(), QStringLiteral("游客 · 农场进度保存在本机"));
        QVERIFY(!button->isVisible());

        // A client without a service (the default build): the dialog says so.
        TobrinTest::TempRoot socialRoot;
        // Uses a directory of its own, apart from the farm's files, but the farm's profile and pet
        // IDs.
        PetSocial::SocialClient offline(socialRoot.path(), m_stores->farm->profileID(),
                                        m_stores->farm->petInstanceID(),
                                        QUrl(QStringLiteral("https://social.invalid")));
        QVERIFY(!offline.configured());
        m_objects.socialSession = &offline;
        showAgain(QSize(1366, 900));
        // The earlier pointers belong to the previous window, so both items are looked up again
        // after each showAgain.
        line = item(QStringLiteral("accountLine"));
        button = item(QStringLiteral("accountButton"));
        QTRY_VERIFY(button->isVisible());
        QCOMPARE(button->property("text").toString(), QStringLiteral("登录"));
        QCOMPARE(line->property("text").toString(), QStringLiteral("游客 · 农场进度保存在本机"));
        click(QStringLiteral("accountButton"));
        auto *panel = m_window->findChild<QObject *>(QStringLiteral("accountPanel"));
        QVERIFY(panel);
        QTRY_VERIFY(panel->property("opened").toBool());
        QCOMPARE(item(QStringLiteral("accountStatus"))->property("text").toString(),
                 QStringLiteral("好友服务配置不可用，离线桌宠仍可使用"));
        QVERIFY(item(QStringLiteral("accountStatus"))->property("isError").toBool());
        shoot(QSize(800, 600), QStringLiteral("account-offline-800x600"));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!panel->property("visible").toBool());

        // Signed in: the owner's name, shown as plain text, and "账号".
        TobrinTest::SocialFixture fixture;
        QVERIFY(fixture.listen());
        // The markup would turn bold if the line guessed its text format. The length is chosen to
        // overflow the header at 800 pixels yet fit at 1366, as the two truncation checks below
        // require.
        const QString name = QStringLiteral("<b>豆团的好朋友</b>住在一片很大很大的南瓜田旁边");
        fixture.service.addAccount(QStringLiteral("owner@example.com"), name);
        auto client = fixture.readyClient();
        QVERIFY(client);
        QVERIFY(fixture.signIn(*client));
        m_objects.socialSession = client.get();
        showAgain(QSize(1366, 900));
        line = item(QStringLiteral("accountLine"));
        button = item(QStringLiteral("accountButton"));
        QTRY_COMPARE(line->property("text").toString(), name + QStringLiteral(" · 农场进度保存在本机"));
        QCOMPARE(line->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(button->property("text").toString(), QStringLiteral("账号"));
        shoot(QSize(800, 600), QStringLiteral("account-signed-in-800x600"));
        // The long name gives way; the header's buttons stay whole.
        QQuickItem *companion = item(QStringLiteral("companionButton"));
        // Mapped to scene coordinates because the button's own x is relative to its parent and
        // cannot be compared with the window's width.
        const QRectF last = companion->mapRectToScene(QRectF(0, 0, companion->width(), companion->height()));
        QVERIFY(last.right() <= m_window->width());
        QVERIFY(line->property("truncated").toBool());
        shoot(QSize(1366, 900), QStringLiteral("account-signed-in-1366x900"));
        QVERIFY(!line->property("truncated").toBool());

        // Both clients are locals, so the session is cleared and the guest window shown again
        // before they go.
        m_objects.socialSession = nullptr;
        showAgain(QSize(1366, 900));
        line = item(QStringLiteral("accountLine"));
        button = item(QStringLiteral("accountButton"));
        QTRY_VERIFY(!button->isVisible());
        QCOMPARE(line->property("text").toString(), QStringLiteral("游客 · 农场进度保存在本机"));
        QVERIFY(m_rig.warnings.isEmpty());
    }

    void screenshots()
    {
        shoot(QSize(1366, 900), QStringLiteral("main-1366x900"));
        shoot(QSize(800, 600), QStringLiteral("main-800x600"));
        // Nothing in the layout reached past the window's edge.
        QQuickItem *panel = item(QStringLiteral("plotPanel"));
        // Measured after the second shot, so at 800x600, the narrower of the two sizes.
        const QRectF bounds = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
        QVERIFY(bounds.right() <= m_window->width());
        QVERIFY(m_rig.warnings.isEmpty());
    }

    // Last: the farm stays unhealthy afterwards.
    void statusLineShowsAFailedSaveInRed()
    {
        // A return of -1 is how a QIODevice reports a failed write. From here on each save of the
        // farm fails, without touching the disk's permissions.
        m_stores->farm->setWriterForTesting([](QIODevice &, const QByteArray &) { return qint64(-1); });
        click(QStringLiteral("plotTile0"));
        click(QStringLiteral("loosenButton"));
        QVERIFY(!m_stores->farm->healthy());
        QQuickItem *line = item(QStringLiteral("statusLine"));
        // Compared with the store's own error, so the test does not fix the wording, only that the
        // window passes it on.
        QCOMPARE(line->property("text").toString(), m_stores->farm->error());
        QVERIFY(line->property("isError").toBool());
        QVERIFY(!item(QStringLiteral("loosenButton"))->isEnabled());
        QVERIFY(m_rig.warnings.isEmpty());
    }

    // The update's quit cannot be refused by a window that will not close.
    void updateQuitEndsTheLoopWhileAWindowRefusesToClose()
    {
        // Ignoring the close event makes the window refuse to close. An ordinary Qt 6 quit asks
        // the windows first and is called off by such a refusal.
        struct Stubborn : QWindow
        {
            bool event(QEvent *event) override
            {
                if (event->type() != QEvent::Close)
                    return QWindow::event(event);
                event->ignore();
                return true;
            }
        };
        Stubborn window;
        window.show();
        // If the quit does not work, exec would never return. The guard ends it after 20 s with
        // code 99, so the case fails instead of hanging.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(20000);
        // Called before the loop runs, where a bare exit has no effect. The quit must therefore
        // still reach the loop once exec has started.
        TobrinSoftware::quitApplication();
        QCOMPARE(QCoreApplication::exec(), 0);
        // Still visible, so the window did refuse and the loop ended in spite of it.
        QVERIFY(window.isVisible());
    }

    void cleanupTestCase()
    {
        // The engine goes first, while the pet that its QML is bound to still exists.
        m_rig.engine.reset();
        m_pet.reset();
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
