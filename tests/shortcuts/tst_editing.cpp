/*
 * Drives a ShortcutStore through capturing, saving, pinning, moving, removing, undoing and opening
 * shortcuts, and checks what it returns, what message it leaves and what is on disk afterwards.
 * Before each row, init() builds a temporary root, plants three items and opens a store whose
 * clock, targets and opener the test controls. The rows carry functions that receive the running
 * test, so one shared body can be interrupted between two steps by a clock jump, a replaced folder
 * or an ended session. Capturing a target yields a token that a later save presents, and much of
 * the code pins down what makes that token useless.
 */
#include "filedialoganswer.h"
#include "keyedtargets.h"
#include "manualclock.h"
#include "shortcutfixture.h"
#include "shortcuts/localitem.h"
#include "shortcuts/shortcutdocument.h"
#include "shortcuts/shortcutstore.h"
#include "temproot.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>

using namespace TobrinShortcuts;
namespace Fx = TobrinTest::ShortcutFixture;

namespace {

// These texts are compared whole with store->message(), so rewording one in the store fails the
// rows that expect it. kSaved also tells selection() whether the save should have succeeded.
const QString kSaved = QStringLiteral("已保存。");
const QString kLimits = QStringLiteral("快捷方式格式、数量或置顶数量不符合限制。");
const QString kReselect = QStringLiteral("请重新选择本机项目。");
const QString kGone = QStringLiteral("快捷方式已不存在。");
const QString kBindFailed = QStringLiteral("无法绑定所选项目。");
const QString kSelectionChanged = QStringLiteral("所选项目已变化，请重新选择。");
const QString kItemChanged = QStringLiteral("项目已变化，请重新选择。");
const QString kSession = QStringLiteral("当前设备会话不可用。");
const QString kNeedsSelection = QStringLiteral("请先编辑此快捷方式，通过选择器重新选择本机目标。");

// setPermissions replaces the whole set, so the present permissions are read and the execute bits
// added to them; 0600, for instance, becomes 0700.
bool makeExecutable(const QString &path)
{
    return QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
}

using TobrinTest::FileDialogAnswer;

} // namespace

// One object serves all rows, so whatever a row changes must be put back by init(). The data
// functions run before init(), when root and store are still null; that is why a Step or Operation
// takes the test as an argument and touches it only when called from the test body. A Step returns
// void because QVERIFY expands to a plain return; an Operation returns bool and so chains its
// checks with && instead.
class ShortcutEditingTest : public QObject
{
    Q_OBJECT

public:
    using Step = std::function<void(ShortcutEditingTest &)>;
    using Operation = std::function<bool(ShortcutEditingTest &)>;

    std::unique_ptr<TobrinTest::TempRoot> root;
    std::shared_ptr<TobrinTest::KeyedTargets> targets;
    // Not reset by init(), so advances add up from row to row. Rows may rely on the time passed
    // since a capture, but not on an absolute reading.
    TobrinTest::ManualClock clock;
    // Held by shared pointer so that the clock function given to the store can keep its own
    // reference; setting it to true makes the next reading NaN.
    std::shared_ptr<bool> clockBroken = std::make_shared<bool>(false);
    // URLs handed to the opener, in call order, whatever the opener then answered.
    QList<QUrl> opened;
    bool openerAnswer = true;
    // Runs inside the opener call, which lets a test call back into the store while open() is
    // still in progress.
    std::function<void()> duringOpen;
    std::unique_ptr<ShortcutStore> store;
    // The planted document: a pinned website in group "Straße", a bound
    // folder and a restored file without a binding.
    QString website, folder, restored, group;

    // The store's own directory; the folders and files used as targets lie beside it under the
    // root, not in it.
    QString dir() const { return root->filePath(QStringLiteral("guest")); }
    QString path(const QString &relative) const { return root->filePath(relative); }
    // Raw bytes rather than parsed JSON, so that comparing two readings also notices a rewrite
    // that changes only the layout.
    QByteArray fileBytes() const { return root->read(QStringLiteral("guest/shortcuts-local-v1.json")); }
    // Reads from disk, so a change that the store made only in memory does not show up here.
    QJsonArray storedItems() const { return Fx::stored(dir()).value(QStringLiteral("items")).toArray(); }
    QVariantMap item(const QString &id) const;
    QStringList names() const;
    void openStore(const QJsonObject &document);
    QString capture(const QString &kind, const QString &relative);

private Q_SLOTS:
    void init();
    void cleanup();
    void selection_data();
    void selection();
    void captureRefusals_data();
    void captureRefusals();
    void dialog_data();
    void dialog();
    void reentry_data();
    void reentry();
    void move_data();
    void move();
    void removeAndUndo_data();
    void removeAndUndo();
    void operations_data();
    void operations();
    void open_data();
    void open();
    void applicationMadeThroughDialogRuns();
};

