/*
 * Runs a content store against a partition on disk: releases are opened by id, read through module
 * readers, made current in state.json, and replaced by the previous one when the current one
 * fails. initTestCase builds two signed releases once; each test then works in its own temporary
 * root, so tests share just the signer, the builders and the two ids. Results are judged by the
 * exact failure message, the lease files under .readers and the whole bytes of state.json, so a
 * reworded message or a changed state layout shows up here.
 */
#include "bundlefixture.h"
#include "cachelayout.h"
#include "content/contentcache.h"
#include "contentfixture.h"
#include "core/filesafety.h"
#include "failingsync.h"
#include "releasebuilder.h"
#include "playback/packcatalog.h"
#include "playback/sharedframestore.h"
#include "temproot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include "failureof.h"
#include "forkedchild.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QtTest>

#include <ctime>

#include <sys/stat.h>

using namespace TobrinUpdates;
using TobrinTest::CacheLayout;
using TobrinTest::ReleaseBuilder;
namespace Content = TobrinTest::Content;
using TobrinTest::failureOf;

namespace {

QStringList leases(const CacheLayout &layout)
{
    return QDir(layout.path(QStringLiteral(".readers"))).entryList(QDir::Files | QDir::Hidden);
}

// Tells a file that was left alone from one replaced by another with the same bytes. 0 means that
// stat failed, so compare inodes only for a path known to exist.
ino_t inodeOf(const QString &path)
{
    // The struct keyword is needed because stat also names the function called below.
    struct stat status
    { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// The picture with one byte of its first image data changed: the header
// still reads, the image does not decode (the chunk's check sum fails).
QByteArray damagedPixels(QByteArray png)
{
    // Skips the four letters of the chunk type to reach its data. Byte data + 2 is the first one
    // after the two-byte zlib header, and the exclusive or flips a single bit, so the byte is sure
    // to change while the length stays. The picture must hold an IDAT chunk.
    const qsizetype data = png.indexOf("IDAT") + 4;
    png[data + 2] = char(png.at(data + 2) ^ 0x20);
    return png;
}

// The release with every page and farm picture damaged, each page's digest in
// its manifest following its new bytes: signed and listed as it is.
ReleaseBuilder withDamagedPictures(ReleaseBuilder release)
{
    for (const QString &module : release.moduleIds()) {
        // Held as a copy, so the setFile calls below do not disturb the loop, and the manifest
        // read from it is still the original text.
        const QMap<QString, QByteArray> files = release.files(module);
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            if (file.key().endsWith(QLatin1String(".png")))
                release.setFile(module, file.key(), damagedPixels(file.value()));
        }
        // Without a manifest there are no page digests to carry along; damaging the pictures is
        // enough for such a module.
        if (!files.contains(QStringLiteral("manifest.json")))
            continue;
        QJsonObject manifest = QJsonDocument::fromJson(files.value(QStringLiteral("manifest.json"))).object();
        QJsonObject clips = manifest.value(QLatin1String("clips")).toObject();
        for (auto clip = clips.begin(); clip != clips.end(); ++clip) {
            // The JSON accessors return copies, so every level has to be put back: page into
            // pages, pages into body, body into clips, clips into the manifest. Leaving out one
            // step would keep the old digests.
            QJsonObject body = clip.value().toObject();
            QJsonArray pages = body.value(QLatin1String("pages")).toArray();
            for (qsizetype i = 0; i < pages.size(); ++i) {
                QJsonObject page = pages.at(i).toObject();
                // Read from the release and not from files, which still holds the undamaged
                // picture. This is why the pictures are changed before the manifest.
                const QByteArray bytes = release.file(module, page.value(QLatin1String("file")).toString());
                page.insert(QStringLiteral("sha256"), TobrinCore::sha256Hex(bytes));
                pages.replace(i, page);
            }
            body.insert(QStringLiteral("pages"), pages);
            clip.value() = body;
        }
        manifest.insert(QStringLiteral("clips"), clips);
        release.setFile(module, QStringLiteral("manifest.json"), QJsonDocument(manifest).toJson());
    }
    return release;
}

// The first page of the idle clip as the pack's manifest describes it.
PetPlayback::CatalogPage firstIdlePage(const ReleaseBuilder &release)
{
    // A manifest that does not parse, a missing idle clip and an empty page list all end in a
    // default page, and the parser's message is dropped. Callers have to check the page before
    // they rely on it.
    QString error;
    const auto catalog = PetPlayback::parsePackCatalog(
        release.file(QStringLiteral("H3"), QStringLiteral("manifest.json")), &error);
    return catalog ? catalog->clips.value(QStringLiteral("idle")).pages.value(0) : PetPlayback::CatalogPage{};
}

} // namespace

// QtTest runs initTestCase first and runs none of the tests if it skips or fails, which is what
// lets them dereference the two builders unchecked. A slot ending in _data supplies the rows for
// the slot of the same name.
class TestContentOpen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void leaseFollowsLastHolder();
    void refusedOpenings_data();
    void refusedOpenings();
    void moduleReaderRequests_data();
    void moduleReaderRequests();
    void fileChangedAfterOpening();
    void activation();
    void openCurrentFallsBack_data();
    void openCurrentFallsBack();
    void unreadableFolderKeepsCurrent_data();
    void unreadableFolderKeepsCurrent();
    void emptyCache();
    void openCurrentHashesEachFileOnce();
    void picturesDecodeWhenShown();

private:
    // A partition holding the generated release (sequence 1) and a second
    // valid one (sequence 2) with another farm picture.
    void writeTwoReleases(const CacheLayout &layout, const QString &current = {},
                          const QString &previous = {}, qint64 highest = 0);

