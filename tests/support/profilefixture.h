#pragma once

#include "backup/backupmodule.h"
#include "shortcuts/shortcutstore.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/schedulestore.h"

#include <QByteArray>
#include <QJsonArray>
#include <QMap>
#include <QString>

#include <memory>

// A guest profile made and changed through the real stores, for backup tests.
namespace TobrinTest::BackupFixture {

// The fixed owner of the test profiles (the shortcut fixture's identifiers).
TobrinBackup::Owner owner();
// Another guest profile on the same device.
TobrinBackup::Owner foreignOwner();

// The four stores of a profile, open over a data root.
struct OpenStores
{
    OpenStores(const QString &root, const TobrinBackup::Owner &owner);
    ~OpenStores();

    bool healthy() const;
    // The live stores' revisions by module key, as the program hands them out.
    QMap<QString, QString> fingerprints() const;

    TobrinStores::FarmStore farm;
    TobrinStores::LocalTools tools;
    TobrinStores::ScheduleStore schedule;
    TobrinShortcuts::ShortcutStore shortcuts;
};

// Writes the four store files of a profile: the stores' starting documents,
// a ploughed plot, and the planted shortcut items and groups.
bool makeProfile(const QString &root, const TobrinBackup::Owner &owner, const QJsonArray &items = {},
                 const QJsonArray &groups = {});
// Changes every store file through its store: coins, a setting, a workday and
// a new shortcut.
bool changeAll(const QString &root, const TobrinBackup::Owner &owner);

// The bytes of every file in the data root except lock files, by name.
QMap<QString, QByteArray> files(const QString &root);

// Two websites and three local items (bound), in one group.
QJsonArray mixedItems(const QString &groupId);

} // namespace TobrinTest::BackupFixture