// Needed for addColumn and QFETCH to carry these function types through the test table.
Q_DECLARE_METATYPE(ShortcutEditingTest::Step)
Q_DECLARE_METATYPE(ShortcutEditingTest::Operation)

QVariantMap ShortcutEditingTest::item(const QString &id) const
{
    // Looks in the store's live list, whereas names() reads the file; a test that uses both checks
    // memory and disk together.
    for (const QVariant &entry : store->items()) {
        if (entry.toMap().value(QStringLiteral("id")).toString() == id)
            return entry.toMap();
    }
    // An unknown id gives an empty map, whose values convert to false or an empty string. Check
    // that the item exists by other means, such as names(), before trusting a false.
    return {};
}

QStringList ShortcutEditingTest::names() const
{
    QStringList list;
    for (const QJsonValue &entry : storedItems())
        list.append(entry.toObject().value(QStringLiteral("name")).toString());
    return list;
}

void ShortcutEditingTest::openStore(const QJsonObject &document)
{
    // init() has already opened a store when move() calls this again, so the old one is destroyed
    // before another document is planted in the same directory.
    store.reset();
    QVERIFY(Fx::plant(dir(), document));
    // Copied into locals so that the clock function captures these values and not the test object.
    auto broken = clockBroken;
    auto seconds = clock.seconds();
    store = std::make_unique<ShortcutStore>(
        dir(), Fx::profile, Fx::pet, targets,
        [this](const QUrl &url) {
            // Recorded before duringOpen runs, so an interrupted call still counts as one opened
            // URL.
            opened.append(url);
            if (duringOpen)
                duringOpen();
            return openerAnswer;
        },
        ShortcutStore::Clock([broken, seconds] { return *broken ? std::nan("") : seconds(); }));
    QVERIFY(store->healthy());
}

QString ShortcutEditingTest::capture(const QString &kind, const QString &relative)
{
    // A refused capture has no "token" entry, which converts to an empty string; callers test for
    // that instead of a separate error value.
    return store->captureSelection(kind, path(relative)).value(QStringLiteral("token")).toString();
}