    // One signer for both releases, the layouts and the stores: a release signed with another key
    // would not match the public key given to the layout.
    TobrinTest::TestSigner m_signer;
    // Optional because they can be built only after initTestCase has found the generated bundle.
    // Tests that need a variant change a copy, so these two stay the same for the tests that
    // follow.
    std::optional<ReleaseBuilder> m_first;
    std::optional<ReleaseBuilder> m_second;
    // Worked out once and compared with the id that writeRelease returns, so the name of the
    // folder on disk and the id asked for cannot drift apart.
    QString m_firstId;
    QString m_secondId;
};

void TestContentOpen::initTestCase()
{
    if (!TobrinTest::generatedBundleBuilt())
        QSKIP("the generated bundle is not built");
    m_first = TobrinTest::generatedRelease(m_signer, 1);
    m_second = TobrinTest::withRoomPicture(TobrinTest::generatedRelease(m_signer, 2));
    m_firstId = m_first->releaseId();
    m_secondId = m_second->releaseId();
}

// With the defaults the state names no current and no previous release and a highest sequence of
// 0, so both releases are on disk but neither is active. Tests of openCurrent pass the ids and the
// sequence that a finished activation would have left.
void TestContentOpen::writeTwoReleases(const CacheLayout &layout, const QString &current,
                                       const QString &previous, qint64 highest)
{
    QVERIFY(layout.create(current, previous, highest));
    QCOMPARE(layout.writeRelease(*m_first), m_firstId);
    QCOMPARE(layout.writeRelease(*m_second), m_secondId);
}

