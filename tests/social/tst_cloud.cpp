#include "socialfixture.h"

#include "social/cloudconfiguration.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace PetSocial;
using namespace TobrinTest;

namespace {

const QString email = QStringLiteral("owner@example.com");
const QString groupId = QStringLiteral("6b1f2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
const QString noRecord = QStringLiteral("此账号还没有云端配置");
const QString readFirst = QStringLiteral("请先读取当前账号的云端配置，再明确保存");
const QString protocolText = QStringLiteral("服务数据不符合当前协议");

QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

QString idNumber(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QJsonObject period(const QString &id, int start = 540, int end = 720)
{
    return {{"id", id}, {"start", start}, {"end", end}, {"enabled", true}};
}

QJsonObject fullConfiguration()
{
    QJsonObject configuration = parse(R"({
        "preferences": {"waterMinutes": 30, "movementMinutes": 45, "breathingMinutes": 3, "petScale": 1.0,
                        "petAssetPack": "H3", "waterEnabled": true, "movementEnabled": false,
                        "reduceMotion": false, "soundEnabled": true},
        "schedule": {
            "legacyTimes": [{"id": "1a2b3c4d-0000-4000-8000-000000000001", "hour": 9, "minute": 30, "enabled": true}],
            "workPlan": {
                "weekdays": [1, 2, 3, 4, 5],
                "periods": [{"id": "1a2b3c4d-0000-4000-8000-0000000000aa", "start": 540, "end": 720, "enabled": true}],
                "weeklyOverrides": {"6": []},
                "dateOverrides": {"2024-02-03": [{"id": "1a2b3c4d-0000-4000-8000-0000000000aa", "start": 600, "end": 60, "enabled": false}]}
            }
        },
        "shortcuts": {
            "groups": [{"id": "6b1f2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "name": " 工作 "}],
            "items": [
                {"id": "1a2b3c4d-0000-4000-8000-0000000000b1", "kind": "website", "name": "文档",
                 "website": "example.com/docs", "pinned": true, "tagColor": "blue",
                 "groupID": "6B1F2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},
                {"id": "1a2b3c4d-0000-4000-8000-0000000000b2", "kind": "file", "name": "报告",
                 "website": null, "pinned": false, "tagColor": null}
            ]
        }
    })");
    return configuration;
}

// Sets (or, with an undefined value, removes) the member at a path of object
// keys and array indices.
QJsonValue withValue(const QJsonValue &root, QStringList path, const QJsonValue &value)
{
    if (path.isEmpty())
        return value;
    const QString head = path.takeFirst();
    bool isIndex = false;
    const int index = head.toInt(&isIndex);
    if (root.isArray() && isIndex) {
        QJsonArray array = root.toArray();
        array[index] = withValue(array.at(index), path, value);
        return array;
    }
    QJsonObject object = root.toObject();
    if (path.isEmpty() && value.isUndefined())
        object.remove(head);
    else
        object.insert(head, withValue(object.value(head), path, value));
    return object;
}

QJsonObject changed(const QString &path, const QJsonValue &value)
{
    return withValue(fullConfiguration(), path.split(QLatin1Char('/')), value).toObject();
}

QJsonArray periods(int count, int from = 0)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(period(idNumber(from + i)));
    return list;
}

QJsonObject websiteItem(int n, const QString &website, bool pinned = false)
{
    return {
        {"id", idNumber(n)}, {"kind", "website"}, {"name", "站点"}, {"website", website}, {"pinned", pinned}};
}

// Shortcut items whose compact document is exactly `bytes` long.
QJsonObject configurationOfSize(qsizetype bytes)
{
    QJsonArray items;
    for (int n = 0; n < 17; ++n)
        items.append(websiteItem(n, QStringLiteral("example.com/")));
    QJsonObject configuration{{"shortcuts", QJsonObject{{"groups", QJsonArray()}, {"items", items}}}};
    qsizetype missing = bytes - QJsonDocument(configuration).toJson(QJsonDocument::Compact).size();
    for (int n = 0; n < 17 && missing > 0; ++n) {
        const qsizetype pad = qMin<qsizetype>(missing, kPortableMaxWebsite - 12);
        items[n] = websiteItem(n, QStringLiteral("example.com/") + QString(pad, QLatin1Char('a')));
        missing -= pad;
    }
    configuration = {{"shortcuts", QJsonObject{{"groups", QJsonArray()}, {"items", items}}}};
    return configuration;
}

} // namespace

class CloudTest : public QObject
{
    Q_OBJECT

    struct Signed
    {
        std::unique_ptr<SocialFixture> fixture = std::make_unique<SocialFixture>();
        std::unique_ptr<SocialClient> client;
    };

    // A client signed in to a fresh reference service, its first sync done.
    static Signed signedIn()
    {
        Signed made;
        if (!made.fixture->listen())
            return {};
        made.client = made.fixture->readyClient();
        if (!made.client || !made.fixture->signIn(*made.client, email)
            || !QTest::qWaitFor([&] { return !stateOf(*made.client).sync.syncBusy; }, 10000))
            return {};
        return made;
    }

    static bool finished(SocialClient &client)
    {
        return QTest::qWaitFor([&] { return !client.cloudConfiguration().value("busy").toBool(); }, 10000);
    }

private slots:
    void validator_data()
    {
        QTest::addColumn<QJsonObject>("configuration");
        QTest::addColumn<bool>("accepted");
        const QJsonValue none(QJsonValue::Undefined);
        QTest::addRow("full") << fullConfiguration() << true;
        QTest::addRow("empty object") << QJsonObject() << false;
        QTest::addRow("preferences null") << parse(R"({"preferences": null})") << false;
        QTest::addRow("unknown section")
            << parse(R"({"schedule": {"legacyTimes": []}, "farm": {}})") << false;
        QTest::addRow("only legacy times") << parse(R"({"schedule": {"legacyTimes": []}})") << true;
        QTest::addRow("breathing 4") << changed("preferences/breathingMinutes", 4) << false;
        QTest::addRow("breathing 6") << changed("preferences/breathingMinutes", 6) << false;
        QTest::addRow("breathing 5") << changed("preferences/breathingMinutes", 5) << true;
        QTest::addRow("water 240") << changed("preferences/waterMinutes", 240) << true;
        QTest::addRow("water 241") << changed("preferences/waterMinutes", 241) << false;
        QTest::addRow("water 1.5") << changed("preferences/waterMinutes", 1.5) << false;
        QTest::addRow("scale 1.4") << changed("preferences/petScale", 1.4) << true;
        QTest::addRow("scale 1.41") << changed("preferences/petScale", 1.41) << false;
        QTest::addRow("scale 0.75") << changed("preferences/petScale", 0.75) << true;
        QTest::addRow("pack lower case") << changed("preferences/petAssetPack", "h3") << false;
        QTest::addRow("no sound switch") << changed("preferences/soundEnabled", none) << false;
        QTest::addRow("tenth key") << changed("preferences/weather", "rain") << false;
        QTest::addRow("no legacy times") << changed("schedule/legacyTimes", none) << false;
        QTest::addRow("work plan null") << changed("schedule/workPlan", QJsonValue::Null) << true;
        QTest::addRow("legacy hour 24") << changed("schedule/legacyTimes/0/hour", 24) << false;
        QTest::addRow("weekdays twice") << changed("schedule/workPlan/weekdays", QJsonArray{1, 1}) << false;
        QTest::addRow("weekdays unordered")
            << changed("schedule/workPlan/weekdays", QJsonArray{7, 1, 3}) << true;
        QTest::addRow("eight weekdays")
            << changed("schedule/workPlan/weekdays", QJsonArray{1, 2, 3, 4, 5, 6, 7, 1}) << false;
        QTest::addRow("start is end") << changed("schedule/workPlan/periods/0/end", 540) << false;
        QTest::addRow("end 1440") << changed("schedule/workPlan/periods/0/end", 1440) << false;
        QTest::addRow("ids differ in case")
            << changed("schedule/workPlan/periods",
                       QJsonArray{period("1a2b3c4d-0000-4000-8000-0000000000aa"),
                                  period("1A2B3C4D-0000-4000-8000-0000000000AA", 0, 60)})
            << false;
        QTest::addRow("date 2024-2-3")
            << changed("schedule/workPlan/dateOverrides", QJsonObject{{"2024-2-3", QJsonArray()}}) << false;
        QTest::addRow("date 2024-02-30")
            << changed("schedule/workPlan/dateOverrides", QJsonObject{{"2024-02-30", QJsonArray()}}) << false;
        for (const char *day : {"0", "8", "1\n"})
            QTest::addRow("weekday key %s", day) << changed(
                "schedule/workPlan/weeklyOverrides", QJsonObject{{QString::fromLatin1(day), QJsonArray()}})
                                                 << false;
        QJsonArray pinned;
        for (int n = 0; n < 7; ++n)
            pinned.append(websiteItem(n, "example.com", true));
        QTest::addRow("seven pinned") << changed("shortcuts/items", pinned) << false;
        pinned.removeLast();
        QTest::addRow("six pinned") << changed("shortcuts/items", pinned) << true;
        const auto website = [](const char *address) {
            return changed("shortcuts/items/0/website", QString::fromUtf8(address));
        };
        QTest::addRow("http address") << website("http://example.com/a?b=c") << true;
        QTest::addRow("other scheme") << website("ftp://example.com") << false;
        QTest::addRow("user info") << website("https://owner:secret@example.com") << false;
        QTest::addRow("user name without scheme") << website("owner@example.com") << false;
        QTest::addRow("inner space") << website("example.com/a b") << false;
        QTest::addRow("backslash") << website("example.com\\a") << false;
        QTest::addRow("no host") << website("https:///path") << false;
        QTest::addRow("website missing") << changed("shortcuts/items/0/website", none) << false;
        QTest::addRow("file with empty website") << changed("shortcuts/items/1/website", "") << false;
        QTest::addRow("file with a path") << changed("shortcuts/items/1/website", "C:/report.docx") << false;
        QTest::addRow("unknown group") << changed("shortcuts/items/0/groupID", idNumber(9)) << false;
        QTest::addRow("no groups") << changed("shortcuts/groups", QJsonArray()) << false;
        QTest::addRow("colour capitalised") << changed("shortcuts/items/0/tagColor", "Blue") << false;
        QTest::addRow("kind capitalised") << changed("shortcuts/items/1/kind", "File") << false;
        QTest::addRow("blank name") << changed("shortcuts/items/1/name", "  ") << false;
        QTest::addRow("name 501") << changed("shortcuts/items/1/name", QString(501, QLatin1Char('n')))
                                  << false;
        QTest::addRow("local target") << changed("shortcuts/items/1/target", "/home/owner/report") << false;
        QTest::addRow("item shares a group id") << changed("shortcuts/items/1/id", groupId) << true;
        QTest::addRow("262144 bytes") << configurationOfSize(262144) << true;
        QTest::addRow("262145 bytes") << configurationOfSize(262145) << false;
    }

    void validator()
    {
        QFETCH(QJsonObject, configuration);
        QFETCH(bool, accepted);
        QCOMPARE(validatePortableConfiguration(configuration), accepted);
    }

    void periodCountRunsOverAllLists()
    {
        // 5000 periods never fit the byte limit, so the count is checked on its own.
        int count = 0;
        QVERIFY(validatePortablePeriods(periods(4000), count));
        QVERIFY(validatePortablePeriods(periods(1000), count));
        QCOMPARE(count, 5000);
        QVERIFY(!validatePortablePeriods(periods(1), count));
        count = 0;
        QVERIFY(!validatePortablePeriods(periods(5001), count));
    }

    void firstSaveAndItsRevision()
    {
        Signed s = signedIn();
        QVERIFY(s.client);
        SocialClient &client = *s.client;
        QVERIFY(!client.putCloudConfiguration(fullConfiguration().toVariantMap()));
        QCOMPARE(client.cloudConfiguration().value("status").toString(), readFirst);

        client.getCloudConfiguration();
        QCOMPARE(client.cloudConfiguration().value("status").toString(), QStringLiteral("正在读取云端配置…"));
        QVERIFY(finished(client));
        QVariantMap state = client.cloudConfiguration();
        QCOMPARE(state.value("status").toString(), noRecord);
        QVERIFY(state.value("loaded").toBool());
        QVERIFY(state.value("portable").toMap().isEmpty());
        QCOMPARE(state.value("ownerId").toString(), client.ownerId());

        QVERIFY(client.putCloudConfiguration(fullConfiguration().toVariantMap()));
        QCOMPARE(client.cloudConfiguration().value("status").toString(), QStringLiteral("正在保存云端配置…"));
        QVERIFY(finished(client));
        QCOMPARE(client.cloudConfiguration().value("status").toString(), QStringLiteral("云端配置已保存"));
        const QString first = s.fixture->service.cloudRecord(email).value("revision").toString();
        QCOMPARE(client.cloudConfiguration().value("revision").toString(), first);

        QVERIFY(client.putCloudConfiguration(changed("preferences/waterMinutes", 60).toVariantMap()));
        QVERIFY(finished(client));
        const QList<HttpRequest> saves = s.fixture->requests({"/v1/configuration/put"});
        QCOMPARE(saves.size(), 2);
        const QJsonObject firstBody = QJsonDocument::fromJson(saves[0].body).object();
        QVERIFY(firstBody.contains("expectedRevision") && firstBody.value("expectedRevision").isNull());
        QCOMPARE(firstBody.value("product").toString(), QStringLiteral("pet-tobrin"));
        QCOMPARE(firstBody.value("configuration").toObject(), fullConfiguration());
        QCOMPARE(QJsonDocument::fromJson(saves[1].body).object().value("expectedRevision").toString(), first);
        QCOMPARE(client.cloudConfiguration()
                     .value("portable")
                     .toMap()
                     .value("preferences")
                     .toMap()
                     .value("waterMinutes"),
                 QVariant(60.0));

        // Outside the whitelist: nothing is sent.
        QVERIFY(!client.putCloudConfiguration(changed("shortcuts/items/1/target", "/tmp/x").toVariantMap()));
        QCOMPARE(client.cloudConfiguration().value("status").toString(),
                 QStringLiteral("云端仅接受完整所选白名单字段，不能包含本机路径、凭据或授权"));
        QCOMPARE(s.fixture->requests({"/v1/configuration/put"}).size(), 2);
    }

    void anotherDeviceSavedFirst()
    {
        Signed s = signedIn();
        QVERIFY(s.client);
        SocialClient &client = *s.client;
        s.fixture->service.putCloudRecord(email, fullConfiguration());
        client.getCloudConfiguration();
        QVERIFY(finished(client));
        QCOMPARE(client.cloudConfiguration().value("status").toString(),
                 QStringLiteral("已读取当前云端配置；恢复仍需本机预览与确认"));
        QCOMPARE(client.cloudConfiguration().value("portable").toMap(), fullConfiguration().toVariantMap());

        s.fixture->service.putCloudRecord(email, changed("preferences/soundEnabled", false));
        QVERIFY(client.putCloudConfiguration(fullConfiguration().toVariantMap()));
        QVERIFY(finished(client));
        QCOMPARE(client.cloudConfiguration().value("status").toString(),
                 QStringLiteral("云端配置已被其他设备更新，请重新读取后预览"));
        QVERIFY(!client.cloudConfiguration().value("loaded").toBool());
        QVERIFY(!client.putCloudConfiguration(fullConfiguration().toVariantMap()));
        QCOMPARE(client.cloudConfiguration().value("status").toString(), readFirst);
        QCOMPARE(s.fixture->requests({"/v1/configuration/put"}).size(), 1);
    }

    void brokenReplyKeepsTheRecord_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QJsonObject>("reply");
        const QJsonObject good{
            {"schemaVersion", 1}, {"revision", idNumber(77)}, {"configuration", fullConfiguration()}};
        const auto with = [&](const char *key, const QJsonValue &value) {
            QJsonObject record = good;
            record.insert(QString::fromLatin1(key), value);
            return QJsonObject{{"version", 1}, {"record", record}};
        };
        QTest::addRow("version 2") << QByteArray("/v1/configuration/get")
                                   << QJsonObject{{"version", 2}, {"record", good}};
        QTest::addRow("upper-case revision")
            << QByteArray("/v1/configuration/get") << with("revision", groupId.toUpper());
        QTest::addRow("schema 2") << QByteArray("/v1/configuration/get") << with("schemaVersion", 2);
        QTest::addRow("failing configuration")
            << QByteArray("/v1/configuration/get")
            << with("configuration", changed("preferences/breathingMinutes", 4));
        QTest::addRow("save without record") << QByteArray("/v1/configuration/put")
                                             << QJsonObject{{"version", 1}, {"record", QJsonValue::Null}};
    }

    void brokenReplyKeepsTheRecord()
    {
        QFETCH(QByteArray, path);
        QFETCH(QJsonObject, reply);
        Signed s = signedIn();
        QVERIFY(s.client);
        SocialClient &client = *s.client;
        const QString revision
            = s.fixture->service.putCloudRecord(email, fullConfiguration()).value("revision").toString();
        client.getCloudConfiguration();
        QVERIFY(finished(client));
        const QString mainStatus = client.status();
        s.fixture->service.http().setFault(
            path, HttpFault{HttpFault::Status, 200, QJsonDocument(reply).toJson(QJsonDocument::Compact)});
        if (path.endsWith("/put"))
            QVERIFY(client.putCloudConfiguration(fullConfiguration().toVariantMap()));
        else
            client.getCloudConfiguration();
        QVERIFY(finished(client));
        const QVariantMap state = client.cloudConfiguration();
        QCOMPARE(state.value("status").toString(), protocolText);
        QVERIFY(!state.value("loaded").toBool());
        QCOMPARE(state.value("revision").toString(), revision);
        QCOMPARE(state.value("portable").toMap(), fullConfiguration().toVariantMap());
        QCOMPARE(client.status(), mainStatus);
    }

    void refusalsAndSignOut()
    {
        Signed s = signedIn();
        QVERIFY(s.client);
        SocialClient &client = *s.client;
        SocialFixture &fixture = *s.fixture;

        // Busy: a second read sends nothing and a save is refused.
        fixture.service.http().setFault("/v1/configuration/get", HttpFault{HttpFault::Stall, 200, {}, 0});
        client.getCloudConfiguration();
        client.getCloudConfiguration();
        QVERIFY(!client.putCloudConfiguration(fullConfiguration().toVariantMap()));
        QCOMPARE(client.cloudConfiguration().value("status").toString(), readFirst);
        QTRY_COMPARE(fixture.requests({"/v1/configuration/get"}).size(), 1);

        // The owner signs out while the read is under way: its reply changes nothing.
        client.logout();
        QVERIFY(!client.cloudConfiguration().value("busy").toBool());
        fixture.service.http().clearFaults();
        QCOMPARE(client.cloudConfiguration().value("status").toString(), QString());
        client.getCloudConfiguration();
        QCOMPARE(fixture.requests({"/v1/configuration/get"}).size(), 1);

        // 401 shows its text, then signs out, which clears the cloud state again.
        QVERIFY(fixture.signIn(client, email));
        fixture.service.http().setFault("/v1/configuration/get",
                                        HttpFault{HttpFault::Unauthorized, 401, {}, 0});
        QSignalSpy owners(&client, &SocialClient::ownerChanged);
        client.getCloudConfiguration();
        QTRY_COMPARE(owners.size(), 1);
        QCOMPARE(client.ownerId(), SocialFixture::guestOwnerId());
        QCOMPARE(client.cloudConfiguration().value("status").toString(), QString());
        QCOMPARE(client.cloudConfiguration().value("ownerId").toString(), SocialFixture::guestOwnerId());
    }

    void otherErrorsShowTheirText()
    {
        Signed s = signedIn();
        QVERIFY(s.client);
        s.fixture->service.http().setFault("/v1/configuration/get",
                                           HttpFault{HttpFault::Status, 503, QByteArray("down")});
        s.client->getCloudConfiguration();
        QVERIFY(finished(*s.client));
        QCOMPARE(s.client->cloudConfiguration().value("status").toString(),
                 QStringLiteral("暂未连接，消息与待处理记录保留在本机"));
        QVERIFY(!s.client->cloudConfiguration().value("loaded").toBool());
    }
};

QTEST_GUILESS_MAIN(CloudTest)
#include "tst_cloud.moc"
