/*
 * Owns the pet's snapshot, frame store and player and replaces them as one set. installSnapshot
 * and selectPack lead to loadPack, which builds the new set aside, saves the pack setting, swaps
 * the members and hands the old set to retire. User commands pass commandsAllowed, which drops
 * resources whose snapshot has become unavailable and refuses during quiet. Changed settings
 * arrive through applyPetSettings and applyReduceMotion, where m_echoGuard and m_applying stop the
 * class from reacting to its own changes.
 */
#include "petcore/tobrinapplication.h"

#include "core/fail.h"
#include "petcore/petcorelog.h"
#include "playback/packcatalog.h"
#include "playback/petplaybackcontroller.h"
#include "playback/sharedframestore.h"
#include "resources/contentcontract.h"
#include "resources/resourcesnapshot.h"
#include "core/filesafety.h"
#include "stores/localtools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

namespace TobrinPetCore {

namespace {

const QString kPackSetting = QStringLiteral("petAssetPack");
const QString kSoundSetting = QStringLiteral("soundEnabled");
const QString kReduceMotionSetting = QStringLiteral("reduceMotion");
const QString kIdle = QStringLiteral("idle");

const QString kInstallFailed = QStringLiteral("豆团素材暂时无法读取，请检查安装文件。");
const QString kLoadFailed = QStringLiteral("豆团素材暂时无法读取，继续保留当前可用素材。");

bool isKnownPack(const QString &pack)
{
    return TobrinResources::ContentContract::isActionPack(pack);
}

bool isFarmAction(const QString &action)
{
    return action == QLatin1String("loosen_soil") || action == QLatin1String("sow")
        || action == QLatin1String("water");
}

// The text of the exception being handled.
QString failureText()
{
    // Call this from a catch block: a bare throw with no exception in flight ends the program.
    try {
        throw;
    } catch (const std::exception &failure) {
        return QString::fromLocal8Bit(failure.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

bool isAvailable(const TobrinApplication::Snapshot &snapshot)
{
    return snapshot && snapshot->available();
}

} // namespace

QString frameStoreKey(const QString &identity, const QString &pack)
{
    // JSON quotes and separates the parts, so identity "a" with pack "bc" and identity "ab" with
    // pack "c" hash differently, although both join to "abc".
    const QJsonArray parts{QStringLiteral("tobrin-frame-store/v1"), identity, pack};
    return TobrinCore::sha256Hex(QJsonDocument(parts).toJson(QJsonDocument::Compact));
}

TobrinApplication::TobrinApplication(Snapshot snapshot, const QString &petInstanceID,
                                     TobrinStores::LocalTools *tools, QObject *parent,
                                     TobrinCore::MonotonicNsClock playerClockNs)
    : QObject(parent)
    , m_tools(tools)
    , m_petInstanceID(petInstanceID)
    , m_playerClockNs(std::move(playerClockNs))
{
    if (m_tools) {
        // settingsChanged may bring a new pack, sound or motion choice, while changed leads to the
        // motion rules alone.
        connect(m_tools, &TobrinStores::LocalTools::settingsChanged, this,
                &TobrinApplication::applyPetSettings);
        connect(m_tools, &TobrinStores::LocalTools::changed, this, &TobrinApplication::applyReduceMotion);
    }
    // The result is not needed: after a failure there is no player, and commands are refused until
    // a later install succeeds.
    installSnapshot(std::move(snapshot));
    m_notifier.start();
}

TobrinApplication::~TobrinApplication()
{
    // Ends the player before its store and snapshot, whatever the order of the members.
    clearResources();
}

PetPlayback::PetPlaybackController *TobrinApplication::player() const
{
    return m_player.get();
}

QString TobrinApplication::error() const
{
    // An error of this class hides the player's own.
    if (!m_error.isEmpty())
        return m_error;
    return m_player ? m_player->error() : QString();
}

bool TobrinApplication::resourcesAvailable() const
{
    return isAvailable(m_snapshot);
}

QVariant TobrinApplication::setting(const QString &key) const
{
    // Without tools each setting reads as empty text or false.
    return m_tools ? m_tools->settings().value(key) : QVariant();
}

void TobrinApplication::setError(const QString &text)
{
    m_error = text;
    publishState();
}

void TobrinApplication::publishState()
{
    m_notifier.publish();
    Q_EMIT stateChanged();
}

// More than a query: it clears a set whose snapshot is no longer available and emits the signals
// for that. Callers must look at m_player after this call, not before.
bool TobrinApplication::usable()
{
    if (isAvailable(m_snapshot))
        return true;
    if (m_snapshot || m_player || m_frameStore)
        clearResources();
    return false;
}

bool TobrinApplication::commandsAllowed()
{
    // usable() stands first because it may reset m_player.
    return usable() && m_player && !(m_tools && m_tools->quiet());
}

bool TobrinApplication::installSnapshot(Snapshot snapshot)
{
    try {
        // The same release is already in use: the running set stays, and the snapshot passed in is
        // not taken over.
        if (isAvailable(m_snapshot) && isAvailable(snapshot)
            && snapshot->identity() == m_snapshot->identity())
            return true;
        if (!snapshot) {
            clearResources();
            return true;
        }
        // The running set is left alone; just the error text changes.
        if (!snapshot->available()) {
            setError(kInstallFailed);
            return false;
        }
        // A pet that is running keeps its pack and the user's pause across a content update.
        // Otherwise the saved setting names the pack, and the pet starts unpaused.
        const bool keepPack = isAvailable(m_snapshot) && m_player;
        const QString pack = keepPack ? m_pack : setting(kPackSetting).toString();
        const bool startPaused = keepPack && m_player->userPaused();
        // A failed load has set its own error text where it has one, so this returns without
        // reaching the general text below, which is for exceptions.
        return loadPack(std::move(snapshot), pack, startPaused);
    } catch (...) {
        qCWarning(lcPetCore, "Snapshot installation failed: %s", qPrintable(failureText()));
    }
    setError(kInstallFailed);
    return false;
}

bool TobrinApplication::loadPack(Snapshot snap, const QString &pack, bool startPaused)
{
    if (!isAvailable(snap) || !isKnownPack(pack))
        return false;

    // Declared before the player, which holds a plain pointer to it, so that on an early return
    // the player is destroyed first.
    std::unique_ptr<PetPlayback::SharedFrameStore> store;
    std::unique_ptr<PetPlayback::PetPlaybackController> player;
    PetPlayback::CatalogClip idle;
    try {
        const PetPlayback::ReadResult manifest = snap->read(pack, QStringLiteral("manifest.json"),
                                                            manifestMaxBytes);
        std::optional<PetPlayback::PackCatalog> catalog;
        if (manifest.error.isEmpty())
            catalog = PetPlayback::parsePackCatalog(manifest.bytes, nullptr);
        if (!catalog)
            TobrinCore::fail("Resource catalog unavailable");
        const QString identity = snap->identity();
        if (identity.isEmpty())
            TobrinCore::fail("Resource identity required");
        // Copied out now, as the catalog is moved into the player below. A catalog without an idle
        // clip gives a default one.
        idle = catalog->clips.value(kIdle);

        store = std::make_unique<PetPlayback::SharedFrameStore>(
            snap->reader(pack), frameStoreKey(identity, pack), nullptr, frameStoreBudgetBytes);
        player = std::make_unique<PetPlayback::PetPlaybackController>(
            store.get(), std::move(*catalog), m_petInstanceID, nullptr, m_playerClockNs);
    } catch (...) {
        qCWarning(lcPetCore, "Pack %s not loaded: %s", qPrintable(pack), qPrintable(failureText()));
        // Player before store, for the same plain pointer.
        player.reset();
        store.reset();
        // A pack change passes in the snapshot already in use; revoking that would break the pet
        // that is still running.
        if (snap != m_snapshot)
            snap->revoke();
        setError(kLoadFailed);
        return false;
    }

    player->setAudioEnabled(setting(kSoundSetting).toBool());
    if (m_mainWindow)
        player->setMainWindow(m_mainWindow);
    if (m_petWindow)
        player->setDesktopWindow(m_petWindow);
    // Asked again, because the snapshot may have become unavailable while the set was being built.
    // The old set is still in place.
    if (!snap->available())
        return false;

    // Saving may call applyPetSettings at once. When changing from pack A to B, the setting
    // already says B while m_pack still says A, so without the guard it would load B again from
    // inside this load.
    const bool echoGuard = m_echoGuard;
    m_echoGuard = true;
    const bool saved = m_tools && m_tools->setSetting(kPackSetting, pack);
    m_echoGuard = echoGuard;
    // A failed save, or no tools to save with, gives up the new pack and leaves the running one,
    // so the setting and the pack shown do not drift apart.
    if (!saved)
        return false;

    // Swap, then retire the old player before its frame store and snapshot.
    Snapshot oldSnapshot = std::exchange(m_snapshot, snap);
    std::unique_ptr<PetPlayback::PetPlaybackController> oldPlayer = std::exchange(m_player,
                                                                                  std::move(player));
    std::unique_ptr<PetPlayback::SharedFrameStore> oldStore = std::exchange(m_frameStore, std::move(store));
    // Must be set before applyPetSettings runs below, which compares it with the saved setting.
    m_pack = pack;
    m_error.clear();
    // snap is passed as the one to keep, so a pack change within one snapshot does not revoke it.
    retire(std::move(oldPlayer), std::move(oldStore), std::move(oldSnapshot), snap);

    // These flags described the old player.
    m_applying = false;
    m_wasQuiet = false;
    m_heldStill = false;
    m_idleFrameCount = idle.frameCount;
    // A negative rest frame becomes 0, so -1 holds the first frame.
    m_idleRestFrame = std::max(idle.breathRestFrame, 0);
    m_idlePeakFrame = idle.breathPeakFrame;

    connect(m_player.get(), &PetPlayback::PetPlaybackController::stateChanged, this,
            &TobrinApplication::publishState);
    // Put off until the player's signal has returned, since applying the settings may change the
    // pack and destroy that player.
    connect(m_player.get(), &PetPlayback::PetPlaybackController::actionFinished, this,
            [this] { QTimer::singleShot(0, this, &TobrinApplication::applyPetSettings); });
    m_player->playAction(kIdle);
    applyPetSettings();
    // Comes last, after idle has started and the settings are applied. m_player is tested again
    // because applyPetSettings can clear the resources.
    if (startPaused && m_player)
        m_player->pause();

    // Emitted once all members agree, so a receiver sees the complete new set.
    Q_EMIT packChanged();
    publishState();
    Q_EMIT resourcesChanged();
    return true;
}

void TobrinApplication::retire(std::unique_ptr<PetPlayback::PetPlaybackController> player,
                               std::unique_ptr<PetPlayback::SharedFrameStore> store, Snapshot snapshot,
                               const Snapshot &kept)
{
    // The player goes first and dies before its store, so nothing of it can
    // read through a revoked reader afterwards.
    if (player) {
        // Whatever clear() emits must not reach this object, which may already show the new
        // player.
        disconnect(player.get(), nullptr, this, nullptr);
        player->clear();
    }
    if (store)
        store->revoke();
    if (snapshot && snapshot != kept)
        snapshot->revoke();
    // Written out because the language does not fix the order in which parameters are set up and
    // destroyed.
    player.reset();
    store.reset();
}

void TobrinApplication::clearResources()
{
    // Noted before the moves below empty the members. With nothing held, no signal is sent.
    const bool changed = m_snapshot || m_player || m_frameStore;
    // m_pack is left as it was and still names the last pack.
    retire(std::move(m_player), std::move(m_frameStore), std::move(m_snapshot), nullptr);
    m_error.clear();
    m_applying = false;
    m_wasQuiet = false;
    m_heldStill = false;
    if (changed) {
        Q_EMIT packChanged();
        publishState();
        Q_EMIT resourcesChanged();
    }
}

bool TobrinApplication::selectPack(const QString &pack)
{
    if (!usable())
        return false;
    // Quiet protects a pet on show; with no player, a pack may still be loaded.
    if (m_tools && m_tools->quiet() && m_player)
        return false;
    if (!isKnownPack(pack))
        return false;
    if (pack == m_pack && m_player)
        return true;
    // Reuses the current snapshot, and the pet starts unpaused even if the old one was paused.
    return loadPack(m_snapshot, pack, false);
}

bool TobrinApplication::playAction(const QString &id)
{
    if (!commandsAllowed())
        return false;
    // The new action ends the still pose. Left set, the flag would make the next applyReduceMotion
    // stop this action.
    m_heldStill = false;
    const bool played = m_player->playAction(id);
    // Idle may have to be held still again under reduced motion; other actions play on.
    if (id == kIdle)
        applyPetSettings();
    return played;
}

void TobrinApplication::playFarmAction(const QString &action)
{
    if (!commandsAllowed() || !isFarmAction(action))
        return;
    m_player->playAction(action);
}

void TobrinApplication::rest()
{
    if (!commandsAllowed())
        return;
    m_player->stop();
    // If stopping brings the pet back to idle, the still pose for reduced motion is set again.
    applyPetSettings();
}

void TobrinApplication::togglePause()
{
    if (!commandsAllowed())
        return;
    if (m_player->paused())
        m_player->resume();
    else
        m_player->pause();
}

void TobrinApplication::applyPetSettings()
{
    if (!usable() || !m_player || m_echoGuard)
        return;
    const QString chosen = setting(kPackSetting).toString();
    if (chosen == m_pack) {
        m_player->setAudioEnabled(setting(kSoundSetting).toBool());
        applyReduceMotion();
    } else {
        // loadPack saves the pack and calls back here, and then the names match and sound and
        // motion are applied. During quiet selectPack refuses, and a later call tries again.
        selectPack(chosen);
    }
}

void TobrinApplication::applyReduceMotion()
{
    if (!usable() || !m_player || m_applying)
        return;
    // hold() and stop() may emit signals that lead back here; the flag ends such a nested call.
    m_applying = true;
    const bool quiet = m_tools && m_tools->quiet();
    const bool reduce = setting(kReduceMotionSetting).toBool();
    if (quiet) {
        // With reduced motion, quiet shows the fixed rest frame. Otherwise the breathing position
        // is cut to a whole frame, so 7.9 shows frame 7.
        int frame = m_idleRestFrame;
        if (!reduce)
            frame = int(std::trunc(TobrinStores::breathingFrameIndex(*m_tools, m_idleFrameCount,
                                                                     m_idleRestFrame, m_idlePeakFrame)));
        m_player->hold(kIdle, frame);
    } else if (reduce && m_player->action() == kIdle) {
        m_player->hold(kIdle, 0);
        m_heldStill = true;
    } else if (m_wasQuiet || m_heldStill) {
        m_heldStill = false;
        m_player->stop();
    }
    m_wasQuiet = quiet;
    m_applying = false;
}

QJsonObject TobrinApplication::statusObject() const
{
    // Missing player or store gives an empty object, so the keys are the same in each state.
    return QJsonObject{
        {QStringLiteral("product"), QStringLiteral("pet-tobrin")},
        {QStringLiteral("resourcesAvailable"), resourcesAvailable()},
        {QStringLiteral("pack"), m_pack},
        {QStringLiteral("error"), error()},
        {QStringLiteral("accountEnabled"), false},
        {QStringLiteral("player"), m_player ? m_player->diagnostics() : QJsonObject()},
        {QStringLiteral("store"), m_frameStore ? m_frameStore->diagnostics() : QJsonObject()},
    };
}

void TobrinApplication::setMainWindow(QWindow *window)
{
    // Remembered even without a player, as loadPack gives it to the next one.
    m_mainWindow = window;
    if (m_player)
        m_player->setMainWindow(window);
}

void TobrinApplication::setPetWindow(QWindow *window)
{
    // Kept for later players too, so a pack change does not lose the window.
    m_petWindow = window;
    if (m_player)
        m_player->setDesktopWindow(window);
}

} // namespace TobrinPetCore