// The lease file belongs to whoever still uses the release, be it the snapshot or a reader taken
// from it. The test drops the snapshot first and the reader second, and the file may go only after
// the second.
void TestContentOpen::leaseFollowsLastHolder()
{
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    writeTwoReleases(layout);
    const auto store = Content::store(m_signer, layout.root());
    const auto session = Content::session();

    // The times are only printed, with no limit checked, so a slow machine cannot fail the test.
    QElapsedTimer timer;
    timer.start();
    const std::clock_t cpuStart = std::clock();
    auto snapshot = store->openRelease(m_firstId, session);
    qInfo("One full opening of the generated release took %lld ms (%.0f ms of processor time)",
          timer.elapsed(), 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
    QCOMPARE(snapshot->releaseId(), m_firstId);
    QCOMPARE(requireSnapshot(snapshot).release.sequence, 1);
    QCOMPARE(requireSnapshot(snapshot).storeInstanceId, store->instanceId());
    const QStringList held = leases(layout);
    QCOMPARE(held.size(), 1);
    QVERIFY(held.first().startsWith(m_firstId + QLatin1Char('-')));
    struct stat status
    { };
    QCOMPARE(::stat(QFile::encodeName(layout.path(QStringLiteral(".readers/")) + held.first()).constData(),
                    &status),
             0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for others.
    QCOMPARE(status.st_mode & 0777, mode_t(0600));

    PetPlayback::ResourceReader reader = snapshot->reader(QStringLiteral("Rooms"), session);
    // From here the reader is the only holder. The same lease name must remain, and the read below
    // must still work without the snapshot.
    snapshot.reset();
    QCOMPARE(leases(layout), held);
    const PetPlayback::ReadResult scene = reader(QStringLiteral("scene.json"), 65'536);
    QCOMPARE(scene.error, QString());
    QCOMPARE(scene.bytes, m_first->file("Rooms", "scene.json"));
    // Assigning an empty reader destroys the old one with all it holds, and with it goes the last
    // claim on the lease.
    reader = {};
    QCOMPARE(leases(layout), QStringList());
    QCOMPARE(failureOf([] { requireSnapshot(nullptr); }), QStringLiteral("Empty snapshot"));
}

// The setup word selects a branch in the test. The full message is compared because it tells which
// check refused: a release turned away for another reason must fail the row.
void TestContentOpen::refusedOpenings_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("error");
    QTest::addRow("leading zero") << "leading-zero"
                                  << "Unsafe release ID";
    QTest::addRow("another release's document") << "other-document"
                                                << "Release path identity mismatch";
    QTest::addRow("foreign scope") << "foreign-scope"
                                   << "Resource authorization required";
    QTest::addRow("tampered page") << "tampered"
                                   << "Stored resource digest/size mismatch";
    // No branch handles this word: nothing is written, and the id of the first release is asked
    // for in an empty partition.
    QTest::addRow("missing release") << "missing"
                                     << "Missing, special or oversized resource";
    QTest::addRow("validator") << "validator"
                               << "Tobrin paged catalog mismatch";
}

// Besides the message, each row checks that a refused opening leaves no lease behind.
void TestContentOpen::refusedOpenings()
{
    QFETCH(QString, setup);
    QFETCH(QString, error);
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    QVERIFY(layout.create());
    QString id = m_firstId;
    auto session = Content::session();
    if (setup == QLatin1String("leading-zero")) {
        // No release is written here either, yet the message differs from that of the missing
        // release: the form of the id is checked before the disk is searched.
        id = QStringLiteral("0") + m_firstId;
    } else if (setup == QLatin1String("other-document")) {
        // The first release, complete, under the second one's name.
        QVERIFY(m_first->writeTo(layout.releaseDir(m_secondId)));
        // writeTo takes the folder as given, whereas writeRelease would have picked the one that
        // fits the release's own id. The document is intact; only its place is wrong.
        id = m_secondId;
    } else if (setup == QLatin1String("foreign-scope")) {
        QVERIFY(layout.writeRelease(*m_first) == id);
        // The release on disk is intact and correctly named, so the refusal can come only from the
        // session.
        session = Content::session(QStringLiteral("session-1"), QString(64, QLatin1Char('f')));
    } else if (setup == QLatin1String("tampered")) {
        QVERIFY(layout.writeRelease(*m_first) == id);
        const QString page = layout.releaseDir(id) + QStringLiteral("/H3/")
            + m_first->files(QStringLiteral("H3")).lastKey();
        // Opened for reading and writing, the file is not truncated: one byte in the middle is
        // overwritten and the size stays, which leaves the digest to notice. The file closes at
        // the end of the branch, before the store opens.
        QFile file(page);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(file.size() / 2));
        QVERIFY(file.write("!") == 1);
    } else if (setup == QLatin1String("validator")) {
        // Signed and stored correctly, but not an action pack.
        ReleaseBuilder other = *m_first;
        // The builder lists and signs the new bytes, so digest and signature agree and the opening
        // gets as far as the check of the pack's content. The changed manifest also gives the
        // release a new id, hence the assignment below.
        other.setFile(QStringLiteral("H3"), QStringLiteral("manifest.json"), "{}");
        id = layout.writeRelease(other);
    }
    const auto store = Content::store(m_signer, layout.root());
    QCOMPARE(failureOf([&] { store->openRelease(id, session); }), error);
    QCOMPARE(leases(layout), QStringList());
}

void TestContentOpen::moduleReaderRequests_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QString>("error");
    // A bound equal to the size is enough: 7 bytes are read with a bound of 7. With 6 the request
    // is refused and no shortened content comes back.
    const qint64 size = 7; // "Rooms-5"
    QTest::addRow("listed") << "a.bin" << size << "";
    QTest::addRow("unlisted") << "b.bin" << size << "Resource is not signed-listed";
    QTest::addRow("other case") << "A.bin" << size << "Resource is not signed-listed";
    // The bound must lie between 1 and 33,554,432 (32 MiB). These two rows sit just outside each
    // end; fileChangedAfterOpening reads with the upper limit itself.
    QTest::addRow("bound 0") << "a.bin" << qint64(0) << "Resource session changed or invalid bound";
    QTest::addRow("bound 33,554,433")
        << "a.bin" << qint64(33'554'433) << "Resource session changed or invalid bound";
    QTest::addRow("bound one short") << "a.bin" << size - 1 << "Resource session changed";
}

