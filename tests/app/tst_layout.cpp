// The main window offscreen over real stores, for what a user sees: the farm
// keeps its size while the bottom strip grows, the weather row stays on one
// line, the plot's buttons stay put, busy and refused states say so in the
// right colours, and the shortcut editor opens without an old message.
// Screenshots at 800 x 600 and at the window's default size.

#include "app/qmlsetup.h"
#include "tobrin/programobjects.h"
#include "petcore/resourceupdatecontroller.h"
#include "petcore/resourceupdatecontroller_p.h"
#include "petcore/tobrinapplication.h"
#include "bundlefixture.h"
#include "contentservice.h"
#include "drawnwindow.h"
#include "keyedtargets.h"
#include "manualclock.h"
#include "mainwindowrig.h"
#include "quickdriver.h"
#include "content/resourcegateway_p.h"
#include "tobrin/farm/farmimages.h"
#include "resources/protectedsnapshot.h"
#include "shortcuts/shortcutstore.h"
#include "socialfixture.h"
#include "stores/clipboardhistory.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/roomsettings.h"
#include "stores/schedulestore.h"
#include "temproot.h"
#include "testsigner.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace TobrinStores;

namespace {

// Compared exactly with the colour property of the message items, so a change of the error colour
// in the interface has to be made here too.
const QColor kErrorColour(QStringLiteral("#a44a36"));
const QSize kSmall(800, 600);
// The same 1120 x 820 that tst_framedwindow.cpp expects of the program's main window on a large
// enough screen.
const QSize kDefault(1120, 820);

// QSize(800, 600) gives "800x600". The text goes into row names and picture names, so the pictures
// of the two sizes do not overwrite each other.
QString sizeName(const QSize &size)
{
    return QString::number(size.width()) + u'x' + QString::number(size.height());
}

} // namespace

// The cases share one set of stores, one clock and, but for the account case, one window, and Qt
// Test runs them in the order of declaration. What a case leaves behind is therefore the start of
// the next one: each closes the dialogs it opened, and the bottom strip is emptied again after
// each row.
class TestLayout : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the folder and the clock outlive the stores and
    // the controller that are built on them.
    TobrinTest::TempRoot m_root;
    TobrinTest::ManualClock m_clock;
    TobrinTest::TestSigner m_signer;
    std::unique_ptr<TobrinTest::ContentService> m_service;
    std::unique_ptr<TobrinTest::GuestStores> m_stores;
    std::unique_ptr<TobrinShortcuts::ShortcutStore> m_shortcuts;
    std::shared_ptr<TobrinResources::FarmResourceSlot> m_slot;
    std::unique_ptr<TobrinPetCore::TobrinApplication> m_pet;
    std::unique_ptr<TobrinPetCore::ResourceUpdateController> m_updates;
    // Holds plain pointers to objects owned by the members above, or by a running case, and keeps
    // none of them alive.
    TobrinUi::ProgramObjects m_objects;
    TobrinTest::MainWindowRig m_rig;
    // The window shown last. showAgain() replaces it, so items and panels found in an earlier
    // window have to be looked up again.
    QQuickWindow *m_window = nullptr;

    QQuickItem *item(const QString &name) const { return m_rig.item(name); }

    // In window coordinates, so that items with different parents can be compared. A name that is
    // not found gives an empty rectangle.
    QRectF sceneRect(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->mapRectToScene(QRectF(0, 0, found->width(), found->height())) : QRectF();
    }

    void click(const QString &name) { m_rig.click(name); }

    // The program's objects stay as they are while its window lives: a case
    // that needs other objects shows a new window over them.
    void showAgain(QSize size)
    {
        // A case sets its pointers in m_objects before this call, since the new window is built
        // over the objects as they are then.
        m_window = m_rig.show(&m_objects, m_slot, size);
        QVERIFY(m_window);
    }

    // Waits for the new size and then for a drawn frame: Qt Quick finishes its layouts while it
    // prepares a frame, so positions read earlier could still belong to the old size.
    void resize(const QSize &size)
    {
        m_window->resize(size);
        QTRY_COMPARE(m_window->size(), size);
        QVERIFY(TobrinTest::waitUntilDrawn(m_window));
    }

    void shoot(const QString &name)
    {
        // The picture is only saved, not compared with an earlier one. The path is joined from
        // adjacent literals, so TOBRIN_UI_SHOTS must be defined as a string literal.
        QVERIFY(TobrinTest::saveShot(TobrinTest::grabDrawn(m_window),
                                     QStringLiteral(TOBRIN_UI_SHOTS "/app.layout"), name));
    }

    // Reads the item's property, not pixels of a picture, so that smoothed glyph edges play no
    // part in the comparison.
    static QColor colourOf(QQuickItem *text) { return text->property("color").value<QColor>(); }

    // A control's fill belongs to its background item, not to the control. Without a background
    // the result is an invalid QColor.
    static QColor fillOf(QQuickItem *button)
    {
        auto *background = button->property("background").value<QQuickItem *>();
        return background ? background->property("color").value<QColor>() : QColor();
    }

