// The shortcut panel and the pinned row offscreen, over a real store: states,
// the editor with the real target dialog, and screenshots. Any QML warning
// fails.
#include "drawnwindow.h"
#include "filedialoganswer.h"
#include "keyedtargets.h"
#include "quickdriver.h"
#include "shortcutfixture.h"
#include "shortcuts/shortcutstore.h"
#include "temproot.h"

#include <QDir>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

using namespace TobrinShortcuts;
namespace Fx = TobrinTest::ShortcutFixture;

namespace {

// The panel and the row as the main window places them.
const QByteArray kHarness = R"(
import QtQuick
import QtQuick.Controls
import tobrin
ApplicationWindow {
    width: 800
    height: 600
    visible: true
    color: Theme.window
    font.pixelSize: Theme.sizeBody
    required property ShortcutStore shortcutStore
    required property ShortcutMigration shortcutMigration
    Column {
        anchors.fill: parent
        anchors.margins: Theme.space4
        spacing: Theme.space3
        StatusText { text: "状态行" }
        PinnedShortcuts {
            width: parent.width
            store: shortcutStore
            onEditRequested: (entry) => panel.editItem(entry)
        }
    }
    ShortcutsPanel {
        id: panel
        store: shortcutStore
        migration: shortcutMigration
    }
}
)";

} // namespace

// Each test hands load() a document, which opens a store on it and shows the harness window. The
// test then finds items by name, sends mouse clicks and compares what the window shows with what
// the store or its file holds. QML warnings collected along the way are judged in cleanup(), so a
// test can pass its own checks and still fail there.
class ShortcutPanelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void endedSessionDisablesEditing();
    void restoredItemAsksForSelection();
    void chooseFillsEmptyName_data();
    void chooseFillsEmptyName();
    void pinnedOnlyOrderingAndPlainNames();

private:
    void load(const QJsonObject &document);
    QQuickItem *item(const QString &name) const;
    QObject *object(const QString &name) const;
    void click(const QString &name);
    void openPanel();
    void shoot(const QString &name);
    QStringList texts(const QString &containing) const;
    QList<QObject *> everything() const;

    std::unique_ptr<TobrinTest::TempRoot> m_root;
    std::shared_ptr<TobrinTest::KeyedTargets> m_targets;
    std::unique_ptr<ShortcutStore> m_store;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QList<QQmlError> m_warnings;
    // URLs the store asked to open. The callback given in load() records them here instead of
    // launching anything, so a test can assert both that a target opened and that none did.
    QStringList m_opened;
};

void ShortcutPanelTest::initTestCase()
{
    // The style has to be chosen before the first QML that imports Qt Quick Controls is loaded.
    // This function runs once before all tests, ahead of every load().
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

void ShortcutPanelTest::init()
{
    m_root = std::make_unique<TobrinTest::TempRoot>();
    QVERIFY(m_root->isValid());
    m_targets = std::make_shared<TobrinTest::KeyedTargets>(Fx::device);
    // The same test object serves every test and data row, so records from the previous run are
    // dropped here.
    m_warnings.clear();
    m_opened.clear();
}

void ShortcutPanelTest::cleanup()
{
    // Teardown goes from user to used: the window's bindings read the store and run in the engine,
    // so the window goes first, then the engine, then the store. The warnings are checked after
    // that, so one raised during teardown counts too.
    m_window.reset();
    m_engine.reset();
    m_store.reset();
    for (const QQmlError &warning : std::as_const(m_warnings))
        qWarning() << warning.toString();
    // The loop above prints the warnings first because a failed QVERIFY returns at once. The
    // temporary root then stays until the next init() replaces it.
    QVERIFY(m_warnings.isEmpty());
    m_root.reset();
}

// Builds everything a test needs in dependency order: file, store, engine, window. The document is
// planted before the store exists, so the store reads it as a file it finds on opening.
void ShortcutPanelTest::load(const QJsonObject &document)
{
    const QString dir = m_root->filePath(QStringLiteral("guest"));
    QVERIFY(Fx::plant(dir, document));
    m_store = std::make_unique<ShortcutStore>(
        dir, Fx::profile, Fx::pet, m_targets,
        [this](const QUrl &url) {
            // Returning true reports the open as successful.
            m_opened.append(url.toString());
            return true;
        },
        ShortcutStore::Clock{});
    QVERIFY(m_store->healthy());
    m_engine = std::make_unique<QQmlEngine>();
    // Lets the harness's "import tobrin" resolve to the module compiled into the resources.
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    // Connected before the component is created, so warnings from loading and from the first
    // binding evaluation are caught as well.
    connect(m_engine.get(), &QQmlEngine::warnings, this,
            [this](const QList<QQmlError> &warnings) { m_warnings += warnings; });
    QQmlComponent component(m_engine.get());
    // The source comes from kHarness. The URL only serves as its base for relative paths and as
    // the name in error messages.
    component.setData(kHarness, QUrl(QStringLiteral("qrc:/shortcutpanel/Harness.qml")));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    // Both properties are declared required in the harness, so they must be supplied at creation
    // rather than set afterwards. The migration is passed as a null object. If creation fails, or
    // the root is not a window, the cast yields null and the next check stops.
    m_window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
        {{QStringLiteral("shortcutStore"), QVariant::fromValue(m_store.get())},
         {QStringLiteral("shortcutMigration"), QVariant::fromValue<QObject *>(nullptr)}})));
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

