/*
 * Drives the copying of a portable payload into an open ShortcutStore, from previewCopy to
 * commitCopy, against a real document file in a temporary directory. Each test plants a document,
 * opens the store on it with openStore, previews a payload and then commits it with a revision and
 * an optional callback. The preview must foretell what the commit does: suffixes for taken group
 * names, pins dropped past the limit, and refusals with their exact message. A refused copy must
 * add nothing, and an accepted one appends after the current entries. The store, its root and its
 * key source are members, so table rows can change them between steps.
 */
#include "keyedtargets.h"
#include "manualclock.h"
#include "shortcutfixture.h"
#include "shortcuts/shortcutdocument.h"
#include "shortcuts/shortcutstore.h"
#include "temproot.h"

#include <QDir>
#include <QJsonArray>
#include <QTest>

#include <functional>

using namespace TobrinShortcuts;
namespace Fx = TobrinTest::ShortcutFixture;

namespace {

// The store's messages are compared whole, so a change of wording there has to be repeated here.
const QString kUnavailable = QStringLiteral("当前快捷方式或待复制片段不可用。");
const QString kNothing = QStringLiteral("没有可复制的项目。");
const QString kTooMany = QStringLiteral("复制后会超过 200 项或 20 个分组，未采用任何项目。");
const QString kNameTooLong = QStringLiteral("同名分组追加后名称超过 100 字符，请先重命名当前分组。");
const QString kPreviewStale = QStringLiteral("当前快捷方式已变化，请重新预览。");
const QString kSessionChanged = QStringLiteral("预览会话或本地数据已变化，复制未提交。");

// One item of a portable payload.
QJsonObject portable(const QString &name, bool pinned = false, const QString &group = {},
                     const QString &kind = QStringLiteral("website"))
{
    // Every call makes a new id, so two portable items never clash by accident. A kind other than
    // website gets an empty address, because a local item that carries one is refused.
    return QJsonObject{
        {QStringLiteral("id"), newShortcutId()},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("name"), name},
        {QStringLiteral("website"), kind == u"website" ? QStringLiteral("https://example.com/") : QString()},
        {QStringLiteral("pinned"), pinned},
        {QStringLiteral("group"), group},
        {QStringLiteral("color"), QStringLiteral("green")},
    };
}

QJsonObject payload(const QJsonArray &items, const QJsonArray &groups = {})
{
    // These three keys are the complete set; payloads_data adds a fourth to see it refused.
    return QJsonObject{{QStringLiteral("schemaVersion"), 1},
                       {QStringLiteral("items"), items},
                       {QStringLiteral("groups"), groups}};
}

QJsonArray groupsNamed(const QStringList &names)
{
    QJsonArray groups;
    for (const QString &name : names)
        groups.append(Fx::group(name));
    return groups;
}

// `count` website items named prefix0, prefix1…, the first `pinned` pinned.
QJsonArray websites(int count, int pinned, const QString &prefix)
{
    // Pins go to the lowest indexes, so a count of 5 with 5 pinned pins all of them and a count of
    // 194 with 0 pins none.
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(
            Fx::website(prefix + QString::number(i), QStringLiteral("https://example.com/"), i < pinned));
    return items;
}

QJsonArray portables(int count, int pinned)
{
    // The portable counterpart of websites: pinned items come first here as well, which lets
    // limits() predict which of them keep their pin.
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(portable(QStringLiteral("Copied%1").arg(i), i < pinned));
    return items;
}

QStringList namesOf(const QVariantList &list, const QString &key = QStringLiteral("name"))
{
    // An entry without the key yields an empty string instead of being skipped, so the result has
    // one name per entry and a missing name shows up in the comparison.
    QStringList names;
    for (const QVariant &entry : list)
        names.append(entry.toMap().value(key).toString());
    return names;
}

} // namespace

class ShortcutCopyTest : public QObject
{
    Q_OBJECT

public:
    using Step = std::function<void(ShortcutCopyTest &)>;
    using Commit
        = std::function<bool(ShortcutCopyTest &, const QJsonObject &payload, const QString &revision)>;

