#pragma once

#include "backup/backupmodule.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

// The backup document "pet-tobrin.local-backup" and the small checks every
// backup file, restore intent and store file read by the backup goes
// through. Failures are std::runtime_error with short English texts.
namespace TobrinBackup {

// The object the bytes parse to, when they are exactly its compact form.
QJsonObject parseCanonicalObject(const QByteArray &bytes);

// The compact form every backup file, intent and previous backup is written in.
QByteArray compactBytes(const QJsonObject &object);

// The failure text of an object whose keys are not exactly the expected ones
// (core's hasExactKeys).
inline constexpr char kFieldsRefused[] = "unknown or missing fields";

// Two canonical identifiers and a device key of 1..256 units without NUL.
void checkOwner(const Owner &owner);

// A new document of the owner's modules, with a fresh id and the wall clock.
QJsonObject buildBackupDocument(const Owner &owner, const QJsonObject &modules);

// The whole document check against a module registry.
void validateBackupDocument(const QJsonObject &document, const ModuleList &modules);

} // namespace TobrinBackup
