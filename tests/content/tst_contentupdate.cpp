/*
 * Runs ContentUpdateStore against a local service and a cache partition in a temporary folder, and
 * judges an update by its result, the requests the service saw, the entries under releases and the
 * bytes of the state. An UpdateRig holds these parts for one test: the test publishes a
 * ReleaseBuilder on the service, often breaks something, then calls update(). An update stages and
 * publishes a folder; activate() is what makes the state name it. The two releases shared by the
 * tests are built in initTestCase(), which has to run first.
 */
#include "bundlefixture.h"
#include "cachelayout.h"
#include "content/contentcache.h"
#include "contentservice.h"
#include "content/contentupdatestore_p.h"
#include "failingsync.h"
#include "failureof.h"
#include "releasebuilder.h"
#include "content/resourcegateway_p.h"
#include "temproot.h"
#include "testsigner.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using namespace TobrinUpdates;
using TobrinTest::CacheLayout;
using TobrinTest::ContentService;
using TobrinTest::failureOf;
using TobrinTest::HttpFault;
using TobrinTest::ReleaseBuilder;
using UpdateCode = ContentUpdateStore::UpdateCode;

namespace {

// The form in which requested() lists a path, without a leading slash; the request hooks below see
// asset paths that start with one.
const QString kReleasePath = QStringLiteral("content/protected-v1.json");

// Hidden and system entries are listed too, so a leftover stage or a link without a target shows
// up and an exact comparison proves that nothing was left.
QStringList releaseEntries(const CacheLayout &layout)
{
    return QDir(layout.path(QStringLiteral("releases")))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool overwrite(const QString &path, const QByteArray &bytes)
{
    // The file is truncated in place, so its name stays and only its size and digest stop matching
    // the release document. A short write counts as failure.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// A partition on a temporary root, a store and a session of a gateway on the
// local service, all for one test.
struct UpdateRig
{
    // Each step needs the one before: the service has to listen before its origin is used, the
    // gateway takes that origin, and the session's scope goes into both the layout and the
    // options. With a different scope or root the store would not work on the partition that the
    // tests inspect.
    UpdateRig(const TobrinTest::TestSigner &signer)
        : gateway(nullptr)
    {
        QVERIFY(service.listen());
        gateway = Internal::GatewayFactory::local(service.origin(), {5'000, 20});
        session = gateway->openSession();
        layout.emplace(temp.filePath(QStringLiteral("p")), session->scope(), signer.publicKey());
        options.cacheRoot = layout->root();
        options.deviceScope = session->scope();
        options.clientBuild = 17;
        options.sequenceFloor = 1;
        trustKey = signer.publicKey();
        store = Internal::StoreFactory::make(options, trustKey);
    }

    ContentUpdateStore::UpdateResult update() { return store->update(session); }
    // Another store on the same partition, as the next start makes.
    std::shared_ptr<ContentUpdateStore> nextStart() const
    {
        return Internal::StoreFactory::make(options, trustKey);
    }

    // Members are destroyed from last to first: the rig lets go of the store and session before
    // the gateway and service, and the temporary root goes last.
    TobrinTest::TempRoot temp;
    ContentService service;
    std::shared_ptr<ResourceGateway> gateway;
    std::shared_ptr<const ResourceSession> session;
    std::optional<CacheLayout> layout;
    ContentUpdateStore::Options options;
    QByteArray trustKey;
    std::shared_ptr<ContentUpdateStore> store;
};

class TestContentUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstPublishThenCurrent();
    void publishedNotActivated();
    void replayRefused_data();
    void replayRefused();
    void reusesRetainedFiles_data();
    void reusesRetainedFiles();
    void badDownloadLeavesNothing_data();
    void badDownloadLeavesNothing();
    void validatorFailurePublishesNothing();
    void stateChangedDuringDownload();
    void busyDuringRequest();
    void oldStageSwept();
    void damagedUnactivatedRelease_data();
    void damagedUnactivatedRelease();
    void linkAtReleaseName_data();
    void linkAtReleaseName();
    void releasesSyncedAfterEachRename();
    void currentReleaseMissingAtStart_data();
    void currentReleaseMissingAtStart();

private:
    TobrinTest::TestSigner m_signer;
    std::optional<ReleaseBuilder> m_first;  // the generated bundle, sequence 1
    std::optional<ReleaseBuilder> m_second; // sequence 2, another farm picture
};

void TestContentUpdate::initTestCase()
{
    // A skip here skips all the test functions, so none of them meets an empty m_first or
    // m_second.
    if (!TobrinTest::generatedBundleBuilt())
        QSKIP("the generated bundle is not built");
    m_first = TobrinTest::generatedRelease(m_signer, 1);
    // Only the picture and the sequence differ from a plain release, so the two releases share
    // their other files; the reuse test builds on that.
    m_second = TobrinTest::withRoomPicture(TobrinTest::generatedRelease(m_signer, 2));
}

// Each file is fetched once, the release is published without a stage left
// and without touching the state; activated, the next check fetches only
// the document and finds it current.
void TestContentUpdate::firstPublishThenCurrent()
{
    UpdateRig rig(m_signer);
    rig.service.publish(*m_first);
    const QByteArray emptyState = rig.layout->stateBytes();
    const auto result = rig.update();
    QCOMPARE(result.code, UpdateCode::Published);
    QCOMPARE(result.snapshot->releaseId(), m_first->releaseId());
    QStringList fetched = rig.service.requestedAssets();
    fetched.sort();
    // The keys of the map are sorted and unique, so equality after sorting proves that each
    // distinct content was requested exactly once.
    QCOMPARE(fetched, m_first->filesByDigest().keys());
    QCOMPARE(rig.service.requested().first(), kReleasePath);
    QCOMPARE(releaseEntries(*rig.layout), QStringList{m_first->releaseId()});
    QCOMPARE(rig.layout->stateBytes(), emptyState);

    rig.store->activate(result.snapshot, rig.session);
    const QByteArray activeState = rig.layout->stateBytes();
    rig.service.clearRequests();
    const auto again = rig.update();
    QCOMPARE(again.code, UpdateCode::Current);
    QCOMPARE(again.snapshot->releaseId(), m_first->releaseId());
    QCOMPARE(rig.service.requested(), QStringList{kReleasePath});
    QCOMPARE(rig.layout->stateBytes(), activeState);
}

// A release is named only once its name outlives a power cut: the folder of
// releases is synced for the stage made in it, after the stage took the
// release's name, and once more before the state names it.
void TestContentUpdate::releasesSyncedAfterEachRename()
{
    UpdateRig rig(m_signer);
    const QString releases = rig.layout->path(QStringLiteral("releases"));
    // Counts are taken relative to this, as the setup may have synced the folder already.
    // Publishing adds 2, activating 1 and the second publishing 2, which makes 5; activating what
    // is already current adds 0.
    const unsigned before = TobrinTest::FailingSync::folderSyncsOf(releases);
    rig.service.publish(*m_first);
    const auto first = rig.update();
    QCOMPARE(first.code, UpdateCode::Published);
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(releases), before + 2);
    rig.store->activate(first.snapshot, rig.session);
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(releases), before + 3);

    rig.service.publish(*m_second);
    QCOMPARE(rig.update().code, UpdateCode::Published);
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(releases), before + 5);
    // A release already current names nothing new.
    rig.store->activate(rig.store->openCurrent(rig.session), rig.session);
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(releases), before + 5);
}

