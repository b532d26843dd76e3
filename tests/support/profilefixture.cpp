/*
 * Builds a complete guest profile on disk through the real stores, changes it again, and reads the
 * resulting files back as bytes for comparison. makeProfile plants the shortcut document first and
 * then opens all four stores over the same root; changeAll expects such a profile, and files takes
 * the snapshots before and after. All state lives in the files under root, so the stores opened
 * here are closed again when each function returns.
 */
#include "profilefixture.h"

#include "keyedtargets.h"
#include "manualclock.h"
#include "shortcutfixture.h"

#include <QDir>
#include <QFile>

namespace TobrinTest::BackupFixture {

TobrinBackup::Owner owner()
{
    return {ShortcutFixture::profile, ShortcutFixture::pet, ShortcutFixture::device};
}

TobrinBackup::Owner foreignOwner()
{
    // The device stays the same as in owner(), so the two differ in profile and pet only.
    return {QStringLiteral("0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d"),
            QStringLiteral("5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9"), ShortcutFixture::device};
}

OpenStores::OpenStores(const QString &root, const TobrinBackup::Owner &o)
    : farm(root, o.profileID, o.petInstanceID)
    , tools(root, o.profileID, o.petInstanceID, {}, {}, false)
    , schedule(root, o.profileID, o.petInstanceID, {}, false)
    , shortcuts(root, o.profileID, o.petInstanceID, std::make_shared<KeyedTargets>(o.device), {}, {})
{ }

OpenStores::~OpenStores() = default;

bool OpenStores::healthy() const
{
    return farm.healthy() && tools.healthy() && schedule.healthy() && shortcuts.healthy();
}

QMap<QString, QString> OpenStores::fingerprints() const
{
    // The keys are module names, not member names: the tools store answers under "preferences".
    return {{QStringLiteral("farm"), farm.revision()},
            {QStringLiteral("preferences"), tools.revision()},
            {QStringLiteral("shortcuts"), shortcuts.revision()},
            {QStringLiteral("schedule"), schedule.revision()}};
}

bool makeProfile(const QString &root, const TobrinBackup::Owner &o, const QJsonArray &items,
                 const QJsonArray &groups)
{
    QDir().mkpath(root);
    if (!ShortcutFixture::plant(root, ShortcutFixture::document(items, groups, o.device)))
        return false;
    // The planted document carries the fixture's owner; rewrite it for this one.
    QJsonObject document = ShortcutFixture::stored(root);
    document.insert(QStringLiteral("profile"), o.profileID);
    document.insert(QStringLiteral("pet"), o.petInstanceID);
    if (!ShortcutFixture::plant(root, document))
        return false;
    // Opened only after the second plant, so the shortcut store reads the document that already
    // carries this owner. The health check comes first, and plot 0 is loosened only when all four
    // stores passed it.
    OpenStores stores(root, o);
    return stores.healthy() && stores.farm.loosen(0);
}

bool changeAll(const QString &root, const TobrinBackup::Owner &o)
{
    ManualClock clock;
    bool ok = false;
    {
        // Plot 1 is used because makeProfile has already loosened plot 0. The fixed 0.9 in place
        // of a random number keeps the harvest repeatable.
        TobrinStores::FarmStore farm(root, o.profileID, o.petInstanceID, clock.wallMs(), [] { return 0.9; });
        ok = farm.loosen(1) && farm.sow(1, QStringLiteral("radish"));
        // Moves the manual clock on by 301 seconds between sowing and harvesting, so the test does
        // not wait in real time.
        clock.advanceMs(301000);
        ok = ok && farm.harvest(1);
    }
    TobrinStores::LocalTools tools(root, o.profileID, o.petInstanceID, {}, {}, false);
    // Picks a value that differs from the stored one, so the file really changes on every call: 30
    // becomes 40, while 40 or anything else becomes 30.
    const int minutes = tools.settings().value(QStringLiteral("waterMinutes")).toInt() == 30 ? 40 : 30;
    // From here on each change is guarded by ok, so after one failure the later stores are opened
    // but not changed, and the result is false.
    ok = ok && tools.setSetting(QStringLiteral("waterMinutes"), minutes);
    TobrinStores::ScheduleStore schedule(root, o.profileID, o.petInstanceID, {}, false);
    // Sunday is day 7 in the plan; its present state is read first so that the draft flips it, and
    // repeated calls switch it on and off.
    const bool sunday = schedule.plan().value(QLatin1String("weekdays")).toArray().contains(QJsonValue(7));
    schedule.beginEditing();
    ok = ok && schedule.setWeekday(7, !sunday) && schedule.saveDraft();
    TobrinShortcuts::ShortcutStore shortcuts(root, o.profileID, o.petInstanceID,
                                             std::make_shared<KeyedTargets>(o.device), {}, {});
    // Numbered from the current count, so five items give "站点 6" and the next call, with six,
    // gives "站点 7".
    const QString name = QStringLiteral("站点 %1").arg(shortcuts.items().size() + 1);
    return ok
        && shortcuts.saveShortcut({}, name, QStringLiteral("website"), QStringLiteral("https://example.net/"),
                                  {}, false);
}

QMap<QString, QByteArray> files(const QString &root)
{
    QMap<QString, QByteArray> found;
    const QDir dir(root);
    // Hidden and System widen the listing to dot files and special entries, so leftovers beside
    // the store files show up too.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.endsWith(QLatin1String(".lock")))
            continue;
        QFile file(dir.filePath(name));
        // A file that cannot be opened is left out of the map rather than stored as empty bytes.
        if (file.open(QIODevice::ReadOnly))
            found.insert(name, file.readAll());
    }
    return found;
}

QJsonArray mixedItems(const QString &groupId)
{
    // The group id is only written into the first and third items; the group itself must be handed
    // to makeProfile separately.
    return {ShortcutFixture::website(QStringLiteral("新闻"), QStringLiteral("https://example.org/"), true,
                                     groupId),
            ShortcutFixture::website(QStringLiteral("地图"), QStringLiteral("https://example.com/map")),
            ShortcutFixture::bound(QStringLiteral("application"), QStringLiteral("编辑器"),
                                   QStringLiteral("/usr/bin/true"), groupId),
            ShortcutFixture::bound(QStringLiteral("folder"), QStringLiteral("照片"), QStringLiteral("/tmp")),
            ShortcutFixture::bound(QStringLiteral("file"), QStringLiteral("清单"),
                                   QStringLiteral("/etc/hostname"))};
}

} // namespace TobrinTest::BackupFixture
