/*
 * Checks parseLegacyConfiguration, which turns a local configuration, a personal backup or a share
 * package into one common shortcuts payload, or into an error text with an empty payload. Small
 * builders start from a valid sample and change a single part, so that a refused row points at one
 * rule. The tables cover accepted limits, refusals with their message and format label, and the
 * JSON structure scan on its own. Seeded random edits then check that damaged input ends in a
 * known message.
 */
#include "backup/legacyconfiguration.h"
#include "jsonfiles.h"
#include "legacyfiles.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <functional>

using namespace TobrinBackup;
namespace L = TobrinTest::LegacyFiles;
using L::with;

namespace {

using TobrinTest::compactJson;

// Labels for result.format. A package that fails its outer checks is still labelled as a local
// configuration; the backup and share labels appear once the wrapping and purpose have been
// accepted.
const QString kLocal = QStringLiteral("旧本机配置 schema 1");
const QString kBackup = QStringLiteral("旧个人备份 v1");
const QString kShare = QStringLiteral("旧分享配置 v1");

// The refused rows pick a message by its position, counted from 0, so an entry inserted in the
// middle shifts the expectation of all rows after it. The mutation test also takes this list as
// the complete set of errors.
const QStringList kMessages = {
    QStringLiteral("请选择 8 MiB 内的旧配置 JSON。"),
    QStringLiteral("JSON 无效、嵌套过深或含重复字段。"),
    QStringLiteral("旧配置包格式、版本或元数据不受支持。"),
    QStringLiteral("旧备份用途与内容不匹配。"),
    QStringLiteral("旧分享用途与内容不匹配。"),
    QStringLiteral("分享文件没有受支持的快捷方式片段。"),
    QStringLiteral("未采用的偏好片段结构无效。"),
    QStringLiteral("未采用的日程片段结构无效。"),
    QStringLiteral("分享快捷方式片段格式无效。"),
    QStringLiteral("仅支持完整的旧 schema 1 配置，未知字段或无效片段未采用。"),
    QStringLiteral("旧文件没有可复制的快捷方式或分组。"),
    QStringLiteral("当前最多接收 200 个快捷方式和 20 个分组，未截断源数据。"),
    QStringLiteral("分组不是对象。"),
    QStringLiteral("分组标识、名称或字段不符合当前限制。"),
    QStringLiteral("快捷方式不是对象。"),
    QStringLiteral("快捷方式标识、名称、类型或字段不受支持。"),
    QStringLiteral("分组引用无效。"),
    QStringLiteral("快捷方式颜色无效。"),
    QStringLiteral("分享包的本机目标不能包含网址或路径。"),
    QStringLiteral("旧目标字段无效。"),
    QStringLiteral("旧本机目标格式无效。"),
    QStringLiteral("旧书签格式无效。"),
    QStringLiteral("旧书签编码无效。"),
    QStringLiteral("仅复制明确的 http:// 或 https:// 网页地址。"),
    QStringLiteral("快捷方式不符合当前数量、置顶、名称或分组限制。"),
};

// What the sample records convert to, in both forms.
QByteArray expectedSamplePayload()
{
    // Keys stand in alphabetical order, as QJsonObject keeps them, so the result can be compared
    // as bytes. The application and the folder end up with an empty website: their local targets
    // are not carried over. The first group id is used twice, as the group's own and as the
    // reference from the website item.
    const QString payload = QStringLiteral(
        R"({"groups":[{"id":"%1","name":"工作"},{"id":"%2","name":"学习"}],)"
        R"("items":[{"color":"green","group":"%1","id":"%3","kind":"website","name":"文档","pinned":false,"website":"https://example.com/docs"},)"
        R"({"color":"blue","group":"","id":"%4","kind":"application","name":"编辑器","pinned":true,"website":""},)"
        R"({"color":"blue","group":"","id":"%5","kind":"folder","name":"下载","pinned":false,"website":""}],)"
        R"("schemaVersion":1})");
    return payload.arg(L::groupId(1), L::groupId(2), L::itemId(1), L::itemId(2), L::itemId(3)).toUtf8();
}

// Passing {} gives an empty array, not the sample, which is how rows ask for no items or no
// groups.
QJsonObject local(const QJsonArray &items = L::sampleLocalItems(),
                  const QJsonArray &groups = L::sampleGroups())
{
    return L::localConfiguration(items, groups);
}

// The share form carries the address of an item in website, where the local form uses target.
QJsonObject share(const QJsonArray &items = L::sampleShareItems(),
                  const QJsonArray &groups = L::sampleGroups())
{
    return L::sharePackage(items, groups);
}

// JSON objects are values, so the changed inner object has to be put back into the package. All
// other members stay valid.
QJsonObject withPortable(const QString &key, const QJsonValue &value)
{
    const QJsonObject package = share();
    return with(package, QStringLiteral("portable"),
                with(package.value(QLatin1String("portable")).toObject(), key, value));
}

// Replaces one top-level member of an otherwise valid local configuration.
QJsonObject withSection(const QString &key, const QJsonValue &value)
{
    return with(local(), key, value);
}

// Index 1 is the application of the sample and index 0 the website. Rows about web addresses pass
// 0, because the same value would meet other rules on an application.
QJsonObject localWithItem(const QString &key, const QJsonValue &value, int index = 1)
{
    QJsonArray items = L::sampleLocalItems();
    items.replace(index, with(items.at(index).toObject(), key, value));
    return local(items);
}

// Same indexes as in the local form, so a row can be written for either form.
QJsonObject shareWithItem(const QString &key, const QJsonValue &value, int index = 1)
{
    QJsonArray items = L::sampleShareItems();
    items.replace(index, with(items.at(index).toObject(), key, value));
    return share(items);
}

// Ids and names are all distinct, so only the number of items can cause a refusal.
QJsonArray manyWebsites(int count)
{
    QJsonArray items;
    for (int i = 0; i < count; ++i)
        items.append(L::localItem(100 + i, QStringLiteral("website"), QStringLiteral("站点 %1").arg(i),
                                  QStringLiteral("https://example.com/%1").arg(i)));
    return items;
}

// Group names must differ too, since duplicates are refused with a message of their own.
QJsonArray manyGroups(int count)
{
    QJsonArray groups;
    for (int i = 0; i < count; ++i)
        groups.append(L::group(100 + i, QStringLiteral("分组 %1").arg(i)));
    return groups;
}

// The id is derived from n: alarm(1) has the id of item 501, which the row on letter case relies
// on.
QJsonObject alarm(int n)
{
    return {{QStringLiteral("id"), L::itemId(500 + n)},
            {QStringLiteral("hour"), 8},
            {QStringLiteral("minute"), 0},
            {QStringLiteral("enabled"), false}};
}

// A schedule with legacyTimes alone is valid, as the row with 100 alarms shows, so the count is
// all that varies.
QJsonObject scheduleWithAlarms(int count)
{
    QJsonArray alarms;
    for (int i = 0; i < count; ++i)
        alarms.append(alarm(i));
    return {{QStringLiteral("legacyTimes"), alarms}};
}

// A top-level object whose member "deep" holds `levels` nested arrays.
QByteArray nested(int levels, const QByteArray &innermost)
{
    // Depth counts from 0 at the top-level object. With 64 levels the innermost array is at depth
    // 64, and a number inside it is at depth 65. Likewise 63 levels around {} put that object at
    // depth 64.
    QByteArray text = compactJson(local());
    text.chop(1);
    return text + ",\"deep\":" + QByteArray(levels, '[') + innermost + QByteArray(levels, ']') + "}";
}

// Base64 turns every 3 bytes into 4 characters. Sizes 262144 to 262146 all give 349528 characters,
// and 262147 is the first to give more, 349532.
QByteArray bookmarkOf(int decodedBytes)
{
    return QByteArray(decodedBytes, 'b').toBase64();
}

} // namespace

class LegacyReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // All three wrap the same sample records, so one expected payload serves every row.
    void kinds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("format");
        QTest::addRow("local configuration") << L::bytes(local()) << kLocal;
        QTest::addRow("personal backup") << L::bytes(L::personalBackup(local())) << kBackup;
        QTest::addRow("share package") << L::bytes(share()) << kShare;
    }
    // Compares the whole payload, which also fixes the order of groups and items.
    void kinds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, format);
        const LegacyShortcutImport result = parseLegacyConfiguration(bytes);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.format, format);
        QCOMPARE(compactJson(result.shortcuts), expectedSamplePayload());
    }

    // Mostly values that sit exactly on a limit; the refused table has the neighbours just beyond.
    void accepted_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const auto package = [](const QString &key, const QJsonValue &value) {
            return L::bytes(with(L::personalBackup(local()), key, value));
        };
        // The text is edited because writing the number 1.0 through Qt would give 1 again. The
        // quote before version keeps schemaVersion from matching.
        QTest::addRow("version 1.0") << QByteArray(
            L::bytes(L::personalBackup(local())).replace("\"version\": 1", "\"version\": 1.0"));
        // Both ends are inclusive, and the refused rows step 0.5 outside them.
        QTest::addRow("createdAt lowest") << package(QStringLiteral("createdAt"), -63113904000.0);
        QTest::addRow("createdAt highest") << package(QStringLiteral("createdAt"), 253402300799.0);
        QTest::addRow("createdAt with a fraction") << package(QStringLiteral("createdAt"), 12.5);
        QJsonObject portable = share().value(QLatin1String("portable")).toObject();
        // Parts of a share that are not adopted may be absent or null. An empty object in their
        // place is refused.
        portable.remove(QStringLiteral("schedule"));
        portable.insert(QStringLiteral("preferences"), QJsonValue::Null);
        QTest::addRow("share without schedule, null preferences")
            << L::bytes(with(share(), QStringLiteral("portable"), portable));
        QTest::addRow("100 alarms") << L::bytes(
            withSection(QStringLiteral("schedule"), scheduleWithAlarms(100)));
        // Both limits are reached at once, so neither may count against the other.
        QTest::addRow("200 items and 20 groups") << L::bytes(local(manyWebsites(200), manyGroups(20)));
        QTest::addRow("groups only") << L::bytes(local({}, L::sampleGroups()));
        QTest::addRow("empty bookmark") << L::bytes(localWithItem(QStringLiteral("bookmark"), QString()));
        QTest::addRow("bookmark of 262144 bytes")
            << L::bytes(localWithItem(QStringLiteral("bookmark"), QString::fromLatin1(bookmarkOf(262144))));
        // Null is how a share states that an application has no address; an empty string is
        // refused.
        QTest::addRow("share application with null website")
            << L::bytes(shareWithItem(QStringLiteral("website"), QJsonValue::Null));
    }
    // Looks only at success, not at what was converted.
    void accepted()
    {
        QFETCH(QByteArray, bytes);
        const LegacyShortcutImport result = parseLegacyConfiguration(bytes);
        QCOMPARE(result.error, QString());
        QVERIFY(result.ok());
    }

    // Each row names the message and also the format label, which shows how far parsing got before
    // it stopped.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("format");
        // Size and JSON errors come before the format is known, so the label stays empty.
        const QString noFormat;
        // For input that can be built as an object. Broken or duplicate JSON cannot, so those rows
        // add raw bytes directly.
        const auto row = [](const char *name, const QJsonObject &object, int message, const QString &format) {
            QTest::addRow("%s", name) << L::bytes(object) << kMessages.at(message) << format;
        };
        const auto backup = [](const QString &key, const QJsonValue &value) {
            return with(L::personalBackup(local()), key, value);
        };
        QTest::addRow("empty") << QByteArray() << kMessages.at(0) << noFormat;
        // One byte over 8 * 1024 * 1024 = 8388608. The blanks are not valid JSON either, so
        // getting message 0 proves that size is checked first.
        QTest::addRow("over 8 MiB") << QByteArray(8388609, ' ') << kMessages.at(0) << noFormat;
        QTest::addRow("array") << QByteArray("[]") << kMessages.at(1) << noFormat;
        QTest::addRow("broken") << QByteArray("{\"a\":") << kMessages.at(1) << noFormat;
        QTest::addRow("depth 65") << nested(64, "1") << kMessages.at(1) << noFormat;
        QTest::addRow("duplicate key written with \\u")
            << QByteArray(compactJson(local()).chopped(1) + ",\"x\":{\"key\":1,\"k\\u0065y\":2}}")
            << kMessages.at(1) << noFormat;
        QTest::addRow("duplicate top-level key")
            << QByteArray(compactJson(local()).chopped(1) + ",\"revision\":\"x\"}") << kMessages.at(1)
            << noFormat;
        // Surrounding white space is fine and {} is valid JSON. It is then judged as a local
        // configuration and fails for its missing members.
        QTest::addRow("white space and {}") << QByteArray(" \n\t{}\r\n") << kMessages.at(9) << kLocal;
        // The type counts, not just the value: the string is refused although the number 1 is
        // accepted.
        row("version \"1\"", backup(QStringLiteral("version"), QStringLiteral("1")), 2, kLocal);
        row("version 2", backup(QStringLiteral("version"), 2), 2, kLocal);
        row("other format", backup(QStringLiteral("format"), QStringLiteral("pet-tobrin.settings")), 2,
            kLocal);
        row("createdAt too late", backup(QStringLiteral("createdAt"), 253402300799.5), 2, kLocal);
        row("createdAt too early", backup(QStringLiteral("createdAt"), -63113904000.5), 2, kLocal);
        row("createdAt a string", backup(QStringLiteral("createdAt"), QStringLiteral("12")), 2, kLocal);
        // QUuid would accept the braces, so the parser has to insist on the bare form itself.
        row("package id in braces",
            backup(QStringLiteral("id"), QStringLiteral("{7e7e7e7e-6666-4b4b-8c8c-00000000000b}")), 2,
            kLocal);
        row("package id nil",
            backup(QStringLiteral("id"), QStringLiteral("00000000-0000-0000-0000-000000000000")), 2, kLocal);
        // Inserting an undefined value into a QJsonObject removes the key.
        row("package without purpose", backup(QStringLiteral("purpose"), QJsonValue::Undefined), 2, kLocal);
        row("package with unknown key", backup(QStringLiteral("extra"), 1), 2, kLocal);
        row("backup is an array", backup(QStringLiteral("backup"), QJsonArray()), 3, kLocal);
        // A package may hold only the content that belongs to its purpose, so an extra empty
        // object is already too much.
        row("backup with portable too", backup(QStringLiteral("portable"), QJsonObject()), 3, kLocal);
        // Letter case counts. A purpose that is not recognised ends with the share message, 4, and
        // not with the backup one, 3.
        row("purpose Backup", backup(QStringLiteral("purpose"), QStringLiteral("Backup")), 4, kLocal);
        row("share with backup too", with(share(), QStringLiteral("backup"), local()), 4, kLocal);
        // From here the wrapping is accepted, so the label is the share one even though the
        // content fails.
        row("share payload key unknown", withPortable(QStringLiteral("device"), L::device()), 5, kShare);
        row("share shortcuts an array", withPortable(QStringLiteral("shortcuts"), QJsonArray()), 5, kShare);
        row("share preferences bad", withPortable(QStringLiteral("preferences"), QJsonObject()), 6, kShare);
        row("share schedule bad", withPortable(QStringLiteral("schedule"), QJsonObject()), 7, kShare);
        // The items array alone is not enough; groups must be present even when there are none.
        row("share shortcuts without groups",
            withPortable(QStringLiteral("shortcuts"), QJsonObject{{QStringLiteral("items"), QJsonArray()}}),
            8, kShare);
        row("local unknown key", withSection(QStringLiteral("extra"), true), 9, kLocal);
        // The configuration inside a backup meets the same check as a bare local one. Only the
        // label differs.
        row("backup's configuration unknown key",
            L::personalBackup(withSection(QStringLiteral("extra"), true)), 9, kBackup);
        row("schemaVersion 2", withSection(QStringLiteral("schemaVersion"), 2), 9, kLocal);
        row("revision nil",
            withSection(QStringLiteral("revision"), QStringLiteral("00000000-0000-0000-0000-000000000000")),
            9, kLocal);
        // One key is swapped for another, so the number of members stays right and a check by
        // count alone would miss it.
        row("weather instead of petScale",
            withSection(QStringLiteral("preferences"),
                        with(with(L::preferences(), QStringLiteral("petScale"), QJsonValue::Undefined),
                             QStringLiteral("weather"), QStringLiteral("rain"))),
            9, kLocal);
        row("petScale too large",
            withSection(QStringLiteral("preferences"),
                        with(L::preferences(), QStringLiteral("petScale"), 1.41)),
            9, kLocal);
        row("room mode unknown",
            withSection(QStringLiteral("device"),
                        with(L::device(), QStringLiteral("room"),
                             with(L::device().value(QLatin1String("room")).toObject(), QStringLiteral("mode"),
                                  QStringLiteral("Fixed")))),
            9, kLocal);
        // 2e15 is an ordinary finite double, so it is the magnitude that is refused.
        row("petX not finite",
            withSection(QStringLiteral("device"), with(L::device(), QStringLiteral("petX"), 2e15)), 9,
            kLocal);
        row("101 alarms", withSection(QStringLiteral("schedule"), scheduleWithAlarms(101)), 9, kLocal);
        // Both ids are that of item 501, one in upper case. Ids have to be compared without regard
        // to case.
        row("alarm ids equal but for case",
            withSection(
                QStringLiteral("schedule"),
                QJsonObject{
                    {QStringLiteral("legacyTimes"),
                     QJsonArray{alarm(1), with(alarm(2), QStringLiteral("id"), L::itemId(501).toUpper())}}}),
            9, kLocal);
        row("work plan invalid",
            withSection(QStringLiteral("schedule"),
                        with(L::schedule(), QStringLiteral("workPlan"),
                             QJsonObject{{QStringLiteral("periods"), QJsonArray()},
                                         {QStringLiteral("weekdays"), QJsonArray{8}}})),
            9, kLocal);
        row("shortcuts not an array", withSection(QStringLiteral("shortcuts"), QJsonObject()), 9, kLocal);
        // Groups alone can be imported, but two empty lists leave nothing to do.
        row("nothing to copy", local({}, {}), 10, kLocal);
        // One above the limit refuses the whole file; the first 200 items are not kept.
        row("201 items", local(manyWebsites(201), {}), 11, kLocal);
        row("21 groups", local({}, manyGroups(21)), 11, kLocal);
        row("group not an object", local({}, QJsonArray{1}), 12, kLocal);
        row("group id in braces",
            local({},
                  QJsonArray{with(L::group(1, QStringLiteral("a")), QStringLiteral("id"),
                                  QString("{" + L::groupId(1) + "}"))}),
            13, kLocal);
        row("group ids equal but for case",
            local({},
                  QJsonArray{
                      L::group(1, QStringLiteral("a")),
                      with(L::group(2, QStringLiteral("b")), QStringLiteral("id"), L::groupId(1).toUpper())}),
            13, kLocal);
        // The name is refused, not trimmed.
        row("group name padded", local({}, QJsonArray{L::group(1, QStringLiteral(" a"))}), 13, kLocal);
        row("item not an object", local(QJsonArray{QStringLiteral("x")}, {}), 14, kLocal);
        // The second item takes the id of the first in upper case, and without groups no reference
        // can fail earlier.
        row("item ids equal but for case",
            local(QJsonArray{L::sampleLocalItems().at(1),
                             with(L::sampleLocalItems().at(2).toObject(), QStringLiteral("id"),
                                  L::itemId(2).toUpper())},
                  {}),
            15, kLocal);
        row("item id nil",
            localWithItem(QStringLiteral("id"), QStringLiteral("00000000-0000-0000-0000-000000000000")), 15,
            kLocal);
        row("item kind unknown", localWithItem(QStringLiteral("kind"), QStringLiteral("script")), 15, kLocal);
        row("item name with control", localWithItem(QStringLiteral("name"), QStringLiteral("a\u0007b")), 15,
            kLocal);
        // Each form allows just its own address key. Even a null website is unknown in a local
        // item, as target is in a shared one.
        row("local item with website key", localWithItem(QStringLiteral("website"), QJsonValue::Null), 15,
            kLocal);
        row("share item with target key", shareWithItem(QStringLiteral("target"), QString()), 15, kShare);
        // The sample has groups 1 and 2, so 9 is a well-formed id that refers to nothing.
        row("groupID of no group", localWithItem(QStringLiteral("groupID"), L::groupId(9)), 16, kLocal);
        row("tagColor in upper case", localWithItem(QStringLiteral("tagColor"), QStringLiteral("Red")), 17,
            kLocal);
        row("tagColor a number", shareWithItem(QStringLiteral("tagColor"), 3), 17, kShare);
        row("share application with website \"\"", shareWithItem(QStringLiteral("website"), QString()), 18,
            kShare);
        // Null is right for an application but not for a website, which must have an address.
        row("share website without address", shareWithItem(QStringLiteral("website"), QJsonValue::Null, 0),
            18, kShare);
        row("target not a string", localWithItem(QStringLiteral("target"), QJsonValue::Null), 19, kLocal);
        row("target with NUL",
            localWithItem(QStringLiteral("target"), QString(QStringLiteral("/a") + QChar(0))), 19, kLocal);
        // The slash makes it an absolute path of 16385 characters, so the length is at fault and
        // not the form.
        row("target too long", localWithItem(QStringLiteral("target"), QString("/" + QString(16384, u'a'))),
            19, kLocal);
        row("relative target", localWithItem(QStringLiteral("target"), QStringLiteral("Applications/x")), 20,
            kLocal);
        row("bookmark a number", localWithItem(QStringLiteral("bookmark"), 1), 21, kLocal);
        // The text has 11 characters, and padded Base64 always comes in multiples of four.
        row("bookmark without padding",
            localWithItem(QStringLiteral("bookmark"), QStringLiteral("Ym9va21hcms")), 22, kLocal);
        row("bookmark over 262144 bytes",
            localWithItem(QStringLiteral("bookmark"), QString::fromLatin1(bookmarkOf(262147))), 22, kLocal);
        // Only http and https pass. The same rule covers the target of a local website and the
        // website of a shared one.
        row("website ftp", localWithItem(QStringLiteral("target"), QStringLiteral("ftp://example.com/"), 0),
            23, kLocal);
        row("website javascript",
            shareWithItem(QStringLiteral("website"), QStringLiteral("javascript:alert(1)"), 0), 23, kShare);
        // The ids differ and each group is valid alone, so only the comparison of names can fail.
        row("duplicate group names",
            local({}, QJsonArray{L::group(1, QStringLiteral("同名")), L::group(2, QStringLiteral("同名"))}),
            24, kLocal);
    }
    // A refusal must hand out no partial result, so the payload has to be empty whichever step
    // failed.
    void refused()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QFETCH(QString, format);
        const LegacyShortcutImport result = parseLegacyConfiguration(bytes);
        QCOMPARE(result.error, error);
        QCOMPARE(result.format, format);
        QVERIFY(result.shortcuts.isEmpty());
    }

    // Runs the scan without the parser around it, to tell its own rules from those of the later
    // checks.
    void structureScan_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("passes");
        QTest::addRow("depth 64") << nested(64, "") << true;
        QTest::addRow("depth 65") << nested(64, "1") << false;
        QTest::addRow("nested objects at depth 64") << nested(63, "{}") << true;
        // Keys have to be unique within one object only; siblings and nested objects each start
        // afresh.
        QTest::addRow("same key in sibling objects")
            << QByteArray("{\"a\":{\"k\":1},\"b\":[{\"k\":1},{\"k\":2}]}") << true;
        QTest::addRow("same key nested") << QByteArray("{\"k\":{\"k\":{\"k\":1}}}") << true;
        QTest::addRow("duplicate written with \\u") << QByteArray("{\"key\":1,\"k\\u0065y\":2}") << false;
        // A scan that ended a key at the escaped quote would misread both names. The value ends in
        // an escaped backslash, so the quote after it really closes the string.
        QTest::addRow("escaped quote in key") << QByteArray("{\"a\\\"b\":1,\"a\\\"c\":[\"x\\\\\"]}") << true;
        QTest::addRow("white space around") << QByteArray(" \r\n\t{ \"a\" : [ 1 , 2 ] }\n") << true;
    }
    void structureScan()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, passes);
        // Qt itself must take every row, which shows that the refusals for depth and duplicates
        // come from the scan alone.
        QVERIFY(QJsonDocument::fromJson(bytes).isObject());
        QCOMPARE(JsonStructureScan(bytes).scanDocument(), passes);
    }

    // Reads index 1 again in the result because items keep their order. An upper-case id is
    // accepted and stored in lower case.
    void idsAreLowerCased()
    {
        const LegacyShortcutImport result = parseLegacyConfiguration(
            L::bytes(localWithItem(QStringLiteral("id"), L::itemId(2).toUpper())));
        QVERIFY(result.ok());
        QCOMPARE(result.shortcuts.value(QLatin1String("items"))
                     .toArray()
                     .at(1)
                     .toObject()
                     .value(QLatin1String("id"))
                     .toString(),
                 L::itemId(2));
    }

    // Seeded byte mutations of each kind: never a crash, and every failure is
    // one of the table's messages with an empty payload.
    void mutations_data()
    {
        // The compact form has no indentation for the edits to land in.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("local configuration") << compactJson(local());
        QTest::addRow("personal backup") << compactJson(L::personalBackup(local()));
        QTest::addRow("share package") << compactJson(share());
    }
    void mutations()
    {
        QFETCH(QByteArray, bytes);
        // The environment variable repeats a failing run. Every data row starts from the same
        // seed, and the random numbers run on from round to round, so a round can only be reached
        // by replaying those before it.
        const quint32 seed = qEnvironmentVariableIsSet("TOBRIN_TEST_SEED")
            ? quint32(qEnvironmentVariableIntValue("TOBRIN_TEST_SEED"))
            : 20261214u;
        QRandomGenerator random(seed);
        // Structural characters, digits and parts of escapes and literals, plus bytes that break
        // UTF-8. The quote is listed twice and so comes up more often.
        const QByteArray alphabet("{}[]\":,\\ 0123456789.eE-+tfnu\"abcdefABCDEF\x7f\x80\xff");
        int accepted = 0;
        for (int round = 0; round < 3000; ++round) {
            QByteArray mutated = bytes;
            const int edits = 1 + int(random.bounded(4));
            // bounded() needs a positive limit, so editing stops if nothing is left.
            for (int e = 0; e < edits && !mutated.isEmpty(); ++e) {
                // Always the position of an existing byte, so an insertion lands before it and
                // never after the end.
                const qsizetype at = random.bounded(int(mutated.size()));
                const char c = alphabet.at(random.bounded(int(alphabet.size())));
                switch (random.bounded(3)) {
                case 0:
                    mutated[at] = c;
                    break;
                case 1:
                    mutated.insert(at, c);
                    break;
                default:
                    mutated.remove(at, 1);
                    break;
                }
            }
            const LegacyShortcutImport result = parseLegacyConfiguration(mutated);
            // Not every edit does harm: a changed letter inside a name can still give a valid
            // file.
            if (result.ok()) {
                ++accepted;
                QVERIFY(result.error.isEmpty());
                continue;
            }
            // The report names seed and round, which is what a replay needs.
            QVERIFY2(
                kMessages.contains(result.error),
                qPrintable(QStringLiteral("seed %1 round %2: %3").arg(seed).arg(round).arg(result.error)));
            QVERIFY(result.shortcuts.isEmpty());
        }
        // If every round were accepted, the checks on refusals would never have run.
        QVERIFY(accepted < 3000);
    }
};

QTEST_GUILESS_MAIN(LegacyReaderTest)
#include "tst_legacyreader.moc"
