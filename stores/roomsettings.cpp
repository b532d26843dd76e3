/*
 * Holds three validated choices for the farm backdrop and turns them, together with a weather name
 * and a time, into the values to draw. The constructor loads the stored choices or writes the
 * defaults, apply checks and saves a new set, and atmosphere passes the current set to
 * computeAtmosphere, which touches no object state. A set becomes current only after the guarded
 * file has accepted it, so a failed save leaves the earlier choices in force.
 */
#include "stores/roomsettings.h"

#include "core/filesafety.h"
#include "resources/contentcontract.h"

#include <QDir>
#include <QScopeGuard>

using TobrinCore::GuardedStore;
using TobrinCore::GuardedStoreMessages;
using TobrinCore::GuardedStoreSettings;
using TobrinCore::isNonNilUuid;

namespace TobrinStores {

namespace {

const QString kMode = QStringLiteral("mode");
const QString kPhase = QStringLiteral("phase");
const QString kMotion = QStringLiteral("motion");

const QString kDirectoryOrIdentity = QStringLiteral("农场氛围目录或身份无效，保留原手动背景。");
const QString kCorrupt = QStringLiteral("氛围设置损坏或身份不符，原文件已保留。");

GuardedStoreSettings roomFileSettings(const QString &directory)
{
    GuardedStoreSettings settings;
    // Made absolute once, so a later change of the working directory cannot redirect the file.
    settings.directory = QDir(directory).absolutePath();
    settings.documentName = QStringLiteral("room-local-v1.json");
    settings.maxBytes = 4096;
    GuardedStoreMessages &m = settings.messages;
    m.directoryUnsafe = kDirectoryOrIdentity;
    m.pathLinked = kDirectoryOrIdentity;
    m.lockHeld = QStringLiteral("另一实例正在使用农场氛围设置。");
    m.unreadable = QStringLiteral("氛围设置无法读取，原文件已保留。");
    // Text that does not parse is judged like an invalid document.
    m.corrupt = kCorrupt;
    m.mismatch = kCorrupt;
    m.saveTargetChanged = QStringLiteral("氛围设置不可写，原文件已保留。");
    m.outsideChange = QStringLiteral("氛围设置已被外部修改，未覆盖。");
    m.saveFailed = QStringLiteral("氛围设置保存失败，未应用更改。");
    m.readOnly = QStringLiteral("农场氛围目录所在的磁盘是只读的，保留原手动背景。");
    m.diskFull = QStringLiteral("农场氛围目录所在的磁盘已满，无法保存。请清理磁盘空间后重新启动豆团。");
    m.syncFailed = QStringLiteral("氛围设置已保存，但磁盘在保存时报告了错误，请检查磁盘后重新启动豆团。");
    return settings;
}

QJsonObject defaultSettings()
{
    return QJsonObject{
        {kMode, QStringLiteral("manual")},
        {kPhase, QStringLiteral("day")},
        {kMotion, QStringLiteral("standard")},
    };
}

bool isOneOf(const QJsonValue &value, std::initializer_list<const char *> allowed)
{
    // A value that is not a string reads as empty text and so matches none of the lists used
    // below.
    const QString text = value.toString();
    for (const char *candidate : allowed) {
        if (text == QLatin1String(candidate))
            return true;
    }
    return false;
}

} // namespace

bool validateRoomSettings(const QJsonObject &settings)
{
    // Three entries plus a match on each of the three keys leave no room for unknown keys.
    return settings.size() == 3 && isOneOf(settings.value(kMode), {"manual", "daylight", "fixed"})
        && isOneOf(settings.value(kPhase), {"day", "dusk", "night"})
        && isOneOf(settings.value(kMotion), {"standard", "light", "off"});
}

QVariantMap computeAtmosphere(const QJsonObject &storedSettings, const QString &manualWeather,
                              const QDateTime &now, const QTimeZone &zone)
{
    QString weather = TobrinResources::ContentContract::isWeather(manualWeather) ? manualWeather
                                                                                 : QStringLiteral("cloudy");

    // Invalid settings are replaced as a whole, not key by key. This fallback differs from
    // defaultSettings in its motion, which is off.
    const QJsonObject settings = validateRoomSettings(storedSettings)
        ? storedSettings
        : QJsonObject{{kMode, QStringLiteral("manual")},
                      {kPhase, QStringLiteral("day")},
                      {kMotion, QStringLiteral("off")}};
    const QString mode = settings.value(kMode).toString();

    // "night" is a clear night.
    QString phase = QStringLiteral("day");
    // This comes before the modes so that they can override it: weather "night" with mode "fixed"
    // and phase "dusk" gives a sunny dusk, while in "manual" mode it stays night.
    if (weather == QLatin1String("night")) {
        phase = QStringLiteral("night");
        weather = QStringLiteral("sunny");
    }

    if (mode == QLatin1String("daylight")) {
        // An invalid time counts as noon, hence day. Otherwise the hour alone decides: 06:59 is
        // dusk, 07:00 to 17:59 is day, 18:00 to 18:59 is dusk, and the rest is night. This mode
        // also replaces the chosen weather with sunny.
        const int hour = now.isValid() ? now.toTimeZone(zone).time().hour() : 12;
        if (hour >= 7 && hour <= 17)
            phase = QStringLiteral("day");
        else if (hour == 6 || hour == 18)
            phase = QStringLiteral("dusk");
        else
            phase = QStringLiteral("night");
        weather = QStringLiteral("sunny");
    } else if (mode == QLatin1String("fixed")) {
        phase = settings.value(kPhase).toString();
    }

    const double daylight = phase == QLatin1String("day") ? 1.0 : phase == QLatin1String("dusk") ? 0.4 : 0.0;
    return QVariantMap{
        {QStringLiteral("weather"), weather},
        {QStringLiteral("phase"), phase},
        {QStringLiteral("daylight"), daylight},
        {QStringLiteral("motion"), settings.value(kMotion).toString()},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("liveWeather"), false},
    };
}

