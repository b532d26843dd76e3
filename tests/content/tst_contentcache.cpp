/*
 * Checks how a content cache partition is made, opened, locked and cleaned, and with which words a
 * damaged, foreign or odd one is refused. The usual path is to shape files below a temporary root,
 * open a store on them, compare the failure text (empty when nothing failed), and then list the
 * folder to see what was left, moved or removed. Opening, openCurrent, maintain and update all
 * pass the same lock file, so the lock tests try them in turn. The signer is shared by the whole
 * class, because a partition records the hash of the key it was made with. A forked child stands
 * in where a second process, a kill or fewer rights are needed.
 */
#include "cachelayout.h"
#include "core/fail.h"
#include "content/contentcache.h"
#include "contentfixture.h"
#include "failingsync.h"
#include "releasebuilder.h"
#include "savecopies.h"
#include "temproot.h"
#include "umaskscope.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "failureof.h"
#include "forkedchild.h"

#include <QScopeGuard>
#include <QtTest>

#include <functional>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace TobrinUpdates;
using TobrinTest::CacheLayout;
using TobrinTest::ReleaseBuilder;
namespace Content = TobrinTest::Content;
using TobrinTest::failureOf;

namespace {

// Answers the permission bits of the entry itself, not of a link's target. A failed lstat gives 0,
// which matches none of the modes expected below, so a missing entry fails the comparison.
mode_t modeOf(const QString &path)
{
    // The word struct is needed because stat is also the name of a function.
    struct stat status
    { };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Lists names in order, with hidden and system entries included, so that a forgotten assembly (its
// name begins with a dot), a FIFO or a dangling link cannot escape a comparison.
QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

} // namespace

// Each slot works in a temporary root of its own; the signer is the state they share.
class TestContentCache : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in the order declared here, and runs a slot once for each row of its
    // partner ending in _data.
    void badOptions_data();
    void badOptions();
    void newPartition_data();
    void newPartition();
    void refusedState_data();
    void refusedState();
    void linkAbovePathNotYetMade();
    void publishNeverReplaces();
    void releaseTree_data();
    void releaseTree();
    void busyCache();
    void lockFileNobodyHolds_data();
    void lockFileNobodyHolds();
    void oddLockOfOurs_data();
    void oddLockOfOurs();
    void locksMovedAsideGoAtOpening();
    void lockOfAnotherUser();
    void unreadableRoot();
    void leftoverStateCopies();
    void specialFileFailsAtOnce();
    void folderRefusals_data();
    void folderRefusals();
    void folderReadsWhatWasChecked();
    void constructionCutOff();
    void newPartitionIsSynced();
    void anotherUsersAssemblyStays();
    void killedConstructionLeavesNothing();
    void constructionRace();

private:
    // One key for the whole run: a store opened with another key would find a foreign trust hash
    // in state.json and refuse the partition.
    TobrinTest::TestSigner m_signer;
};

void TestContentCache::badOptions_data()
{
    // Each row spoils one option. A root value that begins with "=" is used literally without that
    // sign; another one is taken as a path below the temporary root.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");
    const QString invalid = QStringLiteral("Invalid update options");
    // One character short of the 64 that the valid scopes here have.
    QTest::addRow("short scope") << "scope" << QString(63, QLatin1Char('a')) << invalid;
    QTest::addRow("upper-case scope") << "scope" << QString(64, QLatin1Char('A')) << invalid;
    QTest::addRow("client build 0") << "clientBuild"
                                    << "0" << invalid;
    QTest::addRow("client build 1e9") << "clientBuild"
                                      << "1000000000" << invalid;
    QTest::addRow("sequence floor 0") << "sequenceFloor"
                                      << "0" << invalid;
    // The value is just a label; the test shortens the real public key by one byte.
    QTest::addRow("31-byte key") << "key"
                                 << "31" << invalid;
    QTest::addRow("relative root") << "root"
                                   << "=cache/partition"
                                   << "Clean absolute path required";
    // Absolute, but not in its simplest form, which would be "/y".
    QTest::addRow("unclean root") << "root"
                                  << "=/x/../y"
                                  << "Clean absolute path required";
    QTest::addRow("root is a file") << "root"
                                    << "file"
                                    << "Cache root is not directory";
    // A store makes its partition's folder but not the folders above it, so a missing parent is an
    // error.
    QTest::addRow("parent missing") << "root"
                                    << "missing/partition"
                                    << "Cannot create new directory";
}

void TestContentCache::badOptions()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, error);
    TobrinTest::TempRoot temp;
    QVERIFY(temp.write(QStringLiteral("file"), "x"));
    // Starts from options that are valid throughout, so the failure can come from nothing but the
    // one field changed below.
    ContentUpdateStore::Options options = Content::options(temp.filePath(QStringLiteral("p")));
    QByteArray key = m_signer.publicKey();
    if (field == QLatin1String("scope"))
        options.deviceScope = value;
    else if (field == QLatin1String("clientBuild"))
        options.clientBuild = value.toInt();
    else if (field == QLatin1String("sequenceFloor"))
        options.sequenceFloor = value.toLongLong();
    else if (field == QLatin1String("key"))
        key.chop(1);
    else
        options.cacheRoot = value.startsWith(QLatin1Char('=')) ? value.mid(1) : temp.filePath(value);
    QCOMPARE(failureOf([&] { Internal::StoreFactory::make(options, key); }), error);
    // The public constructor with a caller's key checks the same.
    QCOMPARE(failureOf([&] { ContentUpdateStore store(options, key); }), error);
    // The planted file is still alone, so neither constructor made a folder before it refused.
    QCOMPARE(entriesOf(temp.path()), QStringList{QStringLiteral("file")});
}