    // Set by init() and released by cleanup(), which Qt Test runs around every data row, so no row
    // sees the files of another.
    std::unique_ptr<TobrinTest::TempRoot> root;
    // Shared with the store, so a test can change the device key after the store has been opened.
    std::shared_ptr<TobrinTest::KeyedTargets> targets;
    TobrinTest::ManualClock clock;
    std::unique_ptr<ShortcutStore> store;

    // fileBytes() spells out the same "guest" folder, so the two have to change together.
    QString dir() const { return root->filePath(QStringLiteral("guest")); }
    QByteArray fileBytes() const { return root->read(QStringLiteral("guest/shortcuts-local-v1.json")); }
    // Needs the root and targets that init() creates.
    void openStore(const QJsonObject &document);

private Q_SLOTS:
    void init();
    void cleanup();
    void names_data();
    void names();
    void limits_data();
    void limits();
    void payloads_data();
    void payloads();
    void staleCommit_data();
    void staleCommit();
    void commitAppends();
};

// Qt's test tables hold their cells as meta types, so both function types must be declared before
// addColumn and QFETCH can use them. They are nested in the class, which is why the declarations
// follow it.
Q_DECLARE_METATYPE(ShortcutCopyTest::Step)
Q_DECLARE_METATYPE(ShortcutCopyTest::Commit)

void ShortcutCopyTest::openStore(const QJsonObject &document)
{
    // The previous store goes first, so none is open while its document file is replaced.
    store.reset();
    QVERIFY(Fx::plant(dir(), document));
    // The callback for opening addresses just reports success, so no browser starts during a test.
    store = std::make_unique<ShortcutStore>(
        dir(), Fx::profile, Fx::pet, targets, [](const QUrl &) { return true; }, clock.seconds());
    QVERIFY(store->healthy());
}

void ShortcutCopyTest::init()
{
    root = std::make_unique<TobrinTest::TempRoot>();
    QVERIFY(root->isValid());
    targets = std::make_shared<TobrinTest::KeyedTargets>(Fx::device);
}

void ShortcutCopyTest::cleanup()
{
    // The store goes before the root, because its files lie inside that directory.
    store.reset();
    root.reset();
}

void ShortcutCopyTest::names_data()
{
    QTest::addColumn<QStringList>("current");
    QTest::addColumn<QStringList>("copied");
    // An empty list here means that the copy must be refused, not that no groups are added.
    QTest::addColumn<QStringList>("final");
    QTest::addColumn<int>("renamed");
    const QString a97(97, QLatin1Char('a'));
    const QString a98(98, QLatin1Char('a'));

    QTest::addRow("free name kept") << QStringList{"Home"} << QStringList{"工作"} << QStringList{"工作"} << 0;
    // Just the clashing name gets a suffix; Home is free and stays as it is, so one rename is
    // counted.
    QTest::addRow("工作 taken") << QStringList{"工作"} << QStringList{"工作", "Home"}
                                << QStringList{"工作（2）", "Home"} << 1;
    // The number is the first free one: 2 is in use by a current group, so the copy takes 3.
    QTest::addRow("工作 and 工作（2） taken")
        << QStringList{"工作", "工作（2）"} << QStringList{"工作"} << QStringList{"工作（3）"} << 1;
    // Names clash regardless of case, yet the suffix is added to the copied spelling, not to the
    // current one.
    QTest::addRow("Work taken by WORK")
        << QStringList{"Work"} << QStringList{"WORK"} << QStringList{"WORK（2）"} << 1;
    // ß matches SS only under full case folding; lowering both names would leave ß and ss
    // different.
    QTest::addRow("Straße taken by STRASSE")
        << QStringList{"Straße"} << QStringList{"STRASSE"} << QStringList{"STRASSE（2）"} << 1;
    // The suffix with its full-width brackets takes three units, so 97 + 3 = 100 just fits the
    // limit.
    QTest::addRow("97 units taken") << QStringList{a97} << QStringList{a97} << QStringList{a97 + "（2）"}
                                    << 1;
    // 98 + 3 = 101 is over the limit. The name is not shortened to make room; the whole copy is
    // refused.
    QTest::addRow("98 units taken") << QStringList{a98} << QStringList{a98} << QStringList() << 0;
}