void TestContentUpdate::currentReleaseMissingAtStart_data()
{
    QTest::addColumn<bool>("withPrevious");
    QTest::addColumn<QString>("fallback");
    QTest::addRow("no previous: the built-in content") << false << "Using the built-in content";
    QTest::addRow("the previous release that checks") << true << "Using the previous release";
}

// A power cut before the folder of releases was synced took the current
// release's name: the start keeps the state as it is, runs on the previous
// release or the built-in content and says so in the log; the next update
// stages the release again and the start after it opens it.
void TestContentUpdate::currentReleaseMissingAtStart()
{
    QFETCH(bool, withPrevious);
    QFETCH(QString, fallback);
    UpdateRig rig(m_signer);
    rig.service.publish(*m_first);
    rig.store->activate(rig.update().snapshot, rig.session);
    if (withPrevious) {
        rig.service.publish(*m_second);
        rig.store->activate(rig.update().snapshot, rig.session);
    }
    // The lost release is the one the state names as current: the second when both were activated,
    // which left the first as previous, and otherwise the first.
    const ReleaseBuilder &lost = withPrevious ? *m_second : *m_first;
    QVERIFY(QDir(rig.layout->path(QStringLiteral("releases/")) + lost.releaseId()).removeRecursively());
    const QByteArray state = rig.layout->stateBytes();

    const auto store = rig.nextStart();
    // ignoreMessage has to be set before the call that logs, and a message that then does not come
    // fails the test; so these lines require the warnings and do not merely hide them.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("Current release .*%1.* is missing").arg(lost.releaseId())));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(fallback));
    auto opened = store->openCurrent(rig.session);
    QCOMPARE(opened ? opened->releaseId() : QString(), withPrevious ? m_first->releaseId() : QString());
    QCOMPARE(rig.layout->stateBytes(), state);
    opened.reset();

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("Staging the missing current release")));
    const auto again = store->update(rig.session);
    // The code is Current and not Published because the state named this release all along;
    // staging it again restores the folder and needs no new activate().
    QCOMPARE(again.code, UpdateCode::Current);
    QCOMPARE(again.snapshot->releaseId(), lost.releaseId());
    QCOMPARE(releaseEntries(*rig.layout).contains(lost.releaseId()), true);
    QCOMPARE(rig.layout->stateBytes(), state);
    QCOMPARE(store->openCurrent(rig.session)->releaseId(), lost.releaseId());
}

