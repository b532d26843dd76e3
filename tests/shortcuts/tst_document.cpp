/*
 * Checks the pure functions that validate, export and rebuild shortcut documents, without opening
 * a store. Most tables start from baseDocument(), apply a Mutation to a Case and ask whether the
 * result is still valid, so a row differs from a valid input in one chosen respect. The portable
 * tests first turn the base document into a payload and reuse the same item mutations on it.
 * Further tests hit the byte limit exactly, normalize website addresses, and follow identities and
 * local bindings through export and rebuilding.
 */
#include "shortcutfixture.h"
#include "shortcuts/shortcutdocument.h"
#include "core/guardedstore.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace TobrinShortcuts;
namespace Fx = TobrinTest::ShortcutFixture;

namespace {

// A document with its owner arguments, as one mutation changes them.
struct Case
{
    // The first member, so Case c{document} fills just this one and the owner arguments keep their
    // fixture defaults.
    QJsonObject doc;
    // Held apart from the copies inside the document. A mutation can change both sides to test the
    // form of a value, or one side to test that they must match.
    QString profile = Fx::profile;
    QString pet = Fx::pet;
    QString device = Fx::device;
};
using Mutation = std::function<void(Case &)>;

const QString kItems = QStringLiteral("items");
const QString kGroups = QStringLiteral("groups");

// One group "Work", a website in it, a bound file and a folder that needs a selection.
QJsonObject baseDocument()
{
    const QJsonObject work = Fx::group(QStringLiteral("Work"));
    // Items name their group by id, not by name, so the id has to be taken before the items are
    // built.
    const QString workId = work.value(QStringLiteral("id")).toString();
    // The order matters to the tables: index 0 is the website, 1 the bound file and 2 the folder
    // without a binding.
    return Fx::document(
        {Fx::website(QStringLiteral("Docs"), QStringLiteral("https://example.com/docs"), true, workId),
         Fx::bound(QStringLiteral("file"), QStringLiteral("Notes"), QStringLiteral("/home/u/notes.txt"),
                   workId),
         Fx::unbound(QStringLiteral("folder"), QStringLiteral("Photos"))},
        {work});
}

// Applies a change to one member of an array of the document.
void editArray(QJsonObject &doc, const QString &key, const std::function<void(QJsonArray &)> &edit)
{
    // toArray() returns a copy, so the edited array has to be inserted again or the change would
    // be lost.
    QJsonArray array = doc.value(key).toArray();
    edit(array);
    doc.insert(key, array);
}

void editItem(QJsonObject &doc, int index, const std::function<void(QJsonObject &)> &edit)
{
    editArray(doc, kItems, [&](QJsonArray &items) {
        // The same applies one level deeper: the item is a copy until replace() puts it back. The
        // index must exist already.
        QJsonObject item = items.at(index).toObject();
        edit(item);
        items.replace(index, item);
    });
}

Mutation setItem(int index, const QString &key, const QJsonValue &value)
{
    // Captures by value because the mutation runs long after the table row was built. insert()
    // replaces an existing key and adds a missing one, so this also serves to put forbidden keys
    // into an item.
    return [=](Case &c) { editItem(c.doc, index, [&](QJsonObject &item) { item.insert(key, value); }); };
}

Mutation websites(int count, int pinned = 0)
{
    return [=](Case &c) {
        // Replaces the items of the base document instead of adding to them, so the counts in the
        // table are exact.
        QJsonArray items;
        for (int i = 0; i < count; ++i)
            items.append(Fx::website(QStringLiteral("Site %1").arg(i),
                                     QStringLiteral("https://example.com/%1").arg(i), i < pinned));
        c.doc.insert(kItems, items);
    };
}

Mutation groupCount(int count)
{
    return [=](Case &c) {
        QJsonArray groups;
        for (int i = 0; i < count; ++i)
            groups.append(Fx::group(QStringLiteral("Group %1").arg(i)));
        c.doc.insert(kGroups, groups);
        // The base items refer to the group Work, which is gone now. Left in place they would make
        // the document invalid whatever the number of groups.
        c.doc.insert(kItems, QJsonArray());
    };
}

Mutation groupNames(const QString &first, const QString &second)
{
    return [=](Case &c) {
        c.doc.insert(kGroups, QJsonArray{Fx::group(first), Fx::group(second)});
        // Cleared for the same reason as in groupCount(), so the two names alone decide.
        c.doc.insert(kItems, QJsonArray());
    };
}

Mutation setBinding(const QString &key, const QJsonValue &value)
{
    return [=](Case &c) {
        // Item 1 is the one with a binding. The binding is taken out, changed and put back, so its
        // other fields stay valid.
        editItem(c.doc, 1, [&](QJsonObject &item) {
            QJsonObject binding = item.value(QStringLiteral("binding")).toObject();
            binding.insert(key, value);
            item.insert(QStringLiteral("binding"), binding);
        });
    };
}

qint64 compactSize(const QJsonObject &doc)
{
    // Counts the bytes of the canonical form, not characters, as the size limit is given in bytes.
    return TobrinCore::GuardedStore::canonicalBytes(doc).size();
}

// Grows the document with bound items until its compact text is exactly `size` bytes.
Mutation padTo(qint64 size)
{
    // A bound item holds its path twice, in target and in binding, so one more path character
    // costs two bytes. Long items bring the document near the size, then the last item is
    // stretched to close the gap.
    return [=](Case &c) {
        QJsonObject &doc = c.doc;
        const auto add = [&](int pathLength) {
            const QString path = QLatin1Char('/') + QString(pathLength, QLatin1Char('p'));
            editArray(doc, kItems, [&](QJsonArray &items) {
                items.append(Fx::bound(QStringLiteral("file"), QStringLiteral("n"), path));
            });
        };
        // Goes on while two 16000-character paths and 400 bytes more still fit below the wanted
        // size.
        while (compactSize(doc) + 2 * 16000 + 400 < size)
            add(16000);
        // A short item with the path /p, added before measuring, so the gap already accounts for
        // its fixed fields.
        add(1);
        const qint64 missing = size - compactSize(doc);
        const int last = int(doc.value(kItems).toArray().size()) - 1;
        // Half of the gap goes into each copy of the path, and an odd byte into the name. With 7
        // bytes missing, the path grows by 3 characters, which gives 6 bytes, and the name nn
        // supplies the seventh.
        const QString path = QLatin1Char('/') + QString(1 + missing / 2, QLatin1Char('p'));
        editItem(doc, last, [&](QJsonObject &item) {
            item.insert(QStringLiteral("target"), path);
            // Rebuilt from the same path, since a target that differs from the bound path makes
            // the document invalid.
            item.insert(QStringLiteral("binding"), Fx::binding(path));
            item.insert(QStringLiteral("name"), missing % 2 ? QStringLiteral("nn") : QStringLiteral("n"));
        });
    };
}

} // namespace

