/*
 * Tests a store that keeps one small JSON document in a folder, through a NoteStore whose "file"
 * member is the GuardedStore under test. A typical test prepares the folder, opens a store, saves
 * through setNote(), then compares the store's error, revision and note with the bytes read
 * straight from disk. The refusals covered come from bad content, changes made behind the store's
 * back, links, a held lock and failing disks; a refused save has to leave both the file and the
 * note in memory as they were. Tests share no files, because init() gives each run a new temporary
 * root. Where two stores meet on one folder, their scopes decide who holds the lock, so the order
 * of the blocks matters.
 */
#include "forkedchild.h"
#include "core/guardedstore.h"
#include "core/filesafety.h"
#include "failingsync.h"
#include "notestore.h"
#include "savecopies.h"
#include "smallfilesystem.h"
#include "temproot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSysInfo>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TobrinCore;

namespace {

using TobrinTest::NoteStore;
using TobrinTest::SmallFileSystem;
using TobrinTest::writeThenFailFlush;
constexpr qint64 cap = NoteStore::cap;

// The exact bytes a first opening writes: compact, with the keys in alphabetical order. Tests
// compare against them byte for byte, so a change to the default note or to the canonical form has
// to be made here too.
const QByteArray freshBytes = R"({"note":"fresh","product":"pet-tobrin"})";

} // namespace

// Lets both types serve as columns of test data, which addColumn() and QFETCH need.
Q_DECLARE_METATYPE(TobrinCore::FileWriter)
Q_DECLARE_METATYPE(TobrinTest::FailingSync::Fails)

class GuardedStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds these slots by name: init() runs before each test and again before each data
    // row, while a slot ending in _data supplies the rows for its namesake.
    void init();
    void firstOpenWritesCanonicalDocument();
    void reopenLoadsAndRemembersDigest();
    void refusedDocuments_data();
    void refusedDocuments();
    void documentOfExactlyTheCapIsRead();
    void secondLockHolderIsRefused();
    void outsideChangeBetweenSaves_data();
    void outsideChangeBetweenSaves();
    void documentAppearingBeforeFirstSaveIsRefused();
    void linkedDirectoryRefusedAtOpen();
    void linkAppearingBeforeSaveIsRefused();
    void failedWriteLeavesEverythingUnchanged_data();
    void failedWriteLeavesEverythingUnchanged();
    void fullFileSystem_data();
    void fullFileSystem();
    void readOnlyFolderAtOpening();
    void diskTurnsReadOnly();
    void failedFolderSync_data();
    void failedFolderSync();
    void leftoverCopiesRemovedAtOpening();
    void lockFileNobodyHoldsIsTakenOver_data();
    void lockFileNobodyHoldsIsTakenOver();
    void lockOfALiveProcessIsRefused();
    void lockPathThatIsNoFileIsRefused_data();
    void lockPathThatIsNoFileIsRefused();
    void closeReleasesLockForAnotherStore();

private:
    // Replaced by init(), so data functions, which run before it, must not touch the root or the
    // paths below.
    std::unique_ptr<TobrinTest::TempRoot> m_root;
    QString dir() const { return m_root->filePath(QStringLiteral("guest")); }
    QString doc() const { return dir() + QStringLiteral("/note-v1.json"); }
    // Reads the disk without going through a store, so a store cannot vouch for its own result.
    QByteArray fileBytes() const { return m_root->read(QStringLiteral("guest/note-v1.json")); }
};

void GuardedStoreTest::init()
{
    m_root = std::make_unique<TobrinTest::TempRoot>();
    QVERIFY(m_root->isValid());
}

void GuardedStoreTest::firstOpenWritesCanonicalDocument()
{
    NoteStore store(dir());
    QVERIFY(store.file.healthy());
    QCOMPARE(fileBytes(), freshBytes);
    // The revision is the SHA-256 of the document's bytes in hex, so it can be worked out from the
    // file alone.
    QCOMPARE(store.file.revision(), sha256Hex(freshBytes));
    QVERIFY(QFile::exists(doc() + QStringLiteral(".lock")));
}