QList<QObject *> ShortcutPanelTest::everything() const
{
    return TobrinTest::quickObjects(m_window.get());
}

QObject *ShortcutPanelTest::object(const QString &name) const
{
    return TobrinTest::quickObject(m_window.get(), name);
}

QQuickItem *ShortcutPanelTest::item(const QString &name) const
{
    return TobrinTest::quickItem(m_window.get(), name);
}

// Sends a mouse event to the middle of the named item rather than calling its handler, so anything
// lying on top would receive the click instead. An item that is absent, hidden, disabled or
// outside the window fails here by name, not later as a missing effect.
void ShortcutPanelTest::click(const QString &name)
{
    QQuickItem *target = item(name);
    QVERIFY2(target, qPrintable(name));
    QVERIFY2(target->isVisible() && target->isEnabled(), qPrintable(name));
    const QPointF centre = TobrinTest::centreOf(target);
    QVERIFY(QRectF(QPointF(), m_window->size()).contains(centre));
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
}

void ShortcutPanelTest::openPanel()
{
    QObject *panel = object(QStringLiteral("shortcutsPanel"));
    QVERIFY(panel);
    QMetaObject::invokeMethod(panel, "open");
    // The panel moves in over time. Waiting for position 1.0 means that later clicks are aimed at
    // items that have stopped moving.
    QTRY_VERIFY(panel->property("position").toDouble() == 1.0);
}

// Saves the current state at two window sizes, for example "ended-800x600" and "ended-1366x900".
// The window must be back at 800x600 on return, because tests go on clicking after a shot.
void ShortcutPanelTest::shoot(const QString &name)
{
    for (const QSize size : {QSize(800, 600), QSize(1366, 900)}) {
        m_window->resize(size);
        // A resize can reach the content item later than the call returns, so the shot waits until
        // the layout has the new size.
        QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(size));
        QVERIFY(TobrinTest::saveShot(
            TobrinTest::grabDrawn(m_window.get()), QStringLiteral(TOBRIN_UI_SHOTS "/shortcuts.panel"),
            QStringLiteral("%1-%2x%3").arg(name).arg(size.width()).arg(size.height())));
    }
    m_window->resize(800, 600);
    QTRY_COMPARE(m_window->contentItem()->size(), QSizeF(800, 600));
}

// The texts of every text item that shows the given text.
QStringList ShortcutPanelTest::texts(const QString &containing) const
{
    QStringList found;
    for (QObject *object : everything()) {
        auto *text = qobject_cast<QQuickItem *>(object);
        const QString value = object->property("text").toString();
        // The text item's class is not public API, so it is matched by class name. Hidden items
        // are left out, which makes the returned count the number of places where a user sees the
        // text.
        if (text && text->inherits("QQuickText") && value.contains(containing) && text->isVisible())
            found.append(value);
    }
    return found;
}