void TestContentCache::newPartition_data()
{
    QTest::addColumn<int>("umask");
    // The two extremes. With umask 0 a plain mkdir would give 0777, so the 0700 expected below
    // must be asked for explicitly.
    QTest::addRow("open umask") << 0;
    QTest::addRow("strict umask") << 077;
}

void TestContentCache::newPartition()
{
    QFETCH(int, umask);
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("partition"));
    {
        // The umask belongs to the whole process, so it is changed for the construction alone and
        // put back before the checks.
        const TobrinTest::UmaskScope mask{mode_t(umask)};
        Content::store(m_signer, root);
    }
    // No assembly folder is left beside the partition.
    QCOMPARE(entriesOf(temp.path()), QStringList{QStringLiteral("partition")});
    QCOMPARE(
        entriesOf(root),
        (QStringList{QStringLiteral(".readers"), QStringLiteral("releases"), QStringLiteral("state.json")}));
    const CacheLayout layout(root, Content::scope(), m_signer.publicKey());
    // The exact bytes matter, not just the values: keys in alphabetical order, no spaces and no
    // newline at the end. Both pointers are null and the highest sequence is 0 because no release
    // has been installed; the trust hash is the SHA-256 of the public key in hex.
    const QByteArray expected = "{\"current\":null,\"deviceScope\":\"" + Content::scope().toLatin1()
        + "\",\"highestSequence\":0,\"previous\":null,\"product\":\"pet-tobrin\","
          "\"schemaVersion\":1,\"storageNamespace\":\"qt-release-pet-tobrin-v1\",\"trustSHA256\":\""
        + QCryptographicHash::hash(m_signer.publicKey(), QCryptographicHash::Sha256).toHex() + "\"}";
    QCOMPARE(layout.stateBytes(), expected);
    for (const QString &dir :
         {root, layout.path(QStringLiteral("releases")), layout.path(QStringLiteral(".readers"))})
        QCOMPARE(modeOf(dir), mode_t(0700));
    QCOMPARE(modeOf(layout.path(QStringLiteral("state.json"))), mode_t(0600));

    // A second store opens the partition as it is.
    const QByteArray before = layout.stateBytes();
    Content::store(m_signer, root);
    QCOMPARE(layout.stateBytes(), before);
}

