/*
 * Runs a resource update controller against a local HTTP service that the test scripts, and checks
 * when the pet core's built-in bundle is replaced by a downloaded release. Each test gets a fresh
 * temporary root, service, pet core and farm slot, while the signed release is built once and
 * shared. A controller first opens its updates folder without asking the service; check() then
 * asks, downloads and switches. Results are read from the status text, the sequence, the core's
 * snapshot and the paths the service was asked for. Failure cases must leave the core on the very
 * snapshot object it started with.
 */
#include "petcore/resourceupdatecontroller.h"
#include "bundlefixture.h"
#include "contentservice.h"
#include "tobrin/farm/farmimages.h"
#include "manualclock.h"
#include "petcore/resourceupdatecontroller_p.h"
#include "petcore/tobrinapplication.h"
#include "playback/petplaybackcontroller.h"
#include "resources/protectedsnapshot.h"
#include "releasebuilder.h"
#include "content/resourcegateway_p.h"
#include "core/filesafety.h"
#include "stores/localtools.h"
#include "temproot.h"
#include "testsigner.h"

#include <QSignalSpy>
#include <QtTest>

using TobrinPetCore::ResourceUpdateController;
using TobrinPetCore::TobrinApplication;
using TobrinTest::ContentService;
using TobrinTest::HttpFault;
using TobrinTest::ReleaseBuilder;

namespace {

const QString kProfile = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString kPet = QStringLiteral("22222222-2222-4222-8222-222222222222");
// The status texts are compared literally, so a change of wording in the controller must be
// repeated here. This one is shown both before anything has been opened and after an empty updates
// folder has been opened.
const QString kBuiltIn = QStringLiteral("使用内置素材，可检查更新。");
const QString kDownloading = QStringLiteral("正在下载并验证素材…");
const QString kVerifying = QStringLiteral("正在验证本机素材…");
const QString kFailed = QStringLiteral("素材更新未完成，继续使用当前可用素材。");
// Generous: a busy machine verifies the generated release slowly.
constexpr int kWaitMs = 120'000;
const QString kWaiting = QStringLiteral("素材已准备好，等待当前互动结束。");

// Every status the controller announced, in order, without repeats, and how
// many of its signals came.
struct StatusLog
{
    // The controller is also the context object of the connections, so they end with it and the
    // log may outlive it, as quitDuringTransfer needs.
    explicit StatusLog(ResourceUpdateController *controller)
    {
        QObject::connect(controller, &ResourceUpdateController::statusChanged, controller,
                         [this, controller] {
                             // Only neighbouring repeats are dropped: A, A, B, A is kept as A, B,
                             // A, so a return to an earlier status still shows.
                             if (texts.isEmpty() || texts.last() != controller->status())
                                 texts.append(controller->status());
                         });
        // The loop works because the three signals share one signature. A status change reaches
        // both lambdas, so it counts here even when its text is a repeat.
        for (const auto signal :
             {&ResourceUpdateController::busyChanged, &ResourceUpdateController::statusChanged,
              &ResourceUpdateController::sequenceChanged})
            QObject::connect(controller, signal, controller, [this] { ++signalCount; });
    }
    QStringList texts;
    int signalCount = 0;
};

} // namespace

// Qt Test calls init() and cleanup() around every test function and, for the data-driven ones,
// around every row, so no row sees the cache or requests of another.
class TestResourceUpdates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyCacheKeepsBuiltIn();
    void checkSwitchesThenUpToDate();
    void switchWaitsForIdle_data();
    void switchWaitsForIdle();
    void quitDuringTransfer();
    void failuresKeepBuiltIn_data();
    void failuresKeepBuiltIn();
    void withoutGateway();
    void linkedParentOfTheUpdatesFolder();
    void linkedPartitionStaysRefused();

