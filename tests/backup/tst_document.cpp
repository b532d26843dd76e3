/*
 * Checks the rules for backup documents, for the module registry that defines their contents, and
 * for the owner and module data that a restore accepts. A real export is made once from a fixture
 * profile; the document tests edit a copy of it, serialise it and hand the bytes to a session.
 * Rows carry the edits as functions next to the expected error, so a single short body serves many
 * cases. The error texts also fix the order in which the checks run, since some rows break more
 * than one rule.
 */
#include "backup/backupdocument.h"
#include "backup/backupsession.h"
#include "shortcuts/shortcutdocument.h"
#include "profilefixture.h"
#include "shortcutfixture.h"
#include "temproot.h"

#include "failureof.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace TobrinBackup;
using TobrinTest::failureOf;
using TobrinTest::TempRoot;
namespace Fixture = TobrinTest::BackupFixture;
namespace Shortcuts = TobrinTest::ShortcutFixture;

using RegistryEdit = std::function<void(ModuleList &)>;
using DocumentEdit = std::function<QByteArray(QJsonObject &)>;
using OwnerEdit = std::function<void(Owner &)>;
// A test column stores its values as a QVariant, which needs the function types declared to the
// meta-type system. The rows also wrap their lambdas in the alias by name, because the type given
// to a row must be exactly the type of its column.
Q_DECLARE_METATYPE(RegistryEdit)
Q_DECLARE_METATYPE(DocumentEdit)
Q_DECLARE_METATYPE(OwnerEdit)

namespace {

// A missing module gives an empty object and not an error, so callers that need the module must
// check for a member, as initTestCase does.
QJsonObject module(QJsonObject document, const QString &key)
{
    return document.value(QLatin1String("modules")).toObject().value(key).toObject();
}

// Replaces one member of the document's modules and serialises it.
QByteArray withModules(QJsonObject &d, const std::function<void(QJsonObject &)> &edit)
{
    // toObject() returns a copy, so the edited modules have to be inserted back or the edit would
    // be lost. The caller's document changes as well as the returned bytes; oversizedDocument uses
    // only the former.
    QJsonObject modules = d.value(QLatin1String("modules")).toObject();
    edit(modules);
    d.insert(QStringLiteral("modules"), modules);
    return compactBytes(d);
}

} // namespace

// The profile and the export are shared by the whole class and only read after initTestCase. Tests
// that open a session use their own empty folder, so they neither touch the shared profile nor
// compete for its lock.
class BackupDocumentTest : public QObject
{
    Q_OBJECT

private:
    // This folder lives as long as the test object, because schedulePayloadCarriesOnlyThePlan
    // reads a stored file from it at the end.
    TempRoot m_root;
    QJsonObject m_backup; // a real export of a fixture profile

private slots:
    // Qt Test runs this slot once before the others, and does not run them if it fails. The
    // session is local and closes here, while the exported object stays in m_backup.
    void initTestCase()
    {
        QVERIFY(Fixture::makeProfile(m_root.path(), Fixture::owner(), Fixture::mixedItems({})));
        Session session(m_root.path(), Shortcuts::device, coreModules());
        QVERIFY(session.healthy());
        m_backup = session.exportModules(Fixture::owner(), {}).document;
        // The schedule can be absent from a valid backup, so this makes sure that the fixture
        // really exported one with a plan.
        QVERIFY(module(m_backup, QStringLiteral("schedule")).contains(QLatin1String("plan")));
    }