void TestContentCache::refusedState_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("error");
    // Used to build states, not files, so it needs no root.
    const CacheLayout layout({}, Content::scope(), m_signer.publicKey());
    const QString id5 = QStringLiteral("5-0123456789abcdef");
    const QString id4 = QStringLiteral("4-0123456789abcdef");
    // Builds a state that is valid but for one key: the current release is 4-…, the highest
    // sequence is 4, and the named key is then added or overwritten.
    const auto with = [&](const char *key, const QJsonValue &value) {
        QJsonObject state = layout.state(id4, {}, 4);
        state.insert(QLatin1String(key), value);
        return CacheLayout::compact(state);
    };
    const QString foreign = QStringLiteral("Cache schema/trust incompatible; preserved");

    // Spaces at the end leave the JSON itself valid, so the size is the sole reason to refuse it:
    // 4,097 bytes are one more than the limit of 4,096.
    QByteArray padded = CacheLayout::compact(layout.state({}, {}, 0));
    padded.append(QByteArray(4'097 - padded.size(), ' '));
    QTest::addRow("4,097 bytes") << padded << "Invalid metadata size";
    // A valid state has exactly eight keys, so an additional one is refused even though all the
    // others are right.
    QTest::addRow("ninth key") << with("extra", 1) << "Unknown metadata field";
    QTest::addRow("schema 2") << with("schemaVersion", 2) << "Invalid integer metadata";
    // Current and previous both name the same release.
    QTest::addRow("duplicate pointers")
        << CacheLayout::compact(layout.state(id4, id4, 4)) << "Duplicate cache pointers";
    // The pointer's number is the sequence before the dash: 5 is above the highest sequence of 4.
    QTest::addRow("pointer above highest")
        << CacheLayout::compact(layout.state(id5, {}, 4)) << "Invalid cache release pointer";
    // Read as a number, 04 would be the permitted 4, so the check has to look at the spelling of
    // the pointer.
    QTest::addRow("previous leading zero")
        << with("previous", QStringLiteral("04-0123456789abcdef")) << "Invalid cache release pointer";
    QTest::addRow("foreign key") << with("trustSHA256", QString(64, QLatin1Char('0'))) << foreign;
    QTest::addRow("foreign scope") << with("deviceScope", QString(64, QLatin1Char('b'))) << foreign;
    QTest::addRow("foreign product") << with("product", QStringLiteral("pet-other")) << foreign;
    QTest::addRow("foreign namespace") << with("storageNamespace", QStringLiteral("v2")) << foreign;
    // A product of the wrong type counts as foreign and gives the same text as a wrong name.
    QTest::addRow("product not a string") << with("product", 1) << foreign;
    // Empty bytes are a marker that makes the test delete state.json; the next row's words
    // likewise make it delete the releases folder.
    QTest::addRow("missing state") << QByteArray() << "Missing, special or oversized resource";
    QTest::addRow("releases missing") << QByteArray("no releases") << "Cache releases missing; preserved";
}

void TestContentCache::refusedState()
{
    QFETCH(QByteArray, state);
    QFETCH(QString, error);
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    QVERIFY(layout.create());
    if (state == "no releases")
        QVERIFY(QDir(layout.path(QStringLiteral("releases"))).removeRecursively());
    else if (state.isEmpty())
        QVERIFY(QFile::remove(layout.path(QStringLiteral("state.json"))));
    else
        QVERIFY(layout.writeStateBytes(state));
    // Recorded after the damage is done, so the comparison at the end covers what the store itself
    // does.
    const auto before = TobrinTest::treeOf(layout.root());

    // The parser is called directly as well, to show that the refusal comes from it. The two
    // marker rows have no bytes to parse.
    if (!state.isEmpty() && state != "no releases")
        QCOMPARE(failureOf([&] {
                     Internal::parseCacheState(state, Content::options(layout.root()), m_signer.publicKey());
                 }),
                 error);
    // The bounded read refuses an oversized file before it is parsed.
    const QString storeError = state.size() > 4'096 ? QStringLiteral("Missing, special or oversized resource")
                                                    : error;
    QCOMPARE(failureOf([&] { Content::store(m_signer, layout.root()); }), storeError);
    // A refusal changes nothing: the store neither repairs the partition nor starts a new one over
    // it.
    QCOMPARE(TobrinTest::treeOf(layout.root()), before);
}

void TestContentCache::linkAbovePathNotYetMade()
{
    TobrinTest::TempRoot temp;
    QVERIFY(QDir().mkpath(temp.filePath(QStringLiteral("real"))));
    QVERIFY(QFile::link(temp.filePath(QStringLiteral("real")), temp.filePath(QStringLiteral("link"))));
    QVERIFY(temp.write(QStringLiteral("plain"), "x"));

    // Neither "new" nor "p" exists, so the check has to go on up to the existing folders to meet
    // the link.
    QCOMPARE(failureOf([&] { requireSafeCachePath(temp.filePath(QStringLiteral("link/new/p"))); }),
             QStringLiteral("Symlink/junction rejected"));
    QCOMPARE(failureOf([&] { Content::store(m_signer, temp.filePath(QStringLiteral("link/p"))); }),
             QStringLiteral("Symlink/junction rejected"));
    QCOMPARE(failureOf([&] { requireSafeCachePath(temp.filePath(QStringLiteral("plain/p"))); }),
             QStringLiteral("Parent is not directory"));
    // Parts that do not exist yet are accepted as long as what exists above them is a real folder.
    QCOMPARE(failureOf([&] { requireSafeCachePath(temp.filePath(QStringLiteral("new/p"))); }), QString());
    // The refused store has not made its partition through the link either.
    QVERIFY(!QFileInfo::exists(temp.filePath(QStringLiteral("real/p"))));
}

void TestContentCache::publishNeverReplaces()
{
    TobrinTest::TempRoot temp;
    const QString target = temp.filePath(QStringLiteral("a.png"));
    {
        // With no umask to narrow it, the 0600 found below has to come from publishResourceFile
        // itself.
        const TobrinTest::UmaskScope mask(0);
        publishResourceFile(target, "first");
    }
    QCOMPARE(temp.read(QStringLiteral("a.png")), QByteArray("first"));
    QCOMPARE(modeOf(target), mode_t(0600));

    QCOMPARE(failureOf([&] { publishResourceFile(target, "second"); }),
             QStringLiteral("Resource destination exists"));
    // A test for existence that follows links would call this name free, because the target is
    // missing. The link has to be noticed as such.
    QVERIFY(QFile::link(temp.filePath(QStringLiteral("nowhere")), temp.filePath(QStringLiteral("dangling"))));
    QCOMPARE(failureOf([&] { publishResourceFile(temp.filePath(QStringLiteral("dangling")), "x"); }),
             QStringLiteral("Symlink/junction rejected"));
    QCOMPARE(temp.read(QStringLiteral("a.png")), QByteArray("first"));
    // Just the first file and the planted link remain, so the refused publications left no
    // temporary copies behind.
    QCOMPARE(entriesOf(temp.path()), (QStringList{QStringLiteral("a.png"), QStringLiteral("dangling")}));
}

void TestContentCache::releaseTree_data()
{
    // An empty change with an empty error is the row where the tree has to pass.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("error");
    QTest::addRow("intact") << ""
                            << "";
    QTest::addRow("extra file") << "extra"
                                << "Unexpected release entries";
    QTest::addRow("module directory missing") << "module-file"
                                              << "Module directory missing";
    // The file is renamed, so the number of entries stays right and the name is wrong. The next
    // row adds a file, so the number is wrong; the two have different texts.
    QTest::addRow("unlisted file") << "unlisted"
                                   << "Unsafe module tree";
    QTest::addRow("extra module file") << "module-extra"
                                       << "Unexpected module entries";
    QTest::addRow("linked module") << "module-link"
                                   << "Unsafe release tree";
    QTest::addRow("stored file changed") << "changed"
                                         << "Stored resource digest/size mismatch";
}

void TestContentCache::releaseTree()
{
    QFETCH(QString, change);
    QFETCH(QString, error);
    TobrinTest::TempRoot temp;
    const ReleaseBuilder builder = ReleaseBuilder::tiny(m_signer, 3);
    const QString dir = temp.filePath(QStringLiteral("r"));
    QVERIFY(builder.writeTo(dir));
    // The release parsed from the builder's own JSON is what the folder is measured against after
    // the change.
    const ContentRelease release = Internal::parseRelease(builder.releaseJson(), Content::options(dir),
                                                          m_signer.publicKey());
    const QString rooms = dir + QStringLiteral("/Rooms");
    if (change == QLatin1String("extra")) {
        QVERIFY(temp.write(QStringLiteral("r/notes.txt"), "x"));
    } else if (change == QLatin1String("module-file")) {
        // A plain file takes the module's place, so the entries of the release still have the
        // expected names.
        QVERIFY(QDir(rooms).removeRecursively());
        QVERIFY(temp.write(QStringLiteral("r/Rooms"), "x"));
    } else if (change == QLatin1String("unlisted")) {
        QVERIFY(QFile::rename(rooms + QStringLiteral("/a.bin"), rooms + QStringLiteral("/b.bin")));
    } else if (change == QLatin1String("module-extra")) {
        QVERIFY(temp.write(QStringLiteral("r/Rooms/b.bin"), "x"));
    } else if (change == QLatin1String("module-link")) {
        // The module's files are complete and reachable through the link, so the link itself is
        // the one thing wrong.
        QVERIFY(QFile::rename(rooms, temp.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(temp.filePath(QStringLiteral("elsewhere")), rooms));
    } else if (change == QLatin1String("changed")) {
        // Upper case keeps the length, so the size still fits and the digest has to reveal the
        // change.
        QVERIFY(temp.write(QStringLiteral("r/Rooms/a.bin"), builder.file("Rooms", "a.bin").toUpper()));
    }
    // The tree check looks at the release as a whole, then the first file of each module is
    // checked against its listed size and digest. The text reported is that of the first check
    // that fails.
    QCOMPARE(failureOf([&] {
                 verifyReleaseTree(dir, release);
                 for (const ContentModule &module : release.modules)
                     verifyStoredFile(dir + QLatin1Char('/') + module.id, module.files.first());
             }),
             error);
}

// A live holder in another process blocks every operation; when it is gone,
// the kernel has let go of its lock and the cache is free again.
void TestContentCache::busyCache()
{
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("p"));
    // Opened before the lock is taken, so the test covers a store that already exists as well as a
    // new one being opened.
    const auto store = Content::store(m_signer, root);
    const QString lockPath = root + QStringLiteral("/.update.lock");
    {
        // The child keeps the lock in a local variable and then sleeps, so the lock is held for as
        // long as the child lives.
        TobrinTest::ForkedChild holder([&](int reportFd) {
            const auto lock = tryCacheLock(lockPath);
            TobrinTest::ForkedChild::report(reportFd, lock ? "holding" : "refused");
            ::pause();
        });
        QVERIFY(holder.isValid());
        // Waits for the child's word, so that the parent's tries cannot come before the lock is
        // held.
        QCOMPARE(holder.readLine().value_or("ended"), QByteArray("holding"));
        // A busy cache is reported in different ways: opening a store and openCurrent fail with a
        // text, maintain sets a flag, and update answers a code.
        QCOMPARE(failureOf([&] { Content::store(m_signer, root); }), QStringLiteral("Resource cache busy"));
        QCOMPARE(failureOf([&] { store->openCurrent(Content::session()); }),
                 QStringLiteral("Resource cache busy"));
        QVERIFY(store->maintain(Content::session()).busy);
        QCOMPARE(store->update(Content::session()).code, ContentUpdateStore::UpdateCode::Busy);
        // A second holder in this process is refused as well.
        QVERIFY(!tryCacheLock(lockPath));
    }
    // The block has ended the holder. A null answer here is no failure: the partition has no
    // current release to open.
    QCOMPARE(store->openCurrent(Content::session()), nullptr);
}

void TestContentCache::lockFileNobodyHolds_data()
{
    Content::addUnheldLockFiles();
}

// What a lock file holds does not matter: nobody holds it, so it is free.
void TestContentCache::lockFileNobodyHolds()
{
    QFETCH(QByteArray, content);
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("p"));
    Content::store(m_signer, root);
    // Written after the first store is done, so the file is there before the next operation needs
    // the lock.
    QVERIFY(temp.write(QStringLiteral("p/.update.lock"), content));

    const auto store = Content::store(m_signer, root);
    QCOMPARE(store->openCurrent(Content::session()), nullptr);
    QVERIFY(!store->maintain(Content::session()).busy);
    // Past the lock, the update reaches the service (none here).
    QCOMPARE(failureOf([&] { store->update(Content::session()); }),
             QStringLiteral("Resource transport failed"));
}