private:
    // An empty path means the default updates folder in the temporary root. Call it only after
    // init() has the service listening, because the gateway is bound to the service's origin.
    std::unique_ptr<ResourceUpdateController> controller(const QString &updates = {},
                                                         int transferLimitMs = 5'000)
    {
        TobrinPetCore::ResourceUpdateSeams seams;
        seams.gateway = TobrinUpdates::Internal::GatewayFactory::local(m_service->origin(),
                                                                       {transferLimitMs, 20});
        // Must belong to the signer that signed the release in initTestCase(), or the download
        // would not verify.
        seams.trustKey = m_signer.publicKey();
        return std::make_unique<ResourceUpdateController>(
            m_core.get(), m_slot.get(),
            updates.isEmpty() ? m_root->filePath(QStringLiteral("updates")) : updates, seams);
    }
    // Waits for the start-up opening to end.
    static bool settled(ResourceUpdateController &updates)
    {
        // Without this turn of the event loop busy() would still be false and the wait below would
        // return at once, before the opening had begun.
        QCoreApplication::processEvents(); // the opening starts
        return QTest::qWaitFor([&] { return !updates.busy(); }, kWaitMs);
    }

    TobrinTest::TestSigner m_signer;
    TobrinTest::ManualClock m_clock;
    std::optional<ReleaseBuilder> m_release; // sequence 2, another farm picture
    std::unique_ptr<TobrinTest::TempRoot> m_root;
    std::unique_ptr<ContentService> m_service;
    std::unique_ptr<TobrinStores::LocalTools> m_tools;
    std::shared_ptr<TobrinResources::ProtectedSnapshot> m_bundle;
    std::shared_ptr<TobrinResources::FarmResourceSlot> m_slot;
    // Takes m_tools as a raw pointer, and controllers take this object as one, so controllers are
    // locals of the tests and are gone before cleanup().
    std::unique_ptr<TobrinApplication> m_core;
};

void TestResourceUpdates::initTestCase()
{
    // A skip in initTestCase() skips all the tests, so the fixtures below may rely on the bundle.
    if (!TobrinTest::generatedBundleBuilt())
        QSKIP("the generated bundle is not built");
    m_release = TobrinTest::withRoomPicture(TobrinTest::generatedRelease(m_signer, 2));
}

// The pet core on the built-in bundle, a farm slot holding it, and an empty
// content service.
void TestResourceUpdates::init()
{
    m_root = std::make_unique<TobrinTest::TempRoot>();
    m_service = std::make_unique<ContentService>();
    QVERIFY(m_service->listen());
    m_tools = std::make_unique<TobrinStores::LocalTools>(m_root->filePath(QStringLiteral("guest")), kProfile,
                                                         kPet, m_clock.wallMs(), m_clock.seconds(), false);
    QVERIFY(m_tools->healthy());
    m_bundle = TobrinResources::ProtectedSnapshot::load(TobrinTest::generatedBundlePath());
    QVERIFY(m_bundle->available());
    m_slot = std::make_shared<TobrinResources::FarmResourceSlot>();
    m_slot->setSnapshot(m_bundle);
    m_core = std::make_unique<TobrinApplication>(m_bundle, kPet, m_tools.get(), nullptr, m_clock.nanos());
    QVERIFY(m_core->resourcesAvailable());
}

void TestResourceUpdates::cleanup()
{
    // The core goes before the tools it points to, and the temporary root goes last because the
    // tools' folder lies inside it.
    m_core.reset();
    m_slot.reset();
    m_bundle.reset();
    m_tools.reset();
    m_service.reset();
    m_root.reset();
}

void TestResourceUpdates::emptyCacheKeepsBuiltIn()
{
    const auto updates = controller();
    // The log is connected before the event loop turns, so the verifying text of the start-up
    // opening is caught; settled() would have let it pass.
    StatusLog log(updates.get());
    QVERIFY(updates->available());
    QTRY_COMPARE_WITH_TIMEOUT(log.texts, (QStringList{kVerifying, kBuiltIn}), kWaitMs);
    QCOMPARE(updates->sequence(), 0);
    QCOMPARE(m_core->snapshot(), m_bundle);
    // The opening works from the disk alone; only check() may reach the service.
    QCOMPARE(m_service->requested(), QStringList());
}

// A check downloads and switches; asking again while it runs sends nothing;
// the next check finds it current; a new controller opens it from the cache.
void TestResourceUpdates::checkSwitchesThenUpToDate()
{
    m_service->publish(*m_release);
    auto updates = controller();
    QVERIFY(settled(*updates));
    StatusLog log(updates.get());
    const QString prefix = m_slot->imagePrefix();
    updates->check();
    // busy() is already true when check() returns, which is what lets the second call be
    // recognised as a repeat.
    QVERIFY(updates->busy());
    updates->check();
    QTRY_VERIFY_WITH_TIMEOUT(!updates->busy(), kWaitMs);
    QCOMPARE(log.texts, (QStringList{kDownloading, QStringLiteral("素材版本 2 · 已验证。")}));
    QCOMPARE(updates->sequence(), 2);
    QVERIFY(m_slot->imagePrefix() != prefix);
    const QString identity = m_core->snapshot()->identity();
    QVERIFY(identity.endsWith(m_release->releaseId()));
    QVERIFY(m_core->resourcesAvailable());
    // One request for the release document, although check() was called twice.
    QCOMPARE(m_service->requested().count(QStringLiteral("content/protected-v1.json")), 1);

    m_service->clearRequests();
    updates->check();
    QTRY_VERIFY_WITH_TIMEOUT(!updates->busy(), kWaitMs);
    QCOMPARE(updates->status(), QStringLiteral("素材版本 2 · 已是最新。"));
    QCOMPARE(m_core->snapshot()->identity(), identity);
    // When the release is current, the document alone is fetched and no content follows it.
    QCOMPARE(m_service->requested(), QStringList{QStringLiteral("content/protected-v1.json")});

    // The first controller is destroyed before the requests are cleared, so nothing it did can be
    // counted against the second one.
    updates.reset();
    m_service->clearRequests();
    updates = controller();
    QTRY_COMPARE_WITH_TIMEOUT(updates->status(), QStringLiteral("素材版本 2 · 已验证。"), kWaitMs);
    QCOMPARE(updates->sequence(), 2);
    QCOMPARE(m_service->requested(), QStringList());
}