void GuardedStoreTest::reopenLoadsAndRemembersDigest()
{
    {
        // The inner block ends this store, and with it its hold on the lock; otherwise the second
        // opening would be refused with "lock held".
        NoteStore first(dir());
        QVERIFY(first.setNote(QStringLiteral("kept")));
    }
    NoteStore second(dir());
    QVERIFY(second.file.healthy());
    QCOMPARE(second.note, QStringLiteral("kept"));
    QCOMPARE(second.file.revision(), sha256Hex(fileBytes()));
}

void GuardedStoreTest::refusedDocuments_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // An empty file counts as unreadable, not as a missing document that may be created anew.
    QTest::addRow("empty") << QByteArray() << "unreadable";
    // This row and the four after it are valid JSON but not the canonical bytes: a single extra
    // space is enough for "mismatch", even though the note itself reads the same.
    QTest::addRow("space added") << QByteArray(R"({"note":"a", "product":"pet-tobrin"})") << "mismatch";
    QTest::addRow("trailing line break") << QByteArray(freshBytes + '\n') << "mismatch";
    QTest::addRow("keys reordered") << QByteArray(R"({"product":"pet-tobrin","note":"a"})") << "mismatch";
    // In a raw string the escape stays six characters, which JSON decodes to the letter a. The
    // content is equal, the bytes are not.
    QTest::addRow("escaped letter") << QByteArray(R"({"note":"\u0061","product":"pet-tobrin"})")
                                    << "mismatch";
    QTest::addRow("unknown key") << QByteArray(R"({"note":"a","product":"pet-tobrin","x":1})") << "mismatch";
    QTest::addRow("not JSON") << QByteArray("{note") << "corrupt";
    // Well-formed JSON whose top level is not an object is told as corrupt, like text that does
    // not parse.
    QTest::addRow("array") << QByteArray(R"(["note"])") << "corrupt";
    // {"note":"…","product":"pet-tobrin"} has 34 bytes around the note.
    QTest::addRow("one over the cap")
        << QByteArray(R"({"note":")" + QByteArray(cap - 33, 'n') + R"(","product":"pet-tobrin"})")
        << "unreadable";
}

void GuardedStoreTest::refusedDocuments()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QVERIFY(m_root->write(QStringLiteral("guest/note-v1.json"), bytes));

    NoteStore store(dir());
    QVERIFY(!store.file.healthy());
    QCOMPARE(store.file.error(), message);
    // Tells a bad document apart from other failures to open: with a held lock this is false,
    // although the store is unhealthy there too.
    QVERIFY(store.file.documentRefused());
    QVERIFY(!store.setNote(QStringLiteral("other")));
    // The refused file stays byte for byte as found, so whatever the user had in it is not
    // overwritten by defaults.
    QCOMPARE(fileBytes(), bytes);
}

void GuardedStoreTest::documentOfExactlyTheCapIsRead()
{
    // With the 34 bytes around the note this makes cap - 34 + 34 = cap bytes, so the limit is
    // inclusive. The "one over the cap" row has cap - 33 letters, hence cap + 1 bytes, and is
    // refused.
    const QString note(cap - 34, u'n');
    const QByteArray bytes = GuardedStore::canonicalBytes(NoteStore::document(note));
    QCOMPARE(bytes.size(), cap);
    QVERIFY(m_root->write(QStringLiteral("guest/note-v1.json"), bytes));
    NoteStore store(dir());
    QVERIFY(store.file.healthy());
    QCOMPARE(store.note, note);
}