void TestContentUpdate::publishedNotActivated()
{
    UpdateRig rig(m_signer);
    rig.service.publish(*m_first);
    QCOMPARE(rig.update().code, UpdateCode::Published);
    rig.service.clearRequests();
    // The state does not name the release yet, so a second update cannot report Current. It
    // returns the folder already published, again as Published, and asks the service for the
    // document alone.
    const auto again = rig.update();
    QCOMPARE(again.code, UpdateCode::Published);
    QCOMPARE(again.snapshot->releaseId(), m_first->releaseId());
    QCOMPARE(rig.service.requested(), QStringList{kReleasePath});
}

void TestContentUpdate::replayRefused_data()
{
    QTest::addColumn<qint64>("offered");
    QTest::addColumn<bool>("otherPicture");
    QTest::addRow("older release") << qint64(1) << false;
    QTest::addRow("same sequence, other release") << qint64(2) << true;
}

// After sequence 2 was activated, a service offering an older release or
// another release with sequence 2 is refused, and nothing changes.
void TestContentUpdate::replayRefused()
{
    QFETCH(qint64, offered);
    QFETCH(bool, otherPicture);
    UpdateRig rig(m_signer);
    // Built afresh instead of using m_second: the second row serves sequence 2 with the changed
    // picture, which is how m_second is made, so it could not stand for a different release.
    const ReleaseBuilder active = TobrinTest::generatedRelease(m_signer, 2);
    QVERIFY(rig.layout->create(active.releaseId(), QString(), 2));
    QCOMPARE(rig.layout->writeRelease(active), active.releaseId());
    ReleaseBuilder served = TobrinTest::generatedRelease(m_signer, offered);
    if (otherPicture)
        served = TobrinTest::withRoomPicture(served);
    rig.service.publish(served);
    const QByteArray state = rig.layout->stateBytes();
    // Sequence 1 is below the 2 in the state; in the other row 2 equals 2 but the release id
    // differs. Both are refused on the document alone, before an asset is requested.
    QCOMPARE(failureOf([&] { rig.update(); }), QStringLiteral("Release replay/equivocation rejected"));
    QCOMPARE(rig.service.requested(), QStringList{kReleasePath});
    QCOMPARE(releaseEntries(*rig.layout), QStringList{active.releaseId()});
    QCOMPARE(rig.layout->stateBytes(), state);
}

void TestContentUpdate::reusesRetainedFiles_data()
{
    QTest::addColumn<bool>("damageCurrent");
    QTest::addColumn<bool>("damagePrevious");
    QTest::addRow("current damaged: previous") << true << false;
    QTest::addRow("both damaged: the service") << true << true;
}

