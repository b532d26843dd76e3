/*
 * Converts a nine-plot farm between its in-memory state and two JSON forms: the stored document
 * with its identity envelope, and a portable payload without one. Reading is strict about key
 * sets, types, ranges and the relations between fields, and the parsed state is handed out only
 * after all checks pass. A stored document is split into envelope, farm content and adoption
 * record, each checked separately. Writing starts from the farm content and adds the envelope
 * around it.
 */
#include "stores/farmdocument_p.h"

#include "core/filesafety.h"

#include <QJsonArray>

#include <cmath>

using TobrinCore::hasExactKeys;
using TobrinCore::isCanonicalUuid;
using TobrinCore::isSha256Hex;
using TobrinCore::jsonIntegerInRange;

namespace TobrinStores {

namespace {

// The exact-key lists below repeat these names as literals, so renaming a key means changing both
// places.
const QString kPlots = QStringLiteral("plots");
const QString kCoins = QStringLiteral("coins");
const QString kVisible = QStringLiteral("visible");
const QString kScale = QStringLiteral("scale");
const QString kBalance = QStringLiteral("balance");
const QString kAdoption = QStringLiteral("adoption");
const QString kSchemaVersion = QStringLiteral("schemaVersion");

// The position in the array fixes the plot's id, so a reordered or repeated plot is refused. The
// output is left alone on failure.
bool parsePlot(const QJsonValue &value, int index, FarmPlot *out)
{
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    if (!hasExactKeys(object, {u"crop", u"id", u"plantedAt", u"tilled", u"watered"}))
        return false;
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue tilled = object.value(QLatin1String("tilled"));
    const QJsonValue watered = object.value(QLatin1String("watered"));
    const QJsonValue crop = object.value(QLatin1String("crop"));
    const QJsonValue plantedAt = object.value(QLatin1String("plantedAt"));
    // The id is compared as a double, so 3.5 cannot pass as plot 3 through truncation.
    if (!id.isDouble() || id.toDouble() != index || !tilled.isBool() || !watered.isBool() || !crop.isString()
        || !jsonIntegerInRange(plantedAt, 0, TobrinCore::kLatestInstantMs))
        return false;

    FarmPlot plot;
    plot.tilled = tilled.toBool();
    plot.watered = watered.toBool();
    plot.crop = crop.toString();
    plot.plantedAt = qint64(plantedAt.toDouble());
    // The fields must also agree. A planted plot needs a known crop, loosened soil and a nonzero
    // time; an unknown name such as "Radish" has growth time 0 and fails. An unplanted plot must
    // have time 0 and be unwatered, so no leftovers of an earlier crop survive.
    const bool valid = plot.planted() ? cropGrowthSeconds(plot.crop) > 0 && plot.tilled && plot.plantedAt > 0
                                      : plot.plantedAt == 0 && !plot.watered;
    if (!valid)
        return false;
    *out = plot;
    return true;
}

// An empty object is valid and means there is no earlier farm to go back to. Anything else must be
// a complete record.
bool adoptionRecord(const QJsonObject &object, QJsonObject *normalized)
{
    if (object.isEmpty()) {
        *normalized = {};
        return true;
    }
    if (!hasExactKeys(object, {u"adoptedAt", u"before", u"sourceSHA256"}))
        return false;
    const QJsonValue before = object.value(QLatin1String("before"));
    const QJsonValue source = object.value(QLatin1String("sourceSHA256"));
    const QJsonValue adoptedAt = object.value(QLatin1String("adoptedAt"));
    FarmState state;
    // The earlier farm passes the same check as a current one, so a record that loads can also be
    // restored. It is then written out again from the parsed state rather than copied.
    if (!before.isObject() || !FarmStore::parseFarmState(before.toObject(), &state) || !source.isString()
        || !isSha256Hex(source.toString()) || !jsonIntegerInRange(adoptedAt, 1, TobrinCore::kLatestInstantMs))
        return false;
    *normalized = QJsonObject{
        {QStringLiteral("adoptedAt"), adoptedAt.toDouble()},
        {QStringLiteral("before"), FarmStore::farmStateToJson(state)},
        {QStringLiteral("sourceSHA256"), source.toString()},
    };
    return true;
}

} // namespace

bool FarmStore::parseFarmState(const QJsonObject &object, FarmState *out)
{
    if (!hasExactKeys(object, {u"plots", u"coins", u"visible", u"scale", u"balance"}))
        return false;
    const QJsonValue visible = object.value(kVisible);
    const QJsonValue scale = object.value(kScale);
    const QJsonValue balance = object.value(kBalance);
    const QJsonValue coins = object.value(kCoins);
    const QJsonValue plots = object.value(kPlots);
    // The finite test comes before the range test, and both scale limits are allowed. The coin
    // limit is the largest 32-bit signed value, which makes the later cast to int exact.
    if (!visible.isBool() || !scale.isDouble() || !std::isfinite(scale.toDouble()) || scale.toDouble() < 0.6
        || scale.toDouble() > 1.2 || !balance.isString() || !FarmDocument::isBalance(balance.toString())
        || !jsonIntegerInRange(coins, 0, 2147483647) || !plots.isArray() || plots.toArray().size() != 9)
        return false;

    FarmState state;
    state.visible = visible.toBool();
    state.scale = scale.toDouble();
    state.balance = balance.toString();
    state.coins = int(coins.toDouble());
    const QJsonArray array = plots.toArray();
    for (int i = 0; i < 9; ++i) {
        if (!parsePlot(array.at(i), i, &state.plots[size_t(i)]))
            return false;
    }
    // Callers that want the verdict alone pass null.
    if (out)
        *out = state;
    return true;
}

// Times are stored as JSON doubles, which hold whole numbers exactly up to 2^53, about 9.007e15.
// The latest sowing time, 253402293599000, is far below that.
QJsonObject FarmStore::farmStateToJson(const FarmState &state)
{
    QJsonArray plots;
    for (int i = 0; i < int(state.plots.size()); ++i) {
        const FarmPlot &plot = state.plots[size_t(i)];
        plots.append(QJsonObject{
            {QStringLiteral("crop"), plot.crop},
            {QStringLiteral("id"), i},
            {QStringLiteral("plantedAt"), double(plot.plantedAt)},
            {QStringLiteral("tilled"), plot.tilled},
            {QStringLiteral("watered"), plot.watered},
        });
    }
    return QJsonObject{
        {kBalance, state.balance}, {kCoins, state.coins},     {kPlots, plots},
        {kScale, state.scale},     {kVisible, state.visible},
    };
}

namespace FarmDocument {

// The comparison is exact and case-sensitive, so "Farm" is not accepted.
bool isBalance(const QString &value)
{
    return value == QLatin1String("pet") || value == QLatin1String("balanced")
        || value == QLatin1String("farm");
}

// The identifiers are judged as passed in and are not compared with those inside the document. A
// caller must either take them from the document or compare them itself.
bool envelopeValid(const QJsonObject &doc, const QString &profileID, const QString &petInstanceID)
{
    const QJsonValue product = doc.value(QLatin1String("product"));
    const QJsonValue scope = doc.value(QLatin1String("accountScope"));
    return jsonIntegerInRange(doc.value(kSchemaVersion), 1, 2) && product.isString()
        && product.toString() == QLatin1String("pet-tobrin") && scope.isString()
        && scope.toString() == QLatin1String("guest-local") && isCanonicalUuid(profileID)
        && isCanonicalUuid(petInstanceID);
}

// Keys are removed by name from a copy, so an unknown key stays in the result and the exact-key
// check of parseFarmState refuses it.
QJsonObject content(const QJsonObject &doc)
{
    QJsonObject rest = doc;
    for (const char *key :
         {"schemaVersion", "product", "accountScope", "profileID", "petInstanceID", "adoption"})
        rest.remove(QLatin1String(key));
    return rest;
}

// Version 1 must not have the key at all, not even as an empty object. Version 2 must have it, and
// an empty object there means no adoption.
bool readAdoption(const QJsonObject &doc, int schemaVersion, QJsonObject *record)
{
    if (schemaVersion == 1) {
        *record = {};
        return !doc.contains(kAdoption);
    }
    const QJsonValue adoption = doc.value(kAdoption);
    return adoption.isObject() && adoptionRecord(adoption.toObject(), record);
}

QJsonObject write(const FarmState &state, const QString &profileID, const QString &petInstanceID,
                  int schemaVersion, const QJsonObject &adoption)
{
    QJsonObject doc = FarmStore::farmStateToJson(state);
    doc.insert(kSchemaVersion, schemaVersion);
    doc.insert(QStringLiteral("product"), QStringLiteral("pet-tobrin"));
    doc.insert(QStringLiteral("accountScope"), QStringLiteral("guest-local"));
    doc.insert(QStringLiteral("profileID"), profileID);
    doc.insert(QStringLiteral("petInstanceID"), petInstanceID);
    // Version 1 leaves the record out even if one is passed, because readAdoption would refuse a
    // version 1 document that has the key.
    if (schemaVersion == 2)
        doc.insert(kAdoption, adoption);
    return doc;
}

} // namespace FarmDocument

bool validateFarmDocument(const QJsonObject &document, const QString &profileID, const QString &petInstanceID)
{
    if (!isCanonicalUuid(profileID) || !isCanonicalUuid(petInstanceID))
        return false;
    // The stored identifiers must be strings equal to the expected ones, so a valid farm of
    // another profile or pet is refused.
    const QJsonValue docProfile = document.value(QLatin1String("profileID"));
    const QJsonValue docPet = document.value(QLatin1String("petInstanceID"));
    if (!docProfile.isString() || docProfile.toString() != profileID || !docPet.isString()
        || docPet.toString() != petInstanceID)
        return false;
    if (!FarmDocument::envelopeValid(document, profileID, petInstanceID))
        return false;
    if (!FarmStore::parseFarmState(FarmDocument::content(document), nullptr))
        return false;
    QJsonObject record;
    // The cast is exact because the envelope check has already limited the version to 1 or 2.
    return FarmDocument::readAdoption(document, int(document.value(kSchemaVersion).toDouble()), &record);
}

// The document is checked against its own identifiers, so any well-formed farm can be exported
// whoever owns it. An invalid one gives an empty object.
QJsonObject exportPortableFarm(const QJsonObject &document)
{
    if (!validateFarmDocument(document, document.value(QLatin1String("profileID")).toString(),
                              document.value(QLatin1String("petInstanceID")).toString()))
        return {};
    // This version number belongs to the payload, not to the document: a version 2 document is
    // also exported as 1. Identity and adoption record are left behind.
    return QJsonObject{
        {kSchemaVersion, 1},
        {QStringLiteral("farm"), FarmDocument::content(document)},
    };
}

bool validatePortableFarm(const QJsonObject &payload)
{
    if (!hasExactKeys(payload, {u"schemaVersion", u"farm"}))
        return false;
    const QJsonValue version = payload.value(kSchemaVersion);
    const QJsonValue farm = payload.value(QLatin1String("farm"));
    return version.isDouble() && version.toDouble() == 1 && farm.isObject()
        && FarmStore::parseFarmState(farm.toObject(), nullptr);
}

// Gives the farm the identity passed in, or returns an empty object if the payload or an
// identifier is invalid. Since the payload carries no identity, this is how a farm moves to
// another profile.
QJsonObject buildFarmDocument(const QJsonObject &payload, const QString &profileID,
                              const QString &petInstanceID)
{
    if (!validatePortableFarm(payload) || !isCanonicalUuid(profileID) || !isCanonicalUuid(petInstanceID))
        return {};
    // A farm restored from a backup has no way back to an older farm.
    QJsonObject doc = payload.value(QLatin1String("farm")).toObject();
    doc.insert(kSchemaVersion, 2);
    doc.insert(QStringLiteral("product"), QStringLiteral("pet-tobrin"));
    doc.insert(QStringLiteral("accountScope"), QStringLiteral("guest-local"));
    doc.insert(QStringLiteral("profileID"), profileID);
    doc.insert(QStringLiteral("petInstanceID"), petInstanceID);
    // Version 2 requires the key, so it is inserted even though it is empty.
    doc.insert(kAdoption, QJsonObject());
    return doc;
}

} // namespace TobrinStores
