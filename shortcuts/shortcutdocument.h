#pragma once

#include "core/storefiles.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantMap>

// The stored shortcut document, its rules and the backup codecs. Pure logic
// over JSON values: no files, no platform calls, nothing thrown or logged.
namespace TobrinShortcuts {

namespace ShortcutLimits {
constexpr qsizetype maxItems = 200;
constexpr qsizetype maxGroups = 20;
constexpr int maxPinned = 6;
constexpr qsizetype maxNameUnits = 100;
constexpr qsizetype maxGroupIdUnits = 36;
constexpr qsizetype maxWebsiteUnits = 4096;
constexpr qsizetype maxPathUnits = 16384;
constexpr qsizetype maxIdentityUnits = 512;
constexpr qsizetype maxBookmarkUnits = 350000;
constexpr qsizetype maxBookmarkBytes = 262144;
constexpr qsizetype maxDeviceUnits = 256;
constexpr qint64 maxDocumentBytes = 1048576;
} // namespace ShortcutLimits

inline constexpr TobrinCore::StoreFile kShortcutFile{
    "shortcuts-local-v1.json", "shortcuts-local-v1.json.lock", ShortcutLimits::maxDocumentBytes};

// The one refusal text of a website address.
QString websiteRefusedText();

// The name compared for uniqueness: full Unicode case folding ("Straße" and
// "STRASSE" fold alike).
QString foldedName(const QString &name);

bool isValidShortcutName(const QJsonValue &value);
bool isTextField(const QJsonValue &value, qsizetype maximum, bool allowEmpty);

// The owner fields every document carries: two canonical identifiers and a
// device key of 1..256 units without U+0000.
bool isValidDevice(const QString &device);
bool isValidOwner(const QString &profileID, const QString &petInstanceID, const QString &device);

// The normalised http(s) address, or empty with *error set on refusal.
QString validateWebsite(const QString &text, QString *error = nullptr);

bool validateTargetBinding(const QVariantMap &binding);
bool validateTargetBinding(const QJsonObject &binding);

bool validateShortcutDocument(const QJsonObject &document, const QString &profileID,
                              const QString &petInstanceID, const QString &device);

// The store's starting document for an owner, with a fresh revision.
QJsonObject defaultShortcutDocument(const QString &profileID, const QString &petInstanceID,
                                    const QString &device);

// A fresh random identifier in canonical form.
QString newShortcutId();

bool validatePortableShortcuts(const QJsonObject &payload);
QJsonObject exportPortableShortcuts(const QJsonObject &document);
QJsonObject buildShortcutDocument(const QJsonObject &payload, const QString &profileID,
                                  const QString &petInstanceID, const QString &device, bool copy);

} // namespace TobrinShortcuts