void TestContentOpen::moduleReaderRequests()
{
    QFETCH(QString, name);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, error);
    TobrinTest::TempRoot temp;
    const ReleaseBuilder tiny = ReleaseBuilder::tiny(m_signer, 5);
    QVERIFY(tiny.writeTo(temp.filePath(QStringLiteral("r"))));
    // The reader is made straight from a parsed release and a folder, without a store, so its own
    // checks are tested apart from leases and state.
    const ContentRelease release = Internal::parseRelease(tiny.releaseJson(), Content::options(temp.path()),
                                                          m_signer.publicKey());
    // The index and the folder must mean the same module: position 2 in the release document is
    // Rooms. If the builder's module order changes, this index has to follow.
    const PetPlayback::ResourceReader reader = moduleReader(temp.filePath(QStringLiteral("r/Rooms")),
                                                            release.modules.at(2), Content::session(),
                                                            QStringLiteral("session-1"));
    const PetPlayback::ReadResult result = reader(name, maxBytes);
    QCOMPARE(result.error, error);
    QCOMPARE(result.bytes, error.isEmpty() ? QByteArray("Rooms-5") : QByteArray());
}

// Opening verified the files, but the reader verifies again on each request. The same reader
// returns the picture once and refuses it after the change.
void TestContentOpen::fileChangedAfterOpening()
{
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    writeTwoReleases(layout);
    const auto store = Content::store(m_signer, layout.root());
    const auto session = Content::session();
    const auto snapshot = store->openRelease(m_secondId, session);
    QCOMPARE(
        failureOf([&] { snapshot->reader(QStringLiteral("H3"), Content::session(QStringLiteral("other"))); }),
        QStringLiteral("Snapshot session mismatch"));
    // Module ids are compared with their case: h3 is not H3.
    QCOMPARE(failureOf([&] { snapshot->reader(QStringLiteral("h3"), session); }),
             QStringLiteral("Module not present"));
    const PetPlayback::ResourceReader reader = snapshot->reader(QStringLiteral("Rooms"), session);
    QCOMPARE(reader(QStringLiteral("farm-sunny.png"), 33'554'432).bytes,
             TobrinTest::roomPicture(QStringLiteral("sunny")));

    const QString picture = layout.releaseDir(m_secondId) + QStringLiteral("/Rooms/farm-sunny.png");
    QByteArray changed = TobrinTest::roomPicture(QStringLiteral("sunny"));
    // Flips the lowest bit of the last byte. The size stays the same, so only the digest can
    // reveal the change.
    changed[changed.size() - 1] = char(changed.back() ^ 1);
    // Removing and rewriting puts a new file at the path. The refusal shows that the reader goes
    // back to the disk and serves no bytes kept from the first read.
    QVERIFY(QFile::remove(picture));
    QVERIFY(temp.write(QStringLiteral("p/releases/") + m_secondId + QStringLiteral("/Rooms/farm-sunny.png"),
                       changed));
    const PetPlayback::ReadResult result = reader(QStringLiteral("farm-sunny.png"), 33'554'432);
    QCOMPARE(result.error, QStringLiteral("Stored resource digest/size mismatch"));
    QVERIFY(result.bytes.isEmpty());
}

