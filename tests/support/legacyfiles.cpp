/*
 * Builds JSON test data from fixed values, so the same arguments give the same object each time.
 * Small builders make ids, groups and records; the sample functions combine these, and
 * localConfiguration, personalBackup and sharePackage wrap records into whole files. The local and
 * the share samples describe the same three items under the same ids, so what is read from either
 * form can be compared. A test can then derive a variant with one member changed and turn it into
 * file content.
 */
#include "legacyfiles.h"

#include <QJsonDocument>

namespace TobrinTest::LegacyFiles {

// Pads the number with zeros to the twelve digits of a UUID's last group, so 1 ends in
// "-000000000001".
QString groupId(int n)
{
    return QStringLiteral("6a1f0c2e-1111-4a4a-8b8b-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The prefix differs from groupId's, so item 1 and group 1 do not share an id.
QString itemId(int n)
{
    return QStringLiteral("9d3e5b7a-2222-4c4c-9d9d-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QJsonObject group(int n, const QString &name)
{
    return {{QStringLiteral("id"), groupId(n)}, {QStringLiteral("name"), name}};
}

// The target is written even when none is given, then as an empty string. Group, colour and
// bookmark are left out; callers insert them where a case needs them.
QJsonObject localItem(int n, const QString &kind, const QString &name, const QString &target)
{
    return {{QStringLiteral("id"), itemId(n)},
            {QStringLiteral("kind"), kind},
            {QStringLiteral("name"), name},
            {QStringLiteral("pinned"), false},
            {QStringLiteral("target"), target}};
}

QJsonObject shareItem(int n, const QString &kind, const QString &name, const QString &website)
{
    QJsonObject item{{QStringLiteral("id"), itemId(n)},
                     {QStringLiteral("kind"), kind},
                     {QStringLiteral("name"), name},
                     {QStringLiteral("pinned"), false}};
    // For other kinds the key is absent rather than empty, and an address passed in is ignored.
    if (kind == QLatin1String("website"))
        item.insert(QStringLiteral("website"), website);
    return item;
}

// Local configurations and share packages both embed this object, so a value changed here changes
// what tests read from either form.
QJsonObject preferences()
{
    return {{QStringLiteral("waterEnabled"), false},
            {QStringLiteral("waterMinutes"), 30},
            {QStringLiteral("movementEnabled"), true},
            {QStringLiteral("movementMinutes"), 50},
            {QStringLiteral("breathingMinutes"), 5},
            {QStringLiteral("soundEnabled"), false},
            {QStringLiteral("reduceMotion"), true},
            {QStringLiteral("petAssetPack"), QStringLiteral("OriginalVideo")},
            {QStringLiteral("petScale"), 1.2}};
}

// Only the local configuration carries this part; sharePackage leaves it out. "petY" is present
// but null beside a numeric "petX", so a reader has to cope with one coordinate missing.
QJsonObject device()
{
    return {{QStringLiteral("accessoryLayoutV1"), true},
            {QStringLiteral("accessoriesCollapsed"), false},
            {QStringLiteral("petX"), 120.5},
            {QStringLiteral("petY"), QJsonValue::Null},
            {QStringLiteral("room"),
             QJsonObject{{QStringLiteral("mode"), QStringLiteral("fixed")},
                         {QStringLiteral("fixedWeather"), QStringLiteral("snow")},
                         {QStringLiteral("fixedPhase"), QStringLiteral("dusk")},
                         {QStringLiteral("motion"), QStringLiteral("light")},
                         {QStringLiteral("usesDeviceLocation"), false},
                         {QStringLiteral("location"),
                          QJsonObject{{QStringLiteral("name"), QStringLiteral("杭州")},
                                      {QStringLiteral("latitude"), 30.27},
                                      {QStringLiteral("longitude"), 120.15}}}}}};
}

// The ids here have upper-case hex letters, unlike those of groupId and itemId, and
// "dateOverrides" is an explicit null rather than a missing key.
QJsonObject schedule()
{
    const QJsonObject alarm{{QStringLiteral("id"), QStringLiteral("0B5D1E2F-3333-4E4E-8F8F-000000000001")},
                            {QStringLiteral("hour"), 7},
                            {QStringLiteral("minute"), 30},
                            {QStringLiteral("enabled"), true}};
    const QJsonObject period{{QStringLiteral("id"), QStringLiteral("0B5D1E2F-4444-4E4E-8F8F-000000000002")},
                             {QStringLiteral("start"), 540},
                             {QStringLiteral("end"), 1080},
                             {QStringLiteral("enabled"), true}};
    return {{QStringLiteral("legacyTimes"), QJsonArray{alarm}},
            {QStringLiteral("workPlan"),
             QJsonObject{{QStringLiteral("periods"), QJsonArray{period}},
                         {QStringLiteral("weekdays"), QJsonArray{1, 2, 3, 4, 5}},
                         {QStringLiteral("dateOverrides"), QJsonValue::Null}}}};
}

QJsonObject localConfiguration(const QJsonArray &items, const QJsonArray &groups)
{
    return {{QStringLiteral("schemaVersion"), 1},
            {QStringLiteral("revision"), QStringLiteral("5c0ffee0-5555-4a4a-9b9b-00000000000a")},
            {QStringLiteral("preferences"), preferences()},
            {QStringLiteral("device"), device()},
            {QStringLiteral("schedule"), schedule()},
            {QStringLiteral("shortcuts"), items},
            {QStringLiteral("groups"), groups}};
}

// Purpose and member are separate because they differ for a share: its purpose is "share" but its
// content sits under "portable". The id and creation time are the same in each package, so they
// cannot tell two packages apart.
QJsonObject package(const QString &purpose, const QString &member, const QJsonObject &content)
{
    return {{QStringLiteral("format"), QStringLiteral("pet-tobrin.configuration")},
            {QStringLiteral("version"), 1},
            {QStringLiteral("id"), QStringLiteral("7e7e7e7e-6666-4b4b-8c8c-00000000000b")},
            {QStringLiteral("createdAt"), 750000000.25},
            {QStringLiteral("purpose"), purpose},
            {member, content}};
}

QJsonObject personalBackup(const QJsonObject &configuration)
{
    return package(QStringLiteral("backup"), QStringLiteral("backup"), configuration);
}

QJsonObject sharePackage(const QJsonArray &items, const QJsonArray &groups)
{
    // Items and groups sit together inside "shortcuts" here, while localConfiguration uses
    // "shortcuts" for the item array itself and keeps "groups" beside it.
    const QJsonObject portable{
        {QStringLiteral("shortcuts"),
         QJsonObject{{QStringLiteral("items"), items}, {QStringLiteral("groups"), groups}}},
        {QStringLiteral("preferences"), preferences()},
        {QStringLiteral("schedule"), schedule()}};
    return package(QStringLiteral("share"), QStringLiteral("portable"), portable);
}

// The sample items refer only to group 1, so group 2 stays empty and shows whether a group without
// items is kept.
QJsonArray sampleGroups()
{
    return {group(1, QStringLiteral("工作")), group(2, QStringLiteral("学习"))};
}

QJsonArray sampleLocalItems()
{
    QJsonObject site = localItem(1, QStringLiteral("website"), QStringLiteral("文档"),
                                 QStringLiteral("https://Example.com/docs"));
    // groupId gives lower-case letters, so this reference reads "6A1F0C2E-..." while the group's
    // own id reads "6a1f0c2e-...". Comparing the two as exact text would not find the group.
    site.insert(QStringLiteral("groupID"), groupId(1).toUpper());
    site.insert(QStringLiteral("tagColor"), QStringLiteral("green"));
    QJsonObject app = localItem(2, QStringLiteral("application"), QStringLiteral("编辑器"),
                                QStringLiteral("/Applications/Editor.app"));
    // Replaces the false that localItem wrote, which makes this the one pinned item of the three.
    app.insert(QStringLiteral("pinned"), true);
    app.insert(QStringLiteral("bookmark"), QStringLiteral("Ym9va21hcms="));
    QJsonObject folder = localItem(3, QStringLiteral("folder"), QStringLiteral("下载"), QString());
    // An explicit null group, while the application above has no "groupID" key at all; both stand
    // for an item without a group.
    folder.insert(QStringLiteral("groupID"), QJsonValue::Null);
    return {site, app, folder};
}

QJsonArray sampleShareItems()
{
    QJsonObject site = shareItem(1, QStringLiteral("website"), QStringLiteral("文档"),
                                 QStringLiteral("https://Example.com/docs"));
    // Upper case as in the local sample, so matching the group has to ignore case in this form
    // too.
    site.insert(QStringLiteral("groupID"), groupId(1).toUpper());
    site.insert(QStringLiteral("tagColor"), QStringLiteral("green"));
    QJsonObject app = shareItem(2, QStringLiteral("application"), QStringLiteral("编辑器"));
    app.insert(QStringLiteral("pinned"), true);
    // shareItem left the key out for this kind. Adding it as null here, while the folder stays
    // without it, covers both ways of giving no address.
    app.insert(QStringLiteral("website"), QJsonValue::Null);
    QJsonObject folder = shareItem(3, QStringLiteral("folder"), QStringLiteral("下载"));
    return {site, app, folder};
}

QJsonObject farmSnapshot(int coins)
{
    QJsonArray plots;
    // Plots get the ids 0 to 8. Only plot 0 is tilled and planted; the other eight have no "crop"
    // or "plantedAt" key, not a null one.
    for (int id = 0; id < 9; ++id) {
        QJsonObject plot{{QStringLiteral("id"), id},
                         {QStringLiteral("tilled"), id == 0},
                         {QStringLiteral("watered"), false}};
        if (id == 0) {
            plot.insert(QStringLiteral("crop"), QStringLiteral("corn"));
            plot.insert(QStringLiteral("plantedAt"), 700000000.5);
        }
        plots.append(plot);
    }
    return {{QStringLiteral("version"), 2},   {QStringLiteral("plots"), plots},
            {QStringLiteral("coins"), coins}, {QStringLiteral("visible"), true},
            {QStringLiteral("scale"), 1.0},   {QStringLiteral("balance"), QStringLiteral("balanced")}};
}

QByteArray bytes(const QJsonObject &object)
{
    // Indented output has line breaks and spaces, unlike that of compactJson, so the two do not
    // match byte for byte even for the same object.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Works on a copy, so the caller's object stays unchanged. A null value is stored as null, and
// only an undefined one removes the key. It reaches direct members only: to change "mode" inside
// "room", first change the room object, then put that back into the device object.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

} // namespace TobrinTest::LegacyFiles