void TestContentCache::oddLockOfOurs_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("FIFO") << "FIFO";
    QTest::addRow("folder") << "folder";
}

// A FIFO or a folder of ours at the lock's name is moved aside, never
// opened, and every operation goes on past the lock.
void TestContentCache::oddLockOfOurs()
{
    QFETCH(QString, kind);
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("p"));
    Content::store(m_signer, root);
    // The system calls below need the name in the file system's own encoding.
    const QByteArray lockPath = QFile::encodeName(root + QStringLiteral("/.update.lock"));
    // Either entry is made by this process, so it belongs to the same user as the store, which is
    // what allows it to be moved.
    if (kind == u"FIFO")
        QCOMPARE(::mkfifo(lockPath.constData(), 0600), 0);
    else
        QCOMPARE(::mkdir(lockPath.constData(), 0700), 0);

    std::shared_ptr<ContentUpdateStore> store;
    // Opening the store takes the lock as well, so the odd entry has to give way here already.
    QCOMPARE(failureOf([&] { store = Content::store(m_signer, root); }), QString());
    QCOMPARE(store->openCurrent(Content::session()), nullptr);
    QVERIFY(!store->maintain(Content::session()).busy);
    QCOMPARE(failureOf([&] { store->update(Content::session()); }),
             QStringLiteral("Resource transport failed"));
    // The pattern matches the lock's own name too. One single match therefore means that the entry
    // was moved once and that no lock file is left when the operations are over.
    const QStringList aside = QDir(root).entryList({QStringLiteral(".update.lock*")},
                                                   QDir::AllEntries | QDir::Hidden | QDir::System);
    QCOMPARE(aside.size(), 1);
    QVERIFY2(aside.first().startsWith(QStringLiteral(".update.lock.aside-")), qPrintable(aside.first()));
    const QFileInfo moved(root + u'/' + aside.first());
    // What lies aside is of the kind that was planted, so it was moved whole and not replaced.
    QCOMPARE(moved.isDir(), kind == u"folder");
    QVERIFY(moved.exists());
}