// Lets Qt's test tables store the mutations as cells; both mutation columns depend on it.
Q_DECLARE_METATYPE(Mutation)

class ShortcutDocumentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void documentRules_data();
    void documentRules();
    void documentSizeBound();
    void websiteAddresses_data();
    void websiteAddresses();
    void portablePayloads_data();
    void portablePayloads();
    void exportCarriesNoLocalBinding();
    void buildKeepsOrRenewsIdentities();
};

// Limits come in pairs, the last accepted value next to the first refused one. Rows that change an
// owner value mostly do so in the document and the argument alike, so the form of the value is
// tested and not a mismatch.
void ShortcutDocumentTest::documentRules_data()
{
    QTest::addColumn<Mutation>("mutation");
    QTest::addColumn<bool>("valid");

    const auto none = [](Case &) {};
    QTest::addRow("base document") << Mutation(none) << true;
    // Both limits are reached at once, which shows that neither excludes the other.
    QTest::addRow("200 items, 6 pinned") << websites(200, 6) << true;
    QTest::addRow("201 items") << websites(201) << false;
    QTest::addRow("7 pinned") << websites(7, 7) << false;
    QTest::addRow("20 groups") << groupCount(20) << true;
    QTest::addRow("21 groups") << groupCount(21) << false;
    // 名 is one UTF-16 unit but three bytes in UTF-8. That 100 of them pass shows that the limit
    // counts units and not the 300 bytes.
    QTest::addRow("name of 100 units") << setItem(0, QStringLiteral("name"), QString(100, u'名')) << true;
    QTest::addRow("name of 101 units") << setItem(0, QStringLiteral("name"), QString(101, u'名')) << false;
    QTest::addRow("empty name") << setItem(0, QStringLiteral("name"), QString()) << false;
    // A stored name has to be trimmed already; validation refuses it and does not repair it.
    QTest::addRow("leading space") << setItem(0, QStringLiteral("name"), QStringLiteral(" Docs")) << false;
    QTest::addRow("tab inside") << setItem(0, QStringLiteral("name"), QStringLiteral("Do\tcs")) << false;
    QTest::addRow("inner space") << setItem(0, QStringLiteral("name"), QStringLiteral("My docs")) << true;
    // Group names must differ by more than case. The next two rows need full case folding, where ß
    // becomes ss and the ligature ﬁ becomes fi.
    QTest::addRow("Work and WORK") << groupNames(QStringLiteral("Work"), QStringLiteral("WORK")) << false;
    QTest::addRow("Straße and STRASSE")
        << groupNames(QStringLiteral("Straße"), QStringLiteral("STRASSE")) << false;
    QTest::addRow("ligature and FILE") << groupNames(QStringLiteral("ﬁle"), QStringLiteral("FILE")) << false;
    QTest::addRow("distinct groups") << groupNames(QStringLiteral("Work"), QStringLiteral("Home")) << true;
    // Unlike groups, items may share a name, because they are told apart by id.
    QTest::addRow("same item names") << setItem(1, QStringLiteral("name"), QStringLiteral("Docs")) << true;
    // The folder belongs to no group in the base document; a new id matches none of the groups, so
    // the link leads nowhere.
    QTest::addRow("missing group") << setItem(2, QStringLiteral("group"), newShortcutId()) << false;
    QTest::addRow("colour Blue") << setItem(0, QStringLiteral("color"), QStringLiteral("Blue")) << false;
    QTest::addRow("kind Website") << setItem(0, QStringLiteral("kind"), QStringLiteral("Website")) << false;
    // Types are strict: the number 1 does not stand for true, just as the text "1" or true does
    // not stand for schema 1 further down.
    QTest::addRow("pinned 1") << setItem(0, QStringLiteral("pinned"), 1) << false;
    QTest::addRow("duplicate item id") << Mutation([](Case &c) {
        const QJsonValue id = c.doc.value(kItems).toArray().at(0).toObject().value(QStringLiteral("id"));
        // Gives the file the id of the website; ids must be unique across the items whatever their
        // kind.
        editItem(c.doc, 1, [&](QJsonObject &item) { item.insert(QStringLiteral("id"), id); });
    }) << false;
    QTest::addRow("schema \"1\"") << Mutation([](Case &c) {
        c.doc.insert(QStringLiteral("schema"), QStringLiteral("1"));
    }) << false;
    QTest::addRow("schema true") << Mutation([](Case &c) { c.doc.insert(QStringLiteral("schema"), true); })
                                 << false;
    QTest::addRow("extra key") << Mutation([](Case &c) { c.doc.insert(QStringLiteral("extra"), 1); })
                               << false;
    QTest::addRow("upper-case revision")
        << Mutation([](Case &c) { c.doc.insert(QStringLiteral("revision"), newShortcutId().toUpper()); })
        << false;
    QTest::addRow("website with binding")
        << setItem(0, QStringLiteral("binding"), Fx::binding(QStringLiteral("/x"))) << false;
    // validateWebsite would trim this address, but a document must hold the normalized form
    // already. The upper-case host in the next row fails for the same reason.
    QTest::addRow("website not normal")
        << setItem(0, QStringLiteral("target"), QStringLiteral(" https://example.com/docs")) << false;
    QTest::addRow("website upper-case host")
        << setItem(0, QStringLiteral("target"), QStringLiteral("https://EXAMPLE.com/")) << false;
    // The input has 20 + 2000 = 2020 units and is short enough. Percent-encoding turns each 路 into
    // nine characters, giving 20 + 18000 = 18020, so the limit must hold for the encoded address
    // as well.
    QTest::addRow("encoded address over 4096")
        << setItem(0, QStringLiteral("target"),
                   validateWebsite(QStringLiteral("https://example.com/") + QString(2000, u'路')))
        << false;
    QTest::addRow("target differs from path")
        << setItem(1, QStringLiteral("target"), QStringLiteral("/home/u/other.txt")) << false;
    // A target is empty just when there is no binding; the folder at index 2 is the valid form of
    // that.
    QTest::addRow("empty target with binding") << setItem(1, QStringLiteral("target"), QString()) << false;
    QTest::addRow("relative bound path") << Mutation([](Case &c) {
        // Target and binding get the same relative path, so they agree and the missing leading
        // slash is all that is left to refuse.
        editItem(c.doc, 1, [](QJsonObject &item) {
            item.insert(QStringLiteral("target"), QStringLiteral("notes.txt"));
            item.insert(QStringLiteral("binding"), Fx::binding(QStringLiteral("notes.txt")));
        });
    }) << false;
    // Base64 text comes in groups of four characters, and a lenient decoder would accept these
    // three. The next row has the right length but a character that the alphabet lacks.
    QTest::addRow("bookmark without padding")
        << setBinding(QStringLiteral("bookmark"), QStringLiteral("MTo")) << false;
    QTest::addRow("bookmark outside alphabet")
        << setBinding(QStringLiteral("bookmark"), QStringLiteral("MTo*")) << false;
    QTest::addRow("bookmark of 262144 bytes")
        << setBinding(QStringLiteral("bookmark"), QString::fromLatin1(QByteArray(262144, 'b').toBase64()))
        << true;
    // Both sizes encode to 349528 characters and differ in padding, two signs against one. The
    // length of the text cannot separate them, so the limit has to count decoded bytes.
    QTest::addRow("bookmark over 262144 bytes")
        << setBinding(QStringLiteral("bookmark"), QString::fromLatin1(QByteArray(262145, 'b').toBase64()))
        << false;
    QTest::addRow("device of 256 units") << Mutation([](Case &c) {
        c.device = QString(256, u'd');
        c.doc.insert(QStringLiteral("device"), c.device);
    }) << true;
    QTest::addRow("device of 257 units") << Mutation([](Case &c) {
        c.device = QString(257, u'd');
        c.doc.insert(QStringLiteral("device"), c.device);
    }) << false;
    QTest::addRow("device with NUL") << Mutation([](Case &c) {
        c.device = QStringLiteral("dev") + QChar(0);
        c.doc.insert(QStringLiteral("device"), c.device);
    }) << false;
    // Changes the argument alone, so a well-formed document is refused because it belongs to a
    // different device.
    QTest::addRow("other device") << Mutation([](Case &c) { c.device = QStringLiteral("other"); }) << false;
    QTest::addRow("upper-case profile") << Mutation([](Case &c) {
        c.profile = c.profile.toUpper();
        c.doc.insert(QStringLiteral("profile"), c.profile);
    }) << false;
    // Braces are a common way to write a UUID, but here one spelling is accepted, so that owners
    // can be compared as plain text.
    QTest::addRow("braced pet") << Mutation([](Case &c) {
        c.pet = QLatin1Char('{') + c.pet + QLatin1Char('}');
        c.doc.insert(QStringLiteral("pet"), c.pet);
    }) << false;
    // Well-formed as a UUID, yet the nil value identifies nobody and is refused.
    QTest::addRow("nil profile") << Mutation([](Case &c) {
        c.profile = QStringLiteral("00000000-0000-0000-0000-000000000000");
        c.doc.insert(QStringLiteral("profile"), c.profile);
    }) << false;
}