void TestContentOpen::activation()
{
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    writeTwoReleases(layout);
    const auto store = Content::store(m_signer, layout.root());
    const auto session = Content::session();
    const auto first = store->openRelease(m_firstId, session);
    const auto second = store->openRelease(m_secondId, session);

    // Another store object, or another session, may not activate them.
    const auto other = Content::store(m_signer, layout.root());
    const QByteArray initial = layout.stateBytes();
    QCOMPARE(failureOf([&] { other->activate(first, session); }),
             QStringLiteral("Foreign/stale resource snapshot"));
    QCOMPARE(failureOf([&] { store->activate(first, Content::session(QStringLiteral("other"))); }),
             QStringLiteral("Foreign/stale resource snapshot"));
    QCOMPARE(failureOf([&] { store->activate(nullptr, session); }),
             QStringLiteral("Foreign/stale resource snapshot"));
    QCOMPARE(layout.stateBytes(), initial);
    {
        // A disk that loses the write: refused, the state as it was, no copy.
        const TobrinTest::FailingSync disk(layout.root());
        QCOMPARE(failureOf([&] { store->activate(first, session); }),
                 QStringLiteral("Cannot atomically publish state"));
    }
    QCOMPARE(layout.stateBytes(), initial);
    // The trailing star would also match a temporary copy named after the state file, so the one
    // name expected proves that the failed write was cleaned up.
    QCOMPARE(QDir(layout.root()).entryList({QStringLiteral("state.json*")}, QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("state.json")});

    store->activate(first, session);
    QCOMPARE(layout.stateBytes(), CacheLayout::compact(layout.state(m_firstId, QString(), 1)));
    store->activate(second, session);
    // The release that was current becomes the previous one, and the highest sequence rises from 1
    // to 2.
    const QByteArray active = CacheLayout::compact(layout.state(m_secondId, m_firstId, 2));
    QCOMPARE(layout.stateBytes(), active);

    // Activating the current release again must write nothing. Equal bytes could not show that,
    // but an atomic replacement would put a file with another inode in place.
    const ino_t inode = inodeOf(layout.path(QStringLiteral("state.json")));
    store->activate(second, session);
    QCOMPARE(inodeOf(layout.path(QStringLiteral("state.json"))), inode);
    // Sequence 1 is below the highest activated sequence, 2, so the older release is refused
    // although it is intact and named as the previous one.
    QCOMPARE(failureOf([&] { store->activate(first, session); }),
             QStringLiteral("Resource activation replay rejected"));
    QCOMPARE(layout.stateBytes(), active);
    QCOMPARE(inodeOf(layout.path(QStringLiteral("state.json"))), inode);
}

// The promoted column says whether the fallback is also written to the state. Damage is lasting,
// so the previous release takes over for good; a failed read may pass, so it serves this run only.
void TestContentOpen::openCurrentFallsBack_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("promoted");
    QTest::addRow("intact") << "" << false;
    QTest::addRow("damaged current") << "damaged" << true;
    QTest::addRow("current unreadable this run") << "io" << false;
}

