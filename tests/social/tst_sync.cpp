/*
 * Checks the sync rounds of a signed-in social client: a round sends queued operations first, then
 * fetches a snapshot from /v1/sync and merges it into the client's lists and the cache file. Tests
 * usually seed the service and a cache document before signing in, because signing in already runs
 * the first round; fixture.sync() then runs a further one. Results are read from the client's
 * lists and status, the logged requests, and the cache file. Faults and snapshot overrides set on
 * the service stay in force until they are cleared.
 */
#include "socialaccountfixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

using namespace PetSocial;
using namespace TobrinTest;

namespace {

// These texts tell how a round ended: snapshot accepted, snapshot refused, service failing without
// an error code, or session no longer valid.
const QString onlineText = QStringLiteral("已连接 · 消息保留30天");
const QString protocolText = QStringLiteral("服务数据不符合当前协议");
const QString unavailableText = QStringLiteral("暂未连接，消息与待处理记录保留在本机");
const QString unauthorizedText = QStringLiteral("登录已失效，请重新验证邮箱");

// Keeps the order of arrival and any repeats, so a test can compare the whole sequence of calls
// and not just which endpoints were used.
QList<QByteArray> pathsOf(const QList<HttpRequest> &requests)
{
    QList<QByteArray> paths;
    for (const HttpRequest &request : requests)
        paths.append(request.path);
    return paths;
}

using Breakage = std::function<void(QJsonObject &snapshot, const SocialAccountFixture &fixture)>;

} // namespace

// Lets a std::function travel through a test data column, which stores its values by meta-type.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Breakage)

class SyncTest : public QObject
{
    Q_OBJECT

private slots:
    // Twenty-five queued messages need two rounds: 20 sends and a snapshot, then 5 sends and a
    // snapshot. The limit keeps a long queue from holding back the snapshot.
    void twentyOperationsPerRound()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        const qint64 now = fixture.wall.ms();
        const QString replyTo = SocialRecords::uuid();
        QJsonArray operations;
        // Each operation gets its own text and time, so a message sent twice or out of order shows
        // up in the body comparison below.
        for (int i = 0; i < 25; ++i)
            operations.append(fixture.sendOperation(now - i, QStringLiteral("第%1条").arg(i)));
        // Number 22 falls in the second round, so the reply reference must also survive being kept
        // in the queue. at() returns a copy, which is why the array entry is replaced.
        QJsonObject withReply = operations.at(22).toObject();
        withReply.insert(QStringLiteral("replyTo"), replyTo);
        operations.replace(22, withReply);
        auto client = fixture.signedInWith(fixture.cacheDocument(operations));
        QVERIFY(client);
        // Signing in has run one round, so 25 - 20 = 5 operations remain.
        QCOMPARE(client->operations().size(), 5);
        QVERIFY(fixture.sync(*client));
        QVERIFY(client->operations().isEmpty());