void ShortcutPanelTest::endedSessionDisablesEditing()
{
    const QJsonObject site = Fx::website(QStringLiteral("Docs"), QStringLiteral("https://example.com/"),
                                         true);
    const QString id = site.value(QStringLiteral("id")).toString();
    load(Fx::document({site}));
    openPanel();
    QVERIFY(item(QStringLiteral("shortcutAdd"))->isEnabled());
    // The harness passes no migration, so import is unavailable even while the session is running.
    QVERIFY(!item(QStringLiteral("shortcutImport"))->isEnabled());
    m_store->endSession();
    // The lookup is checked apart from the enabled state: ending the session must leave each
    // control in place and only disable it. The save button belongs to the editor, which is not
    // open at this point.
    for (const QString &name : QStringList{
             QStringLiteral("shortcutAdd"), QStringLiteral("shortcutManageGroups"),
             QStringLiteral("shortcutSave"), QStringLiteral("shortcutImport"), QStringLiteral("shortcutUndo"),
             "shortcutOpen-" + id, "shortcutEdit-" + id, "shortcutPin-" + id, "shortcutUp-" + id,
             "shortcutDown-" + id, "shortcutRemove-" + id, "pinnedShortcut-" + id}) {
        QVERIFY2(item(name), qPrintable(name));
        QVERIFY2(!item(name)->isEnabled(), qPrintable(name));
    }
    // The list still shows the shortcuts; the message turns red.
    QCOMPARE(texts(QStringLiteral("Docs")).size(), 2);
    // The store accepts a new message after the session has ended, and the panel has to show it.
    m_store->rejectWith(QStringLiteral("快捷方式文件已被修改，保存已停止。"), true);
    QQuickItem *message = item(QStringLiteral("shortcutMessage"));
    QCOMPARE(message->property("text").toString(), QStringLiteral("快捷方式文件已被修改，保存已停止。"));
    QCOMPARE(message->property("color").value<QColor>(), QColor(QStringLiteral("#a44a36")));
    shoot(QStringLiteral("ended"));
}

void ShortcutPanelTest::restoredItemAsksForSelection()
{
    const QJsonObject notes = Fx::unbound(QStringLiteral("file"), QStringLiteral("Notes"));
    // The copy keeps the id of the original, so the id taken from the unpinned object below also
    // finds the pinned item.
    QJsonObject pinnedNotes = notes;
    pinnedNotes.insert(QStringLiteral("pinned"), true);
    const QString id = notes.value(QStringLiteral("id")).toString();
    load(Fx::document({pinnedNotes}));
    QQuickItem *rowButton = item("pinnedShortcut-" + id);
    QVERIFY(rowButton);
    QCOMPARE(rowButton->property("text").toString(), QStringLiteral("重新选择 · Notes"));
    shoot(QStringLiteral("row"));

    // The item has no usable target, so its row button asks for editing instead of opening. The
    // harness passes that request to the panel's editItem, which is why both the editor and the
    // panel are awaited next.
    click("pinnedShortcut-" + id);
    QObject *editor = object(QStringLiteral("shortcutEditor"));
    QTRY_VERIFY(editor->property("opened").toBool());
    QTRY_COMPARE(object(QStringLiteral("shortcutsPanel"))->property("position").toDouble(), 1.0);
    QCOMPARE(editor->property("title").toString(), QStringLiteral("编辑快捷方式"));
    QCOMPARE(item(QStringLiteral("shortcutName"))->property("text").toString(), QStringLiteral("Notes"));
    // The kind of this existing item is fixed in the editor; only a new target can be selected for
    // it.
    QVERIFY(!item(QStringLiteral("shortcutKind"))->isEnabled());
    QVERIFY(m_opened.isEmpty());
    QVERIFY(!item("shortcutOpen-" + id)->isEnabled());
    QCOMPARE(texts(QStringLiteral("恢复的本机项目")),
             QStringList{QStringLiteral("恢复的本机项目：请编辑并重新选择目标")});
    shoot(QStringLiteral("restored-editor"));

    // Renamed without a selection: still needs one.
    item(QStringLiteral("shortcutName"))->setProperty("text", QStringLiteral("Notizen"));
    click(QStringLiteral("shortcutSave"));
    QTRY_VERIFY(!editor->property("visible").toBool());
    QCOMPARE(item("pinnedShortcut-" + id)->property("text").toString(), QStringLiteral("重新选择 · Notizen"));
}