void ShortcutCopyTest::names()
{
    QFETCH(QStringList, current);
    QFETCH(QStringList, copied);
    QFETCH(QStringList, final);
    QFETCH(int, renamed);
    openStore(Fx::document({}, groupsNamed(current)));
    const QJsonObject source = payload({}, groupsNamed(copied));
    // Starts with text so that the later comparison with an empty string proves that a successful
    // preview clears it.
    QString error = QStringLiteral("stale");
    const QVariantMap preview = store->previewCopy(source, &error);
    if (final.isEmpty()) {
        QVERIFY(preview.isEmpty());
        QCOMPARE(error, kNameTooLong);
        return;
    }
    QCOMPARE(error, QString());
    // The preview gives both names of a group: sourceName as it stands in the payload and name as
    // it will be after the copy.
    QCOMPARE(namesOf(preview.value(QStringLiteral("groups")).toList(), QStringLiteral("sourceName")), copied);
    QCOMPARE(namesOf(preview.value(QStringLiteral("groups")).toList()), final);
    QCOMPARE(preview.value(QStringLiteral("renamedGroups")), QVariant(renamed));
    // The payload is passed again in full; the commit works out the names itself, and the next
    // line checks that they match the preview. The empty last argument means no extra validity
    // check.
    QVERIFY(store->commitCopy(source, store->revision(), {}));
    // Current groups keep their names and their place, and copied ones follow in payload order.
    QCOMPARE(namesOf(store->groups()), current + final);
}

void ShortcutCopyTest::limits_data()
{
    QTest::addColumn<int>("currentItems");
    QTest::addColumn<int>("currentPinned");
    QTest::addColumn<int>("copiedItems");
    QTest::addColumn<int>("copiedPinned");
    QTest::addColumn<int>("currentGroups");
    QTest::addColumn<int>("copiedGroups");
    QTest::addColumn<QString>("error");
    // The pinned flag of each copied item as the preview shows it, in payload order. Rows that are
    // refused or copy no items leave it empty.
    QTest::addColumn<QVariantList>("pins");
    QTest::addColumn<int>("unpinned");

    // The limits apply to the sum of current and copied entries: 194 + 6 = 200 items pass, while
    // 195 + 6 = 201 in the next row are refused as a whole.
    QTest::addRow("194 + 6 items") << 194 << 0 << 6 << 0 << 0 << 0 << QString()
                                   << QVariantList{false, false, false, false, false, false} << 0;
    QTest::addRow("195 + 6 items") << 195 << 0 << 6 << 0 << 0 << 0 << kTooMany << QVariantList() << 0;
    // Groups are bounded the same way, with 20 accepted and 21 refused.
    QTest::addRow("10 + 10 groups") << 0 << 0 << 0 << 0 << 10 << 10 << QString() << QVariantList() << 0;
    QTest::addRow("10 + 11 groups") << 0 << 0 << 0 << 0 << 10 << 11 << kTooMany << QVariantList() << 0;
    // Too many pins do not refuse a copy. With five of six places taken, the first copied item
    // keeps its pin and the other two are added unpinned.
    QTest::addRow("5 + 3 pins") << 5 << 5 << 3 << 3 << 0 << 0 << QString() << QVariantList{true, false, false}
                                << 2;
}