void ShortcutDocumentTest::documentRules()
{
    QFETCH(Mutation, mutation);
    QFETCH(bool, valid);
    Case c{baseDocument()};
    mutation(c);
    // Uses the owner values of the case, not the fixture's, because a mutation may have changed
    // them.
    QCOMPARE(validateShortcutDocument(c.doc, c.profile, c.pet, c.device), valid);
}

void ShortcutDocumentTest::documentSizeBound()
{
    for (const qint64 size : {ShortcutLimits::maxDocumentBytes, ShortcutLimits::maxDocumentBytes + 1}) {
        Case c{baseDocument()};
        // padTo() returns a mutation, which is applied on the spot.
        padTo(size)(c);
        // Proves that the padding hit the size to the byte; without it the verdict below would say
        // nothing about the limit.
        QCOMPARE(compactSize(c.doc), size);
        QCOMPARE(validateShortcutDocument(c.doc, c.profile, c.pet, c.device),
                 size == ShortcutLimits::maxDocumentBytes);
    }
}

void ShortcutDocumentTest::websiteAddresses_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("normal"); // empty: refused

    QTest::addRow("surrounding spaces") << QStringLiteral("  https://example.com/a?b=c#d \n")
                                        << QStringLiteral("https://example.com/a?b=c#d");
    // Scheme and host are lowered, and no slash is added after a bare host.
    QTest::addRow("upper-case scheme and host")
        << QStringLiteral("HTTP://Example.COM") << QStringLiteral("http://example.com");
    // The path is percent-encoded as UTF-8, whereas the host in the next row becomes Punycode.
    QTest::addRow("non-ASCII path") << QStringLiteral("https://example.com/路径")
                                    << QStringLiteral("https://example.com/%E8%B7%AF%E5%BE%84");
    QTest::addRow("international host")
        << QStringLiteral("https://例子.测试/") << QStringLiteral("https://xn--fsqu00a.xn--0zwm56d/");
    // An @ after the host is an ordinary path character. In front of the host it marks user
    // information and is refused, even with nothing before it, as a row below shows.
    QTest::addRow("at sign in path") << QStringLiteral("https://example.com/a@b")
                                     << QStringLiteral("https://example.com/a@b");
    QTest::addRow("port") << QStringLiteral("https://example.com:8443/")
                          << QStringLiteral("https://example.com:8443/");
    QTest::addRow("inner space") << QStringLiteral("https://exa mple.com/") << QString();
    QTest::addRow("backslash") << QStringLiteral("https://example.com\\a") << QString();
    QTest::addRow("control character") << QStringLiteral("https://example.com/\x01") << QString();
    QTest::addRow("user and password") << QStringLiteral("https://user:pw@example.com/") << QString();
    QTest::addRow("user only") << QStringLiteral("https://user@example.com/") << QString();
    QTest::addRow("empty user information") << QStringLiteral("https://@example.com/") << QString();
    QTest::addRow("ftp") << QStringLiteral("ftp://example.com/") << QString();
    QTest::addRow("no ://") << QStringLiteral("example.com/page") << QString();
    QTest::addRow("mailto") << QStringLiteral("mailto:someone@example.com") << QString();
    QTest::addRow("empty host") << QStringLiteral("https:///path") << QString();
    QTest::addRow("empty") << QStringLiteral("   ") << QString();
    // 20 + 4077 = 4097 units, one over the limit.
    QTest::addRow("over 4096 units") << (QStringLiteral("https://example.com/") + QString(4077, u'a'))
                                     << QString();
}

