/*
 * Imports a farm snapshot of an older edition and lets the store preview it, adopt it or go back.
 * The parser rewrites the old JSON into the current nine-plot shape and leaves the final verdict
 * to parseFarmState, so both formats obey the same farm rules. Adopting and restoring require the
 * revision the caller last saw, save the new document first and then change the members. Adopting
 * keeps the replaced farm in the record from which restoring reads it.
 */
#include "stores/farmdocument_p.h"

#include "core/filesafety.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <map>

using TobrinCore::jsonIntegerInRange;
using TobrinCore::sha256Hex;

namespace TobrinStores {

namespace {

// The older edition counts seconds from 2001-01-01 00:00:00 UTC.
constexpr double kLegacyEpochOffsetSeconds = 978307200;
// The slowest crop sown at this instant still ripens within the document's range.
constexpr double kLatestSowingMs = 253402293599000;

// The old format may leave a field out or write null, and both are read the same way.
bool isAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

QJsonObject emptyPlot(int id)
{
    return QJsonObject{
        {QStringLiteral("crop"), QString()}, {QStringLiteral("id"), id},
        {QStringLiteral("plantedAt"), 0},    {QStringLiteral("tilled"), false},
        {QStringLiteral("watered"), false},
    };
}

// Collects plots by id, so the snapshot may list them in any order. A repeated id is refused
// instead of replacing the earlier plot.
bool convertLegacyPlot(const QJsonValue &value, int count, std::map<int, QJsonObject> *plots)
{
    if (!value.isObject())
        return false;
    const QJsonObject entry = value.toObject();
    // Unknown keys are refused here, but missing ones are left to the checks below because crop
    // and planting time are optional.
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        const QString key = it.key();
        if (key != QLatin1String("id") && key != QLatin1String("tilled") && key != QLatin1String("crop")
            && key != QLatin1String("plantedAt") && key != QLatin1String("watered"))
            return false;
    }
    const QJsonValue idValue = entry.value(QLatin1String("id"));
    // Ids must lie below the number of entries. As repeats are refused too, a snapshot of four
    // plots that passes has exactly the ids 0 to 3.
    if (!jsonIntegerInRange(idValue, 0, count - 1))
        return false;
    const int id = int(idValue.toDouble());
    if (plots->count(id))
        return false;
    const QJsonValue tilled = entry.value(QLatin1String("tilled"));
    const QJsonValue watered = entry.value(QLatin1String("watered"));
    if (!tilled.isBool() || !watered.isBool())
        return false;

    QJsonObject plot{
        {QStringLiteral("id"), id},
        {QStringLiteral("tilled"), tilled.toBool()},
        {QStringLiteral("watered"), watered.toBool()},
    };
    const QJsonValue crop = entry.value(QLatin1String("crop"));
    const QJsonValue plantedAt = entry.value(QLatin1String("plantedAt"));
    // Without a crop there must be no planting time either, and the absent fields become the
    // current form's empty values.
    if (isAbsent(crop)) {
        if (!isAbsent(plantedAt))
            return false;
        plot.insert(QStringLiteral("crop"), QString());
        plot.insert(QStringLiteral("plantedAt"), 0);
    } else {
        if (!plantedAt.isDouble())
            return false;
        // An old time of 0 becomes 978307200000 ms, and 700000000.5 becomes 1678307200500. The
        // range is checked before rounding, so llround receives a finite value that fits.
        const double ms = (plantedAt.toDouble() + kLegacyEpochOffsetSeconds) * 1000.0;
        if (!std::isfinite(ms) || ms < 1 || ms > kLatestSowingMs)
            return false;
        // The name is kept as written; the farm's own check accepts only the
        // exact crop names.
        plot.insert(QStringLiteral("crop"), crop);
        plot.insert(QStringLiteral("plantedAt"), double(std::llround(ms)));
    }
    plots->emplace(id, plot);
    return true;
}

} // namespace