    void registryRefused_data()
    {
        // The rows change a copy of the core registry, whose four entries are farm, preferences,
        // shortcuts and schedule. Index 3 is therefore the schedule, the last entry, which can
        // clash with each of those before it.
        QTest::addColumn<RegistryEdit>("edit");
        QTest::addColumn<QString>("error");
        // Five more modules on top of the core four make nine. Each gets its own key, file name
        // and lock name, so that the count is the only thing wrong.
        const auto nine = [](ModuleList &l) {
            for (int i = 0; i < 5; ++i) {
                Module extra = scheduleModule();
                extra.key = QStringLiteral("extra%1").arg(i);
                extra.fileName = QStringLiteral("extra%1.json").arg(i);
                extra.lockFileName = QStringLiteral("extra%1.lock").arg(i);
                l.append(extra);
            }
        };
        QTest::addRow("empty") << RegistryEdit([](ModuleList &l) { l.clear(); }) << "module count invalid";
        QTest::addRow("nine modules") << RegistryEdit(nine) << "module count invalid";
        // The key is well formed and fails only because the first entry already uses it.
        QTest::addRow("two farms") << RegistryEdit([](ModuleList &l) { l[3].key = QStringLiteral("farm"); })
                                   << "module key invalid";
        QTest::addRow("upper-case key")
            << RegistryEdit([](ModuleList &l) { l[3].key = QStringLiteral("Schedule"); })
            << "module key invalid";
        // The letters are all lower case, so only the length can be at fault.
        QTest::addRow("41-character key")
            << RegistryEdit([](ModuleList &l) { l[3].key = QStringLiteral("s").repeated(41); })
            << "module key invalid";
        QTest::addRow("two dots in a file name")
            << RegistryEdit([](ModuleList &l) { l[3].fileName = QStringLiteral("a..json"); })
            << "module filename invalid";
        // Names must stay plain file names: a slash would let a module's lock lie outside the data
        // folder.
        QTest::addRow("slash in a lock name")
            << RegistryEdit([](ModuleList &l) { l[3].lockFileName = QStringLiteral("../x.lock"); })
            << "module filename invalid";
        // Each name is valid alone, so this passes the filename check and is refused by the later
        // one that compares names with each other.
        QTest::addRow("lock equals file")
            << RegistryEdit([](ModuleList &l) { l[3].lockFileName = l[3].fileName; })
            << "module codec invalid";
        // The coordinator keeps its pending intent under this name in the same folder, and a
        // module file there would collide with it.
        QTest::addRow("the intent's name")
            << RegistryEdit([](ModuleList &l) { l[3].fileName = QStringLiteral("backup-pending-v1.json"); })
            << "module codec invalid";
        // File names and lock names share one set across the modules, so a file may not take the
        // name of another module's lock either.
        QTest::addRow("an earlier module's lock")
            << RegistryEdit([](ModuleList &l) { l[3].fileName = QStringLiteral("farm.lock"); })
            << "module codec invalid";
        QTest::addRow("maxBytes 0") << RegistryEdit([](ModuleList &l) { l[3].maxBytes = 0; })
                                    << "module codec invalid";
        // The limit is 8 MiB, 8 × 1024 × 1024 = 8388608 bytes, and this row is one byte over it.
        // Together with the zero row it marks both ends of the range.
        QTest::addRow("maxBytes 8388609")
            << RegistryEdit([](ModuleList &l) { l[3].maxBytes = 8388609; }) << "module codec invalid";
        QTest::addRow("no import") << RegistryEdit([](ModuleList &l) { l[3].importFor = {}; })
                                   << "module codec invalid";
        // The first two entries leave out shortcuts and schedule. registryWithoutSchedule shows
        // that the schedule may be missing, so it is the shortcuts module that is required here.
        QTest::addRow("farm and preferences only")
            << RegistryEdit([](ModuleList &l) { l = l.mid(0, 2); }) << "core module missing";
    }