void ShortcutDocumentTest::websiteAddresses()
{
    QFETCH(QString, input);
    QFETCH(QString, normal);
    // A success must leave the caller's text alone, so a marker is put in that would show any
    // write to it.
    QString error = QStringLiteral("untouched");
    QCOMPARE(validateWebsite(input, &error), normal);
    QCOMPARE(error, normal.isEmpty() ? websiteRefusedText() : QStringLiteral("untouched"));
    if (!normal.isEmpty())
        QCOMPARE(validateWebsite(normal), normal);
}

void ShortcutDocumentTest::portablePayloads_data()
{
    QTest::addColumn<Mutation>("mutation"); // on Case::doc holding the payload
    QTest::addColumn<bool>("valid");

    QTest::addRow("exported payload") << Mutation([](Case &) {}) << true;
    QTest::addRow("fourth key") << Mutation([](Case &c) {
        c.doc.insert(QStringLiteral("device"), Fx::device);
    }) << false;
    QTest::addRow("schemaVersion 2") << Mutation([](Case &c) {
        c.doc.insert(QStringLiteral("schemaVersion"), 2);
    }) << false;
    // The key by itself is refused, even with an empty value, so local fields cannot slip into a
    // payload unnoticed.
    QTest::addRow("item keeps target") << setItem(1, QStringLiteral("target"), QString()) << false;
    QTest::addRow("item keeps binding") << setItem(1, QStringLiteral("binding"), QJsonObject()) << false;
    QTest::addRow("local item with address")
        << setItem(1, QStringLiteral("website"), QStringLiteral("https://example.com/")) << false;
    QTest::addRow("website not normal")
        << setItem(0, QStringLiteral("website"), QStringLiteral("https://example.com/docs ")) << false;
    QTest::addRow("201 items") << Mutation([](Case &c) {
        editArray(c.doc, kItems, [](QJsonArray &items) {
            // Fills the three exported items up to 201 with local items that are valid by
            // themselves, so the number is the single fault.
            while (items.size() < 201)
                items.append(QJsonObject{{QStringLiteral("id"), newShortcutId()},
                                         {QStringLiteral("kind"), QStringLiteral("file")},
                                         {QStringLiteral("name"), QStringLiteral("f")},
                                         {QStringLiteral("website"), QString()},
                                         {QStringLiteral("pinned"), false},
                                         {QStringLiteral("group"), QString()},
                                         {QStringLiteral("color"), QStringLiteral("gray")}});
        });
    }) << false;
}