void ShortcutCopyTest::limits()
{
    QFETCH(int, currentItems);
    QFETCH(int, currentPinned);
    QFETCH(int, copiedItems);
    QFETCH(int, copiedPinned);
    QFETCH(int, currentGroups);
    QFETCH(int, copiedGroups);
    QFETCH(QString, error);
    QFETCH(QVariantList, pins);
    QFETCH(int, unpinned);
    QStringList current, copied;
    // Current and copied groups get different prefixes, so no suffix is needed and the counts
    // alone decide the result.
    for (int i = 0; i < currentGroups; ++i)
        current.append(QStringLiteral("Mine%1").arg(i));
    for (int i = 0; i < copiedGroups; ++i)
        copied.append(QStringLiteral("Theirs%1").arg(i));
    openStore(
        Fx::document(websites(currentItems, currentPinned, QStringLiteral("Mine")), groupsNamed(current)));
    const QJsonObject source = payload(portables(copiedItems, copiedPinned), groupsNamed(copied));
    QString reason;
    const QVariantMap preview = store->previewCopy(source, &reason);
    QCOMPARE(reason, error);
    // Read after the preview and before the commit, so the comparison below shows whether a
    // refused commit touched the file.
    const QByteArray before = fileBytes();
    // The commit has to enforce the limits by itself and agree with the preview: it succeeds
    // exactly in the rows without an expected error.
    QCOMPARE(store->commitCopy(source, store->revision(), {}), error.isEmpty());
    if (!error.isEmpty()) {
        QVERIFY(preview.isEmpty());
        QCOMPARE(store->message(), error);
        QCOMPARE(fileBytes(), before);
        return;
    }
    QVariantList previewPins;
    for (const QVariant &entry : preview.value(QStringLiteral("items")).toList())
        previewPins.append(entry.toMap().value(QStringLiteral("pinned")));
    QCOMPARE(previewPins, pins);
    QCOMPARE(preview.value(QStringLiteral("unpinnedItems")), QVariant(unpinned));
    QCOMPARE(store->items().size(), currentItems + copiedItems);
    QCOMPARE(store->groups().size(), currentGroups + copiedGroups);
    // For 5 + 3 pins this is min(6, 8) = 6, the one copied pin joining the five current ones.
    QCOMPARE(store->pinned().size(), qMin(6, currentPinned + copiedPinned));
}

void ShortcutCopyTest::payloads_data()
{
    // Runs on the opened store just before the preview, to bring about a state in which copying is
    // not possible.
    QTest::addColumn<Step>("before");
    QTest::addColumn<QJsonObject>("source");
    QTest::addColumn<QString>("error");
    const Step none = [](ShortcutCopyTest &) {};
    QJsonObject extraKey = payload({portable(QStringLiteral("X"))});
    extraKey.insert(QStringLiteral("extra"), true);
    // portable() leaves the address of a file item empty, so it is put in afterwards to break that
    // one rule.
    QJsonObject localWithAddress = portable(QStringLiteral("X"), false, {}, QStringLiteral("file"));
    localWithAddress.insert(QStringLiteral("website"), QStringLiteral("https://example.com/"));

    // Groups without items are worth copying; in the next row both lists are empty, which has a
    // message of its own.
    QTest::addRow("groups only") << none << payload({}, groupsNamed({"A", "B"})) << QString();
    QTest::addRow("empty") << none << payload({}) << kNothing;
    QTest::addRow("a fourth key") << none << extraKey << kUnavailable;
    QTest::addRow("a local item with an address") << none << payload({localWithAddress}) << kUnavailable;
    QTest::addRow("session ended") << Step([](ShortcutCopyTest &t) { t.store->endSession(); })
                                   << payload({portable("X")}) << kUnavailable;
    // The document was planted for the key that init() set, so a different key makes the shortcuts
    // unavailable for copying.
    QTest::addRow("device key changed")
        << Step([](ShortcutCopyTest &t) { t.targets->setKey(QStringLiteral("other")); })
        << payload({portable("X")}) << kUnavailable;
}

