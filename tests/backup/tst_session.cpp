/*
 * Tests what a backup Session does outside recovery: opening a root, exporting the modules, saving
 * and parsing a backup file, and scheduling a restore. Most tests make a profile in a temporary
 * folder, open a session on it, and compare files, error text and failure code with what is
 * expected. Refusals are checked for side effects as well: the target or profile must be
 * unchanged, and a refused export or schedule leaves the session usable. Scheduling writes only
 * the intent file; the stores themselves are not touched.
 */
#include "backup/backupdocument.h"
#include "backup/backupsession.h"
#include "profilefixture.h"
#include "savecopies.h"
#include "shortcutfixture.h"
#include "temproot.h"
#include "troubledfolder.h"

#include "failureof.h"
#include "forkedchild.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <sys/stat.h>

using namespace TobrinBackup;

// Needed to use the failure code as a column type in the data tables.
Q_DECLARE_METATYPE(TobrinBackup::SessionFailure)
using TobrinTest::failureOf;
using TobrinTest::TempRoot;
namespace Fixture = TobrinTest::BackupFixture;
namespace Shortcuts = TobrinTest::ShortcutFixture;

namespace {

const QString kSchedule = QStringLiteral("schedule-local-v1.json");

// Takes the document by value, so the caller's backup is unchanged. The modules object read from
// it is a copy too and has to be inserted again after the removal, or the change would be lost.
QJsonObject withoutSchedule(QJsonObject backup)
{
    QJsonObject modules = backup.value(QLatin1String("modules")).toObject();
    modules.remove(QStringLiteral("schedule"));
    backup.insert(QStringLiteral("modules"), modules);
    return backup;
}

// Writes a file of the given mode; true when both worked.
bool writeWithMode(const TempRoot &root, const QString &name, mode_t mode)
{
    // The mode is set after writing, so it does not depend on the umask or on what the write
    // helper chooses. A failed write skips chmod and gives false.
    return root.write(name, "{\"profile\":\"copy\"}")
        && ::chmod(QFile::encodeName(root.filePath(name)).constData(), mode) == 0;
}

// Finds a module's entry by its key instead of its position. Without a match the result is an
// empty object, whose fields then read as undefined.
QJsonObject entryOf(const QJsonObject &intent, const QString &key)
{
    for (const QJsonValue &entry : intent.value(QLatin1String("entries")).toArray()) {
        if (entry.toObject().value(QLatin1String("key")).toString() == key)
            return entry.toObject();
    }
    return {};
}

} // namespace

class BackupSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void constructionRefused_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("error");
        QTest::addColumn<SessionFailure>("failure");
        QTest::addRow("relative root") << "relative/data" << Shortcuts::device
                                       << "backup directory unavailable: relative/data: not an absolute path"
                                       << SessionFailure::DirectoryUnavailable;
        QTest::addRow("empty device") << ""
                                      << ""
                                      << "backup device unavailable" << SessionFailure::DeviceUnavailable;
        // An identifier can be too long as well as empty; 257 characters are refused with the same
        // text and code. The empty root makes the test use its temporary folder, so the device is
        // the only fault.
        QTest::addRow("device of 257")
            << "" << QString(257, u'd') << "backup device unavailable" << SessionFailure::DeviceUnavailable;
    }

    void constructionRefused()
    {
        QFETCH(QString, root);
        QFETCH(QString, device);
        QFETCH(QString, error);
        QFETCH(SessionFailure, failure);
        TempRoot temp;
        Session session(root.isEmpty() ? temp.path() : root, device, coreModules());
        QVERIFY(!session.healthy());
        QCOMPARE(session.lastError(), error);
        QCOMPARE(session.lastFailure(), failure);
        // A refused relative root must not be created under the current working directory.
        QVERIFY(!QDir(QStringLiteral("relative")).exists());
    }

    // The link is a parent of the requested root, not the root itself. The error names both the
    // requested path and the component that is a link, and nothing may be created in the folder
    // behind it.
    void linkedRoot()
    {
        TempRoot temp;
        QVERIFY(QDir().mkpath(temp.filePath(QStringLiteral("real"))));
        QVERIFY(QFile::link(temp.filePath(QStringLiteral("real")), temp.filePath(QStringLiteral("link"))));
        Session session(temp.filePath(QStringLiteral("link/data")), Shortcuts::device, coreModules());
        QCOMPARE(session.lastError(),
                 QStringLiteral("backup directory unavailable: %1: %2 is a link")
                     .arg(temp.filePath(QStringLiteral("link/data")), temp.filePath(QStringLiteral("link"))));
        QCOMPARE(session.lastFailure(), SessionFailure::DirectoryUnavailable);
        QVERIFY(!QFileInfo::exists(temp.filePath(QStringLiteral("real/data"))));
    }

    // The %2 in a reason stands for the parent folder's path, which is known only once the test
    // has made its temporary folder.
    void unusableRootIsNamed_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");
        QTest::addRow("folder without write permission") << "read-only"
                                                         << "Permission denied";
        QTest::addRow("parent without write permission") << "parent"
                                                         << "%2: Permission denied";
        QTest::addRow("link to a disk that is not mounted")
            << "dangling"
            << "%2 is a link that leads nowhere: No such file or directory";
    }

    // The text names the folder and says why, in the system's words.
    void unusableRootIsNamed()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        TempRoot temp;
        const QString parent = temp.filePath(QStringLiteral("parent"));
        const QString root = parent + QStringLiteral("/data");
        // Only the read-only case creates the root beforehand. In the others just the parent is
        // made, so the session itself has to try to create the root.
        QVERIFY(QDir().mkpath(setup == u"read-only" ? root : parent));
        // Swaps the parent for a link to a folder that does not exist, as a link to an unmounted
        // disk would be.
        if (setup == u"dangling") {
            QVERIFY(QDir(parent).removeRecursively());
            QVERIFY(QFile::link(temp.filePath(QStringLiteral("unmounted/disk")), parent));
        }
        const QByteArray locked = QFile::encodeName(setup == u"read-only" ? root : parent);
        if (setup != u"dangling")
            QCOMPARE(::chmod(locked.constData(), 0500), 0);
        // Gives the folder its write permission back on every way out, also when a check fails or
        // the test is skipped, so the temporary folder can be removed. In the dangling case chmod
        // finds no target, and its result is ignored.
        auto restore = qScopeGuard([&] { ::chmod(locked.constData(), 0700); });
        // Root ignores modes: the child starts the session without that power.
        TobrinTest::ForkedChild child([&](int reportFd) {
            if (!TobrinTest::ForkedChild::dropFileAccessOverride()) {
                TobrinTest::ForkedChild::report(reportFd, "capabilities kept");
                return;
            }
            const Session session(root, Shortcuts::device, coreModules());
            const bool directory = session.lastFailure() == SessionFailure::DirectoryUnavailable;
            // The child can report only text, so a wrong failure code is shown by a prefix, which
            // makes the comparison in the parent fail visibly.
            TobrinTest::ForkedChild::report(reportFd,
                                            (directory ? "" : "other: ") + session.lastError().toUtf8());
        });
        QVERIFY(child.isValid());
        const QByteArray text = child.readLine().value_or("ended");
        if (text == "capabilities kept")
            QSKIP("this system does not let a process give up its file access override");
        // The root is filled in first and the reason is added afterwards, so arg never sees the %2
        // in it. The parent row expects the prefix, the root, the parent's path and then
        // "Permission denied".
        QCOMPARE(QString::fromUtf8(text),
                 QStringLiteral("backup directory unavailable: %1: ").arg(root)
                     + QString(reason).replace(QStringLiteral("%2"), parent));
        // The session must not create the link's target, or data would land on the wrong disk
        // while the real one is not mounted.
        QVERIFY(!QFileInfo::exists(temp.filePath(QStringLiteral("unmounted"))));
        // A refused root stays empty: no lock file and no trial file may be left in it.
        if (setup == u"read-only")
            QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList());
    }

    // The lock works between two sessions of one process too. The refused session must not take or
    // drop the lock of the first when it fails.
    void secondSession()
    {
        TempRoot root;
        Session first(root.path(), Shortcuts::device, coreModules());
        QVERIFY(first.healthy() && first.holdsLock());
        Session second(root.path(), Shortcuts::device, coreModules());
        QVERIFY(!second.healthy());
        QCOMPARE(second.lastError(), QStringLiteral("another backup session is active"));
        QCOMPARE(second.lastFailure(), SessionFailure::LockHeld);
        QVERIFY(first.holdsLock());
    }

    // Follows a document through export, file and parser and expects it back unchanged. The stores
    // stay open meanwhile, and their fingerprints must match those of the files the session read.
    void exportSaveParse()
    {
        TempRoot root;
        // A folder apart from the profile, because saving a backup inside the live root is
        // refused.
        TempRoot outside;
        QVERIFY(Fixture::makeProfile(root.path(), Fixture::owner(), Fixture::mixedItems({})));
        Session session(root.path(), Shortcuts::device, coreModules());
        Fixture::OpenStores stores(root.path(), Fixture::owner());
        QVERIFY(stores.healthy());
        const ProfileSnapshot snapshot = session.exportModules(Fixture::owner(), stores.fingerprints());
        QCOMPARE(snapshot.fingerprints, stores.fingerprints());
        const QString target = outside.filePath(QStringLiteral("备份.json"));
        // An existing file with a non-ASCII name shows that saving replaces the old content, and
        // that the name survives conversion to the file system's encoding.
        QVERIFY(outside.write(QStringLiteral("备份.json"), "old"));
        QVERIFY(session.saveBackupFile(target, snapshot.document));
        QCOMPARE(TobrinTest::modeOf(target) & 0777, mode_t(0600));
        const QJsonObject parsed = session.parseBackup(outside.read(QStringLiteral("备份.json")));
        QCOMPARE(parsed, snapshot.document);
        const QJsonObject shortcuts
            = parsed.value(QLatin1String("modules")).toObject().value(QLatin1String("shortcuts")).toObject();
        QCOMPARE(shortcuts.value(QLatin1String("items")).toArray().size(), 5);
        // No local path or binding leaves the machine.
        QVERIFY(!outside.read(QStringLiteral("备份.json")).contains("/usr/bin/true"));
    }

    // A kill before the rename leaves our writer's copy: the session clears
    // its own at start, once it holds the lock; links, folders, the user's
    // copies and the stores' copies stay.
    void leftoverCopiesRemovedAtStart()
    {
        TempRoot root;
        TempRoot outside;
        QVERIFY(Fixture::makeProfile(root.path(), Fixture::owner()));
        // Names of the copies that a session's own two files would leave behind. The test relies
        // on writerCopyName giving a different name at each call, because the link and the folder
        // below are named after the same two targets.
        const QStringList leftovers{TobrinTest::writerCopyName(QStringLiteral("backup-previous-v1.json")),
                                    TobrinTest::writerCopyName(QStringLiteral("backup-pending-v1.json"))};
        const QStringList kept = TobrinTest::foreignCopyNames(QStringLiteral("backup-pending-v1.json"))
            + QStringList{QStringLiteral("backup-previous-v1.json"),
                          TobrinTest::writerCopyName(QStringLiteral("farm-v1.json"))};
        const QString link = TobrinTest::writerCopyName(QStringLiteral("backup-previous-v1.json"));
        const QString folder = TobrinTest::writerCopyName(QStringLiteral("backup-pending-v1.json"));
        QVERIFY(outside.write(QStringLiteral("target.json"), "outside"));
        // The link has the name of a removable copy but leads outside the root. Following it would
        // harm the file there, which the last check would show.
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("target.json")), root.filePath(link)));
        QVERIFY(QDir(root.path()).mkdir(folder));
        {
            // The copies are made while this session is already open, so its own start could not
            // have removed them. They stand for writes in progress when the second session tries
            // to start.
            Session first(root.path(), Shortcuts::device, coreModules());
            QVERIFY(first.healthy());
            for (const QString &name : leftovers + kept)
                QVERIFY(writeWithMode(root, name, 0600));
            // A second copy of the program must not take a copy the first is writing.
            Session second(root.path(), Shortcuts::device, coreModules());
            QVERIFY(!second.holdsLock());
            for (const QString &name : leftovers)
                QVERIFY(QFileInfo(root.filePath(name)).isFile());
        }
        // Both earlier sessions are gone with their scope, so this one gets the lock and is the
        // one that removes the leftovers.
        Session session(root.path(), Shortcuts::device, coreModules());
        QVERIFY(session.healthy());
        for (const QString &name : leftovers)
            QVERIFY2(!QFileInfo::exists(root.filePath(name)), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(QFileInfo(root.filePath(name)).isFile(), qPrintable(name));
        // Asks about the link itself; an existence check would follow it and describe the file
        // outside.
        QVERIFY(QFileInfo(root.filePath(link)).isSymLink());
        QVERIFY(QFileInfo(root.filePath(folder)).isDir());
        QCOMPARE(outside.read(QStringLiteral("target.json")), QByteArray("outside"));
    }

    // In the guest's own folder only our writer's copies of the very target
    // go, and only when that target is saved again.
    void exportClearsItsOwnLeftovers()
    {
        TempRoot root;
        TempRoot outside;
        QVERIFY(Fixture::makeProfile(root.path(), Fixture::owner()));
        const QString leftover = TobrinTest::writerCopyName(QStringLiteral("b.json"));
        // Besides the foreign copies, a copy belonging to the neighbour c.json must stay, since
        // that file is not saved in this test.
        const QStringList kept = TobrinTest::foreignCopyNames(QStringLiteral("b.json"))
            + QStringList{TobrinTest::writerCopyName(QStringLiteral("c.json"))};
        QVERIFY(writeWithMode(outside, leftover, 0600));
        for (const QString &name : kept)
            QVERIFY(writeWithMode(outside, name, 0600));
        const QString link = TobrinTest::writerCopyName(QStringLiteral("b.json"));
        QVERIFY(outside.write(QStringLiteral("elsewhere.json"), "mine"));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("elsewhere.json")), outside.filePath(link)));
        Session session(root.path(), Shortcuts::device, coreModules());
        const QJsonObject document = session.exportModules(Fixture::owner(), {}).document;
        QVERIFY(QFileInfo(outside.filePath(leftover)).isFile()); // the start leaves user folders alone

        // The target's name starts with c.json, and c.json has a leftover copy in this folder.
        // Choosing copies by a loose name prefix would remove it; the loop over kept names below
        // would notice.
        QVERIFY(session.saveBackupFile(outside.filePath(QStringLiteral("c.json.other")), document));
        QVERIFY(QFileInfo(outside.filePath(leftover)).isFile());
        // Saving b.json itself is what removes its leftover; the two checks before show that
        // neither opening a session nor saving another file does.
        QVERIFY(session.saveBackupFile(outside.filePath(QStringLiteral("b.json")), document));
        QVERIFY(!QFileInfo::exists(outside.filePath(leftover)));
        for (const QString &name : kept)
            QVERIFY2(QFileInfo(outside.filePath(name)).isFile(), qPrintable(name));
        QVERIFY(QFileInfo(outside.filePath(link)).isSymLink());
        QCOMPARE(outside.read(QStringLiteral("elsewhere.json")), QByteArray("mine"));
    }

    void saveRefusedInsideRoot_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addRow("inside") << "/backup.json";
        // Goes up from the root and into DATA. Where the file system ignores letter case, that is
        // the live folder itself, so the path is refused although its spelling differs from data.
        QTest::addRow("other letter case") << "/../" + QStringLiteral("DATA") + "/backup.json";
        QTest::addRow("the root itself") << "";
        QTest::addRow("the root with a dot") << "/.";
    }

    // Whatever way the path is written, a target that is the root or lies in it must be refused
    // before anything is written. The session stays healthy, so the user can choose another
    // folder.
    void saveRefusedInsideRoot()
    {
        QFETCH(QString, relative);
        TempRoot temp;
        const QString root = temp.filePath(QStringLiteral("data"));
        QVERIFY(Fixture::makeProfile(root, Fixture::owner()));
        Session session(root, Shortcuts::device, coreModules());
        const QJsonObject document = session.exportModules(Fixture::owner(), {}).document;
        const auto before = Fixture::files(root);
        QVERIFY(!session.saveBackupFile(root + relative, document));
        QCOMPARE(session.lastError(), QStringLiteral("backup export cannot overwrite live profile files"));
        QCOMPARE(session.lastFailure(), SessionFailure::Other);
        QCOMPARE(Fixture::files(root), before);
        QVERIFY(session.healthy());
    }

    void failedWriteLeavesTarget()
    {
        TempRoot root;
        TempRoot outside;
        QVERIFY(Fixture::makeProfile(root.path(), Fixture::owner()));
        Session session(root.path(), Shortcuts::device, coreModules());
        const QJsonObject document = session.exportModules(Fixture::owner(), {}).document;
        QVERIFY(outside.write(QStringLiteral("b.json"), "earlier backup"));
        // Writes half of the bytes and returns that smaller count: of 1000 bytes, 500. A short
        // write reports no error by itself, so the session has to compare the count with the size.
        session.setWriterForTesting([](QIODevice &device, const QByteArray &bytes) {
            return device.write(bytes.left(bytes.size() / 2));
        });
        QVERIFY(!session.saveBackupFile(outside.filePath(QStringLiteral("b.json")), document));
        QCOMPARE(session.lastError(), QStringLiteral("backup file could not be saved"));
        QCOMPARE(outside.read(QStringLiteral("b.json")), QByteArray("earlier backup"));
        // The earlier backup must be the only file left, so the unfinished copy was removed as
        // well.
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList{QStringLiteral("b.json")});
    }

    // The column written says whether the backup must exist under its final name. It differs from
    // success in the sync row: the file is in place, yet the save reports a failure.
    void exportTroubleIsNamed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<SessionFailure>("failure");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("written");
        // 68 Chinese characters: 209 bytes with ".json", too long for a copy
        // named after the file.
        const QString chinese = QString(68, QChar(0x5907)) + QStringLiteral(".json");
        QTest::addRow("68 Chinese characters") << chinese << "" << SessionFailure::None << "" << true;
        // 251 letters and ".json" make 256 bytes, one more than the 255 that common Linux file
        // systems allow for a name. Here the target's own name is refused, unlike the row above,
        // where only a name derived from it would be too long.
        QTest::addRow("a name the file system refuses")
            << QString(251, u'b') + QStringLiteral(".json") << "" << SessionFailure::NameTooLong
            << "backup file name too long" << false;
        QTest::addRow("full disk") << "b.json"
                                   << "full" << SessionFailure::DiskFull
                                   << "backup file could not be saved: the disk is full" << false;
        QTest::addRow("read-only disk") << "b.json"
                                        << "read-only" << SessionFailure::ReadOnly
                                        << "backup file could not be saved: the disk is read-only" << false;
        // The new file is already in place when the sync of its folder fails. Calling it unsaved
        // would be false, so it has a code of its own.
        QTest::addRow("folder sync fails") << "b.json"
                                           << "unsynced" << SessionFailure::SavedUnsynced
                                           << "backup file saved, but the disk reported an error" << true;
    }

    // What keeps an export from being saved is coded for a text the user can
    // act on; a file the disk shows is never told as not saved.
    void exportTroubleIsNamed()
    {
        QFETCH(QString, name);
        QFETCH(QString, trouble);
        QFETCH(SessionFailure, failure);
        QFETCH(QString, error);
        QFETCH(bool, written);
        TempRoot root;
        TempRoot outside;
        QVERIFY(Fixture::makeProfile(root.path(), Fixture::owner()));
        Session session(root.path(), Shortcuts::device, coreModules());
        const QJsonObject document = session.exportModules(Fixture::owner(), {}).document;
        const QString folder = outside.filePath(QStringLiteral("disk"));
        // Set up after the export, so the trouble affects only the save and not the reading of the
        // profile.
        const TobrinTest::TroubledFolder disk(folder, trouble);
        if (!disk.ready())
            QSKIP("mounting a small tmpfs needs root");

        // Only the None rows count as success; a file saved without a sync returns false although
        // it exists.
        QCOMPARE(session.saveBackupFile(folder + u'/' + name, document), failure == SessionFailure::None);
        QCOMPARE(session.lastFailure(), failure);
        QCOMPARE(session.lastError(), error);
        QCOMPARE(QFileInfo::exists(folder + u'/' + name), written);
        // A file that exists must also be whole, so it is parsed and compared with the exported
        // document.
        if (written)
            QCOMPARE(session.parseBackup(outside.read(QStringLiteral("disk/") + name)), document);
        QVERIFY(session.healthy());
    }

    // Passes fingerprints that were right before the files changed. The export must fail rather
    // than give out a document that does not match what the caller last saw.
    void fileChangedBehindStore()
    {
        TempRoot root;
        QVERIFY(Fixture::makeProfile(root.path(), Fixture::owner()));
        Session session(root.path(), Shortcuts::device, coreModules());
        QMap<QString, QString> expected;
        {
            // The stores close at the end of this scope, before changeAll works on the same files;
            // the fingerprints are kept in the map outside.
            Fixture::OpenStores stores(root.path(), Fixture::owner());
            expected = stores.fingerprints();
        }
        QVERIFY(Fixture::changeAll(root.path(), Fixture::owner()));
        QCOMPARE(failureOf([&] { session.exportModules(Fixture::owner(), expected); }),
                 QStringLiteral("local files changed since snapshot"));
    }

    // The session is bound to the device it was opened with. An owner that differs only in the
    // device is refused by both export and scheduling; the mode passed is a valid one, so the
    // device must be the cause.
    void anotherDevice()
    {
        TempRoot root;
        QVERIFY(Fixture::makeProfile(root.path(), Fixture::owner()));
        Session session(root.path(), Shortcuts::device, coreModules());
        const ProfileSnapshot snapshot = session.exportModules(Fixture::owner(), {});
        Owner moved = Fixture::owner();
        moved.device = QStringLiteral("other-device");
        QCOMPARE(failureOf([&] { session.exportModules(moved, {}); }), QStringLiteral("device changed"));
        QVERIFY(!session.scheduleRestore(snapshot.document, moved, QStringLiteral("restore"), snapshot, {}));
        QCOMPARE(session.lastError(), QStringLiteral("restore mode or device invalid"));
    }

    // Opens the session with only the first three modules while the profile still has its schedule
    // file. Export has to fail, since a backup without that file would silently be incomplete.
    void unregisteredSchedule()
    {
        TempRoot root;
        QVERIFY(Fixture::makeProfile(root.path(), Fixture::owner()));
        Session session(root.path(), Shortcuts::device, coreModules().mid(0, 3));
        QCOMPARE(failureOf([&] { session.exportModules(Fixture::owner(), {}); }),
                 QStringLiteral("schedule storage requires a registered backup codec"));
    }

    // A row says whose backup it is, the mode, on which side a schedule exists, whether an intent
    // is already pending and what the authorization answers. An empty error means that scheduling
    // must succeed.
    void scheduleRestore_data()
    {
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("backupSchedule");
        QTest::addColumn<bool>("profileSchedule");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("authorized");
        QTest::addColumn<QString>("error");
        QTest::addRow("restore") << false << "restore" << true << true << false << true << "";
        QTest::addRow("restore of another profile") << true << "restore" << true << true << false << true
                                                    << "different identity requires explicit copy mode";
        QTest::addRow("copy of another profile") << true << "copy" << true << true << false << true << "";
        QTest::addRow("unknown mode")
            << false << "merge" << true << true << false << true << "restore mode or device invalid";
        QTest::addRow("pending intent")
            << false << "restore" << true << true << true << true << "an earlier restore is pending";
        QTest::addRow("authorization refused")
            << false << "restore" << true << true << false << false << "backup authorization unavailable";
        QTest::addRow("schedule only here") << false << "restore" << false << true << false << true << "";
        // The reverse of the row above it: a schedule in the backup needs a schedule file in the
        // profile to go into, while one that exists only in the profile is simply kept.
        QTest::addRow("schedule only in the backup")
            << false << "restore" << true << false << false << true << "receiving module has not initialized";
        QTest::addRow("schedule on neither side")
            << false << "restore" << false << false << false << true << "";
    }

    void scheduleRestore()
    {
        QFETCH(bool, foreign);
        QFETCH(QString, mode);
        QFETCH(bool, backupSchedule);
        QFETCH(bool, profileSchedule);
        QFETCH(bool, pending);
        QFETCH(bool, authorized);
        QFETCH(QString, error);
        TempRoot temp;
        const QString root = temp.filePath(QStringLiteral("data"));
        const QString other = temp.filePath(QStringLiteral("other"));
        QVERIFY(Fixture::makeProfile(root, Fixture::owner(), Fixture::mixedItems({})));
        QJsonObject backup;
        // A foreign backup comes from a second profile in its own root, whose session is closed
        // again before the real one opens.
        if (foreign) {
            QVERIFY(Fixture::makeProfile(other, Fixture::foreignOwner()));
            Session session(other, Shortcuts::device, coreModules());
            backup = session.exportModules(Fixture::foreignOwner(), {}).document;
        }
        Session session(root, Shortcuts::device, coreModules());
        // Has to happen before changeAll. Exported later, the backup would equal the current state
        // and the restore would have nothing to change.
        if (!foreign)
            backup = session.exportModules(Fixture::owner(), {}).document;
        if (!backupSchedule)
            backup = withoutSchedule(backup);
        QVERIFY(Fixture::changeAll(root, Fixture::owner()));
        // Removed only after changeAll has worked on the stores, so the file is really absent when
        // the snapshot is taken.
        if (!profileSchedule)
            QVERIFY(QFile::remove(root + u'/' + kSchedule));
        // An empty file is enough: it is the presence of the intent that blocks a new restore,
        // whatever it contains.
        if (pending)
            QVERIFY(QFile(pendingIntentPath(root)).open(QIODevice::WriteOnly));
        // Taken after every change above, so its fingerprints match the files on disk and the
        // outcome depends only on what the row sets.
        const ProfileSnapshot snapshot = session.exportModules(Fixture::owner(), {});
        const auto before = Fixture::files(root);
        int asked = 0;
        const bool scheduled = session.scheduleRestore(backup, Fixture::owner(), mode, snapshot, [&] {
            ++asked;
            return authorized;
        });
        QCOMPARE(session.lastError(), error);
        QCOMPARE(scheduled, error.isEmpty());
        QVERIFY(session.healthy());
        auto after = Fixture::files(root);
        // A refusal changes nothing on disk, and an intent that was already pending stays as it
        // was.
        if (!scheduled) {
            QCOMPARE(after, before);
            return;
        }
        // A restore that gets scheduled has asked for authorization twice, so a callback must be
        // able to answer more than once.
        QCOMPARE(asked, 2);
        // Takes the intent out of the map, so that the rest can be compared with the earlier files
        // as a whole.
        const QByteArray bytes = after.take(QStringLiteral("backup-pending-v1.json"));
        QCOMPARE(after, before); // no store file is touched
        QCOMPARE(TobrinTest::modeOf(pendingIntentPath(root)) & 0777, mode_t(0600));
        const QJsonObject intent = parseCanonicalObject(bytes);
        QCOMPARE(intent.value(QLatin1String("mode")).toString(), mode);
        // The intent carries the modules as they are now, before the restore, so recovery can save
        // them as the previous backup.
        QCOMPARE(intent.value(QLatin1String("previous")).toObject().value(QLatin1String("modules")),
                 snapshot.document.value(QLatin1String("modules")));
        // The entries follow the files in the profile, not those in the backup: with a schedule
        // only in the profile there are still four, and with none on either side three.
        QCOMPARE(intent.value(QLatin1String("entries")).toArray().size(), profileSchedule ? 4 : 3);
        for (const QJsonValue &value : intent.value(QLatin1String("entries")).toArray()) {
            const QJsonObject after = value.toObject().value(QLatin1String("after")).toObject();
            // The shortcuts store keeps its owner under a different key from the other modules.
            // Under either key the new content must name the local profile, even when the backup
            // came from another one.
            const bool shortcuts = value.toObject().value(QLatin1String("key"))
                == QJsonValue(QStringLiteral("shortcuts"));
            QCOMPARE(after.value(QLatin1String(shortcuts ? "profile" : "profileID")).toString(),
                     Fixture::owner().profileID);
        }
        const QJsonObject schedule = entryOf(intent, QStringLiteral("schedule"));
        // The backup says nothing about the schedule here, so the entry must leave it alone: both
        // digests are equal and the after state is the file's present content.
        if (profileSchedule && !backupSchedule) {
            QCOMPARE(schedule.value(QLatin1String("beforeSHA256")),
                     schedule.value(QLatin1String("afterSHA256")));
            QCOMPARE(compactBytes(schedule.value(QLatin1String("after")).toObject()),
                     before.value(kSchedule));
        }
    }

    // Copies a profile's backup into that same profile. The identity does not change, so the new
    // ids come from the copy mode alone and not from a difference between owners.
    void copyGivesNewShortcutIds()
    {
        TempRoot temp;
        const QString root = temp.filePath(QStringLiteral("data"));
        QVERIFY(Fixture::makeProfile(root, Fixture::owner(), Fixture::mixedItems({})));
        Session session(root, Shortcuts::device, coreModules());
        const ProfileSnapshot snapshot = session.exportModules(Fixture::owner(), {});
        QVERIFY(session.scheduleRestore(snapshot.document, Fixture::owner(), QStringLiteral("copy"), snapshot,
                                        {}));
        // Reads the result from the intent; recovery does not run here, so the store file still
        // holds the old ids.
        const QJsonObject intent = parseCanonicalObject(
            temp.read(QStringLiteral("data/backup-pending-v1.json")));
        const QJsonArray copied = entryOf(intent, QStringLiteral("shortcuts"))
                                      .value(QLatin1String("after"))
                                      .toObject()
                                      .value(QLatin1String("items"))
                                      .toArray();
        const QJsonArray original = snapshot.document.value(QLatin1String("modules"))
                                        .toObject()
                                        .value(QLatin1String("shortcuts"))
                                        .toObject()
                                        .value(QLatin1String("items"))
                                        .toArray();
        QCOMPARE(copied.size(), original.size());
        // Compares the items in pairs, so a copy that kept even one id fails.
        for (int i = 0; i < copied.size(); ++i)
            QVERIFY(copied[i].toObject().value(QLatin1String("id"))
                    != original[i].toObject().value(QLatin1String("id")));
    }
};

// Starts the tests without a GUI application. The generated file is included after it, because the
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(BackupSessionTest)
#include "tst_session.moc"