// Sequence 3 changes one farm picture of the release held as current and
// previous: only that file is downloaded; a file whose current copy is
// damaged comes from previous, and from the service when both are.
void TestContentUpdate::reusesRetainedFiles()
{
    QFETCH(bool, damageCurrent);
    QFETCH(bool, damagePrevious);
    UpdateRig rig(m_signer);
    // The state is written directly, with the second release as current and the first as previous,
    // so the test starts from two retained releases without any download. Each writeRelease() has
    // to return the id that the state names.
    QVERIFY(rig.layout->create(m_second->releaseId(), m_first->releaseId(), 2));
    QCOMPARE(rig.layout->writeRelease(*m_first), m_first->releaseId());
    QCOMPARE(rig.layout->writeRelease(*m_second), m_second->releaseId());
    const QString scene = QStringLiteral("Rooms/scene.json");
    // Two bytes in place of the scene miss both its size and its digest, so this copy cannot be
    // reused, while the release's other files stay usable.
    if (damageCurrent)
        QVERIFY(overwrite(rig.layout->releaseDir(m_second->releaseId()) + QLatin1Char('/') + scene, "{}"));
    if (damagePrevious)
        QVERIFY(overwrite(rig.layout->releaseDir(m_first->releaseId()) + QLatin1Char('/') + scene, "{}"));
    const ReleaseBuilder third = TobrinTest::withRoomPicture(TobrinTest::generatedRelease(m_signer, 3),
                                                             QStringLiteral("rain"));
    rig.service.publish(third);

    // With one damaged copy the list holds only the rain picture, since the scene comes from the
    // first release; with both damaged it holds two digests. Both lists are sorted below, as the
    // order of downloads is not what is tested.
    QStringList expected{sha256(third.file(QStringLiteral("Rooms"), QStringLiteral("farm-rain.png")))};
    if (damagePrevious)
        expected.append(sha256(third.file(QStringLiteral("Rooms"), QStringLiteral("scene.json"))));
    const auto result = rig.update();
    QCOMPARE(result.code, UpdateCode::Published);
    QCOMPARE(result.snapshot->releaseId(), third.releaseId());
    QStringList fetched = rig.service.requestedAssets();
    fetched.sort();
    expected.sort();
    QCOMPARE(fetched, expected);
}

void TestContentUpdate::badDownloadLeavesNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("failure");
    QTest::addRow("one byte short") << "short"
                                    << "Downloaded resource integrity/session failure";
    QTest::addRow("other digest") << "other"
                                  << "Downloaded resource integrity/session failure";
    QTest::addRow("asset missing") << "404"
                                   << "Resource transport failed";
    QTest::addRow("quit during the download") << "invalidate"
                                              << "Resource authorization changed";
}

void TestContentUpdate::badDownloadLeavesNothing()
{
    QFETCH(QString, fault);
    QFETCH(QString, failure);
    UpdateRig rig(m_signer);
    rig.service.publish(*m_first);
    const QByteArray scene = m_first->file(QStringLiteral("Rooms"), QStringLiteral("scene.json"));
    const QString digest = sha256(scene);
    // One byte less already fails on size, while "other" keeps the size and changes the bytes, so
    // only the digest can give it away. Both are still served under the expected digest.
    if (fault == QLatin1String("short"))
        rig.service.setAsset(digest, scene.chopped(1));
    else if (fault == QLatin1String("other"))
        rig.service.setAsset(digest, QByteArray(scene.size(), 'x'));
    else if (fault == QLatin1String("404"))
        rig.service.http().setFault(ContentService::assetPath(digest).toUtf8(),
                                    TobrinTest::httpFault(HttpFault::Status, 404));
    else
        QObject::connect(&rig.service.http(), &TobrinTest::LocalHttpServer::requestReceived,
                         &rig.service.http(), [&](const TobrinTest::HttpRequest &request) {
                             // The document's own request passes, so authorization ends only once
                             // assets are being fetched. The hook captures the rig by reference;
                             // its context object is the rig's server, so the connection ends with
                             // the rig.
                             if (request.path.startsWith("/assets/"))
                                 rig.gateway->invalidate();
                         });
    const QByteArray state = rig.layout->stateBytes();
    QCOMPARE(failureOf([&] { rig.update(); }), failure);
    // Neither the release nor its stage may remain, even if some files had already arrived intact.
    QCOMPARE(releaseEntries(*rig.layout), QStringList());
    QCOMPARE(rig.layout->stateBytes(), state);
}