void ShortcutCopyTest::payloads()
{
    QFETCH(Step, before);
    QFETCH(QJsonObject, source);
    QFETCH(QString, error);
    openStore(Fx::document({Fx::website(QStringLiteral("Mine"), QStringLiteral("https://example.org/"))}));
    // Must follow openStore, since the steps use the store or the key source it was given.
    before(*this);
    QString reason;
    const QVariantMap preview = store->previewCopy(source, &reason);
    QCOMPARE(reason, error);
    QCOMPARE(preview.isEmpty(), !error.isEmpty());
    if (!error.isEmpty())
        return;
    QCOMPARE(preview.value(QStringLiteral("addedItems")), QVariant(qint64(0)));
    QCOMPARE(preview.value(QStringLiteral("addedGroups")), QVariant(qint64(2)));
    QVERIFY(store->commitCopy(source, store->revision(), {}));
    QCOMPARE(namesOf(store->groups()), QStringList({"A", "B"}));
    // The payload has no items, so the current one must survive the commit unchanged.
    QCOMPARE(namesOf(store->items()), QStringList({"Mine"}));
}

// Every commit here follows a successful preview of a valid payload and must still fail. The two
// messages tell apart a revision that does not match and a callback that stops the commit or
// changes the data during it.
void ShortcutCopyTest::staleCommit_data()
{
    QTest::addColumn<Commit>("commit");
    QTest::addColumn<QString>("message");

    QTest::addRow("empty revision") << Commit([](ShortcutCopyTest &t, const QJsonObject &p, const QString &) {
        return t.store->commitCopy(p, QString(), {});
    }) << kPreviewStale;
    QTest::addRow("a pin in between")
        << Commit([](ShortcutCopyTest &t, const QJsonObject &p, const QString &r) {
               const QString id = t.store->items().first().toMap().value(QStringLiteral("id")).toString();
               // A failed pin returns true, which staleCommit() reports as a failure. Otherwise
               // the row could pass without the document having changed after the revision was
               // read.
               return !t.store->pin(id, true) || t.store->commitCopy(p, r, {});
           })
        << kPreviewStale;
    QTest::addRow("stillValid false")
        << Commit([](ShortcutCopyTest &t, const QJsonObject &p, const QString &r) {
               return t.store->commitCopy(p, r, [] { return false; });
           })
        << kSessionChanged;
    QTest::addRow("stillValid saves a change") << Commit(
        [](ShortcutCopyTest &t, const QJsonObject &p, const QString &r) {
            // The callback approves the commit but saves a group while doing so. The store
            // therefore has to notice a change made during the callback, not merely look at its
            // result.
            return t.store->commitCopy(p, r, [&t] { return t.store->saveGroup({}, QStringLiteral("Late")); });
        }) << kSessionChanged;
}

void ShortcutCopyTest::staleCommit()
{
    QFETCH(Commit, commit);
    QFETCH(QString, message);
    openStore(Fx::document({Fx::website(QStringLiteral("Mine"), QStringLiteral("https://example.org/"))}));
    const QJsonObject source = payload({portable(QStringLiteral("Copied"))}, groupsNamed({"Theirs"}));
    QString error;
    // The preview has to succeed first, so the refusal below can be put down to the commit step
    // and not to the payload.
    QVERIFY(!store->previewCopy(source, &error).isEmpty());
    QVERIFY(!commit(*this, source, store->revision()));
    QCOMPARE(store->message(), message);
    QVERIFY(store->healthy());
    // Read from disk, so it shows what was really saved and not just what the store holds in
    // memory.
    const QJsonObject stored = Fx::stored(dir());
    QCOMPARE(stored.value(QStringLiteral("items")).toArray().size(), 1);
    // Checks for the copied name instead of an empty list, because one row legitimately adds the
    // group Late.
    QVERIFY(!namesOf(store->groups()).contains(QStringLiteral("Theirs")));
}

