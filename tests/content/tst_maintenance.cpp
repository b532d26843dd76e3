/*
 * Checks what maintain() removes, keeps and refuses in a cache partition on disk. Each test builds
 * a partition in its own temporary directory, fills it with tiny signed releases, arranges leases
 * or damage, and then calls maintain() with a session. The outcome is judged both by the report or
 * failure text and by what is found on disk. Where a listing is taken beforehand, it must follow
 * the setup, or the test's own changes would count as differences.
 */
#include "cachelayout.h"
#include "content/contentcache.h"
#include "contentfixture.h"
#include "failureof.h"
#include "forkedchild.h"
#include "releasebuilder.h"
#include "temproot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QUuid>
#include <QtTest>

#include <optional>

#include <sys/wait.h>
#include <unistd.h>

using namespace TobrinUpdates;
using TobrinTest::CacheLayout;
using TobrinTest::ReleaseBuilder;
namespace Content = TobrinTest::Content;
using TobrinTest::failureOf;

namespace {

constexpr qint64 kCurrent = 11;

// Gives sorted relative paths, so that two snapshots can be compared. It holds names only: a file
// whose contents changed yields the same list.
QStringList entriesOf(const QString &directory)
{
    QStringList names;
    // Hidden brings in .readers and what it holds; System brings in links whose target is gone.
    // Linked directories are not entered, so a link is one entry.
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(directory).relativeFilePath(it.next()));
    names.sort();
    return names;
}

// The UUID is new on each call, so two calls for one release give two names. Callers keep the
// result to reach the same file again.
QString leaseName(const QString &releaseId)
{
    return releaseId + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + QStringLiteral(".lock");
}

// Locks the files in a child process that then ends without unlocking them.
bool lockInDeadChild(const QStringList &paths)
{
    // The child leaves through _exit() on both paths, so it runs no destructors or exit handlers
    // inherited from the test process.
    const pid_t child = ::fork();
    if (child == 0) {
        for (const QString &path : paths) {
            // On the heap because the destructor of QLockFile unlocks and deletes the file, while
            // the tests need it left behind.
            auto *lock = new QLockFile(path); // never unlocked
            if (!lock->tryLock(0))
                ::_exit(1);
        }
        ::_exit(0);
    }
    // Waiting also reaps the child, so its process is gone and the locks are stale when the caller
    // goes on. A failed fork, a signal or one lock not obtained gives false.
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)
        && WEXITSTATUS(status) == 0;
}

qint64 sizeOnDisk(const ReleaseBuilder &release)
{
    qint64 total = release.releaseJson().size();
    for (const QString &module : release.moduleIds()) {
        for (const QByteArray &bytes : release.files(module))
            total += bytes.size();
    }
    return total;
}

} // namespace

class TestMaintenance : public QObject
{
    Q_OBJECT

private slots:
    void nothingBeforeFirstActivation();
    void removesEightPerCall();
    void keeps_data();
    void keeps();
    void deadLeasesGo_data();
    void deadLeasesGo();
    void refusals_data();
    void refusals();

private:
    // Builds the release afresh each time. The tests count on equal arguments giving an equal id,
    // which lets them name a release on disk without keeping the object.
    ReleaseBuilder tiny(qint64 sequence, const QString &tag = {}) const
    {
        return ReleaseBuilder::tiny(m_signer, sequence, tag);
    }
    // A partition whose current release has sequence 11, plus historical ones.
    QString prepare(const CacheLayout &layout, const QList<qint64> &historical,
                    const QString &previous = {}) const;

    TobrinTest::TestSigner m_signer;
};

// Returns the id of the current release, or an empty string when a step failed, which callers must
// check. A historical release is only written to disk, unless its id is also passed as previous.
QString TestMaintenance::prepare(const CacheLayout &layout, const QList<qint64> &historical,
                                 const QString &previous) const
{
    const QString current = tiny(kCurrent).releaseId();
    if (!layout.create(current, previous, kCurrent) || layout.writeRelease(tiny(kCurrent)) != current)
        return {};
    for (const qint64 sequence : historical) {
        if (layout.writeRelease(tiny(sequence)).isEmpty())
            return {};
    }
    return current;
}

// Release 1 and its dead lease are both of a kind that deadLeasesGo() sees removed. Without a
// current release, maintain() touches neither, and does not even report the release as kept.
void TestMaintenance::nothingBeforeFirstActivation()
{
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    QVERIFY(layout.create());
    QVERIFY(!layout.writeRelease(tiny(1)).isEmpty());
    const QString lease = layout.path(QStringLiteral(".readers/")) + leaseName(tiny(1).releaseId());
    QVERIFY(lockInDeadChild({lease}));
    const QStringList before = entriesOf(layout.root());

    const auto report = Content::store(m_signer, layout.root())->maintain(Content::session());
    QVERIFY(!report.busy);
    QCOMPARE(report.removed, QStringList());
    QCOMPARE(report.kept, QStringList());
    QCOMPARE(report.removedBytes, 0);
    QCOMPARE(entriesOf(layout.root()), before);
}

