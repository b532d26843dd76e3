/*
 * Runs a small JSON note store on top of GuardedStore and checks when its document is loaded,
 * written or refused. NoteStore opens the store, writes the default document if none exists and
 * passes later changes on as saves. A typical test opens a NoteStore, disturbs the document, its
 * folder or the writer, and compares the store's health, message and revision with the bytes on
 * disk. The store holds its lock until it is closed or destroyed, so one store has to end before
 * another can open the same document.
 */
#include "guardedstore.h"
#include "localfilesafety.h"
#include "temproot.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLockFile>
#include <QTest>

using namespace TobrinStores;

namespace {

// Kept small so that a short note can meet the size limit exactly or pass it by one byte.
constexpr qint64 cap = 64;

// The texts are short and all different, so comparing error() tells which check refused the store
// and not merely that one did.
GuardedStoreMessages testMessages()
{
    GuardedStoreMessages m;
    m.directoryUnsafe = QStringLiteral("directory");
    m.pathLinked = QStringLiteral("linked");
    m.lockHeld = QStringLiteral("lock held");
    m.unreadable = QStringLiteral("unreadable");
    m.corrupt = QStringLiteral("corrupt");
    m.mismatch = QStringLiteral("mismatch");
    m.saveTargetChanged = QStringLiteral("target changed");
    m.outsideChange = QStringLiteral("outside change");
    m.saveFailed = QStringLiteral("save failed");
    return m;
}

// A minimal store over the discipline: {"note": text, "product": "pet-tobrin"}.
struct NoteStore
{
    // Opens and, when nothing is there, saves within the constructor. A failed open still leaves
    // an object whose error() the tests can read; note then keeps its default.
    explicit NoteStore(const QString &directory)
        : file(GuardedStoreSettings{directory, QStringLiteral("note-v1.json"), {}, cap, testMessages()})
    {
        QJsonObject loaded;
        switch (file.open(&NoteStore::canonical, &loaded)) {
        case GuardedStore::Opening::Loaded:
            note = loaded.value(QStringLiteral("note")).toString();
            break;
        case GuardedStore::Opening::Fresh:
            file.save(document(note));
            break;
        case GuardedStore::Opening::Failed:
            break;
        }
    }

    static QJsonObject document(const QString &text)
    {
        return {{QStringLiteral("note"), text}, {QStringLiteral("product"), QStringLiteral("pet-tobrin")}};
    }

    // Rebuilds the document from the note alone instead of handing back what was parsed. The file
    // has to equal the bytes of this result: an unknown key is rejected here, while added spaces
    // or another key order are lost in parsing and show up in the byte comparison. Both end as
    // mismatch.
    static std::optional<QJsonObject> canonical(const QJsonObject &parsed)
    {
        if (parsed.size() != 2 || !parsed.value(QStringLiteral("note")).isString()
            || parsed.value(QStringLiteral("product")) != QStringLiteral("pet-tobrin"))
            return std::nullopt;
        return document(parsed.value(QStringLiteral("note")).toString());
    }

    // Candidate then assign: the model changes only after the save succeeded.
    bool setNote(const QString &text)
    {
        if (!file.save(document(text)))
            return false;
        note = text;
        return true;
    }

    GuardedStore file;
    // This initializer runs before the constructor body, so the Fresh branch already has this text
    // to save.
    QString note = QStringLiteral("fresh");
};

// QJsonObject keeps its keys sorted, so note comes before product and the text can be compared
// byte for byte with the file.
const QByteArray freshBytes = R"({"note":"fresh","product":"pet-tobrin"})";

} // namespace

class GuardedStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row meets
    // the document or lock of another.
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
    void failedWriteLeavesEverythingUnchanged();
    void closeReleasesLockForAnotherStore();

private:
    std::unique_ptr<TobrinTest::TempRoot> m_root;
    // Nothing exists at this path after init(); a store opened here has to make the folder itself.
    QString dir() const { return m_root->filePath(QStringLiteral("guest")); }
    QString doc() const { return dir() + QStringLiteral("/note-v1.json"); }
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
    // The revision is the digest of the exact file bytes, so it can be computed here without
    // asking the store.
    QCOMPARE(store.file.revision(), sha256Hex(freshBytes));
    QVERIFY(QFile::exists(doc() + QStringLiteral(".lock")));
}

void GuardedStoreTest::reopenLoadsAndRemembersDigest()
{
    {
        // The inner scope destroys this store and releases its lock; otherwise the second open
        // would end with "lock held".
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
    QTest::addRow("empty") << QByteArray() << "unreadable";
    // This row and those up to the unknown key are valid JSON but not the canonical document,
    // which gives mismatch. Text that does not parse to an object gives corrupt.
    QTest::addRow("space added") << QByteArray(R"({"note":"a", "product":"pet-tobrin"})") << "mismatch";
    QTest::addRow("trailing line break") << QByteArray(freshBytes + '\n') << "mismatch";
    QTest::addRow("keys reordered") << QByteArray(R"({"product":"pet-tobrin","note":"a"})") << "mismatch";
    QTest::addRow("escaped letter") << QByteArray(R"({"note":"\u0061","product":"pet-tobrin"})") << "mismatch";
    QTest::addRow("unknown key") << QByteArray(R"({"note":"a","product":"pet-tobrin","x":1})") << "mismatch";
    QTest::addRow("not JSON") << QByteArray("{note") << "corrupt";
    QTest::addRow("array") << QByteArray(R"(["note"])") << "corrupt";
    // {"note":"…","product":"pet-tobrin"} has 34 bytes around the note.
    QTest::addRow("one over the cap") << QByteArray(R"({"note":")" + QByteArray(cap - 33, 'n')
                                                      + R"(","product":"pet-tobrin"})") << "unreadable";
}

