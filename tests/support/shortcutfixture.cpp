/*
 * Builds shortcut items, groups and whole documents as JSON, and writes them to or reads them from
 * a data folder without going through the shortcut store. The item builders all end in one helper,
 * document() puts their results into the default document, and plant() and stored() share one file
 * path.
 */
#include "shortcutfixture.h"

#include "jsonfiles.h"

#include "shortcuts/shortcutdocument.h"
#include "core/guardedstore.h"

#include <QDir>
#include <QFile>

namespace TobrinTest::ShortcutFixture {

namespace {
QJsonObject item(const QString &kind, const QString &name, const QString &target,
                 const QJsonObject &itemBinding, bool pinned, const QString &groupId)
{
    // Every call draws a new id, so two items built from the same arguments remain distinct.
    return QJsonObject{
        {QStringLiteral("id"), TobrinShortcuts::newShortcutId()},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("name"), name},
        {QStringLiteral("target"), target},
        {QStringLiteral("binding"), itemBinding},
        {QStringLiteral("pinned"), pinned},
        {QStringLiteral("group"), groupId},
        {QStringLiteral("color"), QStringLiteral("blue")},
    };
}
} // namespace

QJsonObject group(const QString &name, const QString &id)
{
    return QJsonObject{{QStringLiteral("id"), id.isEmpty() ? TobrinShortcuts::newShortcutId() : id},
                       {QStringLiteral("name"), name}};
}

QJsonObject website(const QString &name, const QString &address, bool pinned, const QString &groupId)
{
    return item(QStringLiteral("website"), name, address, {}, pinned, groupId);
}

QJsonObject binding(const QString &path, const QString &identity)
{
    // The bookmark is the identity's UTF-8 text in Base64, so it follows from the identity alone:
    // "2049" gives "MjA0OQ==".
    return QJsonObject{{QStringLiteral("path"), path},
                       {QStringLiteral("identity"), identity},
                       {QStringLiteral("bookmark"), QString::fromLatin1(identity.toUtf8().toBase64())}};
}

QJsonObject bound(const QString &kind, const QString &name, const QString &path, const QString &groupId)
{
    // The path goes in twice, as the visible target and inside the binding.
    return item(kind, name, path, binding(path), false, groupId);
}

QJsonObject unbound(const QString &kind, const QString &name)
{
    // An empty target together with an empty binding marks the item as needing a new selection.
    return item(kind, name, QString(), {}, false, QString());
}

QJsonObject document(const QJsonArray &items, const QJsonArray &groups, const QString &deviceKey)
{
    // Profile and pet are always the fixture's own; only the device key can be chosen, so a caller
    // with another owner must replace both fields afterwards.
    QJsonObject doc = TobrinShortcuts::defaultShortcutDocument(profile, pet, deviceKey);
    doc.insert(QStringLiteral("items"), items);
    doc.insert(QStringLiteral("groups"), groups);
    return doc;
}

namespace {
QString filePath(const QString &dataDir)
{
    return dataDir + QStringLiteral("/shortcuts-local-v1.json");
}
} // namespace

bool plant(const QString &dataDir, const QJsonObject &document)
{
    const QByteArray bytes = TobrinCore::GuardedStore::canonicalBytes(document);
    QFile file(filePath(dataDir));
    // The folder has to exist before the file is opened, and the && order ensures that. A short
    // write counts as failure.
    return QDir().mkpath(dataDir) && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

QJsonObject stored(const QString &dataDir)
{
    return readJsonObject(filePath(dataDir));
}

} // namespace TobrinTest::ShortcutFixture