void GuardedStoreTest::secondLockHolderIsRefused()
{
    NoteStore first(dir());
    QVERIFY(first.file.healthy());
    // Both stores live in the same process, so the lock has to keep stores apart and not merely
    // processes.
    NoteStore second(dir());
    QVERIFY(!second.file.healthy());
    QCOMPARE(second.file.error(), QStringLiteral("lock held"));
    QCOMPARE(second.file.failure(), GuardedStore::Failure::LockHeld);
    QVERIFY(!second.file.documentRefused());
    // The refused opening must not disturb the holder, which can still save.
    QVERIFY(first.setNote(QStringLiteral("still mine")));
    QVERIFY(!second.setNote(QStringLiteral("intruder")));
    QVERIFY(fileBytes().contains("still mine"));
}

void GuardedStoreTest::outsideChangeBetweenSaves_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("saved");
    // Content decides, not the fact that the file was written again: the same bytes still match
    // what the store last saved, so the next save goes ahead.
    QTest::addRow("identical bytes rewritten") << "identical" << true;
    QTest::addRow("edited") << "edited" << false;
    QTest::addRow("deleted") << "deleted" << false;
    QTest::addRow("grew past the cap") << "grown" << false;
}

void GuardedStoreTest::outsideChangeBetweenSaves()
{
    QFETCH(QString, change);
    QFETCH(bool, saved);
    NoteStore store(dir());
    QVERIFY(store.setNote(QStringLiteral("first")));
    const QByteArray before = fileBytes();

    QByteArray outside;
    // For "deleted" no branch applies; outside stays empty and is not used.
    if (change == u"identical")
        outside = before;
    else if (change == u"edited")
        outside = QByteArray(before).replace("first", "FIRST");
    else if (change == u"grown")
        outside = QByteArray(cap + 1, ' ');
    if (change == u"deleted")
        QVERIFY(QFile::remove(doc()));
    else
        QVERIFY(m_root->write(QStringLiteral("guest/note-v1.json"), outside));

    QCOMPARE(store.setNote(QStringLiteral("second")), saved);
    if (saved) {
        QVERIFY(store.file.healthy());
        QCOMPARE(store.note, QStringLiteral("second"));
        return;
    }
    QCOMPARE(store.file.error(), QStringLiteral("outside change"));
    // The note goes back to the last saved value, so memory does not show a change that the disk
    // lacks.
    QCOMPARE(store.note, QStringLiteral("first"));
    QCOMPARE(QFile::exists(doc()), change != u"deleted");
    if (change != u"deleted")
        QCOMPARE(fileBytes(), outside);
    // Refused for the rest of the run, even once the file is back.
    QVERIFY(m_root->write(QStringLiteral("guest/note-v1.json"), before));
    // The file now holds exactly the bytes the store knew, yet the save fails: the refusal is
    // remembered and not worked out afresh from the file.
    QVERIFY(!store.setNote(QStringLiteral("third")));
    QCOMPARE(fileBytes(), before);
}

void GuardedStoreTest::documentAppearingBeforeFirstSaveIsRefused()
{
    // Uses GuardedStore directly because NoteStore writes the document as part of opening, which
    // leaves no gap between opening and first save for a file to appear in.
    GuardedStore file(
        GuardedStoreSettings{dir(), QStringLiteral("note-v1.json"), {}, cap, TobrinTest::noteMessages()});
    QCOMPARE(file.open(&NoteStore::canonical), GuardedStore::Opening::Fresh);
    QVERIFY(m_root->write(QStringLiteral("guest/note-v1.json"), freshBytes));
    // The file found here holds the ordinary default bytes. That does not help it: the store
    // opened with no document, so the presence of one is itself the outside change.
    QVERIFY(!file.save(NoteStore::document(QStringLiteral("mine"))));
    QCOMPARE(file.error(), QStringLiteral("outside change"));
    QCOMPARE(fileBytes(), freshBytes);
}