void GuardedStoreTest::refusedDocuments()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QVERIFY(m_root->write(QStringLiteral("guest/note-v1.json"), bytes));

    NoteStore store(dir());
    QVERIFY(!store.file.healthy());
    QCOMPARE(store.file.error(), message);
    // A store that failed to open must not overwrite the file it refused, so both the result and
    // the bytes are checked.
    QVERIFY(!store.setNote(QStringLiteral("other")));
    QCOMPARE(fileBytes(), bytes);
}

void GuardedStoreTest::documentOfExactlyTheCapIsRead()
{
    // With 34 bytes around the note, 30 letters give a document of 64 bytes. The limit itself is
    // allowed; the refused row uses 31 letters and reaches 65.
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
    NoteStore second(dir());
    QVERIFY(!second.file.healthy());
    QCOMPARE(second.file.error(), QStringLiteral("lock held"));
    // The failed second open must not disturb the holder, which can still save afterwards.
    QVERIFY(first.setNote(QStringLiteral("still mine")));
    QVERIFY(!second.setNote(QStringLiteral("intruder")));
    QVERIFY(fileBytes().contains("still mine"));
}

void GuardedStoreTest::outsideChangeBetweenSaves_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("saved");
    // Identical bytes must still allow the next save, so a check by file time would be too strict.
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
    // The edited case turns "first" into "FIRST" and keeps the length, so comparing sizes alone
    // would miss it. The grown case writes 65 bytes, one over the limit.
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
    QCOMPARE(store.note, QStringLiteral("first"));
    // A refused save must not bring a deleted document back.
    QCOMPARE(QFile::exists(doc()), change != u"deleted");
    if (change != u"deleted")
        QCOMPARE(fileBytes(), outside);
    // Refused for the rest of the run, even once the file is back.
    QVERIFY(m_root->write(QStringLiteral("guest/note-v1.json"), before));
    QVERIFY(!store.setNote(QStringLiteral("third")));
    QCOMPARE(fileBytes(), before);
}

void GuardedStoreTest::documentAppearingBeforeFirstSaveIsRefused()
{
    // Uses GuardedStore directly, because NoteStore saves at once on Fresh and would leave no gap
    // in which the document can appear.
    GuardedStore file(GuardedStoreSettings{dir(), QStringLiteral("note-v1.json"), {}, cap, testMessages()});
    QCOMPARE(file.open(&NoteStore::canonical), GuardedStore::Opening::Fresh);
    // These bytes are a valid document, so the refusal rests on a file being there after open()
    // had found none.
    QVERIFY(m_root->write(QStringLiteral("guest/note-v1.json"), freshBytes));
    QVERIFY(!file.save(NoteStore::document(QStringLiteral("mine"))));
    QCOMPARE(file.error(), QStringLiteral("outside change"));
    QCOMPARE(fileBytes(), freshBytes);
}

void GuardedStoreTest::linkedDirectoryRefusedAtOpen()
{
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("real"))));
    QVERIFY(QFile::link(m_root->filePath(QStringLiteral("real")), dir()));
    NoteStore store(dir());
    QVERIFY(!store.file.healthy());
    QCOMPARE(store.file.error(), QStringLiteral("directory"));
    // Not even a lock file may be created through the link.
    QVERIFY(QDir(m_root->filePath(QStringLiteral("real"))).isEmpty());
}

void GuardedStoreTest::linkAppearingBeforeSaveIsRefused()
{
    NoteStore store(dir());
    QVERIFY(store.file.healthy());
    const QByteArray before = fileBytes();
    // The link's target gets the same bytes the store last wrote. Comparing content would find no
    // difference, so the link itself has to be noticed.
    QVERIFY(m_root->write(QStringLiteral("elsewhere.json"), before));
    QVERIFY(QFile::remove(doc()));
    QVERIFY(QFile::link(m_root->filePath(QStringLiteral("elsewhere.json")), doc()));

    QVERIFY(!store.setNote(QStringLiteral("through the link")));
    QCOMPARE(store.file.error(), QStringLiteral("target changed"));
    QCOMPARE(m_root->read(QStringLiteral("elsewhere.json")), before);
    // The link is still in place, so the save did not replace it with a regular file either.
    QVERIFY(QFileInfo(doc()).isSymLink());
}

void GuardedStoreTest::failedWriteLeavesEverythingUnchanged()
{
    NoteStore store(dir());
    QVERIFY(store.setNote(QStringLiteral("stable")));
    const QByteArray before = fileBytes();
    const QString revision = store.file.revision();

    // Writes half the bytes and returns that lower count, which has to end as a failed save. It is
    // installed after the first save so that there is a good state to keep.
    store.file.setWriterForTesting([](QIODevice &device, const QByteArray &bytes) {
        return device.write(bytes.left(bytes.size() / 2)); // a short write
    });
    QVERIFY(!store.setNote(QStringLiteral("lost")));
    QCOMPARE(store.file.error(), QStringLiteral("save failed"));
    QCOMPARE(store.note, QStringLiteral("stable"));
    QCOMPARE(store.file.revision(), revision);
    QCOMPARE(fileBytes(), before);
    // No temporary file is left behind beside the document and its lock.
    QCOMPARE(QDir(dir()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void GuardedStoreTest::closeReleasesLockForAnotherStore()
{
    NoteStore first(dir());
    // first stays alive until the end of the test, so close() itself has to release the lock. A
    // closed store must also refuse saves, or two stores could write the same document.
    first.file.close(QStringLiteral("ended"));
    QVERIFY(!first.setNote(QStringLiteral("late")));
    NoteStore second(dir());
    QVERIFY(second.file.healthy());
}

QTEST_GUILESS_MAIN(GuardedStoreTest)
#include "tst_guarded.moc"
