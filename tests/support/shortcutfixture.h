#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Builders for shortcut documents in tests.
namespace TobrinTest::ShortcutFixture {

inline const QString profile = QStringLiteral("3f2b8c1e-5a4d-4e6f-9b7a-1c2d3e4f5a6b");
inline const QString pet = QStringLiteral("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");
inline const QString device = QStringLiteral("test-device-key");

QJsonObject group(const QString &name, const QString &id = {});
QJsonObject website(const QString &name, const QString &address, bool pinned = false,
                    const QString &groupId = {});
// A local item bound to a path with a made-up identity.
QJsonObject bound(const QString &kind, const QString &name, const QString &path, const QString &groupId = {});
// A local item that needs a new selection.
QJsonObject unbound(const QString &kind, const QString &name);
QJsonObject binding(const QString &path, const QString &identity = QStringLiteral("2049:0:131:30:40"));

QJsonObject document(const QJsonArray &items = {}, const QJsonArray &groups = {},
                     const QString &deviceKey = device);

// Writes the document as the store would into "shortcuts-local-v1.json" of
// a data folder, creating the folder.
bool plant(const QString &dataDir, const QJsonObject &document);
// The document in a data folder's file, or an empty object.
QJsonObject stored(const QString &dataDir);

} // namespace TobrinTest::ShortcutFixture
