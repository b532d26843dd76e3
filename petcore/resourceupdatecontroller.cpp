/*
 * Brings content releases from the cache or the service into the running pet and farm. begin sends
 * runUpdateJob to the pool, onJobFinished takes its Result back on the GUI thread and parks it in
 * m_pending, and tick installs it once the pet is idle. A downloaded release makes a second trip
 * through the pool, where activatePending makes it current in the store, before tick installs it.
 * m_busy keeps jobs from overlapping, and quit raises m_generation and cuts the watcher off so
 * that late results are dropped.
 */
#include "petcore/resourceupdatecontroller.h"
#include "petcore/resourceupdatecontroller_p.h"

#include "content/contentcache.h"
#include "content/contentsnapshot.h"
#include "content/contentupdatestore.h"
#include "content/resourcegateway.h"
#include "content/updatedsnapshot.h"
#include "core/fail.h"
#include "petcore/petcorelog.h"
#include "petcore/tobrinapplication.h"
#include "resources/farmresourceslot.h"
#include "resources/releaseconstants.h"
#include "core/privatefolders.h"

#include <QDir>
#include <QtConcurrent>

namespace TobrinPetCore {

namespace {

const QString kBuiltIn = QStringLiteral("使用内置素材，可检查更新。");
const QString kDownloading = QStringLiteral("正在下载并验证素材…");
const QString kVerifying = QStringLiteral("正在验证本机素材…");
const QString kCheckFailed = QStringLiteral("素材更新未完成，继续使用当前可用素材。");
const QString kWaiting = QStringLiteral("素材已准备好，等待当前互动结束。");
const QString kVerified = QStringLiteral("素材版本 %1 · 已验证。");
const QString kUpToDate = QStringLiteral("素材版本 %1 · 已是最新。");
const QString kSwitchRefused = QStringLiteral("素材暂时无法切换，保留当前版本。");
const QString kActivationFailed = QStringLiteral("素材切换未完成，保留当前版本。");

constexpr int kClientBuild = 17;
// Also the longest a prepared release normally waits after the pet falls idle.
constexpr int kTickMs = 300;

using TobrinCore::fail;

// Clean and absolute, with no link or non-folder on it or above it; then made.
void validateCacheRoot(const QString &path)
{
    TobrinUpdates::requireSafeCachePath(path);
    if (!TobrinCore::makePrivateFolders(path))
        fail("Cannot create content root");
}

// All that a job needs, copied on the GUI thread, so the pool thread touches no member of the
// controller.
struct JobInput
{
    std::shared_ptr<const TobrinUpdates::ResourceSession> session;
    QString contentRoot;
    QByteArray trustKey;
    bool download = false;
};

std::shared_ptr<TobrinUpdates::ContentUpdateStore> makeStore(const JobInput &input)
{
    const auto options = contentStoreOptions(input.contentRoot, input.session->scope());
    // An empty key selects the store's constructor without a key.
    if (input.trustKey.isEmpty())
        return std::make_shared<TobrinUpdates::ContentUpdateStore>(options);
    return std::make_shared<TobrinUpdates::ContentUpdateStore>(options, input.trustKey);
}

ResourceUpdateController::Result runUpdateJob(const JobInput &input)
{
    ResourceUpdateController::Result result;
    result.session = input.session;
    // Failures end up in the message. An exception that left the job would be thrown again by
    // m_watcher.result() on the GUI thread.
    try {
        validateCacheRoot(input.contentRoot);
        result.store = makeStore(input);
        if (input.download) {
            const auto update = result.store->update(input.session);
            if (update.code == TobrinUpdates::ContentUpdateStore::UpdateCode::Busy)
                fail("Resource cache busy");
            // Without a snapshot, content stays null and the controller falls back to the built-in
            // status.
            result.content = update.snapshot;
            // current stays false even for an unchanged release, so tick activates it unless it
            // finds the same release already in use.
            result.unchanged = update.code == TobrinUpdates::ContentUpdateStore::UpdateCode::Current;
        } else {
            result.content = result.store->openCurrent(input.session);
            // openCurrent reads what the store already holds as current, so tick can install it
            // without an activation job.
            result.current = true;
        }
        if (result.content)
            result.snapshot = std::make_shared<TobrinUpdates::UpdatedSnapshot>(result.content, input.session);
    } catch (const std::exception &e) {
        qCInfo(lcPetCore) << "Content check failed:" << e.what();
        // onJobFinished tests the message first, so content set before the exception is not used.
        result.message = kCheckFailed;
    } catch (...) {
        result.message = kCheckFailed;
    }
    return result;
}

// Takes and returns the whole Result: on success it comes back with current set, and the next tick
// installs it; on failure the message makes onJobFinished drop it.
ResourceUpdateController::Result activatePending(ResourceUpdateController::Result result)
{
    try {
        result.store->activate(result.content, result.session);
        result.current = true;
    } catch (const std::exception &e) {
        qCInfo(lcPetCore) << "Content activation failed:" << e.what();
        result.message = kActivationFailed;
        return result;
    }
    // The release is already active here, so a failed clean-up is logged and does not undo the
    // switch.
    try {
        result.store->maintain(result.session);
    } catch (const std::exception &e) {
        qCInfo(lcPetCore) << "Content maintenance stopped:" << e.what();
    }
    return result;
}

} // namespace

TobrinUpdates::ContentUpdateStore::Options contentStoreOptions(const QString &contentRoot,
                                                               const QString &scope)
{
    TobrinUpdates::ContentUpdateStore::Options options;
    // Each scope has a folder of its own: root "/u/content-v1" with scope "a1" gives
    // "/u/content-v1/a1".
    options.cacheRoot = contentRoot + QLatin1Char('/') + scope;
    options.deviceScope = scope;
    options.clientBuild = kClientBuild;
    options.sequenceFloor = 1;
    return options;
}

ResourceUpdateController::ResourceUpdateController(TobrinApplication *application,
                                                   TobrinResources::FarmResourceSlot *farmSlot,
                                                   const QString &updatesFolder, QObject *parent)
    : QObject(parent)
    , m_application(application)
    , m_farmSlot(farmSlot)
{
    m_contentRoot = updatesFolder + QLatin1Char('/')
        + TobrinResources::ReleaseConstants::instance().storageNamespace() + QStringLiteral("/content-v1");
    std::shared_ptr<TobrinUpdates::ResourceGateway> gateway;
    try {
        gateway = std::make_shared<TobrinUpdates::ResourceGateway>();
    } catch (const std::exception &e) {
        // A bad built-in address must not stop the program: no updates then.
        qCWarning(lcPetCore) << "Content updates unavailable:" << e.what();
    }
    // A null gateway is accepted: available() is then false and begin returns without starting a
    // job.
    construct(std::move(gateway));
}

ResourceUpdateController::ResourceUpdateController(TobrinApplication *application,
                                                   TobrinResources::FarmResourceSlot *farmSlot,
                                                   const QString &updatesFolder,
                                                   const ResourceUpdateSeams &seams, QObject *parent)
    : QObject(parent)
    , m_application(application)
    , m_farmSlot(farmSlot)
    , m_trustKey(seams.trustKey)
{
    m_contentRoot = updatesFolder + QLatin1Char('/')
        + TobrinResources::ReleaseConstants::instance().storageNamespace() + QStringLiteral("/content-v1");
    construct(seams.gateway);
}

void ResourceUpdateController::construct(std::shared_ptr<TobrinUpdates::ResourceGateway> gateway)
{
    m_gateway = std::move(gateway);
    // One thread, so two jobs cannot work on the cache at the same time.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(1000);
    m_status = kBuiltIn;
    // Connected before the first setFuture, so no finished signal is missed. m_jobGeneration is
    // read when the signal arrives; with one job at a time it belongs to that job.
    connect(&m_watcher, &QFutureWatcher<Result>::finished, this, [this] { onJobFinished(m_jobGeneration); });
    connect(&m_timer, &QTimer::timeout, this, &ResourceUpdateController::tick);
    m_timer.start(kTickMs);
    // Waits for the event loop, so the creator can still set contentSwitchAllowed and connect to
    // the signals before the cached release is opened.
    QTimer::singleShot(0, this, [this] {
        if (!m_stopping && !m_busy)
            begin(false);
    });
    m_notifier.start();
}

ResourceUpdateController::~ResourceUpdateController()
{
    // Goes first so that a running transfer is cancelled before the wait below, which has no time
    // limit.
    quit();
    m_pool.waitForDone(-1);
}

void ResourceUpdateController::check()
{
    // m_pending is tested here because begin does not test it: a new result would replace the
    // release that is waiting.
    if (!m_busy && !m_pending && !m_stopping && m_gateway)
        begin(true);
}

void ResourceUpdateController::quit()
{
    // The destructor calls this again after the application's quit; the second call does nothing.
    if (m_stopping)
        return;
    ++m_generation;
    m_stopping = true;
    if (m_gateway)
        m_gateway->invalidate();
    m_pending.reset();
    m_timer.stop();
    m_watcher.disconnect(this);
}

void ResourceUpdateController::begin(bool download)
{
    if (m_stopping || m_busy || !m_gateway)
        return;
    m_busy = true;
    // Both trips through the pool note the generation at their start, for onJobFinished to
    // compare.
    m_jobGeneration = m_generation;
    m_status = download ? kDownloading : kVerifying;
    m_notifier.publish();
    const JobInput input{m_gateway->openSession(), m_contentRoot, m_trustKey, download};
    startJob([input] { return runUpdateJob(input); });
}

// The caller sets m_busy and m_jobGeneration first. setFuture replaces the watched future, so the
// job before must have ended.
void ResourceUpdateController::startJob(std::function<Result()> job)
{
    m_watcher.setFuture(QtConcurrent::run(&m_pool, std::move(job)));
}

void ResourceUpdateController::onJobFinished(quint64 jobGeneration)
{
    // Cleared before tick is called below, which returns at once while a job is busy.
    m_busy = false;
    if (m_stopping)
        return;
    if (jobGeneration == m_generation) {
        Result result = m_watcher.result();
        if (!result.message.isEmpty()) {
            m_status = result.message;
        } else if (!result.content) {
            m_status = kBuiltIn;
        } else {
            m_pending = std::move(result);
            // Tries at once instead of waiting for the timer. If the pet became active during an
            // activation job, the release simply waits again, now as current.
            tick();
        }
    }
    m_notifier.publish();
}

bool ResourceUpdateController::petIdle() const
{
    const PetPlayback::PetPlaybackController *player = m_application->player();
    // No player at all counts as idle, and so does a pet paused by the user, whatever its action.
    return !player || player->userPaused() || player->action() == QLatin1String("idle");
}

void ResourceUpdateController::tick()
{
    if (m_stopping || m_busy || !m_pending)
        return;
    const TobrinApplication::Snapshot inUse = m_application->snapshot();
    // Nothing to do when the store reports no change and this same release was installed here and
    // is still in use by the application. If the application has since lost it or holds another,
    // the normal path installs it again.
    if (m_pending->unchanged && m_pending->snapshot && m_pending->snapshot->identity() == m_installedIdentity
        && inUse && inUse->available() && inUse->identity() == m_installedIdentity) {
        m_pending.reset();
        m_status = kUpToDate.arg(m_sequence);
        m_notifier.publish();
        return;
    }
    // m_pending is kept, so each later tick asks again.
    if (!petIdle() || (contentSwitchAllowed && !contentSwitchAllowed())) {
        m_status = kWaiting;
        m_notifier.publish();
        return;
    }
    Result pending = std::move(*m_pending);
    // A moved-from optional still holds a value. Emptying it before the install means that a
    // nested tick finds nothing to do.
    m_pending.reset();
    // Activation works on the store, so it goes to the pool; onJobFinished brings the release back
    // here with current set.
    if (!pending.current) {
        m_busy = true;
        m_jobGeneration = m_generation;
        startJob([pending] { return activatePending(pending); });
        return;
    }
    // The pet core decides first, and the farm follows when it accepts, so a refusal leaves the
    // farm's snapshot as it was.
    if (pending.snapshot && pending.snapshot->available()
        && m_application->installSnapshot(pending.snapshot)) {
        m_farmSlot->setSnapshot(pending.snapshot);
        m_sequence = TobrinUpdates::requireSnapshot(pending.content).release.sequence;
        m_installedIdentity = pending.snapshot->identity();
        m_status = kVerified.arg(m_sequence);
    } else {
        // The refused release is dropped, while m_sequence and m_installedIdentity still describe
        // the last one installed. A later check may try again.
        m_status = kSwitchRefused;
    }
    m_notifier.publish();
}

} // namespace TobrinPetCore