// A release whose action module fails its validator is not published.
void TestContentUpdate::validatorFailurePublishesNothing()
{
    UpdateRig rig(m_signer);
    rig.service.publish(ReleaseBuilder::tiny(m_signer, 1));
    const QString failure = failureOf([&] { rig.update(); });
    QVERIFY(!failure.isEmpty());
    // Transport and authorization failures start with "Resource"; excluding them shows that the
    // service and session were not the cause. The validator's own wording is left open.
    QVERIFY2(!failure.startsWith(QLatin1String("Resource")), qPrintable(failure));
    QCOMPARE(releaseEntries(*rig.layout), QStringList());
}

void TestContentUpdate::stateChangedDuringDownload()
{
    UpdateRig rig(m_signer);
    rig.service.publish(*m_second);
    QObject::connect(&rig.service.http(), &TobrinTest::LocalHttpServer::requestReceived, &rig.service.http(),
                     [&](const TobrinTest::HttpRequest &request) {
                         // The state is rewritten while assets are still arriving. The store has
                         // to look at it again before it publishes, or it would act on a state
                         // that no longer holds.
                         if (request.path.startsWith("/assets/"))
                             rig.layout->writeState(rig.layout->state(QString(), QString(), 1));
                     });
    QCOMPARE(failureOf([&] { rig.update(); }), QStringLiteral("Authorization/cache changed before publish"));
    QCOMPARE(releaseEntries(*rig.layout), QStringList());
}

// While a request of one update is out, the same store and a second store on
// the partition report busy at once.
void TestContentUpdate::busyDuringRequest()
{
    UpdateRig rig(m_signer);
    rig.service.publish(*m_first);
    // The second store gets the same root and scope but is an object of its own, so a Busy from it
    // shows that the partition is guarded and not merely the store object.
    ContentUpdateStore::Options options;
    options.cacheRoot = rig.layout->root();
    options.deviceScope = rig.session->scope();
    options.clientBuild = 17;
    options.sequenceFloor = 1;
    const auto second = Internal::StoreFactory::make(options, m_signer.publicKey());
    // The document is refused after the hook ran: nothing is staged or opened.
    rig.service.http().setFault(ContentService::releasePath().toUtf8(),
                                TobrinTest::httpFault(HttpFault::Status, 404));
    QList<UpdateCode> codes;
    QObject::connect(&rig.service.http(), &TobrinTest::LocalHttpServer::requestReceived, &rig.service.http(),
                     [&](const TobrinTest::HttpRequest &request) {
                         if (request.path == ContentService::releasePath().toUtf8()) {
                             // These calls run inside the outer rig.update(), before the service
                             // has answered. Each returns Busy without a request of its own;
                             // otherwise the hook would be entered again and requested() would
                             // hold more than one path.
                             codes.append(rig.store->update(rig.session).code);
                             codes.append(second->update(rig.session).code);
                         }
                     });
    QCOMPARE(failureOf([&] { rig.update(); }), QStringLiteral("Resource transport failed"));
    QCOMPARE(codes, (QList<UpdateCode>{UpdateCode::Busy, UpdateCode::Busy}));
    QCOMPARE(rig.service.requested(), QStringList{kReleasePath});
}

void TestContentUpdate::oldStageSwept()
{
    UpdateRig rig(m_signer);
    rig.service.publish(*m_first);
    // Two leftovers carry stage names: a folder with a file, and a link to state.json. The sweep
    // has to remove the link itself; following it would delete the partition's state.
    const QString stage = QStringLiteral("stage-0b7e1a52-5b0e-4c1e-9d7e-2f4b8c6a9e11");
    QVERIFY(rig.temp.write(QStringLiteral("p/releases/") + stage + QStringLiteral("/H3/a.bin"), "left"));
    QVERIFY(
        QFile::link(rig.temp.filePath(QStringLiteral("p/state.json")),
                    rig.layout->path(QStringLiteral("releases/stage-1b7e1a52-5b0e-4c1e-9d7e-2f4b8c6a9e11"))));
    // The first download fails: the new stage goes too, the linked file stays.
    rig.service.http().setFault(ContentService::assetPath(m_first->filesByDigest().firstKey()).toUtf8(),
                                TobrinTest::httpFault(HttpFault::Status, 404));
    QCOMPARE(failureOf([&] { rig.update(); }), QStringLiteral("Resource transport failed"));
    QCOMPARE(releaseEntries(*rig.layout), QStringList());
    QVERIFY(QFileInfo(rig.layout->path(QStringLiteral("state.json"))).isFile());
}