void ShortcutEditingTest::init()
{
    root = std::make_unique<TobrinTest::TempRoot>();
    QVERIFY(root->isValid());
    QVERIFY(QDir().mkpath(path(QStringLiteral("photos"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("music"))));
    QVERIFY(root->write(QStringLiteral("notes.txt"), "notes"));
    // The planted binding below is made with this key, and captureRefusals() sets the same key
    // again after a row has changed it.
    targets = std::make_shared<TobrinTest::KeyedTargets>(Fx::device);
    *clockBroken = false;
    opened.clear();
    openerAnswer = true;
    duringOpen = nullptr;

    const QJsonObject straße = Fx::group(QStringLiteral("Straße"));
    group = straße.value(QStringLiteral("id")).toString();
    // The escaped space is there for open(), which expects the address to reach the opener with
    // %20 intact. This item is pinned, so it takes one of the pin places that later rows count.
    QJsonObject docs = Fx::website(QStringLiteral("Docs"), QStringLiteral("https://example.com/a%20b"), true,
                                   group);
    QJsonObject photos = Fx::bound(QStringLiteral("folder"), QStringLiteral("Photos"),
                                   path(QStringLiteral("photos")));
    // Made by the same targets object the store will use, so the planted folder can be opened as
    // though it had been saved through the store.
    const QVariantMap binding = targets->captureTarget(QStringLiteral("folder"),
                                                       path(QStringLiteral("photos")), nullptr);
    photos.insert(QStringLiteral("binding"), QJsonObject::fromVariantMap(binding));
    const QJsonObject notes = Fx::unbound(QStringLiteral("file"), QStringLiteral("Notes"));
    website = docs.value(QStringLiteral("id")).toString();
    folder = photos.value(QStringLiteral("id")).toString();
    restored = notes.value(QStringLiteral("id")).toString();
    // The order Docs, Photos, Notes matters: the undo and group removal rows compare against it by
    // name.
    openStore(Fx::document({docs, photos, notes}, {straße}));
}

void ShortcutEditingTest::cleanup()
{
    // The store goes before the root, so it is no longer alive when its directory is removed.
    store.reset();
    root.reset();
}

void ShortcutEditingTest::selection_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Step>("between");
    QTest::addColumn<QString>("message");
    const Step none = [](ShortcutEditingTest &) {};

    QTest::addRow("saved at once") << "folder" << none << kSaved;
    // This row and the next bracket the lifetime of a token: 120.0 s after capture is still
    // accepted, 120.5 s is not.
    QTest::addRow("saved 120.0 s after capture")
        << "folder" << Step([](ShortcutEditingTest &t) { t.clock.advanceMs(120'000); }) << kSaved;
    QTest::addRow("saved 120.5 s after capture")
        << "folder" << Step([](ShortcutEditingTest &t) { t.clock.advanceMs(120'500); }) << kReselect;
    // One millisecond backwards is enough to void the token, because its age can no longer be
    // trusted.
    QTest::addRow("clock gone back") << "folder"
                                     << Step([](ShortcutEditingTest &t) { t.clock.advanceMs(-1); })
                                     << kReselect;
    // The capture itself reads a good clock and only the save sees NaN. Since NaN compares false
    // with both < and >, a bare "older than the limit" test would miss this case.
    QTest::addRow("clock not finite at save")
        << "folder" << Step([](ShortcutEditingTest &t) { *t.clockBroken = true; }) << kReselect;
    QTest::addRow("folder token saved as file") << "file" << none << kReselect;
    // Pinning and saving a group both write the document yet leave the token usable, unlike saving
    // another shortcut further down.
    QTest::addRow("survives a pin") << "folder" << Step([](ShortcutEditingTest &t) {
        QVERIFY(t.store->pin(t.folder, true));
    }) << kSaved;
    QTest::addRow("survives a group") << "folder" << Step([](ShortcutEditingTest &t) {
        QVERIFY(t.store->saveGroup({}, QStringLiteral("Home")));
    }) << kSaved;
    // Choosing a website gives an empty result, and still discards the folder selected before it.
    QTest::addRow("dropped by a website choice") << "folder" << Step([](ShortcutEditingTest &t) {
        QVERIFY(t.store->chooseTarget(QStringLiteral("website")).isEmpty());
    }) << kReselect;
    QTest::addRow("dropped by cancelSelection")
        << "folder" << Step([](ShortcutEditingTest &t) { t.store->cancelSelection(); }) << kReselect;
    // The other save presents no token at all, and even so it ends the pending selection.
    QTest::addRow("used by another save") << "folder" << Step([](ShortcutEditingTest &t) {
        QVERIFY(t.store->saveShortcut({}, QStringLiteral("Web"), QStringLiteral("website"),
                                      QStringLiteral("https://example.org"), {}, false));
    }) << kReselect;
    // The path is the same afterwards but names a new directory, so comparing paths would not
    // reveal the change.
    QTest::addRow("target replaced") << "folder" << Step([](ShortcutEditingTest &t) {
        QVERIFY(QDir().rename(t.path(QStringLiteral("music")), t.path(QStringLiteral("old"))));
        QVERIFY(QDir().mkpath(t.path(QStringLiteral("music"))));
    }) << targetChangedText();
}

void ShortcutEditingTest::selection()
{
    QFETCH(QString, kind);
    QFETCH(Step, between);
    QFETCH(QString, message);
    const QString token = capture(QStringLiteral("folder"), QStringLiteral("music"));
    QVERIFY(!token.isEmpty());
    between(*this);
    // Taken after the step, because some steps write the file themselves; from here on a refused
    // save must leave it untouched.
    const QByteArray before = fileBytes();
    // The padded name checks trimming, as the stored name is expected to be "Music". No colour is
    // passed, so the "blue" checked below is the default.
    const bool saved = store->saveShortcut({}, QStringLiteral("  Music "), kind, {}, token, false);
    QCOMPARE(store->message(), message);
    QCOMPARE(saved, message == kSaved);
    if (!saved) {
        QCOMPARE(fileBytes(), before);
        return;
    }
    // A new item is appended, so it is the last one in the file.
    const QJsonObject made = storedItems().last().toObject();
    QCOMPARE(made.value(QStringLiteral("name")).toString(), QStringLiteral("Music"));
    QCOMPARE(made.value(QStringLiteral("target")).toString(), path(QStringLiteral("music")));
    QCOMPARE(made.value(QStringLiteral("color")).toString(), QStringLiteral("blue"));
    QVERIFY(validateTargetBinding(made.value(QStringLiteral("binding")).toObject()));
    // Consumed: the same token is refused next time.
    QVERIFY(!store->saveShortcut({}, QStringLiteral("Again"), kind, {}, token, false));
    QCOMPARE(store->message(), kReselect);
}

void ShortcutEditingTest::captureRefusals_data()
{
    QTest::addColumn<Step>("before");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("message");

    // The "silent" rows expect an empty message, which captureRefusals() also takes to mean that
    // no changed signal was sent.
    QTest::addRow("clock not finite, silent")
        << Step([](ShortcutEditingTest &t) { *t.clockBroken = true; }) << "music" << QString();
    QTest::addRow("device key changed, silent")
        << Step([](ShortcutEditingTest &t) { t.targets->setKey(QStringLiteral("other")); }) << "music"
        << QString();
    QTest::addRow("session ended, silent")
        << Step([](ShortcutEditingTest &t) { t.store->endSession(); }) << "music" << QString();
    // The file does exist, so it is refused for its kind and not for being absent.
    QTest::addRow("a file as a folder")
        << Step([](ShortcutEditingTest &) {}) << "notes.txt" << itemRefusedText();
    // The link leads to a real folder that could be captured directly; being a link is the reason
    // for the refusal.
    QTest::addRow("a link") << Step([](ShortcutEditingTest &t) {
        QVERIFY(QFile::link(t.path(QStringLiteral("music")), t.path(QStringLiteral("link"))));
    }) << "link" << itemRefusedText();
}

void ShortcutEditingTest::captureRefusals()
{
    QFETCH(Step, before);
    QFETCH(QString, relative);
    QFETCH(QString, message);
    // This capture has to succeed first, or the last check would prove nothing about losing an
    // earlier selection.
    const QString earlier = capture(QStringLiteral("folder"), QStringLiteral("photos"));
    QVERIFY(!earlier.isEmpty());
    before(*this);
    // Created after the step has run, so signals from the step itself, such as ending the session,
    // are not counted.
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    QVERIFY(capture(QStringLiteral("folder"), relative).isEmpty());
    QCOMPARE(store->message(), message);
    QCOMPARE(changed.size(), message.isEmpty() ? 0 : 1);
    // The earlier selection is gone too.
    *clockBroken = false;
    // With clock and key working again, neither can be the cause of the refusal below in the rows
    // that disturbed them.
    targets->setKey(Fx::device);
    QVERIFY(!store->saveShortcut({}, QStringLiteral("Photos"), QStringLiteral("folder"), {}, earlier, false));
}

void ShortcutEditingTest::dialog_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<Step>("whileOpen");
    // "accept" is what the user does in the dialog and "chosen" is whether the store hands out a
    // selection. They differ in the last two rows, where the store is interrupted before the user
    // accepts.
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("title");
    const Step none = [](ShortcutEditingTest &) {};

    QTest::addRow("folder accepted") << "folder"
                                     << "music" << none << true << true << "选择文件夹";
    QTest::addRow("file accepted") << "file"
                                   << "notes.txt" << none << true << true << "选择文件";
    QTest::addRow("rejected") << "file"
                              << "notes.txt" << none << false << false << "选择文件";
    QTest::addRow("cancelSelection while open")
        << "folder"
        << "music" << Step([](ShortcutEditingTest &t) { t.store->cancelSelection(); }) << true << false
        << "选择文件夹";
    QTest::addRow("endSession while open")
        << "file"
        << "notes.txt" << Step([](ShortcutEditingTest &t) { t.store->endSession(); }) << true << false
        << "选择文件";
}

void ShortcutEditingTest::dialog()
{
    QFETCH(QString, kind);
    QFETCH(QString, relative);
    QFETCH(Step, whileOpen);
    QFETCH(bool, accept);
    QFETCH(bool, chosen);
    QFETCH(QString, title);
    FileDialogAnswer answer;
    // Queued before chooseTarget, which returns only once the dialog has been answered. The step
    // runs ahead of the pick, so a cancelled selection or ended session is already in force when
    // the file is accepted.
    answer.next([&](QFileDialog *dialog) {
        whileOpen(*this);
        if (accept)
            FileDialogAnswer::pick(dialog, path(relative));
        else
            dialog->reject();
    });
    const QVariantMap result = store->chooseTarget(kind);
    QCOMPARE(answer.title, title);
    // Holds for each row: neither a rejected dialog nor an interrupted one leaves a message.
    QCOMPARE(store->message(), QString());
    if (!chosen) {
        QVERIFY(result.isEmpty());
        return;
    }
    // QVariantMap sorts its keys, so the list can be compared exactly, and an extra key would fail
    // here.
    QCOMPARE(result.keys(), QStringList({QStringLiteral("target"), QStringLiteral("token")}));
    QCOMPARE(result.value(QStringLiteral("target")).toString(), path(relative));
    // Saving with the token shows that a dialog's selection works just like one from
    // captureSelection.
    QVERIFY(store->saveShortcut({}, QStringLiteral("Chosen"), kind, {},
                                result.value(QStringLiteral("token")).toString(), true));
    QCOMPARE(storedItems().last().toObject().value(QStringLiteral("target")).toString(), path(relative));
}

void ShortcutEditingTest::reentry_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("endSession");
    QTest::addColumn<QString>("message");

    // Crosses both ways of interrupting with four points of re-entry, giving eight rows.
    for (const bool end : {false, true}) {
        const char *how = end ? "endSession" : "cancelSelection";
        QTest::addRow("capture, %s", how) << "capture" << end << kBindFailed;
        QTest::addRow("resolve at save, %s", how) << "save" << end << kSelectionChanged;
        QTest::addRow("resolve at open, %s", how) << "open" << end << kItemChanged;
        QTest::addRow("opener, %s", how) << "opener" << end << QString();
    }
}

void ShortcutEditingTest::reentry()
{
    QFETCH(QString, call);
    QFETCH(bool, endSession);
    QFETCH(QString, message);
    // Called from inside the store's own call by one of the hooks below, so the store must notice
    // on return that its state was changed underneath it.
    const std::function<void()> interrupt = [this, endSession] {
        if (endSession)
            store->endSession();
        else
            store->cancelSelection();
    };
    // Only the save needs a token, and it is captured before the hooks are set so that this
    // preparation is not interrupted too.
    const QString token = call == u"save" ? capture(QStringLiteral("folder"), QStringLiteral("music"))
                                          : QString();
    const QByteArray before = fileBytes();
    if (call == u"capture")
        targets->duringCapture = interrupt;
    else if (call == u"opener")
        duringOpen = interrupt;
    else
        targets->duringResolve = interrupt;

    bool result = true;
    // The last branch serves both "open" and "opener"; they differ in which hook fires, the first
    // while the target is resolved and the second inside the opener.
    if (call == u"capture")
        result = !capture(QStringLiteral("folder"), QStringLiteral("music")).isEmpty();
    else if (call == u"save")
        result = store->saveShortcut({}, QStringLiteral("Music"), QStringLiteral("folder"), {}, token, false);
    else
        result = store->open(folder);
    QVERIFY(!result);
    QCOMPARE(store->message(), message);
    QCOMPARE(fileBytes(), before);
    // In the opener rows the URL has already been handed over when the interruption comes, so it
    // is recorded although open() reports false. The other rows must stop before that point.
    QCOMPARE(opened.size(), call == u"opener" ? 1 : 0);
}

void ShortcutEditingTest::move_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QStringList>("order");
    const QStringList unchanged{"A", "B", "C"};

    // A move counts among pinned items only. A and C are pinned and B is not, so moving C by -1
    // swaps it with A, and B keeps the middle place: A, B, C becomes C, B, A.
    QTest::addRow("C -1") << "C" << -1 << QStringList{"C", "B", "A"};
    QTest::addRow("A +1") << "A" << 1 << QStringList{"C", "B", "A"};
    // A is already the first pinned item and C in the next row the last, so there is no neighbour
    // to change places with.
    QTest::addRow("A -1") << "A" << -1 << unchanged;
    QTest::addRow("C +1") << "C" << 1 << unchanged;
    QTest::addRow("B +1, not pinned") << "B" << 1 << unchanged;
    QTest::addRow("A +2") << "A" << 2 << unchanged;
}

void ShortcutEditingTest::move()
{
    QFETCH(QString, name);
    QFETCH(int, offset);
    QFETCH(QStringList, order);
    QJsonArray items;
    QHash<QString, QString> ids;
    for (const QString &n : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
        const QJsonObject entry = Fx::website(n, QStringLiteral("https://example.com/"), n != u"B");
        ids.insert(n, entry.value(QStringLiteral("id")).toString());
        items.append(entry);
    }
    openStore(Fx::document(items));
    const QByteArray before = fileBytes();
    // The expected return value follows from the expected order, so a row that leaves the order
    // alone also demands false and an unchanged file.
    const bool moved = order != QStringList{"A", "B", "C"};
    QCOMPARE(store->move(ids.value(name), offset), moved);
    QCOMPARE(names(), order);
    if (!moved)
        QCOMPARE(fileBytes(), before);
}

void ShortcutEditingTest::removeAndUndo_data()
{
    QTest::addColumn<Step>("scenario");
    QTest::addColumn<QString>("which");
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<bool>("grouped");

    // Items are Docs (pinned, grouped), Photos, Notes.
    QTest::addRow("back to its old place")
        << Step([](ShortcutEditingTest &t) { QVERIFY(t.store->remove(t.website)); }) << "website"
        << QStringList{"Docs", "Photos", "Notes"} << true << true;
    // One removal is remembered at a time: the second replaces the first, so undo restores Notes
    // while Docs stays gone.
    QTest::addRow("only the last removal") << Step([](ShortcutEditingTest &t) {
        QVERIFY(t.store->remove(t.website));
        QVERIFY(t.store->remove(t.restored));
    }) << "restored" << QStringList{"Photos", "Notes"}
                                           << false << false;
    // Removing the pinned Docs leaves no pins, and six new ones then use up the allowance. Docs
    // therefore returns to its first place and group, but without its pin.
    QTest::addRow("unpinned after six pins") << Step([](ShortcutEditingTest &t) {
        QVERIFY(t.store->remove(t.website));
        for (int i = 0; i < 6; ++i) {
            QVERIFY(t.store->saveShortcut({}, QStringLiteral("P%1").arg(i), QStringLiteral("website"),
                                          QStringLiteral("https://example.org/"), {}, true));
        }
    }) << "website" << QStringList{"Docs", "Photos", "Notes", "P0", "P1", "P2", "P3", "P4", "P5"}
                                             << false << true;
    // The group it belonged to no longer exists, so the item comes back without one instead of
    // pointing to a missing id.
    QTest::addRow("ungrouped after its group is gone") << Step([](ShortcutEditingTest &t) {
        QVERIFY(t.store->remove(t.website));
        QVERIFY(t.store->removeGroup(t.group));
    }) << "website" << QStringList{"Docs", "Photos", "Notes"}
                                                       << true << false;
    // Removal leaves two items and the loop fills the list up to maxItems, so there is no room to
    // restore Docs. The empty "which" marks this as a refused undo.
    QTest::addRow("a full list keeps the slot") << Step([](ShortcutEditingTest &t) {
        QVERIFY(t.store->remove(t.website));
        for (qsizetype i = t.store->items().size(); i < ShortcutLimits::maxItems; ++i) {
            QVERIFY(t.store->saveShortcut({}, QStringLiteral("F"), QStringLiteral("website"),
                                          QStringLiteral("https://example.org/"), {}, false));
        }
    }) << QString() << QStringList() << false << false;
}

void ShortcutEditingTest::removeAndUndo()
{
    QFETCH(Step, scenario);
    QFETCH(QString, which);
    QFETCH(QStringList, order);
    QFETCH(bool, pinned);
    QFETCH(bool, grouped);
    scenario(*this);
    QVERIFY(store->canUndo());
    const QByteArray before = fileBytes();
    const bool undone = !which.isEmpty();
    QCOMPARE(store->undo(), undone);
    // A successful undo uses up the remembered item, while a refused one keeps it so that it can
    // be tried again.
    QCOMPARE(store->canUndo(), !undone);
    if (!undone) {
        QCOMPARE(store->message(), kLimits);
        QCOMPARE(fileBytes(), before);
        return;
    }
    QCOMPARE(names(), order);
    const QHash<QString, QString> ids{{"website", website}, {"folder", folder}, {"restored", restored}};
    const QVariantMap back = item(ids.value(which));
    QCOMPARE(back.value(QStringLiteral("pinned")).toBool(), pinned);
    QCOMPARE(back.value(QStringLiteral("group")).toString().isEmpty(), !grouped);
    QVERIFY(!store->undo());
}

void ShortcutEditingTest::operations_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("message");

    // Turns each lambda into an Operation, because a table cell must have exactly the column's
    // type and a bare lambda has its own.
    auto op = [](Operation o) { return o; };
    // Both the id and the address are bad; getting the message for the missing shortcut shows that
    // the id is checked first.
    QTest::addRow("save with an unknown id, before the address") << op([](ShortcutEditingTest &t) {
        return t.store->saveShortcut(newShortcutId(), QStringLiteral("X"), QStringLiteral("website"),
                                     QStringLiteral("ftp://bad"), {}, false);
    }) << false << kGone;
    QTest::addRow("save with another kind") << op([](ShortcutEditingTest &t) {
        return t.store->saveShortcut(t.website, QStringLiteral("Docs"), QStringLiteral("file"), {}, {},
                                     false);
    }) << false << QStringLiteral("修改类型请创建新的快捷方式。");
    QTest::addRow("save with a bad address") << op([](ShortcutEditingTest &t) {
        return t.store->saveShortcut({}, QStringLiteral("X"), QStringLiteral("website"),
                                     QStringLiteral("https://user@example.com"), {}, false);
    }) << false << websiteRefusedText();
    QTest::addRow("save a new local item without a selection") << op([](ShortcutEditingTest &t) {
        return t.store->saveShortcut({}, QStringLiteral("X"), QStringLiteral("file"), {}, {}, false);
    }) << false << kReselect;
    // Colour names are case-sensitive: "blue" is what a default save stores, "Blue" is refused.
    QTest::addRow("save with an unknown colour") << op([](ShortcutEditingTest &t) {
        return t.store->saveShortcut(t.website, QStringLiteral("Docs"), QStringLiteral("website"),
                                     QStringLiteral("https://example.com/"), {}, true, {},
                                     QStringLiteral("Blue"));
    }) << false << kLimits;
    // Without a token the file stays unbound, so needsSelection must remain true even though name,
    // group and colour have changed.
    QTest::addRow("a restored item renamed keeps its empty binding") << op([](ShortcutEditingTest &t) {
        const bool saved = t.store->saveShortcut(t.restored, QStringLiteral(" Renamed "),
                                                 QStringLiteral("file"), {}, {}, false, t.group,
                                                 QStringLiteral("red"));
        const QVariantMap listed = t.item(t.restored);
        return saved && listed.value(QStringLiteral("name")) == QStringLiteral("Renamed")
            && listed.value(QStringLiteral("needsSelection")).toBool()
            && listed.value(QStringLiteral("group")) == t.group;
    }) << true << kSaved;
    // Opening the folder afterwards proves the binding survived an edit without a token. The
    // expected message is from open(), the later of the two calls.
    QTest::addRow("a bound item renamed keeps its binding") << op([](ShortcutEditingTest &t) {
        return t.store->saveShortcut(t.folder, QStringLiteral("Pics"), QStringLiteral("folder"), {}, {},
                                     false)
            && t.store->open(t.folder);
    }) << true << QStringLiteral("已请求系统打开所选项目。");
    // Docs plus five new pins makes six, so pinning Photos would be the seventh. A failed
    // preparation returns true, which fails the row instead of passing for the refusal.
    QTest::addRow("a seventh pin") << op([](ShortcutEditingTest &t) {
        bool ready = true;
        for (int i = 0; i < 5; ++i) {
            ready = ready
                && t.store->saveShortcut({}, QStringLiteral("P%1").arg(i), QStringLiteral("website"),
                                         QStringLiteral("https://example.org/"), {}, true);
        }
        return !ready || t.store->pin(t.folder, true);
    }) << false << kLimits;
    QTest::addRow("pin an unknown id")
        << op([](ShortcutEditingTest &t) { return t.store->pin(newShortcutId(), true); }) << false
        << QString();
    // Case folding turns both "Straße" and "STRASSE" into "strasse", so they count as the same
    // group name.
    QTest::addRow("group named like another when folded")
        << op([](ShortcutEditingTest &t) { return t.store->saveGroup({}, QStringLiteral("STRASSE")); })
        << false << kLimits;
    QTest::addRow("group of spaces only")
        << op([](ShortcutEditingTest &t) { return t.store->saveGroup({}, QStringLiteral("   ")); }) << false
        << kLimits;
    // A second group is added first, so finding "Street" at the front shows that renaming keeps
    // the group's position.
    QTest::addRow("group renamed in place") << op([](ShortcutEditingTest &t) {
        return t.store->saveGroup({}, QStringLiteral("Home"))
            && t.store->saveGroup(t.group, QStringLiteral(" Street "))
            && t.store->groups().first().toMap().value(QStringLiteral("name")) == QStringLiteral("Street");
    }) << true << kSaved;
    QTest::addRow("rename an unknown group")
        << op([](ShortcutEditingTest &t) { return t.store->saveGroup(newShortcutId(), QStringLiteral("X")); })
        << false << QStringLiteral("分组已不存在。");
    QTest::addRow("remove an unknown group")
        << op([](ShortcutEditingTest &t) { return t.store->removeGroup(newShortcutId()); }) << false
        << QString();
    QTest::addRow("group removal ungroups and keeps the order") << op([](ShortcutEditingTest &t) {
        return t.store->removeGroup(t.group) && t.store->groups().isEmpty()
            && t.item(t.website).value(QStringLiteral("group")) == QString()
            && t.names() == QStringList{"Docs", "Photos", "Notes"};
    }) << true << kSaved;
    QTest::addRow("remove an unknown item")
        << op([](ShortcutEditingTest &t) { return t.store->remove(newShortcutId()); }) << false << QString();
    // Each call runs only if those before it returned false, and one success would make the whole
    // true. A false result therefore means that all six were refused.
    QTest::addRow("after the session ended") << op([](ShortcutEditingTest &t) {
        t.store->endSession();
        return t.store->saveShortcut(t.website, QStringLiteral("X"), QStringLiteral("website"),
                                     QStringLiteral("https://example.com/"), {}, false)
            || t.store->pin(t.website, false) || t.store->move(t.website, 1) || t.store->remove(t.website)
            || t.store->saveGroup({}, QStringLiteral("X")) || t.store->removeGroup(t.group);
    }) << false << QString();
}

void ShortcutEditingTest::operations()
{
    QFETCH(Operation, operation);
    QFETCH(bool, result);
    QFETCH(QString, message);
    const QByteArray before = fileBytes();
    QCOMPARE(operation(*this), result);
    QCOMPARE(store->message(), message);
    // Rows ending in kLimits are left out because the seventh-pin row saves five items before its
    // refusal, which legitimately changes the file.
    if (!result && message != kLimits)
        QCOMPARE(fileBytes(), before);
    if (!result && message == kLimits)
        QVERIFY(store->healthy());
}

void ShortcutEditingTest::open_data()
{
    QTest::addColumn<Step>("before");
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    const Step none = [](ShortcutEditingTest &) {};
    const QString opened = QStringLiteral("已请求系统打开所选项目。");

    QTest::addRow("website") << none << "website"
                             << "https://example.com/a%20b" << opened;
    QTest::addRow("bound item") << none << "folder"
                                << "photos" << opened;
    QTest::addRow("restored item") << none << "restored" << QString() << kNeedsSelection;
    QTest::addRow("unknown item") << none << "unknown" << QString() << kGone;
    // A website has no local target to verify, yet it too is refused once the device key differs.
    QTest::addRow("device key changed")
        << Step([](ShortcutEditingTest &t) { t.targets->setKey(QStringLiteral("other")); }) << "website"
        << QString() << kSession;
    QTest::addRow("session ended") << Step([](ShortcutEditingTest &t) { t.store->endSession(); }) << "website"
                                   << QString() << kSession;
    QTest::addRow("target replaced") << Step([](ShortcutEditingTest &t) {
        QVERIFY(QDir().rename(t.path(QStringLiteral("photos")), t.path(QStringLiteral("old"))));
        QVERIFY(QDir().mkpath(t.path(QStringLiteral("photos"))));
    }) << "folder" << QString() << targetChangedText();
    // The URL is still expected, since the opener was called and then answered false.
    QTest::addRow("opener refuses") << Step([](ShortcutEditingTest &t) { t.openerAnswer = false; })
                                    << "folder"
                                    << "photos"
                                    << QStringLiteral("系统未能打开此项目，请检查目标和默认应用。");
}

void ShortcutEditingTest::open()
{
    QFETCH(Step, before);
    QFETCH(QString, which);
    QFETCH(QString, url);
    QFETCH(QString, message);
    before(*this);
    // "unknown" maps to a freshly made id that no planted item carries.
    const QHash<QString, QString> ids{
        {"website", website}, {"folder", folder}, {"restored", restored}, {"unknown", newShortcutId()}};
    // Placed after the step so that only open() is counted: one signal per call, whether it
    // succeeds or is refused.
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    const bool expected = message == QStringLiteral("已请求系统打开所选项目。");
    QCOMPARE(store->open(ids.value(which)), expected);
    QCOMPARE(store->message(), message);
    QCOMPARE(changed.size(), 1);
    // An https value is taken as the address itself, while the others are paths relative to the
    // root. For an empty value the result is unused, as no URL is expected then.
    const QUrl wanted = url.startsWith(u"https") ? QUrl(url, QUrl::StrictMode)
                                                 : QUrl::fromLocalFile(path(url));
    QCOMPARE(opened, url.isEmpty() ? QList<QUrl>() : QList<QUrl>{wanted});
}

void ShortcutEditingTest::applicationMadeThroughDialogRuns()
{
    // The marker is written under another name and then renamed, so it appears only when complete.
    // Its path is relative and the test looks for it in bin, so the script has to be started with
    // its own folder as working directory.
    QVERIFY(root->write(QStringLiteral("bin/hello"),
                        "#!/bin/sh\nprintf ran > marker.tmp && mv marker.tmp marker\n"));
    QVERIFY(makeExecutable(path(QStringLiteral("bin/hello"))));
    store.reset();
    // No opener is passed, so the marker has to come from the store really starting the script.
    // The clock here is the plain one, without the NaN switch.
    store = std::make_unique<ShortcutStore>(dir(), Fx::profile, Fx::pet, targets, nullptr, clock.seconds());
    QVERIFY(store->healthy());
    FileDialogAnswer answer;
    answer.next(
        [&](QFileDialog *dialog) { FileDialogAnswer::pick(dialog, path(QStringLiteral("bin/hello"))); });
    const QVariantMap chosen = store->chooseTarget(QStringLiteral("application"));
    QCOMPARE(answer.title, QStringLiteral("选择应用"));
    // Every file shows: a program filter would hide this platform's programs.
    QVERIFY(answer.filters.size() <= 1 && !answer.filters.join(QString()).contains(QStringLiteral("*.exe")));
    QVERIFY(store->saveShortcut({}, QStringLiteral("Hello"), QStringLiteral("application"), {},
                                chosen.value(QStringLiteral("token")).toString(), true));
    // Docs was pinned earlier, so the new shortcut is the last pinned one.
    const QString id = store->pinned().last().toMap().value(QStringLiteral("id")).toString();
    QVERIFY(store->open(id));
    // open() does not wait for the script to finish, so the marker is polled for up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path(QStringLiteral("bin/marker"))), 20000);
}

QTEST_MAIN(ShortcutEditingTest)
#include "tst_editing.moc"