// Each odd lock moved aside goes when the partition is opened again; only
// what the move names, and nothing that could be a lock file.
void TestContentCache::locksMovedAsideGoAtOpening()
{
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("p"));
    const auto store = Content::store(m_signer, root);
    const QByteArray lockPath = QFile::encodeName(root + QStringLiteral("/.update.lock"));
    // Plants a FIFO, a folder and a FIFO in turn, and each maintain moves one aside. Making the
    // next would fail if the name were still taken, so each round also proves the one before.
    for (int planted = 0; planted < 3; ++planted) {
        if (planted == 1)
            QCOMPARE(::mkdir(lockPath.constData(), 0700), 0);
        else
            QCOMPARE(::mkfifo(lockPath.constData(), 0600), 0);
        QVERIFY(!store->maintain(Content::session()).busy);
    }
    const auto asides = [&] {
        return QDir(root).entryList({QStringLiteral(".update.lock.aside-*")},
                                    QDir::AllEntries | QDir::Hidden | QDir::System);
    };
    const QStringList moved = asides();
    // All three are still there: maintain moves odd locks aside but does not clear those of
    // earlier rounds.
    QCOMPARE(moved.size(), 3);
    // The name has exactly the form that the move gives, but this is a plain file, which could be
    // a real lock file, and so it has to stay.
    const QString fileAside = QStringLiteral(".update.lock.aside-0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    QVERIFY(temp.write(QStringLiteral("p/") + fileAside, "a lock file that went aside"));
    // Near misses: no UUID after the prefix, another ending, and a real aside name with one letter
    // more. They are FIFOs, so their names are what has to spare them.
    const QStringList others{QStringLiteral(".update.lock.aside-mine"), QStringLiteral(".update.lock.old"),
                             moved.first() + u'x'};
    for (const QString &name : others)
        QCOMPARE(::mkfifo(QFile::encodeName(root + u'/' + name).constData(), 0600), 0);

    // Opening the partition again is what clears them.
    Content::store(m_signer, root);
    for (const QString &name : moved)
        QVERIFY2(!QFileInfo::exists(root + u'/' + name), qPrintable(name));
    for (const QString &name : others + QStringList{fileAside})
        QVERIFY2(QFileInfo::exists(root + u'/' + name), qPrintable(name));
}