// Follows one complete copy: preview, commit, the state of the copied entries, an earlier
// selection, and a second copy of the same payload.
void ShortcutCopyTest::commitAppends()
{
    QVERIFY(QDir().mkpath(root->filePath(QStringLiteral("music"))));
    const QJsonObject home = Fx::group(QStringLiteral("Home"));
    openStore(Fx::document({Fx::website(QStringLiteral("Mine"), QStringLiteral("https://example.org/"), true),
                            Fx::unbound(QStringLiteral("file"), QStringLiteral("Restored"))},
                           {home}));
    // Captured before the copy and kept, to find out later whether the commit invalidates it.
    const QString token = store
                              ->captureSelection(QStringLiteral("folder"),
                                                 root->filePath(QStringLiteral("music")))
                              .value(QStringLiteral("token"))
                              .toString();
    QVERIFY(!token.isEmpty());

    // Has the name of the current group but is a separate group in the payload, so it must be
    // added under a new name and not merged.
    const QJsonObject theirs = Fx::group(QStringLiteral("Home"));
    const QString theirsId = theirs.value(QStringLiteral("id")).toString();
    const QJsonObject site = portable(QStringLiteral("Site"), true, theirsId);
    const QJsonObject local = portable(QStringLiteral("Local"), false, {}, QStringLiteral("folder"));
    const QJsonObject source = payload({site, local}, {theirs});
    QString error;
    const QVariantMap preview = store->previewCopy(source, &error);
    QCOMPARE(preview.value(QStringLiteral("addedItems")), QVariant(qint64(2)));
    QCOMPARE(preview.value(QStringLiteral("addedGroups")), QVariant(qint64(1)));
    QCOMPARE(preview.value(QStringLiteral("renamedGroups")), QVariant(1));
    // Mine and Site make two pins, well within the six, so the copied pin stays.
    QCOMPARE(preview.value(QStringLiteral("unpinnedItems")), QVariant(0));
    // Compares the whole map, so an added or missing preview field fails too. The group is shown
    // by its final name, not by its id.
    QCOMPARE(preview.value(QStringLiteral("items")).toList().first().toMap(),
             (QVariantMap{{"name", "Site"},
                          {"kind", "website"},
                          {"website", "https://example.com/"},
                          {"pinned", true},
                          {"groupName", "Home（2）"}}));
    QCOMPARE(preview.value(QStringLiteral("items")).toList().last().toMap().value(QStringLiteral("website")),
             QVariant(QString()));

    QVERIFY(store->commitCopy(source, store->revision(), {}));
    QCOMPARE(store->message(), QStringLiteral("已保存。"));
    // Copied items follow the current ones in payload order; the fixed indexes 2 and 3 below rely
    // on this.
    QCOMPARE(namesOf(store->items()), QStringList({"Mine", "Restored", "Site", "Local"}));
    QCOMPARE(namesOf(store->groups()), QStringList({"Home", "Home（2）"}));
    const QVariantMap copiedSite = store->items().at(2).toMap();
    const QVariantMap copiedLocal = store->items().at(3).toMap();
    QVERIFY(copiedSite.value(QStringLiteral("id")) != site.value(QStringLiteral("id")).toString());
    // The payload linked Site to the group's old id. The link must now lead to the group that was
    // just added, not to the current Home.
    QCOMPARE(copiedSite.value(QStringLiteral("group")),
             store->groups().last().toMap().value(QStringLiteral("id")));
    // A payload carries no local path, so a copied folder arrives without a target and cannot be
    // opened until the user selects one.
    QVERIFY(copiedLocal.value(QStringLiteral("needsSelection")).toBool());
    QVERIFY(!store->open(copiedLocal.value(QStringLiteral("id")).toString()));
    QCOMPARE(store->message(), QStringLiteral("请先编辑此快捷方式，通过选择器重新选择本机目标。"));
    // The selection made before the copy is gone.
    QVERIFY(!store->saveShortcut({}, QStringLiteral("Music"), QStringLiteral("folder"), {}, token, false));
    QCOMPARE(store->message(), QStringLiteral("请重新选择本机项目。"));

    // The same payload again takes the next free suffix.
    QVERIFY(store->commitCopy(source, store->revision(), {}));
    QCOMPARE(namesOf(store->groups()), QStringList({"Home", "Home（2）", "Home（3）"}));
    // Items are not matched against earlier copies: 2 current + 2 + 2 = 6.
    QCOMPARE(store->items().size(), 6);
}

QTEST_MAIN(ShortcutCopyTest)
#include "tst_copy.moc"