RoomSettings::RoomSettings(const QString &directory, const QString &profileID, const QString &petInstanceID,
                           QObject *parent, LocalZone localZone)
    : QObject(parent)
    , m_file(roomFileSettings(directory))
    , m_profileID(profileID)
    , m_petInstanceID(petInstanceID)
    , m_settings(defaultSettings())
    , m_localZone(std::move(localZone))
{
    // However the opening ends, later changes are compared with what it left.
    const auto started = qScopeGuard([this] { m_notifier.start(); });
    // The identity is checked before the file is opened, so a refused owner neither reads nor
    // creates a document.
    if (!isNonNilUuid(m_profileID) || !isNonNilUuid(m_petInstanceID)) {
        m_file.markUnhealthy(kDirectoryOrIdentity);
        m_notifier.publish();
        return;
    }

    QJsonObject loadedSettings;
    // Rebuilds the document from the file's settings and this object's own identity, which gives
    // open the form this store would write itself. Returning nullopt rejects the content. The
    // accepted settings are kept aside and become current only if the opening ends as Loaded.
    const auto canonicalize = [&](const QJsonObject &doc) -> std::optional<QJsonObject> {
        const QJsonValue settings = doc.value(QLatin1String("settings"));
        if (!settings.isObject() || !validateRoomSettings(settings.toObject()))
            return std::nullopt;
        loadedSettings = settings.toObject();
        return document(loadedSettings);
    };

    switch (m_file.open(canonicalize)) {
    case GuardedStore::Opening::Failed:
        m_notifier.publish();
        return;
    case GuardedStore::Opening::Loaded:
        m_settings = loadedSettings;
        return;
    case GuardedStore::Opening::Fresh:
        // The first start writes the defaults at once. If that fails, they still stand in memory
        // and save has announced any loss of health.
        save(m_settings);
        return;
    }
}

RoomSettings::~RoomSettings() = default;

QJsonObject RoomSettings::document(const QJsonObject &settings) const
{
    return QJsonObject{
        {QStringLiteral("petInstanceID"), m_petInstanceID},
        {QStringLiteral("product"), QStringLiteral("pet-tobrin")},
        {QStringLiteral("profileID"), m_profileID},
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("scope"), QStringLiteral("device-local")},
        {QStringLiteral("settings"), settings},
    };
}

bool RoomSettings::save(const QJsonObject &settings)
{
    // Health is compared before and after so that a failure which closes the store is announced
    // here, while a failure that leaves it healthy, or a store already unhealthy, causes no
    // notification. On success the caller publishes.
    const bool wasHealthy = m_file.healthy();
    if (!m_file.save(document(settings))) {
        if (wasHealthy && !m_file.healthy())
            m_notifier.publish();
        return false;
    }
    m_settings = settings;
    return true;
}

bool RoomSettings::apply(const QString &mode, const QString &phase, const QString &motion)
{
    const QJsonObject candidate{{kMode, mode}, {kPhase, phase}, {kMotion, motion}};
    if (!healthy() || !validateRoomSettings(candidate))
        return false;
    // Applying the current choices again succeeds without touching the disk.
    if (candidate == m_settings)
        return true;
    if (!save(candidate))
        return false;
    m_notifier.publish();
    return true;
}

QVariantMap RoomSettings::atmosphere(const QString &manualWeather, const QDateTime &now) const
{
    // An unhealthy store passes an empty object, which fails validation and so selects the
    // fallback of manual mode with motion off.
    return computeAtmosphere(healthy() ? m_settings : QJsonObject(), manualWeather, now, m_localZone());
}

} // namespace TobrinStores