// What is not ours stays where it is, and the text names it.
void TestContentCache::lockOfAnotherUser()
{
    // Changing the owner of a file to someone else takes root, so other users skip this test.
    if (::geteuid() != 0)
        QSKIP("giving a FIFO to another user needs root");
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("p"));
    Content::store(m_signer, root);
    const QString lockPath = root + QStringLiteral("/.update.lock");
    QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
    QCOMPARE(::lchown(QFile::encodeName(lockPath).constData(), 65534, 65534), 0);
    const QString text = QStringLiteral("Cache lock %1 is a FIFO of another user, not a file").arg(lockPath);
    QCOMPARE(failureOf([&] { Content::store(m_signer, root); }), text);
    // The filter matches names that contain the lock's name, so a moved copy would be listed too.
    // The FIFO is still in its place and nothing was moved aside.
    QCOMPARE(entriesOf(root).filter(QStringLiteral(".update.lock")),
             QStringList{QStringLiteral(".update.lock")});
}

// A root we cannot read says so, and which lock it could not make.
void TestContentCache::unreadableRoot()
{
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("p"));
    // Made while the folder can still be used, so the failure below concerns an existing
    // partition.
    Content::store(m_signer, root);
    const QByteArray native = QFile::encodeName(root);
    QCOMPARE(::chmod(native.constData(), 0), 0);
    // Gives the rights back on each way out, a failed check or a skip included, so that the
    // temporary root can be removed.
    auto restore = qScopeGuard([&] { ::chmod(native.constData(), 0700); });
    // Root ignores modes: the child opens the cache without that power.
    TobrinTest::ForkedChild child([&](int reportFd) {
        // Done in a child because the right is given up for the whole process, and the later tests
        // still need it. The child reports a text of its own when it cannot give it up, and the
        // parent then skips the test.
        if (!TobrinTest::ForkedChild::dropFileAccessOverride()) {
            TobrinTest::ForkedChild::report(reportFd, "capabilities kept");
            return;
        }
        TobrinTest::ForkedChild::report(reportFd,
                                        failureOf([&] { Content::store(m_signer, root); }).toUtf8());
    });
    QVERIFY(child.isValid());
    const QByteArray text = child.readLine().value_or("ended");
    if (text == "capabilities kept")
        QSKIP("this system does not let a process give up its file access override");
    QCOMPARE(QString::fromUtf8(text),
             QStringLiteral("Cannot create cache lock %1/.update.lock: Permission denied").arg(root));
}

// A publication cut off before its rename leaves our writer's copy of
// "state.json": the next store clears them under the lock; look-alikes stay.
void TestContentCache::leftoverStateCopies()
{
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("p"));
    Content::store(m_signer, root);
    const QByteArray state = temp.read(QStringLiteral("p/state.json"));
    // The names are made by the same rule as our writer's, and there are two of them, so clearing
    // just one would not pass.
    const QStringList leftovers{TobrinTest::writerCopyName(QStringLiteral("state.json")),
                                TobrinTest::writerCopyName(QStringLiteral("state.json"))};
    const QStringList kept = TobrinTest::foreignCopyNames(QStringLiteral("state.json"));
    // Leftovers and look-alikes get the same valid state, so the content cannot tell them apart;
    // the name has to.
    for (const QString &name : leftovers + kept)
        QVERIFY(temp.write(QStringLiteral("p/") + name, state));

    const auto store = Content::store(m_signer, root);
    for (const QString &name : leftovers)
        QVERIFY2(!QFileInfo::exists(root + u'/' + name), qPrintable(name));
    for (const QString &name : kept)
        QCOMPARE(temp.read(QStringLiteral("p/") + name), state);
    // The real state file is unharmed by the clean-up around it.
    QCOMPARE(temp.read(QStringLiteral("p/state.json")), state);
}

void TestContentCache::specialFileFailsAtOnce()
{
    TobrinTest::TempRoot temp;
    const QString fifo = temp.filePath(QStringLiteral("fifo"));
    // Opening a FIFO to read normally waits for a writer, and none ever comes here. A read without
    // a guard would hang instead of failing.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(failureOf([&] { readCacheFile(fifo, 100); }),
             QStringLiteral("Missing, special or oversized resource"));
    // One byte over the limit of 100 given to the read.
    QVERIFY(temp.write(QStringLiteral("big"), QByteArray(101, 'x')));
    QCOMPARE(failureOf([&] { readCacheFile(temp.filePath(QStringLiteral("big")), 100); }),
             QStringLiteral("Missing, special or oversized resource"));
    QVERIFY(temp.write(QStringLiteral("empty"), QByteArray()));
    // An empty file is valid and gives empty bytes, so callers cannot take an empty answer for a
    // failure.
    QCOMPARE(readCacheFile(temp.filePath(QStringLiteral("empty")), 100), QByteArray());

    // A partition whose state file is a FIFO is refused without blocking.
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    QVERIFY(layout.create());
    QVERIFY(QFile::remove(layout.path(QStringLiteral("state.json"))));
    QCOMPARE(::mkfifo(QFile::encodeName(layout.path(QStringLiteral("state.json"))).constData(), 0600), 0);
    QCOMPARE(failureOf([&] { Content::store(m_signer, layout.root()); }),
             QStringLiteral("Missing, special or oversized resource"));
}