// Choosing a folder fills the name only when it is empty: with nothing typed the folder's own name
// is taken, while a typed name survives the choice.
void ShortcutPanelTest::chooseFillsEmptyName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    QTest::addRow("empty name") << QString() << QStringLiteral("相册 2026");
    QTest::addRow("typed name") << QStringLiteral("我的照片") << QStringLiteral("我的照片");
}

void ShortcutPanelTest::chooseFillsEmptyName()
{
    QFETCH(QString, typed);
    QFETCH(QString, name);
    // The folder name has a space and non-ASCII characters, so the path must survive the dialog,
    // the JSON file and the conversion to a URL.
    const QString folder = m_root->filePath(QStringLiteral("相册 2026"));
    QVERIFY(QDir().mkpath(folder));
    load(Fx::document());
    openPanel();
    QCOMPARE(texts(QStringLiteral("还没有快捷方式")).size(), 1);
    click(QStringLiteral("shortcutAdd"));
    QObject *editor = object(QStringLiteral("shortcutEditor"));
    QTRY_VERIFY(editor->property("opened").toBool());
    QCOMPARE(editor->property("title").toString(), QStringLiteral("添加快捷方式"));
    QQuickItem *kind = item(QStringLiteral("shortcutKind"));
    kind->setProperty("currentIndex", 2);
    // Setting currentIndex from code does not emit activated, which a combo box sends only for a
    // user's choice. The signal is therefore raised by hand, and the next check shows that index 2
    // became "folder".
    QMetaObject::invokeMethod(kind, "activated", Q_ARG(int, 2));
    QCOMPARE(editor->property("kind").toString(), QStringLiteral("folder"));
    QVERIFY(!item(QStringLiteral("shortcutWebsite"))->isVisible());
    item(QStringLiteral("shortcutName"))->setProperty("text", typed);

    TobrinTest::FileDialogAnswer answer;
    // The answer is queued before the click, because the click is what brings up the dialog.
    answer.next([&folder](QFileDialog *dialog) { TobrinTest::FileDialogAnswer::pick(dialog, folder); });
    click(QStringLiteral("shortcutChoose"));
    QTRY_COMPARE(editor->property("shownTarget").toString(), folder);
    QCOMPARE(item(QStringLiteral("shortcutName"))->property("text").toString(), name);
    shoot(QStringLiteral("editor-chosen"));
    click(QStringLiteral("shortcutSave"));
    QTRY_VERIFY(!editor->property("visible").toBool());

    const QJsonObject saved = Fx::stored(m_root->filePath(QStringLiteral("guest")))
                                  .value(QStringLiteral("items"))
                                  .toArray()
                                  .first()
                                  .toObject();
    QCOMPARE(saved.value(QStringLiteral("name")).toString(), name);
    QCOMPARE(saved.value(QStringLiteral("kind")).toString(), QStringLiteral("folder"));
    QCOMPARE(saved.value(QStringLiteral("target")).toString(), folder);
    // A local target is stored twice, as the item's target and as the path inside its binding.
    // Both must name the chosen folder.
    QCOMPARE(saved.value(QStringLiteral("binding")).toObject().value(QStringLiteral("path")).toString(),
             folder);
    QCOMPARE(saved.value(QStringLiteral("pinned")).toBool(), true);

    // Pinned by default, so it sits in the row and opens from there.
    const QString id = saved.value(QStringLiteral("id")).toString();
    QMetaObject::invokeMethod(object(QStringLiteral("shortcutsPanel")), "close");
    // The panel has to be gone before the click, so that the mouse event reaches the row beneath
    // it.
    QTRY_VERIFY(!object(QStringLiteral("shortcutsPanel"))->property("visible").toBool());
    click("pinnedShortcut-" + id);
    QCOMPARE(m_opened, QStringList{QUrl::fromLocalFile(folder).toString()});
}