void TestResourceUpdates::switchWaitsForIdle_data()
{
    QTest::addColumn<bool>("playing");
    QTest::addRow("pet waters, then the user pauses it") << true;
    QTest::addRow("the program objects, then allows") << false;
}

void TestResourceUpdates::switchWaitsForIdle()
{
    QFETCH(bool, playing);
    m_service->publish(*m_release);
    const auto updates = controller();
    QVERIFY(settled(*updates));
    // Each row has exactly one obstacle: with playing true the hook allows and the watering
    // blocks; with playing false nothing plays and the hook refuses.
    bool allowed = playing;
    updates->contentSwitchAllowed = [&allowed] { return allowed; };
    if (playing) {
        QVERIFY(m_core->playAction(QStringLiteral("water")));
        QCOMPARE(m_core->player()->action(), QStringLiteral("water"));
    }
    updates->check();
    QTRY_COMPARE_WITH_TIMEOUT(updates->status(), kWaiting, kWaitMs);
    // The download is over, but the controller counts as busy until the switch has happened.
    QVERIFY(updates->busy());
    updates->check(); // a release waits: nothing is asked
    updates->tick();
    QCOMPARE(updates->status(), kWaiting);
    QCOMPARE(m_core->snapshot(), m_bundle);
    QCOMPARE(m_service->requested().count(QStringLiteral("content/protected-v1.json")), 1);

    if (playing)
        m_core->togglePause();
    else
        allowed = true;
    updates->tick();
    QTRY_COMPARE_WITH_TIMEOUT(updates->status(), QStringLiteral("素材版本 2 · 已验证。"), kWaitMs);
    QVERIFY(m_core->snapshot() != m_bundle);
}

// Quitting while the service holds the request back: the transfer ends at
// the next poll (its limit is far beyond the test's time-out), no signal
// follows and the destructor returns once the job has.
void TestResourceUpdates::quitDuringTransfer()
{
    m_service->http().setFault(ContentService::releasePath().toUtf8(),
                               TobrinTest::httpFault(HttpFault::Stall));
    // 3,600,000 ms is an hour, so the transfer cannot end by its own limit and a quit() that
    // failed to stop it would leave the destructor hanging.
    auto updates = controller({}, 3'600'000);
    QVERIFY(settled(*updates));
    updates->check();
    // Waits until the request has arrived, so that quit() meets a running transfer and not one
    // still to start.
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requested().size(), 1, kWaitMs);
    // Connected only now, so the signals of the opening and of the start of the check are not
    // counted.
    StatusLog log(updates.get());
    updates->quit();
    QElapsedTimer timer;
    timer.start();
    updates.reset();
    qInfo("The destructor waited %lld ms for the job", timer.elapsed());
    // Delivers whatever was still queued, so a late signal would be counted before the comparison.
    QCoreApplication::processEvents();
    QCOMPARE(log.signalCount, 0);
    QCOMPARE(m_core->snapshot(), m_bundle);
}

void TestResourceUpdates::failuresKeepBuiltIn_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addRow("updates folder with ..") << "dotdot";
    QTest::addRow("service fails") << "404";
    QTest::addRow("service redirects") << "302";
}

void TestResourceUpdates::failuresKeepBuiltIn()
{
    QFETCH(QString, cause);
    m_service->publish(*m_release);
    QString folder = m_root->filePath(QStringLiteral("updates"));
    // The path leads to the same place as the default folder; its spelling alone gets it refused.
    if (cause == QLatin1String("dotdot"))
        folder = m_root->filePath(QStringLiteral("guest/../updates"));
    else
        m_service->http().setFault(
            ContentService::releasePath().toUtf8(),
            TobrinTest::httpFault(cause == QLatin1String("404") ? HttpFault::Status : HttpFault::Redirect,
                                  404));
    const auto updates = controller(folder);
    QVERIFY(settled(*updates));
    // A bad folder already fails the opening, while a failing service goes unnoticed until check()
    // asks it.
    QCOMPARE(updates->status(), cause == QLatin1String("dotdot") ? kFailed : kBuiltIn);
    updates->check();
    QTRY_VERIFY_WITH_TIMEOUT(!updates->busy(), kWaitMs);
    QCOMPARE(updates->status(), kFailed);
    QCOMPARE(m_core->snapshot(), m_bundle);
    QCOMPARE(updates->sequence(), 0);
}