    void registryRefused()
    {
        QFETCH(RegistryEdit, edit);
        QFETCH(QString, error);
        TempRoot root;
        ModuleList modules = coreModules();
        edit(modules);
        Session session(root.path(), Shortcuts::device, modules);
        QVERIFY(!session.healthy());
        QCOMPARE(session.lastError(), error);
        // A refused registry must leave the folder alone: the session holds no lock and has not
        // even created the lock file. The registry is thus checked before anything is opened.
        QVERIFY(!session.holdsLock());
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("backup-coordinator.lock"))));
    }

    void registryWithoutSchedule()
    {
        TempRoot root;
        // The first three entries are enough for a healthy session that takes its lock, so the
        // schedule module is optional in a registry.
        Session session(root.path(), Shortcuts::device, coreModules().mid(0, 3));
        QVERIFY(session.healthy());
        QVERIFY(session.holdsLock());
    }

    void documentRefused_data()
    {
        QTest::addColumn<DocumentEdit>("edit");
        QTest::addColumn<QString>("error");
        // Builds an edit that replaces one top-level member and leaves the rest valid. The key is
        // captured as a bare pointer, so it must be a string literal that outlives the row.
        const auto set = [](const char *key, const QJsonValue &value) {
            return DocumentEdit([key, value](QJsonObject &d) {
                d.insert(QLatin1String(key), value);
                return compactBytes(d);
            });
        };
        QTest::addRow("empty") << DocumentEdit([](QJsonObject &) { return QByteArray(); })
                               << "empty or oversized document";
        // The input is one byte over 8 MiB and is not JSON either. The size error shows that the
        // length is checked before any parsing.
        QTest::addRow("8388609 bytes") << DocumentEdit([](QJsonObject &) { return QByteArray(8388609, ' '); })
                                       << "empty or oversized document";
        // The content is unchanged and only the white space differs. A backup has to be in the
        // compact form that the export writes.
        QTest::addRow("indented") << DocumentEdit([](QJsonObject &d) { return QJsonDocument(d).toJson(); })
                                  << "invalid or noncanonical document";
        // Cuts the format member out of the text and puts it back just before the closing brace,
        // with the comma moved from its end to its front. The JSON stays valid with equal values,
        // but the keys are no longer in the sorted order that QJsonObject writes.
        QTest::addRow("reordered") << DocumentEdit([](QJsonObject &d) {
            QByteArray bytes = compactBytes(d);
            const QByteArray format = "\"format\":\"pet-tobrin.local-backup\",";
            bytes.remove(bytes.indexOf(format), format.size());
            return bytes.insert(bytes.size() - 1, "," + format.chopped(1));
        }) << "invalid or noncanonical document";
        QTest::addRow("array") << DocumentEdit([](QJsonObject &) { return QByteArray("[1]"); })
                               << "invalid or noncanonical document";
        // Both the set of members and a value are wrong here. The error names the members, so that
        // check comes before the one of identity and version.
        QTest::addRow("added member, wrong format too") << DocumentEdit([](QJsonObject &d) {
            d.insert(QStringLiteral("format"), 7);
            d.insert(QStringLiteral("extra"), true);
            return compactBytes(d);
        }) << "unknown or missing fields";
        QTest::addRow("no createdAt") << DocumentEdit([](QJsonObject &d) {
            d.remove(QStringLiteral("createdAt"));
            return compactBytes(d);
        }) << "unknown or missing fields";
        QTest::addRow("createdAt 0") << set("createdAt", 0) << "backup identity or version invalid";
        // The value is one millisecond after 9999-12-31 23:59:59 UTC. It is written as a double,
        // which still holds whole numbers of this size exactly.
        QTest::addRow("createdAt past 9999")
            << set("createdAt", 253402300799001.0) << "backup identity or version invalid";
        // JSON numbers are doubles, so a fraction has to be refused explicitly and not rounded to
        // a whole millisecond.
        QTest::addRow("createdAt 1.5") << set("createdAt", 1.5) << "backup identity or version invalid";
        QTest::addRow("createdAt text")
            << set("createdAt", QStringLiteral("1700000000000")) << "backup identity or version invalid";
        // Ids are accepted in one spelling only, lower case with hyphens and without braces, so
        // that equal ids are also equal strings.
        QTest::addRow("upper-case id") << set("id", QStringLiteral("3F2B8C1E-5A4D-4E6F-9B7A-1C2D3E4F5A6B"))
                                       << "backup identity or version invalid";
        QTest::addRow("id in braces") << set("id", QStringLiteral("{3f2b8c1e-5a4d-4e6f-9b7a-1c2d3e4f5a6b}"))
                                      << "backup identity or version invalid";
        QTest::addRow("nil id") << set("id", QStringLiteral("00000000-0000-0000-0000-000000000000"))
                                << "backup identity or version invalid";
        QTest::addRow("version 2") << set("version", 2) << "backup identity or version invalid";
        QTest::addRow("modules array")
            << set("modules", QJsonArray()) << "backup identity or version invalid";
        // A module that the registry does not know makes the whole document fail; it is not
        // dropped in silence.
        QTest::addRow("clipboard module") << DocumentEdit([](QJsonObject &d) {
            return withModules(d,
                               [](QJsonObject &m) { m.insert(QStringLiteral("clipboard"), QJsonObject()); });
        }) << "unsupported or invalid backup module";
        QTest::addRow("farm as array") << DocumentEdit([](QJsonObject &d) {
            return withModules(d, [](QJsonObject &m) { m.insert(QStringLiteral("farm"), QJsonArray()); });
        }) << "unsupported or invalid backup module";
        // The value is an object, as it should be, so it gets as far as the farm's own payload
        // check. A refusal there is reported with the same general text as an unknown module.
        QTest::addRow("farm payload broken") << DocumentEdit([](QJsonObject &d) {
            return withModules(d, [](QJsonObject &m) {
                m.insert(QStringLiteral("farm"), QJsonObject{{QStringLiteral("schemaVersion"), 1}});
            });
        }) << "unsupported or invalid backup module";
        // An empty object has the right type, so it passes the identity check and fails only when
        // the required modules are looked for.
        QTest::addRow("no modules") << set("modules", QJsonObject()) << "required backup module missing";
    }

    void documentRefused()
    {
        QFETCH(DocumentEdit, edit);
        QFETCH(QString, error);
        TempRoot root;
        Session session(root.path(), Shortcuts::device, coreModules());
        QJsonObject document = m_backup;
        const QByteArray bytes = edit(document);
        // failureOf() gives the text of the failure that the call raised. The session works on an
        // empty folder, since parsing a backup needs the registry but no stored profile.
        QCOMPARE(failureOf([&] { session.parseBackup(bytes); }), error);
    }

    void documentAccepted_data()
    {
        QTest::addColumn<DocumentEdit>("edit");
        QTest::addRow("as exported") << DocumentEdit([](QJsonObject &d) { return compactBytes(d); });
        // The schedule may be missing from a document as well as from a registry.
        QTest::addRow("without schedule") << DocumentEdit([](QJsonObject &d) {
            return withModules(d, [](QJsonObject &m) { m.remove(QStringLiteral("schedule")); });
        });
        // Parsing does not compare the backup's profile with a local owner, so a foreign backup is
        // readable. Whether it may be used depends on the chosen mode and is decided later.
        QTest::addRow("another profile") << DocumentEdit([](QJsonObject &d) {
            d.insert(QStringLiteral("profileID"), Fixture::foreignOwner().profileID);
            return compactBytes(d);
        });
    }

    void documentAccepted()
    {
        QFETCH(DocumentEdit, edit);
        TempRoot root;
        Session session(root.path(), Shortcuts::device, coreModules());
        QJsonObject document = m_backup;
        const QByteArray bytes = edit(document);
        // The parsed object must equal the edited one, so nothing is filled in, dropped or
        // normalised on the way.
        QCOMPARE(session.parseBackup(bytes), document);
    }

    void oversizedDocument()
    {
        // A registry whose module accepts any payload lets the document grow past the limit.
        ModuleList modules = coreModules();
        modules[3].validatePortable = [](const QJsonObject &) { return true; };
        TempRoot root;
        Session session(root.path(), Shortcuts::device, modules);
        QJsonObject document = m_backup;
        // The padding alone is 8388608 characters, the full 8 MiB, so the names and other modules
        // around it push the document over. Only the change to document matters here, and the
        // returned bytes are not used.
        withModules(document, [](QJsonObject &m) {
            m.insert(QStringLiteral("schedule"),
                     QJsonObject{{QStringLiteral("pad"), QString(8388608, u'x')}});
        });
        // validateBackup() takes an object and not bytes, so the limit has to hold on this path
        // too, where no input length was checked beforehand.
        QCOMPARE(failureOf([&] { session.validateBackup(document); }),
                 QStringLiteral("backup exceeds size limit"));
    }

    void checkOwnerRows_data()
    {
        QTest::addColumn<OwnerEdit>("edit");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("fixture") << OwnerEdit([](Owner &) {}) << true;
        // A device name may have 1 to 256 characters: this row is the longest accepted, the next
        // is one too long, and the empty one is too short.
        QTest::addRow("device of 256") << OwnerEdit([](Owner &o) { o.device = QString(256, u'd'); }) << true;
        QTest::addRow("device of 257") << OwnerEdit([](Owner &o) { o.device = QString(257, u'd'); }) << false;
        QTest::addRow("empty device") << OwnerEdit([](Owner &o) { o.device.clear(); }) << false;
        // A QString can hold a NUL in its middle, so the name keeps its full length and has to be
        // refused for the character itself.
        QTest::addRow("NUL in device")
            << OwnerEdit([](Owner &o) { o.device.insert(2, QChar(u'\0')); }) << false;
        QTest::addRow("profile in braces")
            << OwnerEdit([](Owner &o) { o.profileID = u'{' + o.profileID + u'}'; }) << false;
        // The row works only while the fixture's pet id contains a letter, as upper-casing digits
        // and hyphens alone would change nothing.
        QTest::addRow("upper-case pet")
            << OwnerEdit([](Owner &o) { o.petInstanceID = o.petInstanceID.toUpper(); }) << false;
    }

    void checkOwnerRows()
    {
        QFETCH(OwnerEdit, edit);
        QFETCH(bool, accepted);
        Owner owner = Fixture::owner();
        edit(owner);
        // An accepted owner raises nothing, and failureOf() then gives an empty string. A single
        // comparison thus covers both outcomes.
        QCOMPARE(failureOf([&] { checkOwner(owner); }),
                 accepted ? QString() : QStringLiteral("invalid local owner"));
    }

    void validateRestored_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("accepted");
        // A restored document must have this member present but empty: an empty object passes,
        // while null and a filled record are both refused. The preferences rows apply the same
        // rule to their own record.
        QTest::addRow("farm adoption {}") << "farm"
                                          << "adoption" << QJsonValue(QJsonObject()) << true;
        QTest::addRow("farm adoption null") << "farm"
                                            << "adoption" << QJsonValue() << false;
        QTest::addRow("farm adoption held")
            << "farm"
            << "adoption" << QJsonValue(QJsonObject{{QStringLiteral("sourceSHA256"), QString(64, u'a')}})
            << false;
        QTest::addRow("preferences record {}")
            << "preferences"
            << "beforePreferenceImport" << QJsonValue(QJsonObject()) << true;
        QTest::addRow("preferences record null") << "preferences"
                                                 << "beforePreferenceImport" << QJsonValue() << false;
    }

    void validateRestored()
    {
        QFETCH(QString, key);
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(bool, accepted);
        // The checks run only for the module that matches the row, so a row's key has to be one
        // that coreModules() contains.
        for (const Module &m : coreModules()) {
            if (m.key != key)
                continue;
            QJsonObject document = m.importFor(module(m_backup, key), Fixture::owner(), false);
            // Shows that the import gives a valid stored document before the member is replaced,
            // so that a refusal afterwards can be put down to that member.
            QVERIFY(m.validateStored(document, Fixture::owner()));
            document.insert(member, value);
            QCOMPARE(m.validateRestored(document, Fixture::owner()), accepted);
        }
    }

    void validateRestoredShortcuts_data()
    {
        QTest::addColumn<QJsonObject>("item");
        QTest::addColumn<bool>("accepted");
        // A website keeps its address through a restore, but an application must come back without
        // a target. A path from the backup is not carried over, and the user has to choose it
        // again.
        QTest::addRow("website with its address")
            << Shortcuts::website(QStringLiteral("站"), QStringLiteral("https://example.org/")) << true;
        QTest::addRow("application without target")
            << Shortcuts::unbound(QStringLiteral("application"), QStringLiteral("应用")) << true;
        QTest::addRow("application bound") << Shortcuts::bound(
            QStringLiteral("application"), QStringLiteral("应用"), QStringLiteral("/usr/bin/true"))
                                           << false;
    }

    void validateRestoredShortcuts()
    {
        QFETCH(QJsonObject, item);
        QFETCH(bool, accepted);
        const QJsonObject document = Shortcuts::document({item});
        // Each item is valid in an ordinary shortcut document, the bound application included. The
        // refusal below therefore comes from the stricter rule for restored documents.
        QVERIFY(TobrinShortcuts::validateShortcutDocument(document, Shortcuts::profile, Shortcuts::pet,
                                                          Shortcuts::device));
        QCOMPARE(TobrinBackup::validateRestoredShortcuts(document, Fixture::owner()), accepted);
    }

    void schedulePayloadCarriesOnlyThePlan()
    {
        // This is the file the fixture wrote for the shared profile, so the payload is compared
        // with real stored data.
        const QJsonObject stored
            = QJsonDocument::fromJson(m_root.read(QStringLiteral("schedule-local-v1.json"))).object();
        const QJsonObject payload = exportScheduleModule(stored);
        // keys() returns the names in sorted order, so the expected list must be sorted too. An
        // exact list makes the test fail if any other stored member slips into the payload.
        QCOMPARE(payload.keys(), (QStringList{QStringLiteral("plan"), QStringLiteral("schemaVersion")}));
        QCOMPARE(payload.value(QLatin1String("plan")), stored.value(QLatin1String("plan")));
    }
};

// Nothing here needs a window, so this macro creates only a QCoreApplication and the tests run
// without a display.
QTEST_GUILESS_MAIN(BackupDocumentTest)
#include "tst_document.moc"