// A folder's files are refused as readCacheFile refuses them, folder and file.
void TestContentCache::folderRefusals_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    // The row that succeeds: an empty error means that both ways of reading have to work.
    QTest::addRow("file") << "m"
                          << "a.png" << QString();
    QTest::addRow("link in the folder") << "m"
                                        << "link.png"
                                        << "Symlink/junction rejected";
    QTest::addRow("fifo in the folder") << "m"
                                        << "fifo"
                                        << "Missing, special or oversized resource";
    QTest::addRow("missing file") << "m"
                                  << "gone.png"
                                  << "Missing, special or oversized resource";
    QTest::addRow("oversized file") << "m"
                                    << "big.png"
                                    << "Missing, special or oversized resource";
    QTest::addRow("folder is a link") << "linked"
                                      << "a.png"
                                      << "Symlink/junction rejected";
    // The path leads to a plain file where a folder is needed, so the folder check refuses it
    // before the name is looked up.
    QTest::addRow("folder is a file") << "m/a.png"
                                      << "a.png"
                                      << "Parent is not directory";
    // A missing folder has the same text as a missing file, as in readCacheFile, where the caller
    // names one path.
    QTest::addRow("folder missing") << "gone"
                                    << "a.png"
                                    << "Missing, special or oversized resource";
}

void TestContentCache::folderRefusals()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, error);
    TobrinTest::TempRoot temp;
    QVERIFY(temp.write(QStringLiteral("m/a.png"), "picture"));
    QVERIFY(temp.write(QStringLiteral("m/big.png"), QByteArray(101, 'x')));
    QVERIFY(
        QFile::link(temp.filePath(QStringLiteral("m/a.png")), temp.filePath(QStringLiteral("m/link.png"))));
    QVERIFY(QFile::link(temp.filePath(QStringLiteral("m")), temp.filePath(QStringLiteral("linked"))));
    QCOMPARE(::mkfifo(QFile::encodeName(temp.filePath(QStringLiteral("m/fifo"))).constData(), 0600), 0);

    const QString path = temp.filePath(folder);
    QByteArray bytes;
    // The folder is opened inside the lambda too, so a refusal by the constructor and one by read
    // are both caught and compared.
    QCOMPARE(failureOf([&] { bytes = CacheFolder(path).read(name, 100); }), error);
    QCOMPARE(failureOf([&] { readCacheFile(path + u'/' + name, 100); }), error);
    // On a refusal the assignment never happens, so the bytes stay empty.
    QCOMPARE(bytes, error.isEmpty() ? QByteArray("picture") : QByteArray());
}

// The folder is checked once and read through its descriptor: a link put in
// its place afterwards leads nowhere.
void TestContentCache::folderReadsWhatWasChecked()
{
    TobrinTest::TempRoot temp;
    QVERIFY(temp.write(QStringLiteral("m/a.png"), "checked"));
    QVERIFY(temp.write(QStringLiteral("elsewhere/a.png"), "swapped in"));
    const CacheFolder folder(temp.filePath(QStringLiteral("m")));
    // A rename does not disturb an open descriptor: the folder object still points at the
    // original, now called "moved", while its old path is about to lead elsewhere.
    QVERIFY(QDir(temp.path()).rename(QStringLiteral("m"), QStringLiteral("moved")));
    QVERIFY(QFile::link(temp.filePath(QStringLiteral("elsewhere")), temp.filePath(QStringLiteral("m"))));
    QCOMPARE(folder.read(QStringLiteral("a.png"), 100), QByteArray("checked"));
    // Seen from the moved folder this path does exist, so the refusal is about the name and not
    // about a missing file.
    QCOMPARE(failureOf([&] { folder.read(QStringLiteral("../elsewhere/a.png"), 100); }),
             QStringLiteral("Unsafe resource name"));
    // A read by path starts from the top again and meets the link, which shows that the swap
    // really took place.
    QCOMPARE(failureOf([&] { readCacheFile(temp.filePath(QStringLiteral("m/a.png")), 100); }),
             QStringLiteral("Symlink/junction rejected"));
}

void TestContentCache::constructionCutOff()
{
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("p"));
    Internal::StoreHooks hooks;
    // The hook runs when the assembly is complete but not yet moved into place. The exception
    // thrown from it stands for an error at that moment.
    hooks.beforePartitionPublished = [](const QString &) { TobrinCore::fail("cut off"); };
    QCOMPARE(failureOf([&] { Content::store(m_signer, root, hooks); }), QStringLiteral("cut off"));
    // The failed construction has removed its own assembly. This works because the process lives
    // on; killedConstructionLeavesNothing covers the case where it does not.
    QCOMPARE(entriesOf(temp.path()), QStringList());

    // The failure leaves nothing in the way of a second try.
    Content::store(m_signer, root);
    QCOMPARE(
        entriesOf(root),
        (QStringList{QStringLiteral(".readers"), QStringLiteral("releases"), QStringLiteral("state.json")}));
}

