/*
 * Schedules a restore of a profile, runs it with Session::recoverPending, and checks the bytes on
 * disk after success, refusal, interruption, a failed write or a kill. Planned builds the case: it
 * exports a profile, changes its stores and schedules the restore, which leaves an intent file in
 * the root. The helper recover() then opens a new session on that root, as a later start of the
 * program would. A session locks its root, so each one must be gone before the next is opened. An
 * interrupted run has to keep the intent, because the rerun finishes the restore from it.
 */
#include "backup/backupdocument.h"
#include "backup/backupsession.h"
#include "core/savefile.h"
#include "failingsync.h"
#include "forkedchild.h"
#include "profilefixture.h"
#include "shortcutfixture.h"
#include "core/filelock.h"
#include "temproot.h"

#include <QJsonArray>
#include <QFile>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using namespace TobrinBackup;
using TobrinTest::TempRoot;
namespace Fixture = TobrinTest::BackupFixture;
namespace Shortcuts = TobrinTest::ShortcutFixture;

using IntentEdit = std::function<void(QJsonObject &intent)>;
// Lets a table column hold a function, so each row of refusedBeforeWriting_data can carry its own
// edit of the intent.
Q_DECLARE_METATYPE(IntentEdit)

namespace {

// The coins of a backup document's farm.
int coinsIn(const QJsonObject &backup)
{
    // A key that is absent at any level gives an undefined value, which toInt turns into 0. A
    // document without a farm therefore reads as 0 coins and not as an error.
    return backup
        .value(QLatin1String("modules"))[QLatin1String("farm")][QLatin1String("farm")][QLatin1String("coins")]
        .toInt();
}

QJsonArray itemsIn(const QJsonObject &backup)
{
    return backup.value(QLatin1String("modules"))[QLatin1String("shortcuts")][QLatin1String("items")]
        .toArray();
}

// The intent that scheduleRestore leaves in the profile root. It exists from scheduling until
// recovery has finished, so its presence marks an unfinished restore.
const QString kPending = QStringLiteral("backup-pending-v1.json");
const QString kPrevious = QStringLiteral("backup-previous-v1.json");

// A restore of the profile's own backup, scheduled after every store changed.
struct Planned
{
    // Must stay declared before root: members are initialised in order of declaration, and root is
    // built from this folder's path.
    TempRoot temp;
    QString root = temp.filePath(QStringLiteral("data"));
    // Exported before the stores are changed, so it holds the state that the restore brings back.
    QJsonObject backup;
    // The intent's raw bytes, kept so that a test can show that an interrupted recovery left the
    // file exactly as it was.
    QByteArray intent;
    QStringList files;                // store files in entry order
    QMap<QString, QByteArray> before; // every file before recovery
    QMap<QString, QByteArray> after;  // store files once restored

    // Gives false as soon as one step fails, so a test wraps the call in QVERIFY. Afterwards the
    // stores hold the changed state, the intent is on disk, and no session is open on the root.
    bool make(const QString &mode = QStringLiteral("restore"))
    {
        if (!Fixture::makeProfile(root, Fixture::owner(), Fixture::mixedItems({})))
            return false;
        {
            // The inner scope closes this session before the caller opens its own; a second one on
            // the same root would be refused while this one holds the lock.
            Session session(root, Shortcuts::device, coreModules());
            backup = session.exportModules(Fixture::owner(), {}).document;
            if (!Fixture::changeAll(root, Fixture::owner()))
                return false;
            // Taken after changeAll, so it describes the files about to be replaced, while backup
            // holds the older state. Exporting both at the same point would leave nothing for the
            // restore to change.
            const ProfileSnapshot snapshot = session.exportModules(Fixture::owner(), {});
            if (!session.scheduleRestore(backup, Fixture::owner(), mode, snapshot, {}))
                return false;
        }
        intent = temp.read(QStringLiteral("data/") + kPending);
        for (const QJsonValue &value :
             parseCanonicalObject(intent).value(QLatin1String("entries")).toArray()) {
            const QJsonObject entry = value.toObject();
            const QString file = entry.value(QLatin1String("file")).toString();
            files.append(file);
            // The intent stores the after state as a JSON object. Encoding it with compactBytes
            // gives the bytes that recovery is expected to write, so later checks can compare
            // whole files.
            after.insert(file, compactBytes(entry.value(QLatin1String("after")).toObject()));
        }
        // Read after scheduling, which touches no store file, so the map holds the changed stores
        // and also the pending intent.
        before = Fixture::files(root);
        // The data tables count modules from 1 to 4 and rely on exactly four entries.
        return files.size() == 4;
    }