void TestContentUpdate::damagedUnactivatedRelease_data()
{
    QTest::addColumn<bool>("held");
    QTest::addRow("unread: replaced") << false;
    QTest::addRow("held by a reader: kept") << true;
}

// A published release that was never activated and is damaged no longer
// blocks updates, unless a reader still holds it.
void TestContentUpdate::damagedUnactivatedRelease()
{
    QFETCH(bool, held);
    UpdateRig rig(m_signer);
    rig.service.publish(*m_first);
    // The snapshot in this result is the reader: it keeps the release held until it is reset or
    // the test ends.
    auto first = rig.update();
    QCOMPARE(first.code, UpdateCode::Published);
    if (!held)
        first.snapshot.reset();
    const QString scene = rig.layout->releaseDir(m_first->releaseId()) + QStringLiteral("/Rooms/scene.json");
    QVERIFY(overwrite(scene, "{}"));
    rig.service.clearRequests();
    if (held) {
        // A held release is not replaced under its reader, so the update stops at the damaged file
        // instead.
        QCOMPARE(failureOf([&] { rig.update(); }), QStringLiteral("Stored resource digest/size mismatch"));
        return;
    }
    const auto again = rig.update();
    QCOMPARE(again.code, UpdateCode::Published);
    QCOMPARE(again.snapshot->releaseId(), m_first->releaseId());
    // Only the scene was damaged, yet every digest is requested again: the damaged release does
    // not serve as a source for its own intact files.
    QCOMPARE(rig.service.requestedAssets().size(), m_first->filesByDigest().size());
}

void TestContentUpdate::linkAtReleaseName_data()
{
    QTest::addColumn<QString>("target");
    QTest::addRow("to a copy of the release") << "copy";
    QTest::addRow("to another folder") << "folder";
    QTest::addRow("dangling") << "";
}

// A link planted at the offered release's name goes, its target stays as it
// was, and the release is staged and published in its place.
void TestContentUpdate::linkAtReleaseName()
{
    QFETCH(QString, target);
    UpdateRig rig(m_signer);
    rig.service.publish(*m_first);
    const QString elsewhere = rig.temp.filePath(QStringLiteral("elsewhere"));
    // In the copy row the target holds the right bytes, so a store that followed the link would
    // find nothing wrong with the content and could accept it.
    if (target == QLatin1String("copy"))
        QVERIFY(m_first->writeTo(elsewhere));
    else if (target == QLatin1String("folder"))
        QVERIFY(rig.temp.write(QStringLiteral("elsewhere/notes.txt"), "mine"));
    const QMap<QString, QByteArray> before = TobrinTest::treeOf(elsewhere);
    const QString planted = rig.layout->releaseDir(m_first->releaseId());
    QVERIFY(QFile::link(elsewhere, planted));

    const auto result = rig.update();
    QCOMPARE(result.code, UpdateCode::Published);
    QCOMPARE(result.snapshot->releaseId(), m_first->releaseId());
    QVERIFY(!QFileInfo(planted).isSymLink());
    QVERIFY(QFileInfo(planted).isDir());
    // The full set is downloaded even where the link led to a complete copy, so no file was taken
    // through it.
    QCOMPARE(rig.service.requestedAssets().size(), m_first->filesByDigest().size());
    QCOMPARE(TobrinTest::treeOf(elsewhere), before);
    // In the dangling row the target must still not exist: writing through the link would have
    // created it.
    QCOMPARE(QFileInfo::exists(elsewhere), !target.isEmpty());
}

QTEST_GUILESS_MAIN(TestContentUpdate)
#include "tst_contentupdate.moc"
