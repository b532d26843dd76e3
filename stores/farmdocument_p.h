#pragma once

#include "stores/farmstore.h"
#include "core/clocks.h"
#include "core/storefiles.h"

#include <QJsonObject>
#include <QString>

// Farm document helpers shared by the store and the backup codecs.
namespace TobrinStores::FarmDocument {

constexpr qint64 maxBytes = TobrinCore::kFarmFile.maxBytes;

bool isBalance(const QString &value);

// "schemaVersion" 1 or 2, product, scope and two canonical identifiers.
bool envelopeValid(const QJsonObject &doc, const QString &profileID, const QString &petInstanceID);

// The document without its envelope and adoption keys.
QJsonObject content(const QJsonObject &doc);

// Checks "adoption" against the schema version and hands out the record in
// the form the writer uses.
bool readAdoption(const QJsonObject &doc, int schemaVersion, QJsonObject *record);

// The exact document the store writes.
QJsonObject write(const FarmState &state, const QString &profileID, const QString &petInstanceID,
                  int schemaVersion, const QJsonObject &adoption);

} // namespace TobrinStores::FarmDocument