bool FarmStore::parseLegacyFarmSnapshot(const QByteArray &bytes, FarmState *out, int *version, int *plotCount)
{
    if (bytes.isEmpty() || bytes.size() > FarmDocument::maxBytes)
        return false;
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !parsed.isObject())
        return false;
    QJsonObject snapshot = parsed.object();
    const QJsonValue versionValue = snapshot.value(QLatin1String("version"));
    const QJsonValue plotsValue = snapshot.value(QLatin1String("plots"));
    // Six keys are the version and the five farm keys. The names of the others are checked once
    // the version is removed.
    if (snapshot.size() != 6 || !jsonIntegerInRange(versionValue, 1, 2) || !plotsValue.isArray())
        return false;
    const QJsonArray entries = plotsValue.toArray();
    const int count = int(entries.size());
    if (count != 4 && count != 9)
        return false;
    // These two are written before the plots are checked, so they may be set even when the result
    // is false.
    if (version)
        *version = int(versionValue.toDouble());
    if (plotCount)
        *plotCount = count;
    snapshot.remove(QLatin1String("version"));

    std::map<int, QJsonObject> byId;
    for (const QJsonValue &entry : entries) {
        if (!convertLegacyPlot(entry, count, &byId))
            return false;
    }
    QJsonArray plots;
    // A four-plot farm keeps plots 0 to 3 and gets empty plots 4 to 8. The lookup cannot fail,
    // because by now each id below the count is present.
    for (int id = 0; id < 9; ++id)
        plots.append(id < count ? byId.at(id) : emptyPlot(id));
    snapshot.insert(QLatin1String("plots"), plots);
    return parseFarmState(snapshot, out);
}

// Changes and saves nothing. An empty map means that the store is unhealthy or the snapshot was
// refused.
QVariantMap FarmStore::previewFarmSnapshot(const QByteArray &bytes) const
{
    FarmState snapshot;
    int version = 0;
    int plotCount = 0;
    if (!healthy() || !parseLegacyFarmSnapshot(bytes, &snapshot, &version, &plotCount))
        return {};
    int planted = 0;
    for (const FarmPlot &plot : snapshot.plots)
        planted += plot.planted() ? 1 : 0;
    return QVariantMap{
        {QStringLiteral("sourceSHA256"), sha256Hex(bytes)},
        {QStringLiteral("revision"), revision()},
        {QStringLiteral("version"), version},
        {QStringLiteral("sourcePlots"), plotCount},
        {QStringLiteral("planted"), planted},
        {QStringLiteral("coins"), snapshot.coins},
        {QStringLiteral("currentCoins"), m_state.coins},
        {QStringLiteral("visible"), snapshot.visible},
        {QStringLiteral("scale"), snapshot.scale},
        {QStringLiteral("balance"), snapshot.balance},
        {QStringLiteral("replacesRollback"), canRestore()},
    };
}

bool FarmStore::adoptFarmSnapshot(const QByteArray &bytes, const QString &expectedRevision)
{
    const qint64 now = m_clock();
    // A different revision means the farm changed after the preview, so the caller must preview
    // again.
    if (!healthy() || revision() != expectedRevision)
        return false;
    FarmState snapshot;
    // The clock is held to the range that is required when the record is read back, since a time
    // outside it would make the saved document unreadable.
    if (!parseLegacyFarmSnapshot(bytes, &snapshot) || now < 1 || now > TobrinCore::kLatestInstantMs)
        return false;
    // The hash covers the bytes as received, before conversion. A record from an earlier adoption
    // is replaced, so there is one step back, not a chain.
    const QJsonObject record{
        {QStringLiteral("adoptedAt"), double(now)},
        {QStringLiteral("before"), farmStateToJson(m_state)},
        {QStringLiteral("sourceSHA256"), sha256Hex(bytes)},
    };
    // The record and version become the store's only once the save succeeded.
    if (!saveDocument(FarmDocument::write(snapshot, m_profileID, m_petInstanceID, 2, record)))
        return false;
    m_state = snapshot;
    m_adoption = record;
    m_schemaVersion = 2;
    m_status = QStringLiteral("已采用旧农场快照；原 AppKit 存档未修改。");
    publishChanges();
    return true;
}

bool FarmStore::restoreFarmBeforeAdoption(const QString &expectedRevision)
{
    if (!healthy() || revision() != expectedRevision || m_adoption.isEmpty())
        return false;
    const QJsonValue beforeValue = m_adoption.value(QLatin1String("before"));
    FarmState before;
    if (!beforeValue.isObject() || !parseFarmState(beforeValue.toObject(), &before))
        return false;
    // The empty record uses up the way back: a second restore stops at the check above. The
    // document stays at version 2.
    if (!saveDocument(FarmDocument::write(before, m_profileID, m_petInstanceID, 2, QJsonObject())))
        return false;
    m_state = before;
    m_adoption = QJsonObject();
    m_schemaVersion = 2;
    m_status = QStringLiteral("已切回采用前的农场；采用后的本机进度已舍弃。");
    publishChanges();
    return true;
}

} // namespace TobrinStores