void TestContentOpen::openCurrentFallsBack()
{
    QFETCH(QString, failure);
    QFETCH(bool, promoted);
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    writeTwoReleases(layout, m_secondId, m_firstId, 2);
    if (failure == QLatin1String("damaged"))
        QVERIFY(QFile::remove(layout.releaseDir(m_secondId) + QStringLiteral("/Rooms/scene.json")));
    Internal::StoreHooks hooks;
    const QString secondId = m_secondId;
    // Throws for the current release only, so that the fallback to the first one is not disturbed.
    // The strings are captured by value, which keeps the hook independent of this function's
    // variables.
    hooks.beforeOpenForCurrent = [failure, secondId](const QString &id) {
        if (id != secondId)
            return;
        if (failure == QLatin1String("io"))
            throw CacheIoError("Resource read failed");
    };
    const auto store = Content::store(m_signer, layout.root(), hooks);
    const QByteArray before = layout.stateBytes();

    const auto snapshot = store->openCurrent(Content::session());
    QVERIFY(snapshot);
    QCOMPARE(snapshot->releaseId(), failure.isEmpty() ? m_secondId : m_firstId);
    // After a promotion the first release is current and no previous one is left, but the highest
    // sequence stays 2 and does not drop to the first release's 1. Going back thus does not reopen
    // the way for older sequences.
    QCOMPARE(layout.stateBytes(),
             promoted ? CacheLayout::compact(layout.state(m_firstId, QString(), 2)) : before);
}

void TestContentOpen::unreadableFolderKeepsCurrent_data()
{
    // The text is appended to the release's path: empty locks the release folder itself, /H3 only
    // one module inside it.
    QTest::addColumn<QString>("folder");
    QTest::addRow("release folder") << "";
    QTest::addRow("H3 module folder") << "/H3";
}

// A folder of the current release that cannot be listed says nothing about
// the release: the previous one serves this run, the state stays, and once
// the folder is readable again the same release is current.
void TestContentOpen::unreadableFolderKeepsCurrent()
{
    QFETCH(QString, folder);
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    writeTwoReleases(layout, m_secondId, m_firstId, 2);
    const QByteArray before = layout.stateBytes();
    const QByteArray locked = QFile::encodeName(layout.releaseDir(m_secondId) + folder);
    QCOMPARE(::chmod(locked.constData(), 0), 0);
    // Restores access when a check or a skip returns early; otherwise the temporary root could not
    // be emptied. It is dismissed near the end, where the same change of mode is made with its
    // result checked.
    auto restore = qScopeGuard([&] { ::chmod(locked.constData(), 0700); });
    {
        // Root ignores modes: the child opens the cache without that power.
        TobrinTest::ForkedChild child([&](int reportFd) {
            if (!TobrinTest::ForkedChild::dropFileAccessOverride()) {
                TobrinTest::ForkedChild::report(reportFd, "capabilities kept");
                return;
            }
            const auto store = Content::store(m_signer, layout.root());
            const auto session = Content::session();
            QByteArray opening = "opened";
            try {
                store->openRelease(m_secondId, session);
            } catch (const CacheIoError &) {
                opening = "I/O error";
            } catch (const std::exception &e) {
                opening = e.what();
            }
            TobrinTest::ForkedChild::report(reportFd, opening);
            const auto snapshot = store->openCurrent(session);
            TobrinTest::ForkedChild::report(reportFd, snapshot ? snapshot->releaseId().toLatin1() : "none");
        });
        QVERIFY(child.isValid());
        // If no line arrives, the word "ended" takes its place, so the comparison fails with a
        // readable value.
        const QByteArray opening = child.readLine().value_or("ended");
        if (opening == "capabilities kept")
            QSKIP("this system does not let a process give up its file access override");
        QCOMPARE(opening, QByteArray("I/O error"));
        QCOMPARE(child.readLine().value_or("ended"), m_firstId.toLatin1());
    }
    QCOMPARE(layout.stateBytes(), before);

    restore.dismiss();
    QCOMPARE(::chmod(locked.constData(), 0700), 0);
    // A new store on the same root, so only what is on disk decides: the folder is readable and
    // the state still names the second release.
    const auto snapshot = Content::store(m_signer, layout.root())->openCurrent(Content::session());
    QVERIFY(snapshot);
    QCOMPARE(snapshot->releaseId(), m_secondId);
    QCOMPARE(layout.stateBytes(), before);
}