void TestMaintenance::removesEightPerCall()
{
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    const QString current = prepare(layout, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    QVERIFY(!current.isEmpty());
    const auto id = [&](qint64 sequence) { return tiny(sequence).releaseId(); };
    const auto store = Content::store(m_signer, layout.root());
    const QByteArray state = layout.stateBytes();

    // Names compare as text: "10-…" comes before "2-…".
    const auto first = store->maintain(Content::session());
    // In text order the ids run 1, 10, 11, then 2 to 9. Without 11, which is current, the first
    // eight are 1, 10 and 2 to 7, so 8 and 9 are reported as kept until the next call.
    QCOMPARE(first.removed, (QStringList{id(1), id(10), id(2), id(3), id(4), id(5), id(6), id(7)}));
    QCOMPARE(first.kept, (QStringList{current, id(8), id(9)}));
    qint64 bytes = 0;
    for (const qint64 sequence : {1, 10, 2, 3, 4, 5, 6, 7})
        bytes += sizeOnDisk(tiny(sequence));
    QCOMPARE(first.removedBytes, bytes);

    const auto second = store->maintain(Content::session());
    QCOMPARE(second.removed, (QStringList{id(8), id(9)}));
    QCOMPARE(second.kept, QStringList{current});
    QCOMPARE(second.removedBytes, sizeOnDisk(tiny(8)) + sizeOnDisk(tiny(9)));
    QCOMPARE(QDir(layout.path(QStringLiteral("releases"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{current});
    QCOMPARE(layout.stateBytes(), state);
}

void TestMaintenance::keeps_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addRow("leased") << "leased";
    QTest::addRow("never activated") << "unactivated";
    QTest::addRow("previous") << "previous";
    QTest::addRow("extra file in a module") << "extra";
    QTest::addRow("half removed") << "half";
    QTest::addRow("staging directory") << "stage";
    QTest::addRow("named for another release") << "misnamed";
    QTest::addRow("link") << "link";
}

// In each row, entry is the name under releases that must survive, and kept is the release the
// setup starts from. They differ in the staging, misnamed and link rows.
void TestMaintenance::keeps()
{
    QFETCH(QString, setup);
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    // 12 is above the current 11, so it was never activated; 4 is below it and would be removable
    // but for the setup.
    const QString kept = setup == QLatin1String("unactivated") ? tiny(12).releaseId() : tiny(4).releaseId();
    const QString previous = setup == QLatin1String("previous") ? kept : QString();
    const QString current = prepare(layout, {4, 12}, previous);
    QVERIFY(!current.isEmpty());
    QString entry = kept;
    const QString lease = layout.path(QStringLiteral(".readers/")) + leaseName(kept);
    // A reader in another process, holding its lease as readers do.
    std::optional<TobrinTest::ForkedChild> reader;
    if (setup == QLatin1String("leased")) {
        // The child is stored outside this branch, so it is still there, paused with the lock in
        // scope, while maintain() runs.
        reader.emplace([&](int reportFd) {
            const auto held = tryCacheLock(lease);
            TobrinTest::ForkedChild::report(reportFd, held ? "reading" : "refused");
            ::pause();
        });
        // Waits for the child's report, so maintain() cannot run before the lease is taken.
        QCOMPARE(reader->readLine().value_or("ended"), QByteArray("reading"));
    } else if (setup == QLatin1String("extra")) {
        QVERIFY(temp.write(QStringLiteral("p/releases/") + kept + QStringLiteral("/H3/b.bin"), "x"));
    } else if (setup == QLatin1String("half")) {
        QVERIFY(QFile::remove(layout.releaseDir(kept) + QStringLiteral("/H3/a.bin")));
    } else if (setup == QLatin1String("stage")) {
        entry = QStringLiteral("stage-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(tiny(5).writeTo(layout.releaseDir(entry)));
    } else if (setup == QLatin1String("misnamed")) {
        entry = tiny(3).releaseId();
        QVERIFY(QDir().rename(layout.releaseDir(kept), layout.releaseDir(entry)));
    } else if (setup == QLatin1String("link")) {
        entry = tiny(3).releaseId();
        // The target, release 4, is an ordinary historical release and may itself go. Only the
        // link is checked, and it is listed even when dangling.
        QVERIFY(QFile::link(layout.releaseDir(kept), layout.releaseDir(entry)));
    }
    const QStringList before = entriesOf(layout.path(QStringLiteral("releases")));

    const auto report = Content::store(m_signer, layout.root())->maintain(Content::session());
    QVERIFY(report.kept.contains(entry));
    QVERIFY(report.kept.contains(current));
    QVERIFY(report.kept.contains(tiny(12).releaseId()));
    QVERIFY(!report.removed.contains(entry));
    // filter() selects the paths containing the entry's name, so everything inside it is compared,
    // but other releases are not.
    QCOMPARE(entriesOf(layout.path(QStringLiteral("releases"))).filter(entry), before.filter(entry));
    if (setup == QLatin1String("leased"))
        QVERIFY(QFile::exists(lease));
}

void TestMaintenance::deadLeasesGo_data()
{
    Content::addUnheldLockFiles();
    QTest::addRow("left by a reader that died") << QByteArray("dead");
}

// Whatever a lease file holds, no reader holds it: it goes, and so does the
// historical release it named.
void TestMaintenance::deadLeasesGo()
{
    QFETCH(QByteArray, content);
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    const QString current = prepare(layout, {2});
    QVERIFY(!current.isEmpty());
    const QString lease = layout.path(QStringLiteral(".readers/")) + leaseName(tiny(2).releaseId());
    // Here "dead" is a marker, not file contents: this row takes real locks, while the others
    // write their bytes into the lease file.
    if (content == "dead") {
        // A .rmlock file with no lease beside it, named for the current release. It must go too,
        // without taking that release along.
        const QString stray = layout.path(QStringLiteral(".readers/")) + leaseName(current)
            + QStringLiteral(".rmlock");
        QVERIFY(lockInDeadChild({lease, lease + QStringLiteral(".rmlock"), stray}));
    } else {
        QVERIFY(temp.write(QStringLiteral("p/.readers/") + QFileInfo(lease).fileName(), content));
    }

    const auto report = Content::store(m_signer, layout.root())->maintain(Content::session());
    QCOMPARE(report.removed, QStringList{tiny(2).releaseId()});
    QCOMPARE(report.kept, QStringList{current});
    QCOMPARE(QDir(layout.path(QStringLiteral(".readers")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
}

void TestMaintenance::refusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error");
    QTest::addRow("unknown lease") << "unknown"
                                   << "Unknown reader lease; preserved";
    QTest::addRow("lease directory") << "lease-dir"
                                     << "Unsafe reader lease; preserved";
    QTest::addRow("lease link") << "lease-link"
                                << "Unsafe reader lease; preserved";
    QTest::addRow("damaged current") << "damaged"
                                     << "Stored resource digest/size mismatch";
    QTest::addRow("current under another name") << "misnamed"
                                                << "Retained release identity mismatch";
    QTest::addRow("foreign session") << "session"
                                     << "Resource authorization required for maintenance";
    QTest::addRow("readers missing") << "no-readers"
                                     << "Reader lease directory missing";
    QTest::addRow("4,097 entries") << "inventory"
                                   << "Maintenance inventory exceeds bound; preserved";
}

void TestMaintenance::refusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, error);
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    const QString current = prepare(layout, {2});
    QVERIFY(!current.isEmpty());
    // Made before the setup does its damage, and only maintain() runs inside failureOf(), so the
    // refusal has to come from that call, not from construction.
    const auto store = Content::store(m_signer, layout.root());
    auto session = Content::session();
    const QString readers = layout.path(QStringLiteral(".readers"));
    if (setup == QLatin1String("unknown")) {
        QVERIFY(temp.write(QStringLiteral("p/.readers/notes.txt"), "x"));
    } else if (setup == QLatin1String("lease-dir")) {
        // The name has the proper form of a lease, so it is the file type that causes the refusal.
        QVERIFY(QDir().mkdir(readers + QLatin1Char('/') + leaseName(current)));
    } else if (setup == QLatin1String("lease-link")) {
        QVERIFY(QFile::link(layout.path(QStringLiteral("state.json")),
                            readers + QLatin1Char('/') + leaseName(current)));
    } else if (setup == QLatin1String("damaged")) {
        // Lower case changes the bytes but not the length, so the digest has to catch this,
        // although the message also names the size.
        QVERIFY(temp.write(QStringLiteral("p/releases/") + current + QStringLiteral("/Rooms/a.bin"),
                           tiny(kCurrent).file("Rooms", "a.bin").toLower()));
    } else if (setup == QLatin1String("misnamed")) {
        QVERIFY(QFile::remove(layout.releaseDir(current) + QStringLiteral("/release.json")));
        QVERIFY(temp.write(QStringLiteral("p/releases/") + current + QStringLiteral("/release.json"),
                           tiny(kCurrent, QStringLiteral("x")).releaseJson()));
    } else if (setup == QLatin1String("session")) {
        session = Content::session(QStringLiteral("session-1"), QString(64, QLatin1Char('f')));
    } else if (setup == QLatin1String("no-readers")) {
        // A plain file takes the directory's place: the path exists, yet the directory counts as
        // missing.
        QVERIFY(QDir(readers).removeRecursively());
        QVERIFY(temp.write(QStringLiteral("p/.readers"), "x"));
    } else if (setup == QLatin1String("inventory")) {
        // Together with the directories of releases 11 and 2, this makes 4,095 + 2 = 4,097
        // entries.
        for (int i = 0; i < 4'095; ++i)
            QVERIFY(temp.write(QStringLiteral("p/releases/stray-%1").arg(i), "x"));
    }
    const QStringList before = entriesOf(layout.path(QStringLiteral("releases")));

    QCOMPARE(failureOf([&] { store->maintain(session); }), error);
    // Release 2 is removable in a sound partition, so an unchanged listing shows that the refusal
    // came before any removal.
    QCOMPARE(entriesOf(layout.path(QStringLiteral("releases"))), before);
}

QTEST_GUILESS_MAIN(TestMaintenance)
#include "tst_maintenance.moc"
