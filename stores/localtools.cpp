/*
 * Keeps a small settings document on disk and runs two things from it: a reminder scheduler and a
 * breathing countdown. A settings change goes one way: build a candidate, check it, save it
 * through the guarded file, and only then replace the settings in memory, reconfigure the
 * reminders and publish. The countdown is a state machine (idle, running, paused, completed)
 * measured against a monotonic clock and is not saved; while it is not idle the reminders stay
 * paused. Adopting and restoring preferences also need the caller's revision to match the current
 * one, which changes with each successful save. The free functions build, check and convert the
 * same document for backups, and one maps breathing progress to an animation frame.
 */
#include "stores/localtools.h"

#include "core/clocks.h"
#include "core/filesafety.h"
#include "resources/contentcontract.h"

#include <QDir>
#include <QJsonValue>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <numbers>

using TobrinCore::GuardedStore;
using TobrinCore::GuardedStoreMessages;
using TobrinCore::GuardedStoreSettings;
using TobrinCore::isCanonicalUuid;
using TobrinCore::isNonNilUuid;
using TobrinCore::isSha256Hex;
using TobrinCore::jsonIntegerInRange;
using TobrinCore::kLocalToolsFile;

namespace TobrinStores {

namespace ContentContract = TobrinResources::ContentContract;

namespace {

const QString kIdentityInvalid = QStringLiteral("本地设置目录或身份无效。");
const QString kLockHeld = QStringLiteral("另一实例正在使用本地设置，未修改资料。");
const QString kUnreadable = QStringLiteral("本地设置无法读取，原文件已保留。");
const QString kCorrupt = QStringLiteral("本地设置损坏或所属身份不符，原文件已保留。");
const QString kUnwritable = QStringLiteral("本地设置不可写。");
const QString kOutsideChange = QStringLiteral("本地设置已被外部修改，操作未提交。");
const QString kSaveFailed = QStringLiteral("本地设置保存失败，操作未提交。");

const QString kSettings = QStringLiteral("settings");
const QString kWeather = QStringLiteral("weather");
const QString kSourceSha = QStringLiteral("sourceSHA256");
const QString kSchemaVersion = QStringLiteral("schemaVersion");
const QString kBefore = QStringLiteral("beforePreferenceImport");

// A damaged file and a foreign identity share one text, so the user cannot tell them apart by the
// message. The directory is made absolute first, so the lock path does not depend on a later
// change of the working directory.
GuardedStoreSettings storeSettings(const QString &dir)
{
    GuardedStoreMessages messages;
    messages.directoryUnsafe = kIdentityInvalid;
    messages.pathLinked = kIdentityInvalid;
    messages.lockHeld = kLockHeld;
    messages.unreadable = kUnreadable;
    messages.corrupt = kCorrupt;
    messages.mismatch = kCorrupt;
    messages.saveTargetChanged = kUnwritable;
    messages.outsideChange = kOutsideChange;
    messages.saveFailed = kSaveFailed;
    messages.readOnly = QStringLiteral("本地设置目录所在的磁盘是只读的，无法保存。");
    messages.diskFull = QStringLiteral(
        "本地设置目录所在的磁盘已满，无法保存。请清理磁盘空间后重新启动豆团。");
    messages.syncFailed = QStringLiteral(
        "本地设置已保存，但磁盘在保存时报告了错误，请检查磁盘后重新启动豆团。");
    const QString absolute = QDir(dir).absolutePath();
    return GuardedStoreSettings{absolute, kLocalToolsFile.documentName(),
                                absolute + u'/' + kLocalToolsFile.lockName(), LocalTools::maxBytes, messages};
}

// Written to disk on the first run, so this must pass validateSettings: the same nine keys, with
// values inside its ranges. A new setting has to be added in both places and to the key count
// there.
QJsonObject defaultSettings()
{
    return {
        {QStringLiteral("waterEnabled"), true},
        {QStringLiteral("waterMinutes"), 45},
        {QStringLiteral("movementEnabled"), true},
        {QStringLiteral("movementMinutes"), 60},
        {QStringLiteral("breathingMinutes"), 3},
        {QStringLiteral("soundEnabled"), false},
        {QStringLiteral("reduceMotion"), false},
        {QStringLiteral("petAssetPack"), QString(ContentContract::kDefaultPack)},
        {kWeather, QStringLiteral("cloudy")},
    };
}

// An empty object means there is no import to undo and is valid. Otherwise exactly two keys are
// allowed: the earlier preferences, which are the eight settings without the weather, and the hash
// of the source they were replaced from.
bool validRollbackPoint(const QJsonObject &before)
{
    if (before.isEmpty())
        return true;
    const QJsonValue sha = before.value(kSourceSha);
    return before.size() == 2 && before.value(kSettings).isObject()
        && normalizeSettings(before.value(kSettings).toObject()) && sha.isString()
        && isSha256Hex(sha.toString());
}

// Values from the source win and keys it lacks keep the target's value. Imported preferences carry
// no weather, so merging them this way leaves the current weather alone.
QJsonObject withKeysOf(QJsonObject target, const QJsonObject &source)
{
    for (auto it = source.begin(); it != source.end(); ++it)
        target.insert(it.key(), it.value());
    return target;
}

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QVariantMap LocalTools::contentContract()
{
    return {{QStringLiteral("packs"), ContentContract::packNames()},
            {QStringLiteral("weathers"), ContentContract::weatherNames()}};
}

// The exact size together with a check of nine different keys rules out unknown keys as well as
// missing ones.
bool LocalTools::validateSettings(const QJsonObject &settings)
{
    if (settings.size() != 9)
        return false;
    const auto isBool = [&](const char *key) { return settings.value(QLatin1String(key)).isBool(); };
    const auto isMinutes = [&](const char *key) {
        return jsonIntegerInRange(settings.value(QLatin1String(key)), 1, 240);
    };
    const QJsonValue breathing = settings.value(QStringLiteral("breathingMinutes"));
    // Leaves 1, 2, 3 and 5 minutes as the permitted lengths.
    const bool breathingOk = jsonIntegerInRange(breathing, 1, 5) && breathing.toInt() != 4;
    const QString pack = settings.value(QStringLiteral("petAssetPack")).toString();
    return isBool("waterEnabled") && isMinutes("waterMinutes") && isBool("movementEnabled")
        && isMinutes("movementMinutes") && breathingOk && isBool("soundEnabled") && isBool("reduceMotion")
        && settings.value(QStringLiteral("petAssetPack")).isString() && ContentContract::isActionPack(pack)
        && settings.value(kWeather).isString()
        && ContentContract::isWeather(settings.value(kWeather).toString());
}

// Despite the name, it changes nothing and returns only a verdict. The weather put into the copy
// is a filler that lets the nine-key check run on eight keys, and the copy is then dropped.
bool normalizeSettings(const QJsonObject &preferences)
{
    if (preferences.size() != 8 || preferences.contains(kWeather))
        return false;
    QJsonObject settings = preferences;
    settings.insert(kWeather, QStringLiteral("cloudy"));
    return LocalTools::validateSettings(settings);
}

// Version 1 has six fields and silently leaves out any rollback record passed in. Version 2 has a
// seventh field for it, present even when the record is empty; the validators rely on that
// difference.
QJsonObject composeLocalToolsDocument(const QJsonObject &settings, const QJsonObject &beforePreferenceImport,
                                      int schemaVersion, const QString &profileID,
                                      const QString &petInstanceID)
{
    QJsonObject document{
        {kSchemaVersion, schemaVersion},
        {QStringLiteral("product"), QStringLiteral("pet-tobrin")},
        {QStringLiteral("scope"), QStringLiteral("guest-local")},
        {QStringLiteral("profileID"), profileID},
        {QStringLiteral("petInstanceID"), petInstanceID},
        {kSettings, settings},
    };
    if (schemaVersion == 2)
        document.insert(kBefore, beforePreferenceImport);
    return document;
}

bool validateLocalToolsDocument(const QJsonObject &document, const QString &profileID,
                                const QString &petInstanceID)
{
    if (!isCanonicalUuid(profileID) || !isCanonicalUuid(petInstanceID))
        return false;
    const QJsonValue version = document.value(kSchemaVersion);
    if (!jsonIntegerInRange(version, 1, 2))
        return false;
    if (document.value(QStringLiteral("product")) != QStringLiteral("pet-tobrin")
        || document.value(QStringLiteral("scope")) != QStringLiteral("guest-local")
        || document.value(QStringLiteral("profileID")) != profileID
        || document.value(QStringLiteral("petInstanceID")) != petInstanceID
        || !document.value(kSettings).isObject()
        || !LocalTools::validateSettings(document.value(kSettings).toObject()))
        return false;
    // The field count depends on the version: a version 1 document with a rollback field fails,
    // and so does a version 2 document without one.
    if (version.toInt() == 1)
        return document.size() == 6 && !document.contains(kBefore);
    return document.size() == 7 && document.value(kBefore).isObject()
        && validRollbackPoint(document.value(kBefore).toObject());
}

// The document is checked against the identities it names itself, so this tests its form and not
// whose it is. The result leaves out both identities and the rollback record, and its version is 1
// even when the document's is 2. An invalid document gives an empty object.
QJsonObject exportPortablePreferences(const QJsonObject &document)
{
    if (!validateLocalToolsDocument(document, document.value(QStringLiteral("profileID")).toString(),
                                    document.value(QStringLiteral("petInstanceID")).toString()))
        return {};
    return {{kSchemaVersion, 1}, {kSettings, document.value(kSettings)}};
}

// The settings here include the weather, nine keys in all, unlike the eight-key preferences that
// normalizeSettings accepts.
bool validatePortablePreferences(const QJsonObject &payload)
{
    const QJsonValue version = payload.value(kSchemaVersion);
    return payload.size() == 2 && version.isDouble() && version.toDouble() == 1
        && payload.value(kSettings).isObject()
        && LocalTools::validateSettings(payload.value(kSettings).toObject());
}

// Creates a version 2 document with an empty rollback record, so there is nothing to restore after
// it is loaded. The last check also catches identities that are not canonical UUIDs; failure gives
// an empty object.
QJsonObject buildLocalToolsDocument(const QJsonObject &portable, const QString &profileID,
                                    const QString &petInstanceID)
{
    if (!validatePortablePreferences(portable))
        return {};
    const QJsonObject document = composeLocalToolsDocument(portable.value(kSettings).toObject(), {}, 2,
                                                           profileID, petInstanceID);
    return validateLocalToolsDocument(document, profileID, petInstanceID) ? document : QJsonObject{};
}

LocalTools::LocalTools(const QString &dir, const QString &profileID, const QString &petInstanceID,
                       WallClock wallClock, MonotonicSeconds monotonicSeconds, bool timersEnabled,
                       QObject *parent)
    : QObject(parent)
    , m_profileID(profileID)
    , m_petInstanceID(petInstanceID)
    , m_file(storeSettings(dir))
    , m_monotonicSeconds(std::move(monotonicSeconds))
    , m_timersEnabled(timersEnabled)
    , m_settings(defaultSettings())
{
    // However the opening ends, later changes are compared with what it left.
    const auto started = qScopeGuard([this] { m_notifier.start(); });
    // The interval sets only how often progress is published. Remaining time comes from the clock,
    // so a late tick loses no time.
    m_breathingTimer.setInterval(50);

    // The identity is checked before the scheduler exists, which would throw
    // on an empty pet instance and escape the store's own failure text.
    if (!isNonNilUuid(profileID) || !isNonNilUuid(petInstanceID) || dir.isEmpty()) {
        // The scheduler pointer is still null on this path, which is why the methods that use it
        // test it first.
        markUnhealthy(kIdentityInvalid);
        return;
    }
    m_reminders = std::make_unique<ReminderScheduler>(petInstanceID, std::move(wallClock), timersEnabled,
                                                      this);

    const QString ownProfile = m_profileID;
    const QString ownPet = m_petInstanceID;
    // Rebuilds the document from the fields it knows and demands equality with what was read. That
    // one comparison rejects extra keys, another owner's identities, a version 1 file with a
    // rollback field and a version 2 file without one. A version such as 1.5 reads as 0 and is
    // refused.
    const auto canonicalize = [&](const QJsonObject &parsed) -> std::optional<QJsonObject> {
        const QJsonObject settings = parsed.value(kSettings).toObject();
        const qint64 version = parsed.value(kSchemaVersion).toInteger(0);
        const QJsonObject before = parsed.value(kBefore).toObject();
        if ((version != 1 && version != 2) || !validateSettings(settings) || !validRollbackPoint(before))
            return std::nullopt;
        const QJsonObject composed = composeLocalToolsDocument(settings, before, int(version), ownProfile,
                                                               ownPet);
        if (composed != parsed)
            return std::nullopt;
        return composed;
    };

    QJsonObject loaded;
    const GuardedStore::Opening opening = m_file.open(canonicalize, &loaded);
    if (opening == GuardedStore::Opening::Failed) {
        markUnhealthy(m_file.error());
        return;
    }
    if (opening == GuardedStore::Opening::Loaded) {
        m_settings = loaded.value(kSettings).toObject();
        m_schemaVersion = loaded.value(kSchemaVersion).toInt();
        m_beforePreferenceImport = loaded.value(kBefore).toObject();
    }
    // A fresh random value on each start means a revision noted before a restart no longer
    // matches.
    renewSettingsRevision();
    // A first run writes the defaults at once as version 1. If that fails, save has already marked
    // the store unhealthy, and the remaining setup is skipped.
    if (opening == GuardedStore::Opening::Fresh && !save(m_settings, {}, 1))
        return;

    applyReminderSettings();
    m_remaining = breathingMinutes() * 60.0;
    connect(&m_breathingTimer, &QTimer::timeout, this, &LocalTools::breathingTick);
}

LocalTools::~LocalTools() = default;

void LocalTools::renewSettingsRevision()
{
    m_settingsRevision = QUuid::createUuid().toString(QUuid::WithoutBraces);
}

int LocalTools::breathingMinutes() const
{
    return m_settings.value(QStringLiteral("breathingMinutes")).toInt(3);
}

double LocalTools::readClock() const
{
    return m_monotonicSeconds();
}

void LocalTools::publishChanges()
{
    m_notifier.publish();
    Q_EMIT changed();
}

// With timers disabled a session still starts; it then advances only when breathingTick is called
// directly or through pauseBreathing.
void LocalTools::startTimer()
{
    if (m_timersEnabled)
        m_breathingTimer.start();
}

// Touches only the file, the revision and the health state: callers assign the members themselves
// after true, so a failed write leaves the settings in memory as they were. True does not imply a
// healthy store.
bool LocalTools::save(const QJsonObject &settings, const QJsonObject &beforePreferenceImport,
                      int schemaVersion)
{
    if (!m_file.healthy())
        return false;
    if (!m_file.holdsLock()) {
        markUnhealthy(kUnwritable);
        return false;
    }
    const QJsonObject document = composeLocalToolsDocument(settings, beforePreferenceImport, schemaVersion,
                                                           m_profileID, m_petInstanceID);
    if (!m_file.save(document)) {
        markUnhealthy(m_file.error());
        return false;
    }
    renewSettingsRevision();
    // In place, but the disk reported an error: the caller still takes the
    // settings the disk now holds.
    if (!m_file.healthy())
        markUnhealthy(m_file.error());
    return true;
}

// The file is marked first, so that listeners reached by the final publish already see the store
// as unhealthy. A running breathing session ends here, and the reminders stay paused because
// updateReminderPause also requires health.
void LocalTools::markUnhealthy(const QString &message)
{
    m_file.markUnhealthy(message);
    if (m_reminders)
        m_reminders->setPaused(true);
    m_breathingState = BreathingIdle;
    m_endTime = 0;
    m_breathingTimer.stop();
    publishChanges();
}

void LocalTools::applyReminderSettings()
{
    if (!m_reminders)
        return;
    m_reminders->configure(m_settings.value(QStringLiteral("waterEnabled")).toBool(),
                           m_settings.value(QStringLiteral("waterMinutes")).toInt(),
                           m_settings.value(QStringLiteral("movementEnabled")).toBool(),
                           m_settings.value(QStringLiteral("movementMinutes")).toInt());
}

// Reminders run only when all four conditions hold. A completed session still counts as not idle,
// so they stay paused until resetBreathing. Pausing and resuming a session need no call here,
// since neither enters or leaves idle.
void LocalTools::updateReminderPause()
{
    if (!m_reminders)
        return;
    const bool run = healthy() && !m_remindersPaused && !m_presented && m_breathingState == BreathingIdle;
    m_reminders->setPaused(!run);
}

// A completed session does not block changes, but a running or paused one does, because adopting
// or restoring ends with resetBreathing and would discard it.
bool LocalTools::readyForChanges() const
{
    return healthy() && m_breathingState != BreathingRunning && m_breathingState != BreathingPaused;
}

// Unlike readyForChanges, this ignores health and also counts a completed session and the mere
// showing of the breathing view.
bool LocalTools::quiet() const
{
    return m_presented || m_breathingState != BreathingIdle;
}

// The key must already exist, so no new settings can be created here. The value's type matters:
// the number 1 for soundEnabled stays a number in JSON and is refused by the bool check.
bool LocalTools::setSetting(const QString &key, const QVariant &value)
{
    if (!healthy() || !m_settings.contains(key))
        return false;
    if (key == QLatin1String("breathingMinutes")
        && (m_breathingState == BreathingRunning || m_breathingState == BreathingPaused))
        return false;
    QJsonObject candidate = m_settings;
    candidate.insert(key, QJsonValue::fromVariant(value));
    if (!validateSettings(candidate))
        return false;
    // An unchanged value succeeds without a write, so the revision stays valid for a pending
    // import.
    if (candidate == m_settings)
        return true;
    // The rollback record is carried along unchanged. If an import turns 45 water minutes into 30
    // and the user then picks 20, restoring still goes back to 45.
    if (!save(candidate, m_beforePreferenceImport, m_schemaVersion))
        return false;
    m_settings = candidate;
    applyReminderSettings();
    // Brings the idle countdown in line with the new length: going from 3 to 5 minutes moves it
    // from 180 to 300 seconds.
    if (key == QLatin1String("breathingMinutes"))
        resetBreathing();
    publishChanges();
    return true;
}

// The choice lives only in memory and is not written to the settings document.
void LocalTools::setRemindersPaused(bool paused)
{
    m_remindersPaused = paused;
    updateReminderPause();
    publishChanges();
}

// The revision must be the one the caller last saw, so a setting changed in between makes the
// adoption fail instead of being overwritten. There is one level of undo: a second adoption
// replaces the record left by the first.
bool LocalTools::adoptPreferences(const QJsonObject &preferences, const QString &sourceSHA256,
                                  const QString &expectedRevision)
{
    if (!readyForChanges() || expectedRevision != m_settingsRevision || !normalizeSettings(preferences)
        || !isSha256Hex(sourceSHA256))
        return false;
    const QJsonObject settings = withKeysOf(m_settings, preferences);
    QJsonObject previous = m_settings;
    // A rollback record must have eight keys. With the weather left in, the saved file would be
    // rejected on the next start.
    previous.remove(kWeather);
    const QJsonObject before{{kSettings, previous}, {kSourceSha, sourceSHA256}};
    return replacePreferences(settings, before);
}

// Works once per adoption: it empties the record, so a second call returns false. The current
// weather is kept, as the record holds none.
bool LocalTools::restorePreferences(const QString &expectedRevision)
{
    if (!readyForChanges() || expectedRevision != m_settingsRevision || m_beforePreferenceImport.isEmpty())
        return false;
    const QJsonObject settings = withKeysOf(m_settings, m_beforePreferenceImport.value(kSettings).toObject());
    return replacePreferences(settings, {});
}

// Shared tail of adopting and restoring preferences: save, then apply.
bool LocalTools::replacePreferences(const QJsonObject &settings, const QJsonObject &beforePreferenceImport)
{
    // Version 2 is the one with room for the rollback record, and a document stays at it after a
    // restore.
    if (!save(settings, beforePreferenceImport, 2))
        return false;
    // The members must be replaced before the calls below, which read reminder times and the
    // breathing length from them.
    m_settings = settings;
    m_beforePreferenceImport = beforePreferenceImport;
    m_schemaVersion = 2;
    applyReminderSettings();
    resetBreathing();
    publishChanges();
    return true;
}

// Also restarts a completed session. The clock is read before anything is changed, so an unusable
// reading leaves the state as it was. For 3 minutes at a reading of 1000, the remaining time is
// 180 and the end is 1180.
void LocalTools::startBreathing()
{
    if (!healthy() || m_breathingState == BreathingRunning || m_breathingState == BreathingPaused)
        return;
    const double reading = readClock();
    if (!std::isfinite(reading))
        return;
    m_remaining = breathingMinutes() * 60.0;
    m_lastTick = reading;
    m_endTime = reading + m_remaining;
    m_breathingState = BreathingRunning;
    startTimer();
    updateReminderPause();
    publishChanges();
}

void LocalTools::pauseBreathing()
{
    if (m_breathingState != BreathingRunning)
        return;
    // Counts the time since the last timer tick before stopping. This tick may itself complete the
    // session or pause it over a bad clock, and then there is nothing left to pause.
    breathingTick();
    if (m_breathingState != BreathingRunning)
        return;
    m_endTime = 0;
    m_breathingState = BreathingPaused;
    m_breathingTimer.stop();
    publishChanges();
}

// The end is set anew from the remaining time, so the pause itself costs nothing: with 100 seconds
// left and a reading of 2000, the session ends at 2100.
void LocalTools::resumeBreathing()
{
    if (!healthy() || m_breathingState != BreathingPaused)
        return;
    const double reading = readClock();
    if (!std::isfinite(reading))
        return;
    m_lastTick = reading;
    m_endTime = reading + m_remaining;
    m_breathingState = BreathingRunning;
    startTimer();
    publishChanges();
}

// Works from any state and leaves the store idle with a full countdown, which may let the
// reminders run again.
void LocalTools::resetBreathing()
{
    m_breathingTimer.stop();
    m_endTime = 0;
    m_remaining = breathingMinutes() * 60.0;
    m_breathingState = BreathingIdle;
    updateReminderPause();
    publishChanges();
}

void LocalTools::breathingTick()
{
    if (m_breathingState != BreathingRunning)
        return;
    const double reading = readClock();
    // The finite test is needed on its own, since comparing a NaN with the last tick is false and
    // would slip through.
    if (!std::isfinite(reading) || reading < m_lastTick) {
        // A clock that goes back must not add time: hold the last good tick.
        m_endTime = 0;
        m_breathingState = BreathingPaused;
        m_breathingTimer.stop();
    } else {
        m_lastTick = reading;
        m_remaining = std::max(m_endTime - reading, 0.0);
        // Exact comparison works because std::max gives precisely 0.0 at or after the end.
        if (m_remaining == 0) {
            m_endTime = 0;
            m_breathingState = BreathingCompleted;
            m_breathingTimer.stop();
        }
    }
    publishChanges();
}

void LocalTools::presentBreathing(bool presented)
{
    m_presented = presented;
    updateReminderPause();
    publishChanges();
}

// Reads the clock anew so that the picture moves smoothly between ticks, but changes no state;
// completion is left to breathingTick.
QVariantMap LocalTools::breathing() const
{
    double remaining = m_remaining;
    if (m_breathingState == BreathingRunning) {
        const double reading = readClock();
        // The upper bound is the time left at the last tick, so a clock that steps back cannot
        // make the countdown rise.
        if (std::isfinite(reading))
            remaining = std::clamp(m_endTime - reading, 0.0, m_remaining);
    }
    const int minutes = breathingMinutes();
    const double elapsed = std::max(minutes * 60.0 - remaining, 0.0);
    // One breath lasts 8 seconds, 4 in and 4 out. With 170 of 180 seconds left, 10 have passed and
    // the phase is 2: inhaling, expansion 0.5, cycle progress 0.25.
    const double phase = std::fmod(elapsed, 8.0);
    // Rounding up shows 00:00 only when no time is left; 59.2 seconds appear as 01:00.
    const qint64 seconds = qint64(std::ceil(std::max(remaining, 0.0)));
    QVariantMap map;
    map.insert(QStringLiteral("minutes"), minutes);
    map.insert(QStringLiteral("remaining"), remaining);
    map.insert(QStringLiteral("remainingText"),
               QString(twoDigits(seconds / 60) + QLatin1Char(':') + twoDigits(seconds % 60)));
    map.insert(QStringLiteral("elapsed"), elapsed);
    map.insert(QStringLiteral("inhaling"), phase < 4);
    // Half a cosine wave rising from 0 at the start of the breath to 1 at 4 seconds and falling
    // back to 0 at 8, so the motion slows at both turning points.
    map.insert(QStringLiteral("expansion"), (1 - std::cos(phase * std::numbers::pi / 4)) / 2);
    map.insert(QStringLiteral("cycleProgress"), phase / 8);
    return map;
}

// Returns a fractional frame position in a looping strip: the first half of a breath runs forward
// from rest to peak, the second half runs on from peak around to rest.
double breathingFrameIndex(const LocalTools &tools, int frameCount, int restFrame, int peakFrame)
{
    const int n = frameCount;
    // Also keeps the clamps below valid, as their upper bound would fall under zero for an empty
    // strip.
    if (n < 2)
        return 0;
    const int a = std::clamp(restFrame, 0, n - 1);
    // A negative peak asks for the frame half a strip after rest: 9 frames resting at 0 give 4.
    if (peakFrame < 0)
        peakFrame = (a + n / 2) % n;
    const int e = std::clamp(peakFrame, 0, n - 1);
    // Forward steps from rest to peak; adding the frame count keeps the remainder from going
    // negative. With 10 frames, rest 8 and peak 1, this is 3.
    const int s = (e - a + n) % n;
    const double v = tools.breathing().value(QStringLiteral("cycleProgress"), 0.0).toDouble();
    // With rest and peak on the same frame there are no two halves, so the whole strip plays once
    // per breath at an even pace.
    if (s == 0)
        return std::fmod(v * n + a, n);
    if (v < 0.5)
        return std::fmod(2 * v * s + a, n);
    // The way back covers the other frames. In the example of 10 frames with rest 8 and peak 1,
    // progress 0.25 gives 9.5, and progress 0.75 gives 3.5 + 8 + 3 = 14.5, which wraps to 4.5.
    return std::fmod(2 * (v - 0.5) * (n - s) + a + s, n);
}

} // namespace TobrinStores