// Not even the partition folder exists. Having no current release is an ordinary result here, a
// null snapshot and no exception.
void TestContentOpen::emptyCache()
{
    TobrinTest::TempRoot temp;
    const auto store = Content::store(m_signer, temp.filePath(QStringLiteral("p")));
    QCOMPARE(store->openCurrent(Content::session()), nullptr);
}

// Each listed file is read and hashed once: the module checks are served the
// bytes that were verified. Besides the files only the release document (for
// its id) and the trusted key (named in the state) are hashed.
void TestContentOpen::openCurrentHashesEachFileOnce()
{
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    writeTwoReleases(layout, m_firstId, QString(), 1);
    const auto store = Content::store(m_signer, layout.root());
    quint64 files = 0;
    quint64 bytes = 0;
    for (const QString &module : m_first->moduleIds()) {
        for (const QByteArray &file : m_first->files(module)) {
            ++files;
            bytes += quint64(file.size());
        }
    }
    // Keeps the comparison meaningful: with a nearly empty bundle, the exact counts below would
    // prove little.
    QVERIFY(files > 100);

    // The two readings enclose nothing but the opening, so digests made while the releases were
    // written or counted stay out of the difference.
    const TobrinCore::Sha256Tally before = TobrinCore::sha256Tally();
    const auto snapshot = store->openCurrent(Content::session());
    const TobrinCore::Sha256Tally after = TobrinCore::sha256Tally();
    QVERIFY(snapshot);
    QCOMPARE(snapshot->releaseId(), m_firstId);
    // With 150 files the opening may make 152 digests. A file hashed twice would raise both
    // differences, and the 32 added below is the length of the key in bytes.
    QCOMPARE(after.digests - before.digests, files + 2);
    QCOMPARE(after.bytes - before.bytes, bytes + quint64(m_first->releaseJson().size()) + 32);
}

// Opening the current release decodes no picture. In this release every page
// and farm picture has damaged image data under an intact header, and the
// signed digests are those of the damaged bytes: the opening succeeds, and a
// page fails when the frame store decodes it to show it. Fresh from the
// service (staged), the same release is decoded in full and refused.
void TestContentOpen::picturesDecodeWhenShown()
{
    // The builder is passed by value, so m_first keeps its intact pictures for the last part of
    // the test.
    const ReleaseBuilder damaged = withDamagedPictures(*m_first);
    const QString id = damaged.releaseId();
    TobrinTest::TempRoot temp;
    const CacheLayout layout(temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    QVERIFY(layout.create(id, QString(), 1));
    QCOMPARE(layout.writeRelease(damaged), id);
    const auto store = Content::store(m_signer, layout.root());
    const auto session = Content::session();

    const auto content = store->openCurrent(session);
    QVERIFY(content);
    QCOMPARE(content->releaseId(), id);
    // Taken from the damaged release's own manifest, so the digest in the page description is that
    // of the bytes the reader will return, and the decoding is what fails.
    const PetPlayback::CatalogPage page = firstIdlePage(damaged);
    QVERIFY(page.paged);
    const PetPlayback::ResourceReader pack = content->reader(QStringLiteral("H3"), session);
    QCOMPARE(PetPlayback::decodeAtlasPage(page, pack).error, QStringLiteral("PNG decode failed"));

    // The same folder and the same document as above, so the different outcome comes from the way
    // of opening and not from the content.
    QCOMPARE(failureOf(
                 [&] { store->openReleaseDirectory(layout.releaseDir(id), damaged.releaseJson(), session); }),
             QStringLiteral("PNG decode failed"));

    // The intact release's page decodes.
    QCOMPARE(layout.writeRelease(*m_first), m_firstId);
    const auto intact = store->openRelease(m_firstId, session);
    const PetPlayback::DecodedAtlas decoded = PetPlayback::decodeAtlasPage(
        firstIdlePage(*m_first), intact->reader(QStringLiteral("H3"), session));
    QCOMPARE(decoded.error, QString());
    QVERIFY(!decoded.image.isNull());
}

// Creates a core application without a GUI, so the test needs no display; decoding into an image
// works without one.
QTEST_GUILESS_MAIN(TestContentOpen)
#include "tst_contentopen.moc"