// The first partition survives a power cut once made: the folder that
// names it is synced when the assembly is made and after the move into
// place, and not again later.
void TestContentCache::newPartitionIsSynced()
{
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("p"));
    // The count is compared with a starting value, since syncs of this folder may already have
    // been counted.
    const unsigned before = TobrinTest::FailingSync::folderSyncsOf(temp.path());
    Content::store(m_signer, root);
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(temp.path()), before + 2);
    Content::store(m_signer, root);
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(temp.path()), before + 2);
}

// An assembly of another user's (a shared updates folder) is theirs to
// clear, whatever its name.
void TestContentCache::anotherUsersAssemblyStays()
{
    if (::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    TobrinTest::TempRoot temp;
    // The name carries our scope and a well-formed UUID, so it matches an assembly that we would
    // clear. The owner is the one difference.
    const QString theirs = u'.' + Content::scope()
        + QStringLiteral(".new-0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    QVERIFY(QDir(temp.path()).mkdir(theirs));
    QCOMPARE(::chown(QFile::encodeName(temp.filePath(theirs)).constData(), 65534, 65534), 0);
    Content::store(m_signer, temp.filePath(QStringLiteral("p")));
    QVERIFY(QFileInfo(temp.filePath(theirs)).isDir());
}

// A kill while the first partition was put together leaves its assembly
// beside it; the next open of that partition clears it. Another scope's, a
// near miss and a link stay.

void TestContentCache::killedConstructionLeavesNothing()
{
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("p"));
    TobrinTest::ForkedChild child([&](int reportFd) {
        Internal::StoreHooks hooks;
        // The child stops inside the hook and never returns, so the kill is sure to fall between
        // the assembly and the move into place.
        hooks.beforePartitionPublished = [reportFd](const QString &) {
            TobrinTest::ForkedChild::report(reportFd, "assembled");
            // A handled signal makes pause return, so the loop is needed to keep the child here
            // until it is killed.
            for (;;)
                ::pause();
        };
        Content::store(m_signer, root, hooks);
    });
    QVERIFY(child.isValid());
    QCOMPARE(child.readLine(), std::optional<QByteArray>("assembled"));
    // A killed process runs no clean-up of its own, so the assembly stays on the disk for the next
    // store to find.
    child.kill();
    const QStringList left = entriesOf(temp.path());
    // The assembly is the single entry: the partition's own name does not exist until the move, so
    // a half-made one is never seen under it.
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().startsWith(u'.' + Content::scope() + QStringLiteral(".new-")),
             qPrintable(left.first()));
    const QString prefix = u'.' + Content::scope() + QStringLiteral(".new-");
    const QString uuid = QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    // Names that must not be cleared: another scope's assembly, one without a UUID, and one whose
    // UUID is in upper case.
    const QStringList others{u'.' + QString(64, u'b') + QStringLiteral(".new-") + uuid,
                             prefix + QStringLiteral("mine"), prefix + uuid.toUpper()};
    for (const QString &name : others)
        QVERIFY(QDir(temp.path()).mkdir(name));
    // The link's name is a perfect match, so its being a link has to save it. It points to a
    // folder that has to survive as well.
    QVERIFY(QFile::link(temp.filePath(others.first()), temp.filePath(prefix + uuid)));

    const auto store = Content::store(m_signer, root);
    // The killed child's assembly is missing from this list, which is how the test shows that it
    // was cleared. The list is sorted because entriesOf answers its names in order.
    QStringList expected = others + QStringList{QStringLiteral("p"), prefix + uuid};
    expected.sort();
    QCOMPARE(entriesOf(temp.path()), expected);
    // The folder behind the link is still there, so the clean-up did not follow the link either.
    QVERIFY(QFileInfo(temp.filePath(others.first())).isDir());
    QCOMPARE(
        entriesOf(root),
        (QStringList{QStringLiteral(".readers"), QStringLiteral("releases"), QStringLiteral("state.json")}));
}

void TestContentCache::constructionRace()
{
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("p"));
    Internal::StoreHooks hooks;
    // Another store makes the partition while this one assembles its own.
    hooks.beforePartitionPublished = [&](const QString &) { Content::store(m_signer, root); };
    const auto store = Content::store(m_signer, root, hooks);
    // The outer store lost the race without failing and removed its own assembly, so the partition
    // is the single entry.
    QCOMPARE(entriesOf(temp.path()), QStringList{QStringLiteral("p")});
    // The outer store is usable: it reads the state that the inner one published.
    QCOMPARE(store->readCacheState().value(QLatin1String("highestSequence")).toInteger(), 0);
}

// Runs on a core application, so these tests need no display.
QTEST_GUILESS_MAIN(TestContentCache)
#include "tst_contentcache.moc"