void GuardedStoreTest::linkedDirectoryRefusedAtOpen()
{
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("real"))));
    // The store's folder is now a link to a real, empty folder. That folder being empty at the end
    // shows that neither the document nor its lock was written through the link.
    QVERIFY(QFile::link(m_root->filePath(QStringLiteral("real")), dir()));
    NoteStore store(dir());
    QVERIFY(!store.file.healthy());
    QCOMPARE(store.file.error(), QStringLiteral("directory"));
    QVERIFY(QDir(m_root->filePath(QStringLiteral("real"))).isEmpty());
}

void GuardedStoreTest::linkAppearingBeforeSaveIsRefused()
{
    NoteStore store(dir());
    QVERIFY(store.file.healthy());
    const QByteArray before = fileBytes();
    // The link's target gets the same bytes as the document, so comparing content would notice
    // nothing; the refusal has to come from the path having become a link.
    QVERIFY(m_root->write(QStringLiteral("elsewhere.json"), before));
    QVERIFY(QFile::remove(doc()));
    QVERIFY(QFile::link(m_root->filePath(QStringLiteral("elsewhere.json")), doc()));

    QVERIFY(!store.setNote(QStringLiteral("through the link")));
    QCOMPARE(store.file.error(), QStringLiteral("target changed"));
    QCOMPARE(m_root->read(QStringLiteral("elsewhere.json")), before);
    // The link is still there, so the save did not replace it with a regular file either.
    QVERIFY(QFileInfo(doc()).isSymLink());
}

void GuardedStoreTest::failedWriteLeavesEverythingUnchanged_data()
{
    QTest::addColumn<FileWriter>("writer");
    // Returns the true count of a partial write and reports no error of its own. For the note
    // "lost" the document has 34 + 4 = 38 bytes, so 19 are written and 19 returned, and the store
    // has to notice the difference.
    QTest::addRow("short write") << FileWriter([](QIODevice &device, const QByteArray &bytes) {
        return device.write(bytes.left(bytes.size() / 2));
    });
    QTest::addRow("failing flush") << FileWriter(&writeThenFailFlush);
}

