#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Files as the older edition wrote them: its local configuration, personal
// backups and share packages, and its farm snapshot.
namespace TobrinTest::LegacyFiles {

// Fixed identifiers, so tests can name what they expect.
QString groupId(int n);
QString itemId(int n);

QJsonObject group(int n, const QString &name);
// A local-form record ("target", optional "bookmark"); a website's target is its address.
QJsonObject localItem(int n, const QString &kind, const QString &name, const QString &target = {});
// A share-form record ("website" only for websites).
QJsonObject shareItem(int n, const QString &kind, const QString &name, const QString &website = {});

// The eight companion preferences plus "petScale".
QJsonObject preferences();
QJsonObject device();
QJsonObject schedule();

// The three kinds of configuration file, with the given records.
QJsonObject localConfiguration(const QJsonArray &items, const QJsonArray &groups);
QJsonObject personalBackup(const QJsonObject &configuration);
QJsonObject sharePackage(const QJsonArray &items, const QJsonArray &groups);
// A package wrapper around either member ("backup" or "portable").
QJsonObject package(const QString &purpose, const QString &member, const QJsonObject &content);

// Two groups and three items (website in group 1, pinned application, folder).
QJsonArray sampleLocalItems();
QJsonArray sampleShareItems();
QJsonArray sampleGroups();

// A nine-plot farm snapshot with the given coins, one plot sown with corn.
QJsonObject farmSnapshot(int coins);

QByteArray bytes(const QJsonObject &object);

// The object with one member replaced; an undefined value removes it.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value);

} // namespace TobrinTest::LegacyFiles