// Without a gateway (a bad built-in address) the controller stays idle.
void TestResourceUpdates::withoutGateway()
{
    // The gateway is left unset but the key is given, so the missing gateway is the only reason
    // for staying idle.
    TobrinPetCore::ResourceUpdateSeams seams;
    seams.trustKey = m_signer.publicKey();
    ResourceUpdateController updates(m_core.get(), m_slot.get(), m_root->filePath(QStringLiteral("updates")),
                                     seams);
    StatusLog log(&updates);
    QVERIFY(!updates.available());
    updates.check();
    QCoreApplication::processEvents();
    QCOMPARE(updates.status(), kBuiltIn);
    QVERIFY(!updates.busy());
    // Neither construction nor check() may signal here, not even for an opening that ends at once.
    QCOMPARE(log.signalCount, 0);
}

// An updates folder below a linked parent (a linked home): the folder as
// given is refused, the folder resolved as start-up resolves it downloads.
void TestResourceUpdates::linkedParentOfTheUpdatesFolder()
{
    m_service->publish(*m_release);
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("real"))));
    // Makes home a link to real, so home/data/updates leads to real/data/updates. The test creates
    // neither data nor updates.
    QVERIFY(QFile::link(m_root->filePath(QStringLiteral("real")), m_root->filePath(QStringLiteral("home"))));
    const QString linked = m_root->filePath(QStringLiteral("home/data/updates"));
    {
        const auto refused = controller(linked);
        QVERIFY(settled(*refused));
        QCOMPARE(refused->status(), kFailed);
    }
    const QString resolved = TobrinCore::resolvedPath(linked);
    // Only the linked part is replaced; the tail is kept although the test never created it.
    QCOMPARE(resolved, m_root->filePath(QStringLiteral("real/data/updates")));
    const auto updates = controller(resolved);
    QVERIFY(settled(*updates));
    QCOMPARE(updates->status(), kBuiltIn);
    updates->check();
    QTRY_VERIFY_WITH_TIMEOUT(!updates->busy(), kWaitMs);
    QCOMPARE(updates->status(), QStringLiteral("素材版本 2 · 已验证。"));
    QCOMPARE(m_service->requested().count(QStringLiteral("content/protected-v1.json")), 1);
    QVERIFY(QFileInfo(resolved + QStringLiteral("/qt-release-pet-tobrin-v1/content-v1")).isDir());
}

// A link planted at the partition inside the resolved updates folder is
// refused: no request, no switch, nothing written where it points.
void TestResourceUpdates::linkedPartitionStaysRefused()
{
    m_service->publish(*m_release);
    // The scope names the partition folder. It is taken from a session on the same origin as the
    // controller's, so the link lies exactly where the controller will look.
    const QString scope = TobrinUpdates::Internal::GatewayFactory::local(m_service->origin(), {5'000, 20})
                              ->openSession()
                              ->scope();
    const QString partitions = m_root->filePath(
        QStringLiteral("updates/qt-release-pet-tobrin-v1/content-v1"));
    QVERIFY(QDir().mkpath(partitions));
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("elsewhere"))));
    QVERIFY(QFile::link(m_root->filePath(QStringLiteral("elsewhere")), partitions + u'/' + scope));
    // The parent is resolved first, so the refusal can only come from the link below it.
    const auto updates = controller(TobrinCore::resolvedPath(m_root->filePath(QStringLiteral("updates"))));
    QVERIFY(settled(*updates));
    QCOMPARE(updates->status(), kFailed);
    updates->check();
    QTRY_VERIFY_WITH_TIMEOUT(!updates->busy(), kWaitMs);
    QCOMPARE(updates->status(), kFailed);
    QCOMPARE(m_core->snapshot(), m_bundle);
    QCOMPARE(m_service->requested(), QStringList());
    // Hidden entries are listed too, so a temporary or dot file written through the link would
    // fail the test.
    QCOMPARE(QDir(m_root->filePath(QStringLiteral("elsewhere")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// Supplies main(). The moc file is included after it because the Q_OBJECT class is declared in a
// source file, not in a header.
QTEST_MAIN(TestResourceUpdates)
#include "tst_resourceupdates.moc"