private slots:
    void initTestCase()
    {
        // Qt Quick Controls takes its style when it is first loaded, so this must come before any
        // window is shown.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        TobrinApp::applyApplicationFont();
        m_stores = std::make_unique<TobrinTest::GuestStores>(m_root.path(), m_clock);
        // Both IDs come from the farm store, so the shortcuts and the pet are opened for the same
        // profile and pet as the guest stores.
        const QString profile = m_stores->farm->profileID();
        const QString pet = m_stores->farm->petInstanceID();
        m_shortcuts = std::make_unique<TobrinShortcuts::ShortcutStore>(
            m_root.path(), profile, pet, std::make_shared<TobrinTest::KeyedTargets>(),
            TobrinShortcuts::ShortcutStore::Opener{}, TobrinShortcuts::ShortcutStore::Clock{});
        QVERIFY(m_shortcuts->healthy());
        m_slot = std::make_shared<TobrinResources::FarmResourceSlot>();
        QVERIFY(TobrinTest::generatedBundleBuilt());
        m_pet = std::make_unique<TobrinPetCore::TobrinApplication>(
            TobrinResources::ProtectedSnapshot::load(TobrinTest::generatedBundlePath()), pet,
            m_stores->tools.get());
        // A content service that holds every request back keeps a check busy.
        m_service = std::make_unique<TobrinTest::ContentService>();
        QVERIFY(m_service->listen());
        m_service->http().setFault(TobrinTest::ContentService::releasePath().toUtf8(),
                                   TobrinTest::httpFault(TobrinTest::HttpFault::Stall));
        // The gateway leads to the local service, whose release path stalls, and the key is the
        // test signer's. Both must be set before the controller is made, as it receives the seams
        // in its constructor.
        TobrinPetCore::ResourceUpdateSeams seams;
        seams.gateway = TobrinUpdates::Internal::GatewayFactory::local(m_service->origin(), {3'600'000, 20});
        seams.trustKey = m_signer.publicKey();
        m_updates = std::make_unique<TobrinPetCore::ResourceUpdateController>(
            m_pet.get(), m_slot.get(), m_root.filePath(QStringLiteral("updates")), seams);

        // All pointers are filled in before the window is shown below.
        m_stores->publish(m_objects);
        m_objects.tobrinApp = m_pet.get();
        m_objects.farmResources = m_slot.get();
        m_objects.shortcutStore = m_shortcuts.get();
        m_objects.resourceUpdates = m_updates.get();
        m_window = m_rig.show(&m_objects, m_slot, kDefault);
        QVERIFY(m_window);
        // checkButtonSaysItIsChecking() expects the idle text at first, so the controller must
        // have come to rest before the cases begin.
        QTRY_VERIFY_WITH_TIMEOUT(!m_updates->busy(), 120'000); // the start-up opening
    }

    // A due reminder or the pinned row takes room from the page, not from
    // the farm: the scene and the plot panel keep their size and place.
    void farmKeepsItsSizeWhenTheBottomGrows_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("reminder");
        // Two sizes with two kinds of growth make four rows, from "reminder 800x600" to "pinned
        // row 1120x820".
        for (const QSize &size : {kSmall, kDefault}) {
            QTest::addRow("reminder %s", qPrintable(sizeName(size))) << size << true;
            QTest::addRow("pinned row %s", qPrintable(sizeName(size))) << size << false;
        }
    }

    void farmKeepsItsSizeWhenTheBottomGrows()
    {
        QFETCH(QSize, size);
        QFETCH(bool, reminder);
        resize(size);
        const QRectF scene = sceneRect(QStringLiteral("farmScene"));
        const QRectF panel = sceneRect(QStringLiteral("plotPanel"));
        QString pinnedId;
        if (reminder) {
            // 45 * 60'000 is 2,700,000 ms, or 45 minutes, passed without waiting; tick() then lets
            // the reminders see the new time. The clock is not set back between rows, so the
            // second reminder row runs at 90 minutes and may find more than one kind due.
            m_clock.advanceMs(45 * 60'000);
            m_stores->tools->reminders()->tick();
            QTRY_VERIFY(item(QStringLiteral("reminderBar"))->isVisible());
        } else {
            QVERIFY(m_shortcuts->saveShortcut(QString(), QStringLiteral("豆团主页"),
                                              QStringLiteral("website"),
                                              QStringLiteral("https://example.com/"), QString(), true));
            // The shortcut was saved without an ID, so the new one is read back for the removal.
            // The first pinned entry is the right one because each row removes its own.
            pinnedId = m_shortcuts->pinned().constFirst().toMap().value(QStringLiteral("id")).toString();
            QTRY_VERIFY(item(QStringLiteral("pinnedShortcuts"))->isVisible());
        }
        shoot((reminder ? QStringLiteral("reminder-") : QStringLiteral("pinned-")) + sizeName(size));
        // Measured while the strip is up but compared only at the end: a failed QCOMPARE leaves
        // the function at once, and the bar or the pinned row would then still be there for the
        // next row.
        const QRectF sceneAfter = sceneRect(QStringLiteral("farmScene"));
        const QRectF panelAfter = sceneRect(QStringLiteral("plotPanel"));
        if (reminder) {
            while (!m_stores->tools->reminders()
                        ->pendingKind()
                        .isEmpty()) // water, and movement once it is due too
                m_stores->tools->reminders()->complete(m_stores->tools->reminders()->pendingKind());
            QTRY_VERIFY(!item(QStringLiteral("reminderBar"))->isVisible());
        } else {
            QVERIFY(m_shortcuts->remove(pinnedId));
            QTRY_VERIFY(!item(QStringLiteral("pinnedShortcuts"))->isVisible());
        }
        QCOMPARE(sceneAfter.size(), scene.size());
        QCOMPARE(panelAfter.size(), panel.size());
        QCOMPARE(sceneAfter.topLeft(), scene.topLeft());
    }

    // Every weather and "氛围" share one line, and "氛围" is not filled like
    // the chosen weather.
    void weatherRowOnOneLine_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addRow("small") << kSmall;
        QTest::addRow("default") << kDefault;
    }

    void weatherRowOnOneLine()
    {
        QFETCH(QSize, size);
        resize(size);
        shoot(QStringLiteral("main-") + sizeName(size));
        // If the row wrapped, its last weather or the room button would start lower than the
        // first, so equal tops show a single line.
        const QRectF first = sceneRect(QStringLiteral("weather_sunny"));
        const QRectF last = sceneRect(QStringLiteral("weather_snow"));
        const QRectF room = sceneRect(QStringLiteral("roomButton"));
        QCOMPARE(last.top(), first.top());
        QCOMPARE(room.top(), first.top());
        // Nothing of the row lies under the plot panel or past the window.
        const QRectF panel = sceneRect(QStringLiteral("plotPanel"));
        // Scene coordinates start at the window's left edge, so the right edge compares directly
        // with the width, 800 in the small row.
        QVERIFY(room.right() <= m_window->width());
        QVERIFY(!room.intersects(panel));
        // Relies on the weather the stores start with, as no case before this one chooses another.
        QQuickItem *chosen = item(QStringLiteral("weather_cloudy"));
        QVERIFY(chosen->property("checked").toBool());
        QVERIFY(fillOf(item(QStringLiteral("roomButton"))) != fillOf(chosen));
    }

    // Loosening and sowing change the plot's state, not where its buttons are.
    void plotButtonsStayPut()
    {
        resize(kDefault);
        click(QStringLiteral("plotTile4"));
        const QStringList buttons{QStringLiteral("loosenButton"), QStringLiteral("sowButton"),
                                  QStringLiteral("waterButton"), QStringLiteral("harvestButton")};
        QList<QRectF> before;
        // Taken with the tile already chosen, so that only loosening and sowing lie between the
        // two measurements.
        for (const QString &name : buttons)
            before.append(sceneRect(name));
        shoot(QStringLiteral("plot-before-sowing"));
        click(QStringLiteral("loosenButton"));
        click(QStringLiteral("sowButton"));
        // Watering becomes possible once the seed is in, which shows that both clicks took effect
        // before the buttons are measured again. The plot stays sown in the shared stores, so a
        // later case that needs a bare one must choose another tile.
        QTRY_VERIFY(item(QStringLiteral("waterButton"))->isEnabled());
        shoot(QStringLiteral("plot-after-sowing"));
        for (int i = 0; i < buttons.size(); ++i)
            QCOMPARE(sceneRect(buttons.at(i)), before.at(i));
    }

    void checkButtonSaysItIsChecking()
    {
        resize(kDefault);
        QQuickItem *button = item(QStringLiteral("checkResourceUpdates"));
        QCOMPARE(button->property("text").toString(), QStringLiteral("检查素材更新"));
        click(QStringLiteral("checkResourceUpdates"));
        // The stalled request keeps the controller busy, which leaves time for the picture and for
        // reading the text and the disabled state.
        QTRY_VERIFY(m_updates->busy());
        shoot(QStringLiteral("checking-") + sizeName(kDefault));
        QCOMPARE(button->property("text").toString(), QStringLiteral("正在检查素材…"));
        QVERIFY(!button->isEnabled());
        m_updates->quit(); // the held transfer ends at its next poll
    }

    // Without a configured service no code can be asked for; the dialog says
    // why in the error colour. A refused request is red too.
    void accountRefusalsInTheErrorColour()
    {
        resize(kSmall);
        // The fixture, its client and the offline client below live only as long as this function,
        // while m_objects and the window outlast it.
        TobrinTest::SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto client = fixture.readyClient();
        QVERIFY(client);
        m_objects.socialSession = client.get();
        showAgain(kSmall);
        QTRY_VERIFY(item(QStringLiteral("accountButton"))->isVisible());
        click(QStringLiteral("accountButton"));
        // The dialog's items join the window once it opens.
        auto *panel = m_window->findChild<QObject *>(QStringLiteral("accountPanel"));
        QVERIFY(panel);
        // A popup counts as opened only when its enter transition has ended; it is visible earlier
        // than that.
        QTRY_VERIFY(panel->property("opened").toBool());
        QQuickItem *status = item(QStringLiteral("accountStatus"));
        QVERIFY(status);
        // The text has no @, so it cannot pass as an address and the request is refused.
        item(QStringLiteral("accountEmail"))->setProperty("text", QStringLiteral("不是邮箱"));
        click(QStringLiteral("requestAccountCode"));
        QTRY_COMPARE(status->property("text").toString(), QStringLiteral("请输入有效邮箱"));
        shoot(QStringLiteral("account-refused-") + sizeName(kSmall));
        QCOMPARE(colourOf(status), kErrorColour);
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!panel->property("visible").toBool());

        TobrinTest::TempRoot socialRoot;
        // Names under .invalid never resolve, so this client reaches no server whatever the
        // network. It keeps its files in a folder of its own, apart from m_root.
        PetSocial::SocialClient offline(socialRoot.path(), m_stores->farm->profileID(),
                                        m_stores->farm->petInstanceID(),
                                        QUrl(QStringLiteral("https://social.invalid")));
        m_objects.socialSession = &offline;
        showAgain(kSmall);
        click(QStringLiteral("accountButton"));
        // The earlier panel and status belonged to the window that showAgain() replaced.
        panel = m_window->findChild<QObject *>(QStringLiteral("accountPanel"));
        QVERIFY(panel);
        QTRY_VERIFY(panel->property("opened").toBool());
        status = item(QStringLiteral("accountStatus"));
        QVERIFY(status);
        shoot(QStringLiteral("account-offline-") + sizeName(kSmall));
        QCOMPARE(status->property("text").toString(), QStringLiteral("好友服务配置不可用，离线桌宠仍可使用"));
        QCOMPARE(colourOf(status), kErrorColour);
        QVERIFY(!item(QStringLiteral("requestAccountCode"))->isEnabled());
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!panel->property("visible").toBool());
        // Cleared, and the window shown anew, before the clients go out of scope; otherwise the
        // next case would work on a window over destroyed objects.
        m_objects.socialSession = nullptr;
        showAgain(kSmall);
    }

    // A refused save is red; the next editor starts without that message.
    void shortcutEditorMessages()
    {
        resize(kDefault);
        click(QStringLiteral("shortcutsButton"));
        auto *panel = m_window->findChild<QObject *>(QStringLiteral("shortcutsPanel"));
        QTRY_VERIFY(panel->property("opened").toBool());
        click(QStringLiteral("shortcutAdd"));
        auto *editor = m_window->findChild<QObject *>(QStringLiteral("shortcutEditor"));
        QTRY_VERIFY(editor->property("opened").toBool());
        item(QStringLiteral("shortcutName"))->setProperty("text", QStringLiteral("旧地址"));
        // A well-formed address whose scheme is refused for a website, so the save fails on the
        // scheme alone.
        item(QStringLiteral("shortcutWebsite"))->setProperty("text", QStringLiteral("ftp://example.com/"));
        click(QStringLiteral("shortcutSave"));
        QTRY_VERIFY(!m_shortcuts->message().isEmpty());
        // A refused entry is not a broken store: healthy() stays true, so the red below cannot
        // follow from the store's health alone.
        QVERIFY(m_shortcuts->healthy());
        shoot(QStringLiteral("shortcut-refused-") + sizeName(kDefault));
        QQuickItem *message = item(QStringLiteral("shortcutEditorMessage"));
        QVERIFY(message && message->isVisible());
        // Compared with the store's own message, so its wording may change without touching this
        // case.
        QCOMPARE(message->property("text").toString(), m_shortcuts->message());
        QCOMPARE(colourOf(message), kErrorColour);
        QCOMPARE(colourOf(item(QStringLiteral("shortcutMessage"))), kErrorColour);

        // Escape closes the editor alone; the panel behind it stays open, and its add button is
        // clicked next.
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!editor->property("visible").toBool());
        click(QStringLiteral("shortcutAdd"));
        QTRY_VERIFY(editor->property("opened").toBool());
        shoot(QStringLiteral("shortcut-reopened-") + sizeName(kDefault));
        // Still the same item, since no new window was shown in between.
        QVERIFY(!message->isVisible());

        // A save that succeeds is shown, in the healthy colour.
        item(QStringLiteral("shortcutName"))->setProperty("text", QStringLiteral("豆团主页"));
        item(QStringLiteral("shortcutWebsite"))->setProperty("text", QStringLiteral("https://example.com/"));
        click(QStringLiteral("shortcutSave"));
        // The editor closes by itself only after an accepted save; after the refusal above it
        // stayed open with its message.
        QTRY_VERIFY(!editor->property("visible").toBool());
        QCOMPARE(colourOf(item(QStringLiteral("shortcutMessage"))), QColor(QStringLiteral("#64764c")));
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTRY_VERIFY(!panel->property("visible").toBool());
    }

    // Must stay the last case: it judges the warnings the rig has gathered during the ones before.
    // Each is printed first, because the failed check alone would not say what they were.
    void noWarnings()
    {
        for (const QQmlError &w : std::as_const(m_rig.warnings))
            qWarning() << w.toString();
        QVERIFY(m_rig.warnings.isEmpty());
    }

    void cleanupTestCase()
    {
        // Users go before what they use: the engine's QML reads the objects through m_objects, and
        // the controller was made with pointers to the pet and the slot.
        m_rig.engine.reset();
        m_updates.reset();
        m_pet.reset();
    }
};

// Windows need a GUI application object, which QTEST_GUILESS_MAIN, as used in tst_heapahead.cpp,
// does not create.
QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