void ShortcutDocumentTest::portablePayloads()
{
    QFETCH(Mutation, mutation);
    QFETCH(bool, valid);
    // The mutations for items work here too, because a payload keeps its items under the same key
    // and in the same order.
    Case c{exportPortableShortcuts(baseDocument())};
    mutation(c);
    QCOMPARE(validatePortableShortcuts(c.doc), valid);
    // An invalid payload yields an empty object and no partial document, so callers can detect the
    // refusal with isEmpty().
    QCOMPARE(buildShortcutDocument(c.doc, Fx::profile, Fx::pet, Fx::device, true).isEmpty(), !valid);
}

void ShortcutDocumentTest::exportCarriesNoLocalBinding()
{
    const QJsonObject doc = baseDocument();
    const QJsonObject payload = exportPortableShortcuts(doc);
    QCOMPARE(
        payload.keys(),
        (QStringList{QStringLiteral("groups"), QStringLiteral("items"), QStringLiteral("schemaVersion")}));
    const QByteArray text = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    // Searches the raw text, so a leak is found at any depth. The list has key names besides
    // values, which means that a binding or target left behind empty would fail as well. Qt writes
    // slashes unescaped, so a path would appear just as it is spelled here.
    for (const char *secret :
         {"/home/u/notes.txt", "2049:0:131:30:40", "bookmark", "target", "test-device-key", "3f2b8c1e"})
        QVERIFY2(!text.contains(secret), secret);
    const QJsonArray items = payload.value(kItems).toArray();
    QCOMPARE(items.at(0).toObject().value(QStringLiteral("website")).toString(),
             QStringLiteral("https://example.com/docs"));
    // The bound file stays in the payload as an item, but with an empty address instead of its
    // path.
    QCOMPARE(items.at(1).toObject().value(QStringLiteral("website")).toString(), QString());
    // The export keeps the group ids, which the items need to find their group again.
    QCOMPARE(payload.value(kGroups), doc.value(kGroups));

    QJsonObject foreign = doc;
    // An empty device makes the source unusable, and the export returns an empty object instead of
    // whatever could be read.
    foreign.insert(QStringLiteral("device"), QString());
    QCOMPARE(exportPortableShortcuts(foreign), QJsonObject());
}

