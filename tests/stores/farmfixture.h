/*
 * Builds farm documents as JSON in layers: plot() makes one plot, farmState() gathers nine of them
 * with the other fields, withPlot() swaps one, and document() adds the identity fields around the
 * state. bytes() and parse() convert between such an object and file content. The functions take
 * and return values and share only the constant ids, so a test can alter one result without
 * affecting another.
 */
#pragma once

#include "farmstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Farm documents built field by field, so a test can state the file it
// expects or plant a file the store must refuse.
namespace FarmFixture {

inline const QString profile = QStringLiteral("11111111-1111-4111-8111-111111111111");
inline const QString pet = QStringLiteral("22222222-2222-4222-8222-222222222222");
inline const QString otherProfile = QStringLiteral("33333333-3333-4333-8333-333333333333");
// Too large for a 32-bit int, hence qint64, but far below 2^53, so it survives the conversion to a
// JSON double exactly.
constexpr qint64 start = 1'700'000'000'000;

// The defaults describe an empty, untilled plot. QJsonObject keeps its keys sorted, so the order
// of fields here has no effect on the bytes.
inline QJsonObject plot(int id, bool tilled = false, const QString &crop = {}, qint64 plantedAt = 0,
                        bool watered = false)
{
    return QJsonObject{{QStringLiteral("crop"), crop},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("plantedAt"), double(plantedAt)},
                       {QStringLiteral("tilled"), tilled},
                       {QStringLiteral("watered"), watered}};
}

inline QJsonObject farmState(int coins = 0)
{
    // Ids run from 0 to 8 and equal the position in the array, which withPlot() relies on.
    QJsonArray plots;
    for (int i = 0; i < 9; ++i)
        plots.append(plot(i));
    return QJsonObject{{QStringLiteral("balance"), QStringLiteral("balanced")},
                       {QStringLiteral("coins"), coins},
                       {QStringLiteral("plots"), plots},
                       {QStringLiteral("scale"), 0.85},
                       {QStringLiteral("visible"), true}};
}

inline QJsonObject withPlot(QJsonObject state, const QJsonObject &replacement)
{
    // toArray() gives a copy, so the changed array has to be inserted again. The id must be one of
    // those present; a replacement without an id would land on plot 0, as toInt() then gives 0.
    QJsonArray plots = state.value(QStringLiteral("plots")).toArray();
    plots[replacement.value(QStringLiteral("id")).toInt()] = replacement;
    state.insert(QStringLiteral("plots"), plots);
    return state;
}

inline QJsonObject document(const QJsonObject &state, int schemaVersion = 1, const QJsonObject &adoption = {},
                            const QString &profileID = profile)
{
    QJsonObject doc = state;
    doc.insert(QStringLiteral("schemaVersion"), schemaVersion);
    doc.insert(QStringLiteral("product"), QStringLiteral("pet-tobrin"));
    doc.insert(QStringLiteral("accountScope"), QStringLiteral("guest-local"));
    doc.insert(QStringLiteral("profileID"), profileID);
    doc.insert(QStringLiteral("petInstanceID"), pet);
    // An adoption passed with another version is dropped, while version 2 gets the field even when
    // it is empty.
    if (schemaVersion == 2)
        doc.insert(QStringLiteral("adoption"), adoption);
    return doc;
}

inline QByteArray bytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Input that isn't valid JSON, or whose top level isn't an object, gives an empty object rather
// than an error.
inline QJsonObject parse(const QByteArray &data)
{
    return QJsonDocument::fromJson(data).object();
}

} // namespace FarmFixture
