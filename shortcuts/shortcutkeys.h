#pragma once

#include <QString>

// The JSON keys of the shortcut document, its items, groups and bindings, and
// of a pending selection; shared by the document rules, the editing and the
// copy.
namespace TobrinShortcuts::ShortcutKeys {

inline const QString kSchema = QStringLiteral("schema");
inline const QString kProduct = QStringLiteral("product");
inline const QString kScope = QStringLiteral("scope");
inline const QString kProfile = QStringLiteral("profile");
inline const QString kPet = QStringLiteral("pet");
inline const QString kDevice = QStringLiteral("device");
inline const QString kRevision = QStringLiteral("revision");
inline const QString kItems = QStringLiteral("items");
inline const QString kGroups = QStringLiteral("groups");
inline const QString kId = QStringLiteral("id");
inline const QString kKind = QStringLiteral("kind");
inline const QString kName = QStringLiteral("name");
inline const QString kTarget = QStringLiteral("target");
inline const QString kBinding = QStringLiteral("binding");
inline const QString kPinned = QStringLiteral("pinned");
inline const QString kGroup = QStringLiteral("group");
inline const QString kColor = QStringLiteral("color");
inline const QString kWebsite = QStringLiteral("website");
inline const QString kSchemaVersion = QStringLiteral("schemaVersion");
inline const QString kPath = QStringLiteral("path");
inline const QString kToken = QStringLiteral("token");

} // namespace TobrinShortcuts::ShortcutKeys