void ShortcutPanelTest::pinnedOnlyOrderingAndPlainNames()
{
    const QJsonObject work = Fx::group(QStringLiteral("<i>工作</i>"));
    const QString workId = work.value(QStringLiteral("id")).toString();
    // This is the only pinned item of the three: pinning "Plain" near the end of the test brings
    // the count to 2.
    const QJsonObject markup = Fx::website(QStringLiteral("<b>x</b>"), QStringLiteral("https://example.com/"),
                                           true, workId);
    const QJsonObject plain = Fx::website(QStringLiteral("Plain"), QStringLiteral("https://example.org/"),
                                          false);
    const QJsonObject photos = Fx::bound(QStringLiteral("folder"), QStringLiteral("Photos"),
                                         QStringLiteral("/srv/<img src=\"x.png\">"));
    load(Fx::document({markup, plain, photos}, {work}));
    openPanel();
    const QString markupId = markup.value(QStringLiteral("id")).toString();
    const QString plainId = plain.value(QStringLiteral("id")).toString();
    // Both move buttons are enabled although this is the sole pinned item, so they depend on being
    // pinned and not on the position in the row.
    QVERIFY(item("shortcutUp-" + markupId)->isEnabled());
    QVERIFY(item("shortcutDown-" + markupId)->isEnabled());
    QVERIFY(!item("shortcutUp-" + plainId)->isEnabled());
    QVERIFY(!item("shortcutDown-" + plainId)->isEnabled());
    QCOMPARE(item("shortcutPin-" + markupId)->property("text").toString(), QStringLiteral("取消置顶"));
    QCOMPARE(item("shortcutPin-" + plainId)->property("text").toString(), QStringLiteral("置顶"));

    // Every text showing a name, a group or an address is plain text.
    int shown = 0;
    for (QObject *text : everything()) {
        const QString value = text->property("text").toString();
        // The text property returns the source string, so a '<' is found even if the item were to
        // render it as markup. Hidden items are checked as well.
        if (!text->inherits("QQuickText") || !(value.contains(u'<')))
            continue;
        ++shown;
        QVERIFY2(text->property("textFormat").toInt() == Qt::PlainText, qPrintable(value));
    }
    // The lower bound keeps the loop from passing merely because no text matched.
    QVERIFY(shown >= 4); // card name, card address, card group, row button
    shoot(QStringLiteral("list"));

    click(QStringLiteral("shortcutManageGroups"));
    QTRY_VERIFY(object(QStringLiteral("shortcutGroups"))->property("opened").toBool());
    // The group can be removed while an item still belongs to it.
    QVERIFY(item("groupRemove-" + workId)->isEnabled());
    shoot(QStringLiteral("groups"));
    click("groupRemove-" + workId);
    QVERIFY(m_store->groups().isEmpty());
    QMetaObject::invokeMethod(object(QStringLiteral("shortcutGroups")), "close");
    QTRY_VERIFY(!object(QStringLiteral("shortcutGroups"))->property("visible").toBool());

    click("shortcutPin-" + plainId);
    QCOMPARE(m_store->pinned().size(), 2);
    // Removing leaves two of the three items and arms undo, which brings the count back to three.
    click("shortcutRemove-" + markupId);
    QVERIFY(item(QStringLiteral("shortcutUndo"))->isEnabled());
    QCOMPARE(m_store->items().size(), 2);
    click(QStringLiteral("shortcutUndo"));
    QCOMPARE(m_store->items().size(), 3);
}

// QTEST_MAIN creates a QApplication when the widgets module is in use, and the QFileDialog
// answered in this test needs one.
QTEST_MAIN(ShortcutPanelTest)
#include "tst_panel.moc"