void GuardedStoreTest::failedWriteLeavesEverythingUnchanged()
{
    QFETCH(FileWriter, writer);
    NoteStore store(dir());
    QVERIFY(store.setNote(QStringLiteral("stable")));
    const QByteArray before = fileBytes();
    const QString revision = store.file.revision();

    // Set after the first save, so that "stable" reaches the disk by the normal path and there is
    // a good state to fall back to.
    store.file.setWriterForTesting(writer);
    QVERIFY(!store.setNote(QStringLiteral("lost")));
    QCOMPARE(store.file.error(), QStringLiteral("save failed"));
    QCOMPARE(store.note, QStringLiteral("stable"));
    QCOMPARE(store.file.revision(), revision);
    QCOMPARE(fileBytes(), before);
    // No temporary file is left behind beside the document and its lock.
    QCOMPARE(QDir(dir()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void GuardedStoreTest::fullFileSystem_data()
{
    QTest::addColumn<bool>("fullAtOpening");
    QTest::addRow("fills before a save") << false;
    QTest::addRow("full at opening") << true;
}

// On a real small file system: the document keeps its bytes and the failure
// is told as a failed save, not as another instance holding the lock.
void GuardedStoreTest::fullFileSystem()
{
    QFETCH(bool, fullAtOpening);
    // Declared before the store, so the store and its open lock file are gone before the disk
    // object is destroyed.
    const SmallFileSystem disk(dir(), false);
    if (!disk.mounted())
        QSKIP("mounting a small tmpfs needs root");
    // Optional, because the row decides whether the store opens before or after the disk is
    // filled.
    std::optional<NoteStore> store;
    if (!fullAtOpening)
        store.emplace(dir());
    QVERIFY(disk.fill());
    if (fullAtOpening) {
        store.emplace(dir());
        // Not even a partial document may remain, as the next opening would find it and refuse it.
        QVERIFY(!QFile::exists(doc()));
    } else {
        QVERIFY(store->file.healthy());
        QVERIFY(!store->setNote(QStringLiteral("does not fit")));
        QCOMPARE(fileBytes(), freshBytes);
        QCOMPARE(store->file.revision(), sha256Hex(freshBytes));
    }
    // Holds for both rows: after a failed save it is the last saved note, after a failed opening
    // the default one.
    QCOMPARE(store->note, QStringLiteral("fresh"));
    QVERIFY(!store->file.healthy());
    QCOMPARE(store->file.error(), QStringLiteral("disk full"));
    QCOMPARE(store->file.failure(), GuardedStore::Failure::DiskFull);
}

// A folder we may not write in is told as the folder's fault; on a disk
// mounted read-only (root alone may mount one) the store says so instead.
void GuardedStoreTest::readOnlyFolderAtOpening()
{
    std::optional<SmallFileSystem> readOnly;
    // Root passes permission checks, so removing the write bit would prove nothing there and a
    // read-only mount takes its place. Other users keep read and execute on the folder, so it can
    // be entered and listed but not written in.
    if (::geteuid() == 0) {
        readOnly.emplace(dir(), true); // permissions do not stop root
        if (!readOnly->mounted())
            QSKIP("root here cannot mount a read-only tmpfs");
    } else {
        QVERIFY(QDir().mkpath(dir()));
        QVERIFY(QFile::setPermissions(dir(), QFile::ReadOwner | QFile::ExeOwner));
    }
    NoteStore store(dir());
    QVERIFY(!store.file.healthy());
    // The optional holds a disk just in the root case, so it also tells which of the two texts to
    // expect.
    QCOMPARE(store.file.error(), readOnly ? QStringLiteral("read-only") : QStringLiteral("directory"));
    QVERIFY(QDir(dir()).isEmpty());
    if (!readOnly)
        QVERIFY(QFile::setPermissions(dir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// A disk that turns read-only under an open store: the save is refused with
// the read-only text, the document and the model stay as they were. The
// lock lies elsewhere, as the kernel refuses to remount a disk read-only
// while a file on it is open for writing.
void GuardedStoreTest::diskTurnsReadOnly()
{
    const SmallFileSystem disk(dir(), false);
    if (!disk.mounted())
        QSKIP("mounting a small tmpfs needs root");
    NoteStore store(dir(), m_root->filePath(QStringLiteral("note.lock")));
    QVERIFY(store.file.healthy());
    QVERIFY(store.setNote(QStringLiteral("kept")));
    const QByteArray kept = fileBytes();
    QVERIFY(disk.makeReadOnly());

    QVERIFY(!store.setNote(QStringLiteral("refused")));
    QCOMPARE(store.file.error(), QStringLiteral("read-only"));
    QCOMPARE(store.file.failure(), GuardedStore::Failure::ReadOnly);
    QCOMPARE(store.note, QStringLiteral("kept"));
    QCOMPARE(fileBytes(), kept);
    // The document is alone in the folder: the lock is kept elsewhere, and the refused save left
    // no copy behind.
    QCOMPARE(QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("note-v1.json")});
}

void GuardedStoreTest::failedFolderSync_data()
{
    QTest::addColumn<TobrinTest::FailingSync::Fails>("fails");
    QTest::addColumn<QString>("error");
    QTest::addRow("disk error") << TobrinTest::FailingSync::Fails::FoldersOnly
                                << "saved, but the disk reported an error";
    QTest::addRow("folder sync not supported") << TobrinTest::FailingSync::Fails::FoldersUnsupported << "";
}

// Only the folder's sync after the rename fails: the new document is what
// the disk shows, so the store holds it and says the disk reported an error
// (never that the change was not made), and writes no more. A file system
// that cannot sync a folder at all saves as usual.
void GuardedStoreTest::failedFolderSync()
{
    QFETCH(TobrinTest::FailingSync::Fails, fails);
    QFETCH(QString, error);
    NoteStore store(dir());
    QVERIFY(store.file.healthy());
    {
        // The fault lasts for this block, so it hits just the save inside it. The opening before
        // and the save of "later" after run on a working disk.
        const TobrinTest::FailingSync disk(dir(), fails);
        // The save counts as done even when the folder sync fails, since the rename has already
        // put the new document in place.
        QVERIFY(store.setNote(QStringLiteral("on disk")));
    }
    QCOMPARE(store.note, QStringLiteral("on disk"));
    QCOMPARE(fileBytes(), GuardedStore::canonicalBytes(NoteStore::document(QStringLiteral("on disk"))));
    QCOMPARE(store.file.revision(), sha256Hex(fileBytes()));
    QCOMPARE(store.file.error(), error);
    QCOMPARE(store.file.healthy(), error.isEmpty());
    // Syncing works again by now, so in the "disk error" row this refusal comes from the store
    // remembering the failure. An empty error text stands for the row where saving goes on.
    QCOMPARE(store.setNote(QStringLiteral("later")), error.isEmpty());
}

// A copy our writer left when killed before its rename goes when the store
// opens; the user's own copies beside the document, links and folders stay.
void GuardedStoreTest::leftoverCopiesRemovedAtOpening()
{
    {
        NoteStore first(dir());
    } // creates the document and lets it go
    const QStringList leftovers{TobrinTest::writerCopyName(QStringLiteral("note-v1.json")),
                                TobrinTest::writerCopyName(QStringLiteral("note-v1.json"))};
    const QStringList others = TobrinTest::foreignCopyNames(QStringLiteral("note-v1.json"));
    for (const QString &name : leftovers + others)
        QVERIFY(m_root->write(QStringLiteral("guest/") + name, freshBytes));
    QVERIFY(m_root->write(QStringLiteral("kept.json"), freshBytes));
    // Both names follow the writer's pattern, so the name alone would mark them for removal; being
    // a link and a folder is what spares them. The two calls have to return different names, as
    // both entries exist side by side.
    const QString link = TobrinTest::writerCopyName(QStringLiteral("note-v1.json"));
    const QString folder = TobrinTest::writerCopyName(QStringLiteral("note-v1.json"));
    QVERIFY(QFile::link(m_root->filePath(QStringLiteral("kept.json")), dir() + u'/' + link));
    QVERIFY(QDir().mkpath(dir() + u'/' + folder));

    NoteStore store(dir());
    QVERIFY(store.file.healthy());
    QStringList expected = others
        + QStringList{QStringLiteral("note-v1.json"), QStringLiteral("note-v1.json.lock"), link, folder};
    // The listing below is sorted by name, so the expected names have to be sorted as well.
    expected.sort();
    QCOMPARE(QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                   QDir::Name),
             expected);
    for (const QString &name : others)
        QCOMPARE(m_root->read(QStringLiteral("guest/") + name), freshBytes);
    QVERIFY(QFileInfo(dir() + u'/' + link).isSymLink());
    // The link's target lies outside the store's folder and must survive the clean-up too.
    QCOMPARE(m_root->read(QStringLiteral("kept.json")), freshBytes);
}

void GuardedStoreTest::lockFileNobodyHoldsIsTakenOver_data()
{
    QTest::addColumn<QByteArray>("content");
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    // Makes a process id that belonged to a real process which has ended. The child leaves through
    // _exit() so that it does not run the test program's exit handlers or flush its buffers a
    // second time.
    pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    QVERIFY(dead > 0);
    // Waiting also reaps the child; until then it would remain as a zombie and its id would still
    // count as an existing process.
    QCOMPARE(::waitpid(dead, nullptr, 0), dead);

    QTest::addRow("empty") << QByteArray();
    QTest::addRow("garbage") << QByteArray("\x01not a lock\n\xff");
    // Names a process that is alive on this very host, so a store that trusted the id in the file
    // would take the lock for held. What counts is whether somebody holds the lock, not what the
    // file says.
    QTest::addRow("our own process id")
        << QByteArray::number(::getpid()) + "\ntst_stores_guarded\n" + host + "\n";
    QTest::addRow("a dead process id") << QByteArray::number(dead) + "\ntst_stores_guarded\n" + host + "\n";
}

void GuardedStoreTest::lockFileNobodyHoldsIsTakenOver()
{
    QFETCH(QByteArray, content);
    QVERIFY(m_root->write(QStringLiteral("guest/note-v1.json.lock"), content));
    NoteStore store(dir());
    QVERIFY2(store.file.healthy(), qPrintable(store.file.error()));
    // Being healthy is not enough: the store must really hold the lock on the file it found, not
    // carry on without one.
    QVERIFY(store.file.holdsLock());
    QCOMPARE(fileBytes(), freshBytes);
}

void GuardedStoreTest::lockOfALiveProcessIsRefused()
{
    {
        // Creates the document and lets go of the lock, so that the child finds an existing
        // document to open.
        NoteStore first(dir());
    }
    {
        // The child opens its own store and then sleeps in pause(), which keeps the store in scope
        // and the lock held until the child is killed.
        TobrinTest::ForkedChild holder([this](int reportFd) {
            NoteStore store(dir());
            TobrinTest::ForkedChild::report(reportFd, store.file.healthy() ? "holding" : "failed");
            ::pause();
        });
        QVERIFY(holder.isValid());
        // Waits for the child's report, so the second store opens after the lock is taken and not
        // in a race with it. If the child ends without a line, "ended" makes the comparison fail
        // with a readable text.
        QCOMPARE(holder.readLine().value_or("ended"), QByteArray("holding"));
        NoteStore second(dir());
        QCOMPARE(second.file.error(), QStringLiteral("lock held"));
        QCOMPARE(second.file.failure(), GuardedStore::Failure::LockHeld);
        QVERIFY(!second.file.documentRefused());
        QVERIFY(!second.setNote(QStringLiteral("intruder")));
        QCOMPARE(fileBytes(), freshBytes);
    } // killed: the kernel lets go of its lock
    // The killed child ran no destructor, so nothing tidied up for it; a later opening must
    // succeed all the same.
    NoteStore third(dir());
    QVERIFY2(third.file.healthy(), qPrintable(third.file.error()));
}

void GuardedStoreTest::lockPathThatIsNoFileIsRefused_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::addRow("FIFO") << true;
    QTest::addRow("directory") << false;
}

// A FIFO would block whoever opens it for reading, at start-up on the GUI thread.
void GuardedStoreTest::lockPathThatIsNoFileIsRefused()
{
    QFETCH(bool, fifo);
    const QString lock = doc() + QStringLiteral(".lock");
    QVERIFY(QDir().mkpath(dir()));
    // Built with mkfifo() or mkpath() before the store opens, so the store meets the odd entry on
    // its first look at the lock path.
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(lock));
    NoteStore store(dir());
    QVERIFY(!store.file.healthy());
    QCOMPARE(store.file.error(), QStringLiteral("linked"));
    // No document is created, so a failure at the lock stops the opening before it writes the
    // document.
    QVERIFY(!QFile::exists(doc()));
    // The store also must not clear the path by putting a regular lock file in place of what it
    // found.
    QVERIFY(!QFileInfo(lock).isFile());
}

void GuardedStoreTest::closeReleasesLockForAnotherStore()
{
    NoteStore first(dir());
    // The first store stays in scope to the end of the test, so the second can open because of
    // close() itself and not because of a destructor.
    first.file.close(QStringLiteral("ended"));
    QVERIFY(!first.setNote(QStringLiteral("late")));
    NoteStore second(dir());
    QVERIFY(second.file.healthy());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(GuardedStoreTest)
#include "tst_guarded.moc"