    QByteArray read(const QString &name) const { return temp.read(QStringLiteral("data/") + name); }

    // Store files that are already in their after state.
    int restoredCount() const
    {
        int count = 0;
        for (const QString &file : files)
            count += read(file) == after.value(file) ? 1 : 0;
        return count;
    }

    // Holds at every point of a recovery: a store file is wholly old or wholly new. Half-written
    // content would match neither map and give false.
    bool eachBeforeOrAfter() const
    {
        for (const QString &file : files) {
            const QByteArray bytes = read(file);
            if (bytes != before.value(file) && bytes != after.value(file))
                return false;
        }
        return true;
    }

    // Three things make a restore complete: every store file is in its after state, the intent is
    // gone, and the previous backup on disk equals the one carried inside the intent.
    bool complete() const
    {
        return restoredCount() == files.size() && !QFileInfo::exists(root + u'/' + kPending)
            && read(kPrevious)
            == compactBytes(parseCanonicalObject(intent).value(QLatin1String("previous")).toObject());
    }
};

// A writer that counts the files it writes and can fail one of them.
struct CountingWriter
{
    QStringList written;
    // Counted from 1. The list has at least one name when the two are compared, so 0 fails no
    // write.
    int failAt = 0;

    // The returned function keeps a pointer to this object, so the counter must outlive the
    // session that uses it.
    Writer writer()
    {
        return [this](QIODevice &device, const QByteArray &bytes) -> qint64 {
            // The copy's name begins with the name of the file it replaces.
            const QString copy = QFileInfo(static_cast<QFile &>(device).fileName()).fileName();
            // Cuts the copy's name where the writer's marker begins, which leaves the target's
            // name, such as backup-previous-v1.json. The name is added before the failure check,
            // so a write that is made to fail is counted too.
            written.append(copy.left(copy.lastIndexOf(TobrinCore::SaveFile::copyPrefix(QString()))));
            if (written.size() == failAt)
                return -1;
            return device.write(bytes);
        };
    }
};

// Runs one recovery in a session of its own, which ends on return and frees the root for the next
// call. A session that is already unhealthy after construction gives false without recoverPending
// being called. The error text is copied out before the session is gone.
bool recover(const QString &root, const Session::InterruptHook &hook = {}, CountingWriter *counter = nullptr,
             QString *error = nullptr)
{
    Session session(root, Shortcuts::device, coreModules());
    if (counter)
        session.setWriterForTesting(counter->writer());
    const bool done = session.healthy() && session.recoverPending(hook);
    if (error)
        *error = session.lastError();
    // A failed recovery is expected to leave the session unhealthy. A mismatch is only printed as
    // a warning and does not fail the test.
    if (!done && session.healthy())
        qWarning("an unhealthy session reported healthy");
    return done;
}

} // namespace

class BackupRecoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void nothingPending()
    {
        TempRoot root;
        QVERIFY(Fixture::makeProfile(root.path(), Fixture::owner()));
        const auto before = Fixture::files(root.path());
        QVERIFY(recover(root.path()));
        QCOMPARE(Fixture::files(root.path()), before);
    }

    // A link that leads nowhere does not exist for QFileInfo::exists, so a plain existence check
    // would take this profile for one with nothing pending. Recovery has to refuse it instead.
    void danglingLinkInPlaceOfIntent()
    {
        TempRoot root;
        QVERIFY(Fixture::makeProfile(root.path(), Fixture::owner()));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("nowhere")), root.filePath(kPending)));
        QString error;
        QVERIFY(!recover(root.path(), {}, nullptr, &error));
        QCOMPARE(error, QStringLiteral("pending path is linked"));
    }

    // Checks the result at three levels: the bytes on disk, the stores that open on them, and a
    // second export whose modules equal those of the backup. Only the modules are compared, not
    // the rest of the document.
    void restoreRoundTrip()
    {
        Planned p;
        QVERIFY(p.make());
        QVERIFY(recover(p.root));
        QVERIFY(p.complete());
        Fixture::OpenStores stores(p.root, Fixture::owner());
        QVERIFY(stores.healthy());
        QCOMPARE(stores.farm.coins(), coinsIn(p.backup));
        Session session(p.root, Shortcuts::device, coreModules());
        const QJsonObject again = session.exportModules(Fixture::owner(), stores.fingerprints()).document;
        QCOMPARE(compactBytes(again.value(QLatin1String("modules")).toObject()),
                 compactBytes(p.backup.value(QLatin1String("modules")).toObject()));
        for (const QString &file : p.files)
            QCOMPARE(TobrinTest::modeOf(p.root + u'/' + file) & 0777, mode_t(0600));
    }

    // The intent's removal outlives a power cut, as each file written does:
    // the folder is synced once more after it. A removal lost to a power cut
    // would apply the restore again at the next start.
    void intentRemovalIsSynced()
    {
        Planned p;
        QVERIFY(p.make());
        CountingWriter counter;
        // Read after make(), so that folder syncs made while scheduling are not counted. A full
        // recovery writes five files, the previous backup and four stores, so the count must rise
        // by 5 + 1 = 6.
        const unsigned before = TobrinTest::FailingSync::folderSyncsOf(p.root);
        QVERIFY(recover(p.root, {}, &counter));
        QVERIFY(p.complete());
        QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(p.root),
                 before + unsigned(counter.written.size()) + 1);
    }

    // Restores a backup into a profile with another identity. The target keeps its own profile ID
    // but takes over the coins and the shortcuts, and each shortcut gets a new id.
    void copyIntoWipedRoot()
    {
        TempRoot temp;
        const QString source = temp.filePath(QStringLiteral("source"));
        const QString target = temp.filePath(QStringLiteral("target"));
        QVERIFY(Fixture::makeProfile(source, Fixture::owner(), Fixture::mixedItems({})));
        QJsonObject backup;
        {
            Session session(source, Shortcuts::device, coreModules());
            backup = session.exportModules(Fixture::owner(), {}).document;
        }
        Owner fresh;
        {
            // A first run: the farm store makes a new identity.
            TobrinStores::FarmStore farm(target, {}, {});
            fresh = {farm.profileID(), farm.petInstanceID(), Shortcuts::device};
        }
        // Fills the target under the new identity before the restore is scheduled. A backup with a
        // schedule is refused when the profile has no schedule file to receive it.
        QVERIFY(Fixture::makeProfile(target, fresh));
        {
            Session session(target, Shortcuts::device, coreModules());
            const ProfileSnapshot snapshot = session.exportModules(fresh, {});
            QVERIFY(session.scheduleRestore(backup, fresh, QStringLiteral("copy"), snapshot, {}));
        }
        QVERIFY(recover(target));
        Fixture::OpenStores stores(target, fresh);
        QVERIFY(stores.healthy());
        QCOMPARE(stores.farm.profileID(), fresh.profileID);
        QCOMPARE(stores.farm.coins(), coinsIn(backup));
        const QVariantList items = stores.shortcuts.items();
        const QJsonArray original = itemsIn(backup);
        QCOMPARE(items.size(), original.size());
        // Items are compared by position, so the copy must also keep their order.
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items[i].toMap().value(QStringLiteral("name")),
                     original[i].toObject().value(QLatin1String("name")).toVariant());
            QVERIFY(items[i].toMap().value(QStringLiteral("id")).toString()
                    != original[i].toObject().value(QLatin1String("id")).toString());
        }
    }

    // A row stops recovery in one of two ways: stage and count name the hook call that answers
    // false, or failWrite names the write that fails. The column restored says how many store
    // files must be in their after state by then.
    void interrupted_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("failWrite");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("restored");
        QTest::addRow("hook before module writes")
            << "prepared" << 0 << 0 << "restore interrupted before module writes" << 0;
        for (int n = 1; n <= 4; ++n)
            QTest::addRow("hook after module %d", n)
                << "module" << n << 0 << "restore interrupted after a module write" << n;
        QTest::addRow("previous backup write fails")
            << "" << 0 << 1 << "cannot save previous safe backup" << 0;
        // The previous backup is write 1, so module n is write n + 1. For n = 3, write 4 fails and
        // the two modules before it are already restored.
        for (int n = 1; n <= 4; ++n)
            QTest::addRow("module %d write fails", n)
                << "" << 0 << n + 1 << "module write failed; intent retained" << n - 1;
    }

    // Stops a first recovery, checks what it left behind, then lets a second one finish. The
    // intent must still have its original bytes in between, since the second run takes its work
    // from it.
    void interrupted()
    {
        QFETCH(QString, stage);
        QFETCH(int, count);
        QFETCH(int, failWrite);
        QFETCH(QString, error);
        QFETCH(int, restored);
        Planned p;
        QVERIFY(p.make());
        CountingWriter first;
        first.failAt = failWrite;
        const auto hook = [&](const QString &s, int c) { return !(s == stage && c == count); };
        QString text;
        QVERIFY(!recover(p.root, hook, &first, &text));
        QCOMPARE(text, error);
        QVERIFY(p.eachBeforeOrAfter());
        QCOMPARE(p.restoredCount(), restored);
        QCOMPARE(p.read(kPending), p.intent);

        // Counts what the second run writes. After two restored modules it is 1 + 4 - 2 = 3 files:
        // the previous backup and the two stores still in their old state.
        CountingWriter rerun;
        QVERIFY(recover(p.root, {}, &rerun));
        QVERIFY(p.complete());
        // The previous backup again, then only the files still before.
        QCOMPARE(rerun.written.size(), 1 + p.files.size() - restored);
        QCOMPARE(rerun.written.first(), kPrevious);
    }

    // Here the process dies instead of getting an error, either in a hook call or, with killWrite,
    // after the bytes of write n are in the copy but before the copy replaces its target.
    void crash_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("killWrite");
        QTest::addRow("at prepared") << "prepared" << 0 << 0;
        for (int n = 1; n <= 4; ++n)
            QTest::addRow("after module %d", n) << "module" << n << 0;
        for (int n = 1; n <= 5; ++n)
            QTest::addRow("between write %d and its commit", n) << "" << 0 << n;
    }

    // Recovery runs in a forked child because SIGKILL cannot be caught: no destructor runs, so
    // locks and half-finished copies stay as they are. The parent then inspects the files and
    // finishes the restore itself.
    void crash()
    {
        QFETCH(QString, stage);
        QFETCH(int, count);
        QFETCH(int, killWrite);
        Planned p;
        QVERIFY(p.make());
        TobrinTest::ForkedChild child([&](int) {
            Session session(p.root, Shortcuts::device, coreModules());
            int writes = 0;
            session.setWriterForTesting([&](QIODevice &device, const QByteArray &bytes) {
                const qint64 written = device.write(bytes);
                if (++writes == killWrite) {
                    // Pushes the bytes out of QFile's own buffer before the kill. Otherwise they
                    // would die with the process and the copy could be left empty, which is a
                    // different case.
                    static_cast<QFile &>(device).flush();
                    ::raise(SIGKILL);
                }
                return written;
            });
            session.recoverPending([&](const QString &s, int c) {
                if (s == stage && c == count)
                    ::raise(SIGKILL);
                return true;
            });
            ::_exit(3); // never reached when the child was killed
        });
        QVERIFY(child.isValid());
        QVERIFY(!child.readLine().has_value()); // ends without a report
        child.kill();
        QVERIFY(p.eachBeforeOrAfter());
        // A killed write never reaches its target, and write 1 is the previous backup, so n - 2
        // modules are restored: a kill at write 4 leaves writes 2 and 3 done. For the first write
        // and for the prepared stage the difference is negative, and qMax makes it 0.
        QCOMPARE(p.restoredCount(), stage == QLatin1String("module") ? count : qMax(0, killWrite - 2));
        QCOMPARE(p.read(kPending), p.intent);
        // The dead child's lock files are still there; they are taken over.
        QVERIFY(QFileInfo::exists(p.root + QStringLiteral("/backup-coordinator.lock")));
        QVERIFY(recover(p.root));
        QVERIFY(p.complete());
        Fixture::OpenStores stores(p.root, Fixture::owner());
        QVERIFY(stores.healthy());
    }

    // Each row breaks one rule of the intent and expects the error for that rule.
    void refusedBeforeWriting_data()
    {
        QTest::addColumn<IntentEdit>("edit");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("error");
        // Leaves the intent unchanged, so that only the session's device is wrong in that row.
        const IntentEdit none = [](QJsonObject &) {};
        QTest::addRow("another device") << none << "other-device"
                                        << "restore intent invalid";
        QTest::addRow("13 members") << IntentEdit([](QJsonObject &i) {
            i.insert(QStringLiteral("extra"), 1);
        }) << Shortcuts::device << "unknown or missing fields";
        QTest::addRow("two farm entries") << IntentEdit([](QJsonObject &i) {
            QJsonArray entries = i.value(QLatin1String("entries")).toArray();
            // Replaces an entry instead of adding one. The count stays at four, so the refusal
            // comes from the repeated module and not from the number of entries.
            entries[1] = entries[0];
            i.insert(QStringLiteral("entries"), entries);
        }) << Shortcuts::device << "intent module identity invalid";
        QTest::addRow("five entries") << IntentEdit([](QJsonObject &i) {
            QJsonArray entries = i.value(QLatin1String("entries")).toArray();
            entries.append(entries[0]);
            i.insert(QStringLiteral("entries"), entries);
        }) << Shortcuts::device << "intent entry count invalid";
        QTest::addRow("file names a path") << IntentEdit([](QJsonObject &i) {
            QJsonArray entries = i.value(QLatin1String("entries")).toArray();
            QJsonObject entry = entries[0].toObject();
            entry.insert(QStringLiteral("file"), QStringLiteral("../farm-v1.json"));
            entries[0] = entry;
            i.insert(QStringLiteral("entries"), entries);
        }) << Shortcuts::device << "intent module identity invalid";
        QTest::addRow("after not its digest") << IntentEdit([](QJsonObject &i) {
            QJsonArray entries = i.value(QLatin1String("entries")).toArray();
            QJsonObject entry = entries[0].toObject();
            // Keeps the length of a SHA-256 digest in hex, so what is wrong is its value, which no
            // longer belongs to the payload.
            entry.insert(QStringLiteral("afterSHA256"), QString(64, u'0'));
            entries[0] = entry;
            i.insert(QStringLiteral("entries"), entries);
        }) << Shortcuts::device << "intent payload invalid";
    }

    void refusedBeforeWriting()
    {
        QFETCH(IntentEdit, edit);
        QFETCH(QString, device);
        QFETCH(QString, error);
        Planned p;
        QVERIFY(p.make());
        // Puts an older previous backup in place, so the final comparison also shows that a
        // refused recovery does not replace it.
        QVERIFY(p.temp.write(QStringLiteral("data/") + kPrevious, "an older previous backup"));
        QJsonObject intent = parseCanonicalObject(p.intent);
        edit(intent);
        QVERIFY(p.temp.write(QStringLiteral("data/") + kPending, compactBytes(intent)));
        const auto before = Fixture::files(p.root);
        // Opened directly and not through recover(), which always uses the fixture's device.
        Session session(p.root, device, coreModules());
        QVERIFY(!session.recoverPending({}));
        QCOMPARE(session.lastError(), error);
        QVERIFY(!session.healthy());
        QCOMPARE(Fixture::files(p.root), before);
    }

    // A store that changed after scheduling matches neither state in the intent. Overwriting it
    // would lose that change, so recovery stops before its first write.
    void fileInNeitherState()
    {
        Planned p;
        QVERIFY(p.make());
        {
            TobrinStores::FarmStore farm(p.root, Fixture::owner().profileID, Fixture::owner().petInstanceID);
            QVERIFY(farm.loosen(5));
        }
        const auto before = Fixture::files(p.root);
        QString error;
        QVERIFY(!recover(p.root, {}, nullptr, &error));
        QCOMPARE(error, QStringLiteral("current file differs from both transaction states"));
        QCOMPARE(Fixture::files(p.root), before);
        // No previous backup existed before the call and the files are unchanged, so the check of
        // the stores comes before that backup is written.
        QVERIFY(!before.contains(kPrevious));
    }

    // One held store lock stops the whole recovery before anything is written. The intent stays,
    // so the same restore goes through once the lock is free.
    void heldModuleLock()
    {
        Planned p;
        QVERIFY(p.make());
        TobrinCore::FileLock held(p.root + QStringLiteral("/shortcuts-local-v1.json.lock"));
        QCOMPARE(held.tryLock(), TobrinCore::FileLock::Result::Taken);
        const auto before = Fixture::files(p.root);
        {
            Session session(p.root, Shortcuts::device, coreModules());
            QVERIFY(!session.recoverPending({}));
            QCOMPARE(session.lastError(), QStringLiteral("module still open in another application"));
            // Start-up words it as another running copy.
            QCOMPARE(session.lastFailure(), SessionFailure::LockHeld);
        }
        QCOMPARE(Fixture::files(p.root), before);
        held.unlock();
        QVERIFY(recover(p.root));
        QVERIFY(p.complete());
    }

    // The link leads to a complete and valid intent, so it is the link itself that gets refused.
    void linkedIntent()
    {
        Planned p;
        QVERIFY(p.make());
        const QString real = p.temp.filePath(QStringLiteral("intent-copy.json"));
        QVERIFY(QFile::rename(p.root + u'/' + kPending, real));
        QVERIFY(QFile::link(real, p.root + u'/' + kPending));
        const auto before = Fixture::files(p.root);
        QString error;
        QVERIFY(!recover(p.root, {}, nullptr, &error));
        QCOMPARE(error, QStringLiteral("empty or oversized document"));
        QCOMPARE(Fixture::files(p.root), before);
    }

    // The intent is replaced while recovery is running. Recovery must notice this before the
    // second module, which leaves exactly one store restored.
    void intentChangedByHook()
    {
        Planned p;
        QVERIFY(p.make());
        QJsonObject changed = parseCanonicalObject(p.intent);
        changed.insert(QStringLiteral("createdAt"), 1);
        QString error;
        QVERIFY(!recover(
            p.root,
            [&](const QString &stage, int count) {
                // The hook returns the result of the write, so recovery goes on only when the
                // changed intent is really on disk. A failed write would end in the interruption
                // error and not in the one expected here.
                if (stage == QLatin1String("module") && count == 1)
                    return p.temp.write(QStringLiteral("data/") + kPending, compactBytes(changed));
                return true;
            },
            nullptr, &error));
        QCOMPARE(error, QStringLiteral("restore journal changed"));
        QCOMPARE(p.restoredCount(), 1);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The include below it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(BackupRecoveryTest)
#include "tst_recovery.moc"