        const QList<HttpRequest> log = fixture.requests({"/v1/messages/send", "/v1/sync"});
        QList<QByteArray> expected(20, "/v1/messages/send");
        expected += "/v1/sync";
        expected += QList<QByteArray>(5, "/v1/messages/send");
        expected += "/v1/sync";
        QCOMPARE(pathsOf(log), expected);
        for (int i = 0; i < 25; ++i) {
            const QJsonObject operation = operations.at(i).toObject();
            // The whole body is compared, so an extra field fails as well. Fields of the queued
            // record are renamed on the way: id becomes clientID.
            QJsonObject body{{"version", 1},
                             {"clientID", operation.value("id")},
                             {"recipientID", fixture.peerIdText()},
                             {"body", operation.value("body")},
                             {"createdAt", operation.value("createdAt")}};
            if (i == 22)
                body.insert("replyTo", replyTo);
            // The first snapshot request sits at position 20 of the log and has to be stepped
            // over: operation 19 is entry 19, operation 20 is entry 21.
            QCOMPARE(SocialAccountFixture::bodyOf(log.at(i < 20 ? i : i + 1)), body);
        }
        QCOMPARE(fixture.service.messages().size(), 25);
        QCOMPARE(client->status(), onlineText);
    }

    // Queues one operation for a message, two for a performance and one for an activity, and
    // checks the endpoint and exact body of each.
    void queuedKindsReachTheirEndpoints()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        const qint64 now = fixture.wall.ms();
        // The owner's profile is placed in the activity record without its e-mail address.
        QJsonObject owner = fixture.owner;
        owner.remove("email");
        const QJsonObject message = SocialRecords::message(fixture.peer, fixture.ownerIdText(), "早", now);
        const QJsonObject performance = SocialRecords::performance(fixture.peer, fixture.ownerIdText(), now);
        const QJsonObject activity = SocialRecords::activity(fixture.peer, owner, "invited", now);
        fixture.service.addMessage(message);
        fixture.service.addPerformance(performance);
        fixture.service.addActivity(activity);
        // Queued operations name their subject in messageID whatever its kind; the request body
        // later uses performanceID or activityID instead.
        const auto about = [&](const char *kind, const QJsonObject &record) {
            return fixture.operation(QLatin1String(kind), now, {{"messageID", record.value("id")}});
        };
        // The order matters for the performance: received comes before stopped, so the result the
        // service reports at the end is stopped.
        const QJsonArray operations{about("read", message), about("action.received", performance),
                                    about("action.stopped", performance),
                                    about("activity.decline", activity)};
        auto client = fixture.signedInWith(fixture.cacheDocument(operations));
        QVERIFY(client);
        // Four operations are below the limit of a round, so the one run by signing in has sent
        // them all.
        QVERIFY(client->operations().isEmpty());
        const QList<HttpRequest> sent = fixture.requests(
            {"/v1/messages/receipt", "/v1/performances/receipt", "/v1/activities/decline"});
        QCOMPARE(pathsOf(sent),
                 (QList<QByteArray>{"/v1/messages/receipt", "/v1/performances/receipt",
                                    "/v1/performances/receipt", "/v1/activities/decline"}));
        QCOMPARE(SocialAccountFixture::bodyOf(sent.at(0)),
                 (QJsonObject{{"messageID", message.value("id")}, {"kind", "read"}}));
        // The queued kind loses its "action." prefix here: action.received is sent as received.
        QCOMPARE(SocialAccountFixture::bodyOf(sent.at(1)),
                 (QJsonObject{{"performanceID", performance.value("id")}, {"kind", "received"}}));
        QCOMPARE(SocialAccountFixture::bodyOf(sent.at(2)),
                 (QJsonObject{{"performanceID", performance.value("id")}, {"kind", "stopped"}}));
        // An activity call carries a version and no kind, because the endpoint already says what
        // happened.
        QCOMPARE(SocialAccountFixture::bodyOf(sent.at(3)),
                 (QJsonObject{{"version", 1}, {"activityID", activity.value("id")}}));
        // The snapshot after them shows what the service made of them.
        QCOMPARE(client->activities().first().toMap().value("status").toString(), QStringLiteral("declined"));
        QCOMPARE(client->performances().first().toMap().value("result").toString(),
                 QStringLiteral("stopped"));
        // Times are JSON numbers and are read as doubles; a missing or null value would give 0.
        QVERIFY(client->messages().first().toMap().value("readAt").toDouble() > 0);
    }

    // Operations that have waited too long are marked with a reason instead of being sent. They
    // stay in the queue, so the user can see what did not go out.
    void expiredOperationsAreMarked()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        const qint64 now = fixture.wall.ms();
        // 25 hours, one past the 24 that a message may wait.
        const QJsonObject send = fixture.sendOperation(now - 25 * 3600000LL);
        // 121 seconds, one past the two minutes that a dance may wait.
        const QJsonObject dance = fixture.operation(
            QStringLiteral("action.send"), now - 121000,
            {{"recipientID", fixture.peerIdText()}, {"action", QStringLiteral("dance_vesko")}});
        auto client = fixture.signedInWith(fixture.cacheDocument({send, dance}));
        QVERIFY(client);

        QVERIFY(fixture.requests({"/v1/messages/send", "/v1/performances/send"}).isEmpty());
        // Read from the file and not from the client, which shows that the marks were saved.
        const QJsonArray kept = fixture.readCache().value("operations").toArray();
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept.at(0).toObject().value("failure").toString(), QStringLiteral("待发送消息已超过24小时"));
        QCOMPARE(kept.at(1).toObject().value("failure").toString(),
                 QStringLiteral("舞蹈已超过两分钟，不再补发"));
        // An expired operation does not spoil the round: the snapshot is still fetched and the
        // client is online.
        QCOMPARE(client->status(), onlineText);
    }

    // Separates answers that concern one operation from answers that mean the service is failing.
    // In these rows 4xx marks the operation as failed and the round goes on, while 5xx ends the
    // round and leaves the operation pending.
    void refusals_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // empty: the round ends offline, the operation kept pending
        QTest::addColumn<QString>("status");
        QTest::addRow("409") << 409 << QByteArray(R"({"error":"conflict"})") << "操作未完成（conflict）"
                             << onlineText;
        // The raw string holds a JSON escape, so the parser produces a real NUL character. It is
        // removed from the code before display: bad, NUL, code becomes badcode.
        QTest::addRow("409 with NUL")
            << 409 << QByteArray(R"({"error":"bad\u0000code"})") << "操作未完成（badcode）" << onlineText;
        // This code has a text of its own and is not shown in brackets like an unknown one.
        QTest::addRow("403") << 403 << QByteArray(R"({"error":"not_authorized"})")
                             << "好友关系或捎话授权已变更" << onlineText;
        QTest::addRow("500") << 500 << QByteArray(R"({"error":"internal"})") << ""
                             << "操作未完成（internal）";
        // With no code to show, the general text for a lost connection is used.
        QTest::addRow("503 empty code") << 503 << QByteArray(R"({"error":""})") << "" << unavailableText;
    }

    // Sends one message against the chosen answer, then runs a second round without the fault, and
    // finally restarts the client to see what was saved.
    void refusals()
    {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QFETCH(QString, status);
        SocialAccountFixture fixture;
        fixture.befriend();
        auto client = fixture.signedIn();
        QVERIFY(client);
        fixture.service.http().setFault("/v1/messages/send", {HttpFault::Status, httpStatus, body});
        // Signing in has already fetched a snapshot, so the later count is compared with this one.
        const qsizetype syncs = fixture.requests({"/v1/sync"}).size();
        QVERIFY(client->sendMessage(fixture.peerIdText(), QStringLiteral("你好")));
        QTRY_COMPARE(client->status(), status);
        QVERIFY(waitIdle(*client));
        QCOMPARE(client->operations().size(), 1);
        QCOMPARE(client->operations().value(0).toMap().value("failure").toString(), failure);
        // A marked operation lets the round reach its snapshot, which adds one request. A failing
        // service ends the round before that.
        QCOMPARE(fixture.requests({"/v1/sync"}).size(), syncs + (failure.isEmpty() ? 0 : 1));
        QCOMPARE(client->online(), !failure.isEmpty());

        fixture.service.http().clearFaults();
        QVERIFY(fixture.sync(*client));
        // Pending: sent again and gone. Marked: never sent again, kept.
        QCOMPARE(fixture.requests({"/v1/messages/send"}).size(), 2 - int(!failure.isEmpty()));
        QCOMPARE(client->operations().size(), failure.isEmpty() ? 0 : 1);

        // The next run reads the marked queue back.
        client.reset();
        auto again = fixture.readyClient();
        QVERIFY(again);
        QCOMPARE(again->operations().size(), failure.isEmpty() ? 0 : 1);
        // The file must be readable with a marked operation in it and must not be taken for a
        // damaged record.
        QVERIFY(again->status() != QStringLiteral("本机账号记录损坏，已保留原文件并暂停写入"));
    }

    // A queue holding nothing but failed operations has nothing to send. It must neither retry
    // them nor keep the round from fetching its snapshot.
    void onlyFailedOperationsFetchAtOnce()
    {
        SocialAccountFixture fixture;
        const QJsonObject failed = fixture.failedSends(1).first().toObject();
        auto client = fixture.signedInWith(fixture.cacheDocument({failed}));
        QVERIFY(client);
        QVERIFY(fixture.requests({"/v1/messages/send"}).isEmpty());
        QCOMPARE(client->operations().size(), 1);
        QCOMPARE(client->status(), onlineText);
    }

    // Each row alters an otherwise good snapshot in one way. Being functions, the rows can build
    // their change from the ids of the fixture that runs them.
    void brokenSnapshotIsRefused_data()
    {
        QTest::addColumn<Breakage>("breakage");
        // The key and value are captured by copy, because the row runs after this function has
        // returned.
        const auto replace = [](const char *key, const QJsonValue &value) {
            return Breakage([key, value](QJsonObject &snapshot, const SocialAccountFixture &) {
                snapshot.insert(QLatin1String(key), value);
            });
        };
        // Builds friend records with fresh profiles tied to the fixture's owner and applies the
        // change to each, so a row can test either the number of friends or a single bad field.
        const auto friends = [](int count, const std::function<void(QJsonObject &)> &change) {
            return Breakage([count, change](QJsonObject &snapshot, const SocialAccountFixture &fixture) {
                QJsonArray list;
                for (int i = 0; i < count; ++i) {
                    QJsonObject record = SocialRecords::friendRecord(SocialRecords::profile(),
                                                                     fixture.ownerIdText());
                    change(record);
                    list.append(record);
                }
                snapshot.insert(QStringLiteral("friends"), list);
            });
        };
        // Nine devices and 101 blocked ids are more than a snapshot may hold. Their ids are newly
        // made, so they do not clash with each other.
        QJsonArray devices, blocked;
        for (int i = 0; i < 9; ++i)
            devices.append(SocialRecords::device(SocialRecords::uuid(), "Windows Qt", 1));
        for (int i = 0; i < 101; ++i)
            blocked.append(SocialRecords::uuid());
        QTest::addRow("51 friends") << friends(51, [](QJsonObject &) {});
        QTest::addRow("9 devices") << replace("devices", devices);
        QTest::addRow("101 blocked") << replace("blocked", blocked);
        QTest::addRow("upper-case blocked")
            << replace("blocked", QJsonArray{SocialRecords::uuid().toUpper()});
        // Showing texts on the desktop requires receiving them, so this pair of permissions
        // contradicts itself.
        QTest::addRow("desktop without texts") << friends(1, [](QJsonObject &record) {
            record.insert("receiveText", false);
            record.insert("desktop", true);
        });
        // The text "true" is not accepted in place of a boolean.
        QTest::addRow("string receiveActions")
            << friends(1, [](QJsonObject &record) { record.insert("receiveActions", "true"); });
        // The profile is well formed but belongs to someone else, and a snapshot has to describe
        // the signed-in owner.
        QTest::addRow("another profile") << Breakage([](QJsonObject &snapshot, const SocialAccountFixture &) {
            snapshot.insert("profile", SocialRecords::profile());
        });
        QTest::addRow("501 messages")
            << Breakage([](QJsonObject &snapshot, const SocialAccountFixture &fixture) {
                   QJsonArray messages;
                   for (int i = 0; i < 501; ++i)
                       messages.append(SocialRecords::message(fixture.peer, fixture.ownerIdText(), "嗨", 1));
                   snapshot.insert("messages", messages);
               });
        // The message comes from the peer but is addressed to an unknown id, so the owner is
        // neither its sender nor its recipient.
        QTest::addRow("stranger's message") << Breakage([](QJsonObject &snapshot,
                                                           const SocialAccountFixture &fixture) {
            snapshot.insert("messages",
                            QJsonArray{SocialRecords::message(fixture.peer, SocialRecords::uuid(), "嗨", 1)});
        });
        // Ids must be unique across the lists and not just within one: here a message and a
        // performance share an id.
        QTest::addRow("duplicate id") << Breakage([](QJsonObject &snapshot,
                                                     const SocialAccountFixture &fixture) {
            const QJsonObject message = SocialRecords::message(fixture.peer, fixture.ownerIdText(), "嗨", 1);
            QJsonObject performance = SocialRecords::performance(fixture.peer, fixture.ownerIdText(), 1);
            performance.insert("id", message.value("id"));
            snapshot.insert("messages", QJsonArray{message});
            snapshot.insert("performances", QJsonArray{performance});
        });
        QTest::addRow("version 2") << replace("version", 2);
        // The peer and a newly made profile are the two sides, so the owner has no part in the
        // activity.
        QTest::addRow("strangers' activity")
            << Breakage([](QJsonObject &snapshot, const SocialAccountFixture &fixture) {
                   snapshot.insert("activities",
                                   QJsonArray{SocialRecords::activity(fixture.peer, SocialRecords::profile(),
                                                                      "invited", 1)});
               });
        // An activity in the scheduled state has to say when it starts.
        QTest::addRow("scheduled without start") << Breakage([](QJsonObject &snapshot,
                                                                const SocialAccountFixture &fixture) {
            snapshot.insert("activities",
                            QJsonArray{SocialRecords::activity(fixture.peer, fixture.owner, "scheduled", 1)});
        });
    }

    // A refused snapshot must leave no trace. The client's lists and the bytes of the cache file
    // are compared before and after it, since a partial merge would mix two states.
    void brokenSnapshotIsRefused()
    {
        QFETCH(Breakage, breakage);
        SocialAccountFixture fixture;
        fixture.befriend();
        QJsonObject message = SocialRecords::message(fixture.peer, fixture.ownerIdText(), "早",
                                                     fixture.wall.ms());
        // Already delivered, so the client queues no receipt for it and the list of operations
        // stays at the one failed entry.
        message.insert("deliveredAt", double(fixture.wall.ms()));
        fixture.service.addMessage(message);
        // A failed operation fills the queue without being sent, so the comparison covers
        // operations and the round still goes straight to the snapshot.
        const QJsonObject failed = fixture.failedSends(1).first().toObject();
        auto client = fixture.signedInWith(fixture.cacheDocument({failed}));
        QVERIFY(client);
        // The lists must not be empty at this point, or an unwanted reset would go unnoticed.
        QCOMPARE(client->friends().size(), 1);
        QCOMPARE(client->messages().size(), 1);
        QCOMPARE(client->operations().size(), 1);
        const QVariantMap profile = client->profile();
        const QVariantList friends = client->friends();
        const QVariantList devices = client->devices();
        const QVariantList messages = client->messages();
        const QVariantList operations = client->operations();
        const QByteArray bytes = fixture.cacheBytes();

        fixture.service.setSnapshotOverride([&](QJsonObject &snapshot) { breakage(snapshot, fixture); });
        QVERIFY(fixture.sync(*client));
        QCOMPARE(client->status(), protocolText);
        QVERIFY(!client->online());
        // A refused snapshot counts as a failed round, so the next attempt waits 60 seconds
        // instead of 15.
        QCOMPARE(stateOf(*client).sync.refreshTimer.interval(), 60000);
        QCOMPARE(client->profile(), profile);
        QCOMPARE(client->friends(), friends);
        QCOMPARE(client->devices(), devices);
        QCOMPARE(client->messages(), messages);
        QCOMPARE(client->operations(), operations);
        QCOMPARE(fixture.cacheBytes(), bytes);
    }

    // The same activity can be known to both sides at different revisions, and the higher one is
    // kept. The order of the result is the service's.
    void activitiesMergeByRevision()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        const qint64 now = fixture.wall.ms();
        // Takes the record by value, so one activity can be given different revisions for the
        // service and for the cache.
        const auto revised = [](QJsonObject activity, int revision) {
            activity.insert("revision", revision);
            return activity;
        };
        QJsonObject owner = fixture.owner;
        owner.remove("email");
        const QJsonObject older = SocialRecords::activity(fixture.peer, owner, "preparing", now);
        const QJsonObject newer = SocialRecords::activity(owner, fixture.peer, "completed", now);
        const QJsonObject invitation = SocialRecords::activity(fixture.peer, owner, "invited", now);
        fixture.service.addActivity(revised(older, 2));
        fixture.service.addActivity(revised(newer, 5));
        fixture.service.addActivity(invitation);
        QJsonObject document = fixture.cacheDocument();
        // The cache lists the two in the opposite order from the service, so the order checked
        // below cannot come from the cache.
        document.insert("activities", QJsonArray{revised(newer, 4), revised(older, 3)});
        auto client = fixture.signedInWith(document);
        QVERIFY(client);
        QCOMPARE(client->status(), onlineText);

        // The service's order; the held copy wins only with a higher revision.
        const QVariantList merged = client->activities();
        QCOMPARE(merged.size(), 3);
        // The service sent revision 2 and the cache held 3, so the held copy stays. For the next
        // entry it is 5 against 4, and the service's copy wins.
        QCOMPARE(merged.at(0).toMap().value("revision").toInt(), 3);
        QCOMPARE(merged.at(1).toMap().value("revision").toInt(), 5);
        QCOMPARE(merged.at(2).toMap().value("id"), invitation.value("id").toVariant());
        // The ids of all three are remembered in the order of the merged list.
        QCOMPARE(stateOf(*client).cache.seen,
                 (QJsonArray{older.value("id"), newer.value("id"), invitation.value("id")}));
        QCOMPARE(fixture.readCache().value("activities").toArray().size(), 3);
    }

    // Covers two things: lists left out of a snapshot count as empty, and an incoming message that
    // is not yet delivered queues one receipt.
    void missingArraysAndReceipts()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        const qint64 now = fixture.wall.ms();
        const QJsonObject first = SocialRecords::message(fixture.peer, fixture.ownerIdText(), "一", now);
        QJsonObject delivered = SocialRecords::message(fixture.peer, fixture.ownerIdText(), "二", now);
        delivered.insert("deliveredAt", double(now));
        const QJsonObject mine = SocialRecords::message(fixture.owner, fixture.peerIdText(), "三", now);
        // Of the three, the first is undelivered and addressed to the owner, the second has been
        // delivered, and the third was sent by the owner. Only the first calls for a receipt.
        for (const QJsonObject &message : {first, delivered, mine})
            fixture.service.addMessage(message);
        fixture.service.setSnapshotOverride([](QJsonObject &snapshot) {
            snapshot.remove("performances");
            snapshot.remove("activities");
        });
        auto client = fixture.signedIn();
        QVERIFY(client);
        QCOMPARE(client->status(), onlineText);
        QCOMPARE(client->messages().size(), 3);
        // One receipt, for the undelivered message addressed to the owner.
        QCOMPARE(client->operations().size(), 1);
        const QVariantMap receipt = client->operations().value(0).toMap();
        QCOMPARE(receipt.value("kind").toString(), QStringLiteral("received"));
        QCOMPARE(receipt.value("messageID").toString(), first.value("id").toString());

        // A snapshot while that receipt is still pending adds none.
        SocialClient::State &state = stateOf(*client);
        // Sets the sync state as if a round were already running, since flush() is called directly
        // here. The receipt stays pending because a count of 20 leaves no room to send it.
        state.sync.syncRound = SocialRecords::uuid();
        state.sync.syncBusy = true;
        state.sync.flush(20); // a round that has reached its limit fetches the snapshot at once
        QVERIFY(waitIdle(*client));
        // Still one: the message is undelivered in the new snapshot too, but the pending receipt
        // is recognised and not queued twice.
        QCOMPARE(client->operations().size(), 1);

        // The next round delivers it; the service then reports it delivered.
        QVERIFY(fixture.sync(*client));
        QVERIFY(client->operations().isEmpty());
        const HttpRequest sent = fixture.requests({"/v1/messages/receipt"}).value(0);
        QCOMPARE(SocialAccountFixture::bodyOf(sent),
                 (QJsonObject{{"messageID", first.value("id")}, {"kind", "received"}}));
        QVERIFY(client->messages().value(0).toMap().value("deliveredAt").toDouble() > 0);
    }

    // With 100 operations queued there is no room for receipts. The message and the performance
    // are still taken over, and the queue is not pushed past its size.
    void noReceiptsWithFullQueue()
    {
        SocialAccountFixture fixture;
        fixture.service.addMessage(
            SocialRecords::message(fixture.peer, fixture.ownerIdText(), "一", fixture.wall.ms()));
        fixture.service.addPerformance(
            SocialRecords::performance(fixture.peer, fixture.ownerIdText(), fixture.wall.ms()));
        // Failed entries are not sent, so the queue is still full when the snapshot arrives.
        const QJsonArray operations = fixture.failedSends(100);
        auto client = fixture.signedInWith(fixture.cacheDocument(operations));
        QVERIFY(client);
        QCOMPARE(client->status(), onlineText);
        QCOMPARE(client->messages().size(), 1);
        QCOMPARE(client->performances().size(), 1);
        QCOMPARE(client->operations().size(), 100);
    }

    // When the merged state cannot be written to the file, the client goes back to what it held
    // before, so that memory never runs ahead of the disk.
    void failedSaveRollsBack()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        auto client = fixture.signedIn();
        QVERIFY(client);
        const QString aside = fixture.cachePath() + ".aside";
        QVERIFY(QFile::rename(fixture.cachePath(), aside));
        // Puts a symbolic link in place of the cache file, after signing in has read and written
        // the real one. The next save fails because of it.
        QVERIFY(QFile::link(aside, fixture.cachePath()));
        fixture.service.addMessage(
            SocialRecords::message(fixture.peer, fixture.ownerIdText(), "一", fixture.wall.ms()));
        // The snapshot itself is valid. The changed name and the undelivered message give the
        // rollback something to undo in the profile, the messages, the receipt queue and the seen
        // ids.
        fixture.service.setSnapshotOverride([&](QJsonObject &snapshot) {
            QJsonObject renamed = snapshot.value("profile").toObject();
            renamed.insert("name", "新名字");
            snapshot.insert("profile", renamed);
        });
        QVERIFY(fixture.sync(*client));
        QCOMPARE(client->status(), QStringLiteral("本机记录无法保存，操作未加入队列"));
        QVERIFY(!client->online());
        QVERIFY(client->messages().isEmpty());
        QVERIFY(client->operations().isEmpty());
        QVERIFY(stateOf(*client).cache.seen.isEmpty());
        // The name from before the round, not the one in the snapshot.
        QCOMPARE(client->profile().value("name").toString(), QStringLiteral("主人"));
    }

    // A 401 on the send leaves the message unsent, so one operation stays in the file. A 401 on
    // the snapshot comes after the send has succeeded, so none is left.
    void unauthorizedSignsOut_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("keptInFile");
        QTest::addRow("operation") << QByteArray("/v1/messages/send") << 1;
        QTest::addRow("sync") << QByteArray("/v1/sync") << 0;
    }

    // A 401 from either request signs the client out and turns it into the guest.
    void unauthorizedSignsOut()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, keptInFile);
        SocialAccountFixture fixture;
        fixture.befriend();
        auto client = fixture.signedIn();
        QVERIFY(client);
        fixture.service.http().setFault(path, {HttpFault::Unauthorized, 401, {}, 0});
        QVERIFY(client->sendMessage(fixture.peerIdText(), QStringLiteral("你好")));
        QTRY_COMPARE(client->status(), unauthorizedText);
        QCOMPARE(client->ownerId(), SocialFixture::guestOwnerId());
        // The guest must not see the former owner's queue, although the file may still hold it.
        QVERIFY(client->operations().isEmpty());
        // A refused send stays in the owner's file for the next sign-in.
        QCOMPARE(fixture.readCache().value("operations").toArray().size(), keptInFile);
        QTRY_VERIFY(fixture.requests({"/v1/logout"}).size() == 1);
    }

    // Signs out while a sync is in flight. Its 503 answer belongs to the old session and must
    // change neither the status nor the timer.
    void replyAfterLogoutIsDropped()
    {
        SocialAccountFixture fixture;
        auto client = fixture.signedIn();
        QVERIFY(client);
        fixture.service.http().setFault("/v1/sync", {HttpFault::Status, 503, R"({"error":""})"});
        client->refresh();
        // The request is out but no answer can have been handled yet, because the event loop has
        // not run since.
        QVERIFY(stateOf(*client).sync.syncBusy);
        client->logout();
        const QString status = client->status();
        // The revocation after the sign-out ends after the aborted sync did.
        QTRY_COMPARE(fixture.service.sessionCount(), 0);
        // Handling the late 503 would have replaced this with the text for a lost connection.
        QCOMPARE(client->status(), status);
        QCOMPARE(client->ownerId(), SocialFixture::guestOwnerId());
        // Still the normal interval; a round counted as failed would have set 60000.
        QCOMPARE(stateOf(*client).sync.refreshTimer.interval(), 15000);
    }

    // The timer follows the last round: 15 seconds after a success, 60 after a failure, and back
    // to 15 as soon as a round succeeds again.
    void intervals()
    {
        SocialAccountFixture fixture;
        auto client = fixture.signedIn();
        QVERIFY(client);
        QCOMPARE(stateOf(*client).sync.refreshTimer.interval(), 15000);
        fixture.service.http().setFault("/v1/sync", {HttpFault::Status, 503, R"({"error":""})"});
        QVERIFY(fixture.sync(*client));
        QCOMPARE(client->status(), unavailableText);
        QCOMPARE(stateOf(*client).sync.refreshTimer.interval(), 60000);
        fixture.service.http().clearFaults();
        QVERIFY(fixture.sync(*client));
        QCOMPARE(client->status(), onlineText);
        QCOMPARE(stateOf(*client).sync.refreshTimer.interval(), 15000);
    }
};

QTEST_GUILESS_MAIN(SyncTest)
#include "tst_sync.moc"
