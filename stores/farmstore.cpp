/*
 * Runs a small farm of nine plots that are loosened, sown, watered and harvested, and keeps it in
 * a guarded JSON file. An action checks its conditions, edits a copy of the state and passes it to
 * commit, which saves before it replaces the state in memory, so a failed save leaves the farm as
 * it was. Growth is not stored: it is worked out from the planting time and the clock whenever it
 * is asked for. The constructor loads the saved farm or creates and saves a new one.
 */
#include "stores/farmstore.h"

#include "stores/farmdocument_p.h"
#include "core/filesafety.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator64>
#include <QUuid>

#include <cmath>

using TobrinCore::GuardedStore;
using TobrinCore::GuardedStoreMessages;
using TobrinCore::GuardedStoreSettings;
using TobrinCore::isCanonicalUuid;
using TobrinCore::kFarmFile;

namespace TobrinStores {

namespace {

const QString kProfileIdentityInvalid = QStringLiteral("本地档案身份无效。");
const QString kRestored = QStringLiteral("农场已恢复。");
const QString kWelcome = QStringLiteral("欢迎来到豆团农场，先为地块松土。");

GuardedStoreSettings farmFileSettings(const QString &directory)
{
    // Resolved once, so a later change of the working directory does not move the file or its
    // lock.
    const QString absolute = QFileInfo(directory).absoluteFilePath();
    GuardedStoreSettings settings;
    settings.directory = absolute;
    settings.documentName = kFarmFile.documentName();
    settings.lockPath = absolute + u'/' + kFarmFile.lockName();
    settings.maxBytes = FarmDocument::maxBytes;
    // A reference, so the texts below go straight into the settings that are returned.
    GuardedStoreMessages &m = settings.messages;
    m.directoryUnsafe = QStringLiteral("农场目录无法安全打开。");
    m.pathLinked = QStringLiteral("农场文件是链接，已保留原文件。");
    m.lockHeld = QStringLiteral("另一个豆团内测实例正在使用此农场，未修改资料。");
    m.unreadable = QStringLiteral("农场存档无法读取，已保留原文件。");
    m.corrupt = QStringLiteral("农场存档损坏，已保留原文件。");
    m.mismatch = QStringLiteral("农场存档或所属身份不匹配，已保留原文件且停止写入。");
    m.saveTargetChanged = QStringLiteral("农场保存目标已变化，原存档已保留。");
    m.outsideChange = QStringLiteral("农场文件已被修改，已保留文件并停止写入。");
    m.saveFailed = QStringLiteral("农场保存失败，当前操作未提交。");
    m.readOnly = QStringLiteral("农场目录所在的磁盘是只读的，无法保存。");
    m.diskFull = QStringLiteral("农场目录所在的磁盘已满，无法保存。请清理磁盘空间后重新启动豆团。");
    m.syncFailed = QStringLiteral("农场已保存，但磁盘在保存时报告了错误，请检查磁盘后重新启动豆团。");
    return settings;
}

// A uniform double in [0, 1) with 53 random bits.
double systemRandom()
{
    // Dropping 11 of 64 bits leaves 53, as many as a double holds exactly. The largest result is
    // (2^53 - 1) / 2^53, still below 1 as harvest requires.
    return double(QRandomGenerator64::global()->generate() >> 11) * 0x1.0p-53;
}

bool validPlotIndex(int plot)
{
    return plot >= 0 && plot < 9;
}

struct Crop
{
    const char *name;
    const char *title;
    const char *symbol;
    qint64 growthSeconds;
    int coins;
};

// The names are written into saved farms, so renaming one makes farms that contain it unreadable.
// The longest growth time, 7200 s, is repeated as the limit in remainingSeconds and is built into
// the latest sowing time, so a slower crop would mean changing those too.
constexpr Crop kCrops[] = {
    {"radish", "小萝卜", "🥕", 300, 5},
    {"corn", "玉米", "🌽", 1800, 20},
    {"watermelon", "西瓜", "🍉", 7200, 60},
};

const Crop *findCrop(const QString &name)
{
    for (const Crop &crop : kCrops) {
        if (name == QLatin1String(crop.name))
            return &crop;
    }
    return nullptr;
}

} // namespace

QString cropTitle(const QString &crop)
{
    const Crop *found = findCrop(crop);
    return found ? QString::fromUtf8(found->title) : QString();
}

QString cropSymbol(const QString &crop)
{
    const Crop *found = findCrop(crop);
    return found ? QString::fromUtf8(found->symbol) : QString();
}

// The 0 for an unknown name is relied on: parsePlot refuses such a crop, and growthProgress avoids
// dividing by it.
qint64 cropGrowthSeconds(const QString &crop)
{
    const Crop *found = findCrop(crop);
    return found ? found->growthSeconds : 0;
}

int cropCoins(const QString &crop)
{
    const Crop *found = findCrop(crop);
    return found ? found->coins : 0;
}

namespace {
// Watering makes the whole growth time 80 % of the normal one.
qint64 totalGrowthMs(const FarmPlot &plot)
{
    // The factor also turns seconds into milliseconds: a radish takes 300 * 1000 = 300000 ms dry
    // and 300 * 800 = 240000 ms watered.
    return cropGrowthSeconds(plot.crop) * (plot.watered ? 800 : 1000);
}
} // namespace

// Watering shortens the total but leaves the planting time alone, so progress jumps: a radish 120
// s old goes from 120/300 = 0.4 to 120/240 = 0.5. A clock set back before the planting time gives
// 0, not a negative value.
double growthProgress(const FarmPlot &plot, qint64 nowMs)
{
    if (!plot.planted())
        return 0;
    const qint64 total = totalGrowthMs(plot);
    if (total <= 0)
        return 0;
    const double progress = double(nowMs - plot.plantedAt) / double(total);
    return std::clamp(progress, 0.0, 1.0);
}

qint64 remainingSeconds(const FarmPlot &plot, qint64 nowMs)
{
    if (!plot.planted())
        return 0;
    // Rounds up, so 1 ms left gives (1 + 999) / 1000 = 1 and 0 ms left gives 0. An unripe crop
    // therefore does not show zero seconds. The upper limit matters when the clock was set back.
    const qint64 seconds = (totalGrowthMs(plot) + plot.plantedAt - nowMs + 999) / 1000;
    return std::clamp<qint64>(seconds, 0, 7200);
}

QString countdownText(const FarmPlot &plot, qint64 nowMs)
{
    if (!plot.planted())
        return plot.tilled ? QStringLiteral("可以播种") : QStringLiteral("等待松土");
    if (growthProgress(plot, nowMs) >= 1)
        return QStringLiteral("可以收获了");
    const qint64 seconds = remainingSeconds(plot, nowMs);
    if (seconds < 60)
        return QStringLiteral("还要 %1 秒").arg(seconds);
    // Minutes are rounded up here, so 61 s reads as 2 minutes and 3599 s as 60. From one hour on
    // the odd seconds are dropped instead: 3659 s reads as 1 hour 0 minutes.
    if (seconds < 3600)
        return QStringLiteral("还要 %1 分钟").arg((seconds + 59) / 60);
    return QStringLiteral("还要 %1 小时 %2 分钟").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

FarmStore::FarmStore(const QString &directory, const QString &profileID, const QString &petInstanceID,
                     Clock clock, Random random, QObject *parent)
    : QObject(parent)
    , m_file(farmFileSettings(directory))
    , m_clock(std::move(clock))
    , m_random(random ? std::move(random) : Random(&systemRandom))
{
    openFile(profileID, petInstanceID);
    m_notifier.start();
}

FarmStore::~FarmStore() = default;

// An empty identifier accepts whatever identity the file has, or asks for a new one if there is no
// file. A malformed one marks the store unhealthy before the file is opened.
void FarmStore::openFile(const QString &givenProfile, const QString &givenPet)
{
    if ((!givenProfile.isEmpty() && !isCanonicalUuid(givenProfile))
        || (!givenPet.isEmpty() && !isCanonicalUuid(givenPet))) {
        m_file.markUnhealthy(kProfileIdentityInvalid);
        publishChanges();
        return;
    }

    // The callback fills these locals, and they reach the members only when the file was accepted,
    // so a refused file leaves no half-read farm behind.
    FarmState parsed;
    QJsonObject adoption;
    int version = 1;
    const auto canonicalize = [&](const QJsonObject &doc) -> std::optional<QJsonObject> {
        // The identity is taken before any check so a refused farm still
        // tells whose it is.
        m_profileID = doc.value(QLatin1String("profileID")).toString();
        m_petInstanceID = doc.value(QLatin1String("petInstanceID")).toString();
        if (!FarmDocument::envelopeValid(doc, m_profileID, m_petInstanceID))
            return std::nullopt;
        if ((!givenProfile.isEmpty() && givenProfile != m_profileID)
            || (!givenPet.isEmpty() && givenPet != m_petInstanceID))
            return std::nullopt;
        version = int(doc.value(QLatin1String("schemaVersion")).toDouble());
        if (!parseFarmState(FarmDocument::content(doc), &parsed))
            return std::nullopt;
        if (!FarmDocument::readAdoption(doc, version, &adoption))
            return std::nullopt;
        // Returns the document as this store would write it, rebuilt from the parsed values rather
        // than passed through.
        return FarmDocument::write(parsed, m_profileID, m_petInstanceID, version, adoption);
    };

    switch (m_file.open(canonicalize)) {
    case GuardedStore::Opening::Failed:
        publishChanges();
        return;
    case GuardedStore::Opening::Loaded:
        m_state = parsed;
        m_schemaVersion = version;
        m_adoption = adoption;
        m_status = kRestored;
        return;
    case GuardedStore::Opening::Fresh:
        break;
    }

    // A new farm takes the identifiers given and makes up random ones for the rest. It is saved at
    // once, so the identity is the same at the next start.
    const auto newIdentifier = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    m_profileID = givenProfile.isEmpty() ? newIdentifier() : givenProfile;
    m_petInstanceID = givenPet.isEmpty() ? newIdentifier() : givenPet;
    if (saveState(m_state))
        m_status = kWelcome;
}

QJsonObject FarmStore::document(const FarmState &state) const
{
    return FarmDocument::write(state, m_profileID, m_petInstanceID, m_schemaVersion, m_adoption);
}

bool FarmStore::saveState(const FarmState &candidate)
{
    return saveDocument(document(candidate));
}

// Listeners are told when a save turns a healthy store unhealthy. Later failures of the same store
// are not announced again, and the caller sees them as false.
bool FarmStore::saveDocument(const QJsonObject &doc)
{
    const bool wasHealthy = m_file.healthy();
    if (m_file.save(doc))
        return true;
    if (wasHealthy && !m_file.healthy())
        publishChanges();
    return false;
}

// The order matters: the state and status change after the save succeeded, and listeners are told
// last, so they read values that are already on disk.
bool FarmStore::commit(const FarmState &candidate, const QString &status)
{
    if (!saveState(candidate))
        return false;
    m_state = candidate;
    m_status = status;
    publishChanges();
    return true;
}

QVariantList FarmStore::plots() const
{
    // One reading of the clock serves the whole list, so the plots are comparable and "ready"
    // agrees with the countdown text.
    const qint64 now = m_clock();
    QVariantList list;
    list.reserve(int(m_state.plots.size()));
    for (int i = 0; i < int(m_state.plots.size()); ++i) {
        const FarmPlot &plot = m_state.plots[size_t(i)];
        const double progress = growthProgress(plot, now);
        list.append(QVariantMap{
            {QStringLiteral("id"), i},
            {QStringLiteral("tilled"), plot.tilled},
            {QStringLiteral("crop"), plot.crop},
            {QStringLiteral("cropTitle"), cropTitle(plot.crop)},
            {QStringLiteral("symbol"), cropSymbol(plot.crop)},
            {QStringLiteral("watered"), plot.watered},
            {QStringLiteral("progress"), progress},
            {QStringLiteral("ready"), progress >= 1},
            {QStringLiteral("countdown"), countdownText(plot, now)},
        });
    }
    return list;
}

// Needed once per plot: harvesting leaves the soil loosened, so the plot can be sown again
// directly.
bool FarmStore::loosen(int plot)
{
    if (!healthy() || !validPlotIndex(plot))
        return false;
    const FarmPlot &current = m_state.plots[size_t(plot)];
    if (current.tilled || current.planted())
        return false;
    FarmState candidate = m_state;
    candidate.plots[size_t(plot)].tilled = true;
    if (!commit(candidate, QStringLiteral("松土完成，可以播种了。")))
        return false;
    // Sent after the commit, so a receiver finds the new state in place and a failed save sends
    // nothing.
    Q_EMIT actionCommitted(QStringLiteral("loosen_soil"), plot);
    return true;
}

bool FarmStore::sow(int plot, const QString &crop)
{
    // The same reading is range-checked and stored as the planting time. At the latest allowed
    // moment, a watermelon's 7200000 ms end at 253402300799000.
    const qint64 now = m_clock();
    if (!healthy() || !validPlotIndex(plot) || !findCrop(crop))
        return false;
    const FarmPlot &current = m_state.plots[size_t(plot)];
    // The slowest crop must still ripen within the document's time range.
    if (!current.tilled || current.planted() || now < 1 || now > 253402293599000)
        return false;
    FarmState candidate = m_state;
    FarmPlot &target = candidate.plots[size_t(plot)];
    target.crop = crop;
    target.plantedAt = now;
    target.watered = false;
    if (!commit(candidate, QString(cropTitle(crop) + QStringLiteral("已播种。"))))
        return false;
    Q_EMIT actionCommitted(QStringLiteral("sow"), plot);
    return true;
}

// Works once per crop and not on a ripe one. It can ripen a crop on the spot: a radish 250 s old
// is past the 240 s a watered one needs.
bool FarmStore::water(int plot)
{
    if (!healthy() || !validPlotIndex(plot))
        return false;
    const FarmPlot &current = m_state.plots[size_t(plot)];
    if (!current.planted() || current.watered)
        return false;
    if (growthProgress(current, m_clock()) >= 1)
        return false;
    FarmState candidate = m_state;
    candidate.plots[size_t(plot)].watered = true;
    if (!commit(candidate, QStringLiteral("浇水完成，成熟时间缩短 20%。")))
        return false;
    Q_EMIT actionCommitted(QStringLiteral("water"), plot);
    return true;
}

bool FarmStore::harvest(int plot)
{
    if (!healthy() || !validPlotIndex(plot))
        return false;
    // Refers to the live state, which commit replaces, so the reward is worked out from it
    // beforehand.
    const FarmPlot &current = m_state.plots[size_t(plot)];
    if (!current.planted())
        return false;
    if (growthProgress(current, m_clock()) < 1)
        return false;
    // Drawn after the ripeness check, so trying too early uses up no random number. The source can
    // be supplied from outside, so NaN or a value outside [0, 1) refuses the harvest.
    const double draw = m_random();
    if (!std::isfinite(draw) || draw < 0 || draw >= 1)
        return false;
    // A draw of 0.1499 doubles and 0.15 does not, a chance of 15 %. A watermelon then brings 120
    // coins instead of 60.
    const bool doubled = draw < 0.15;
    const qint64 reward = qint64(cropCoins(current.crop)) * (doubled ? 2 : 1);
    // Added in 64 bits so the test itself cannot overflow. The limit is the one parseFarmState
    // accepts; above it the harvest is refused and the crop stays in place.
    if (qint64(m_state.coins) + reward > 2147483647)
        return false;
    FarmState candidate = m_state;
    candidate.coins = int(m_state.coins + reward);
    // The three crop fields are reset together, because a saved plot without a crop must have time
    // 0 and be unwatered.
    FarmPlot &target = candidate.plots[size_t(plot)];
    target.crop.clear();
    target.plantedAt = 0;
    target.watered = false;
    const QString status = doubled ? QStringLiteral("双倍收获！获得 %1 金币。").arg(reward)
                                   : QStringLiteral("收获完成，获得 %1 金币。").arg(reward);
    return commit(candidate, status);
}

// For the passing of time: progress and countdown move on without any change to the state. Unlike
// publishChanges, it does not emit changed().
void FarmStore::refresh()
{
    m_notifier.publish();
}

void FarmStore::publishChanges()
{
    m_notifier.publish();
    Q_EMIT changed();
}

void FarmStore::setVisible(bool value)
{
    // An unchanged value returns early, which spares a write to disk.
    if (!healthy() || value == m_state.visible)
        return;
    FarmState candidate = m_state;
    candidate.visible = value;
    commit(candidate, QStringLiteral("农场显示已更新。"));
}

void FarmStore::setScale(double value)
{
    // NaN must be refused before clamping, because its comparisons are false and it would pass
    // through the clamp unchanged.
    if (!healthy() || !std::isfinite(value))
        return;
    // The comparison uses the limited value, so asking for 2.0 when the scale is already 1.2 saves
    // nothing.
    const double limited = std::clamp(value, 0.6, 1.2);
    if (limited == m_state.scale)
        return;
    FarmState candidate = m_state;
    candidate.scale = limited;
    commit(candidate, QStringLiteral("农场大小已更新。"));
}

void FarmStore::setBalance(const QString &value)
{
    // An unknown mode is ignored without a message; saved, it would make the document fail its own
    // check at the next start.
    if (!healthy() || !FarmDocument::isBalance(value) || value == m_state.balance)
        return;
    FarmState candidate = m_state;
    candidate.balance = value;
    commit(candidate, QStringLiteral("豆团与农场比例已更新。"));
}

} // namespace TobrinStores