// Rebuilds one payload for a different device, first keeping the ids and then, with copy set,
// renewing them. Local bindings are dropped and the revision is new in both cases.
void ShortcutDocumentTest::buildKeepsOrRenewsIdentities()
{
    const QJsonObject source = baseDocument();
    const QJsonObject payload = exportPortableShortcuts(source);
    const QString otherDevice = QStringLiteral("other-device");
    for (const bool copy : {false, true}) {
        const QJsonObject built = buildShortcutDocument(payload, Fx::profile, Fx::pet, otherDevice, copy);
        QVERIFY(validateShortcutDocument(built, Fx::profile, Fx::pet, otherDevice));
        QVERIFY(built.value(QStringLiteral("revision")) != source.value(QStringLiteral("revision")));
        const QJsonArray items = built.value(kItems).toArray();
        const QJsonArray sourceItems = source.value(kItems).toArray();
        // Read from the built document, as the items below must refer to this id whether it was
        // kept or renewed.
        const QString groupId
            = built.value(kGroups).toArray().at(0).toObject().value(QStringLiteral("id")).toString();
        QCOMPARE(
            groupId
                == source.value(kGroups).toArray().at(0).toObject().value(QStringLiteral("id")).toString(),
            !copy);
        for (int i = 0; i < items.size(); ++i) {
            const QJsonObject item = items.at(i).toObject();
            // Compares items by index, so a change of order would fail here too.
            const QJsonObject before = sourceItems.at(i).toObject();
            QCOMPARE(item.value(QStringLiteral("id")) == before.value(QStringLiteral("id")), !copy);
            QCOMPARE(item.value(QStringLiteral("binding")).toObject(), QJsonObject());
            QCOMPARE(item.value(QStringLiteral("name")), before.value(QStringLiteral("name")));
            // Items stay in the group they belonged to, under its new id.
            QCOMPARE(item.value(QStringLiteral("group")).toString(),
                     before.value(QStringLiteral("group")).toString().isEmpty() ? QString() : groupId);
        }
        // The address of a website moves from the payload's website field back to target, while
        // the file in the last check has no target until one is selected on this device.
        QCOMPARE(items.at(0).toObject().value(QStringLiteral("target")).toString(),
                 QStringLiteral("https://example.com/docs"));
        QCOMPARE(items.at(1).toObject().value(QStringLiteral("target")).toString(), QString());
    }
}

QTEST_GUILESS_MAIN(ShortcutDocumentTest)
#include "tst_document.moc"
