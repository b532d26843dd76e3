/*
 * Checks how messages, read marks and performances travel from a client's call to the service and
 * back. An accepted call first becomes an operation in the client's queue, then a request, and its
 * outcome returns with the service's data; a refused call leaves a status text and no operation.
 * The tests look at these stages in that order, so the queue is read straight after the call,
 * before the event loop runs and sends it. Records and snapshot overrides are set before the
 * sign-in or sync that is to deliver them.
 */
#include "socialaccountfixture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace PetSocial;
using namespace TobrinTest;

namespace {

// The same text answers an empty or overlong body, the owner as recipient, and a reply to a
// message that can't be answered, so it doesn't tell which rule refused the call.
const QString invalidText = QStringLiteral("输入内容无效或超过限制");

// Each of these characters lies outside the basic plane and takes two QChars, so emoji(1000) has a
// size() of 2000. That makes it fit to show whether a limit counts characters or UTF-16 units.
QString emoji(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString::fromUcs4(U"\U0001F436", 1);
    return text;
}

} // namespace

class MessagesTest : public QObject
{
    Q_OBJECT

private slots:
    void sendAndReply_data()
    {
        QTest::addColumn<QString>("target"); // "friend", "self", "received", "own message"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("queued"); // the body queued; empty: refused
        // The queued column holds the text after trimming: the spaces and the line break go, and
        // the two characters between them stay.
        QTest::addRow("trimmed") << "friend"
                                 << "  你好 \n"
                                 << "你好";
        // Nothing is left after trimming, so the text counts as empty and is refused.
        QTest::addRow("white space only") << "friend"
                                          << " \t\n "
                                          << "";
        QTest::addRow("own id") << "self"
                                << "你好"
                                << "";
        // The limit is 1000 characters: this row passes although it has 2000 UTF-16 units, and the
        // next one, with one character more, is refused.
        QTest::addRow("1000 emoji") << "friend" << emoji(1000) << emoji(1000);
        QTest::addRow("1001 emoji") << "friend" << emoji(1001) << "";
        QTest::addRow("reply") << "received"
                               << " 收到 "
                               << "收到";
        QTest::addRow("reply to own message") << "own message"
                                              << "收到"
                                              << "";
        QTest::addRow("reply to unknown") << "unknown"
                                          << "收到"
                                          << "";
    }

    void sendAndReply()
    {
        QFETCH(QString, target);
        QFETCH(QString, text);
        QFETCH(QString, queued);
        SocialAccountFixture fixture;
        fixture.befriend();
        // Two messages in opposite directions, so the reply rows can aim at one the owner
        // received, which may be answered, and at one the owner wrote, which may not.
        const QJsonObject received = SocialRecords::message(fixture.peer, fixture.ownerIdText(), "早",
                                                            fixture.wall.ms());
        const QJsonObject sent = SocialRecords::message(fixture.owner, fixture.peerIdText(), "早",
                                                        fixture.wall.ms());
        fixture.service.addMessage(received);
        fixture.service.addMessage(sent);
        auto client = fixture.signedIn();
        QVERIFY(client);
        QVERIFY(fixture.sync(*client)); // the receipt for the received message is out
        const qsizetype before = fixture.requests({"/v1/messages/send"}).size();

        bool result = false;
        if (target == QLatin1String("friend"))
            result = client->sendMessage(fixture.peerIdText(), text);
        else if (target == QLatin1String("self"))
            result = client->sendMessage(fixture.ownerIdText(), text);
        else if (target == QLatin1String("received"))
            result = client->reply(received.value("id").toString(), text);
        else if (target == QLatin1String("own message"))
            result = client->reply(sent.value("id").toString(), text);
        else
            result = client->reply(SocialRecords::uuid(), text);
        QCOMPARE(result, !queued.isEmpty());
        // A refusal has to leave no trace in the queue. Nothing will be sent, so the row ends
        // here.
        if (queued.isEmpty()) {
            QCOMPARE(client->status(), invalidText);
            QVERIFY(client->operations().isEmpty());
            return;
        }
        QCOMPARE(client->status(), QStringLiteral("待同步"));
        // Read before the event loop runs again, while the operation is still waiting. For a reply
        // the recipient was not passed in; the client takes it from the sender of the message
        // being answered.
        const QVariantMap operation = client->operations().value(0).toMap();
        QCOMPARE(operation.value("body").toString(), queued);
        QCOMPARE(operation.value("recipientID").toString(), fixture.peerIdText());
        QTRY_COMPARE(fixture.requests({"/v1/messages/send"}).size(), before + 1);
        QVERIFY(waitIdle(*client));
        const QJsonObject body = SocialAccountFixture::bodyOf(fixture.requests({"/v1/messages/send"}).last());
        QCOMPARE(body.value("body").toString(), queued);
        // value() gives Undefined for a key that isn't there, so a plain message has to leave
        // "replyTo" out entirely; a null or an empty string would fail.
        QCOMPARE(body.value("replyTo"),
                 target == QLatin1String("received") ? received.value("id")
                                                     : QJsonValue(QJsonValue::Undefined));
    }

    void markReadQueuesOnce()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        QJsonObject message = SocialRecords::message(fixture.peer, fixture.ownerIdText(), "早",
                                                     fixture.wall.ms());
        // Already delivered, so signing in queues no delivery receipt. The queue starts empty, and
        // the counts below belong to the read mark alone.
        message.insert("deliveredAt", double(fixture.wall.ms()));
        fixture.service.addMessage(message);
        auto client = fixture.signedIn();
        QVERIFY(client);
        QVERIFY(client->operations().isEmpty());
        const QString id = message.value("id").toString();
        // Shown on the desktop: marking it read takes it off.
        stateOf(*client).desktop.currentDesktopEvent = {{"eventId", id}, {"kind", "message"}};
        QSignalSpy cancelled(client.get(), &SocialClient::desktopCancelled);
        client->markRead(id);
        // The second call finds the first still pending, so it adds neither an operation nor a
        // cancellation.
        client->markRead(id);
        QCOMPARE(client->operations().size(), 1);
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(cancelled.first(), (QVariantList{id, QStringLiteral("read-pending")}));
        QVERIFY(stateOf(*client).desktop.currentDesktopEvent.isEmpty());
        QCOMPARE(client->operations().first().toMap().value("kind").toString(), QStringLiteral("read"));
        // The held record keeps its "readAt" until the service reports it.
        QVERIFY(client->messages().first().toMap().value("readAt").isNull());
        QTRY_COMPARE(fixture.requests({"/v1/messages/receipt"}).size(), 1);
        QVERIFY(waitIdle(*client));
        QCOMPARE(SocialAccountFixture::bodyOf(fixture.requests({"/v1/messages/receipt"}).first()),
                 (QJsonObject{{"messageID", id}, {"kind", "read"}}));
        // Once the client is idle, the service's "readAt" has reached the held record, and the
        // next markRead() relies on it.
        QVERIFY(client->messages().first().toMap().value("readAt").toDouble() > 0);
        // Read now: nothing more to queue.
        client->markRead(id);
        QVERIFY(client->operations().isEmpty());
    }

    void performanceReceipts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("queued");
        QTest::addColumn<QString>("withdrawn"); // the reason the shown performance goes, empty: it stays
        // A receipt is queued if the performance is active and the kind is one that is accepted.
        // The first two rows meet both conditions, the third breaks the kind and the fourth the
        // active state.
        QTest::addRow("started") << "started" << true << true << "";
        // A failed performance is also taken off the desktop, whereas a started one stays.
        QTest::addRow("failed") << "failed" << true << true << "performance-failed";
        QTest::addRow("outside the four") << "received" << true << false << "";
        QTest::addRow("not active") << "completed" << false << false << "";
    }

    void performanceReceipts()
    {
        QFETCH(QString, kind);
        QFETCH(bool, active);
        QFETCH(bool, queued);
        QFETCH(QString, withdrawn);
        SocialAccountFixture fixture;
        fixture.befriend();
        QJsonObject performance = SocialRecords::performance(fixture.peer, fixture.ownerIdText(),
                                                             fixture.wall.ms());
        // Marked as received beforehand, so no delivery receipt mixes with the ones counted below.
        performance.insert("receivedAt", double(fixture.wall.ms()));
        fixture.service.addPerformance(performance);
        const QString id = performance.value("id").toString();
        if (active)
            fixture.service.setSnapshotOverride([id](QJsonObject &snapshot) {
                // The second entry is not a valid id. It must not keep the valid one beside it
                // from counting as active.
                snapshot.insert("activePerformances", QJsonArray{id, "not-an-id"});
            });
        auto client = fixture.signedIn();
        QVERIFY(client);
        stateOf(*client).desktop.currentDesktopEvent = {{"eventId", id}, {"kind", "performance"}};
        QSignalSpy cancelled(client.get(), &SocialClient::desktopCancelled);
        client->performanceReceipt(id, kind);
        client->performanceReceipt(id, kind); // one pending receipt of a kind at a time
        // Two calls were made, yet the expected size is 1 for an accepted kind and 0 otherwise:
        // the repeat is dropped while the first receipt is pending.
        QCOMPARE(client->operations().size(), int(queued));
        // One cancellation at most, even for "failed", because the first call has already cleared
        // the event.
        QCOMPARE(cancelled.size(), withdrawn.isEmpty() ? 0 : 1);
        if (!withdrawn.isEmpty())
            QCOMPARE(cancelled.first(), (QVariantList{id, withdrawn}));
        if (!queued)
            return;
        QTRY_COMPARE(fixture.requests({"/v1/performances/receipt"}).size(), 1);
        QVERIFY(waitIdle(*client));
        QCOMPARE(SocialAccountFixture::bodyOf(fixture.requests({"/v1/performances/receipt"}).first()),
                 (QJsonObject{{"performanceID", id}, {"kind", kind}}));
        QVERIFY(client->operations().isEmpty());
    }

    void sendPerformance()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        fixture.service.setSnapshotOverride([](QJsonObject &snapshot) {
            // JSON values are copied on reading, so the changed record has to go back into the
            // array, and the array into the snapshot, for the edit to take effect.
            QJsonArray friends = snapshot.value("friends").toArray();
            QJsonObject record = friends.first().toObject();
            // Removed rather than set to false: a friend record without the key has to count as
            // not allowing performances.
            record.remove("canSendActions");
            friends.replace(0, record);
            snapshot.insert("friends", friends);
        });
        auto client = fixture.signedIn();
        QVERIFY(client);
        QVERIFY(!client->sendPerformance(fixture.peerIdText()));
        QCOMPARE(client->status(), QStringLiteral("对方尚未允许动作展示"));
        QVERIFY(client->operations().isEmpty());

        // Drops the override, so the snapshot has the permission again. The client goes by the
        // last snapshot it received, which is why a sync has to come before the second attempt.
        fixture.service.setSnapshotOverride({});
        QVERIFY(fixture.sync(*client));
        QVERIFY(client->sendPerformance(fixture.peerIdText()));
        QTRY_COMPARE(fixture.service.performances().size(), 1);
        QVERIFY(waitIdle(*client));
        const QJsonObject body = SocialAccountFixture::bodyOf(
            fixture.requests({"/v1/performances/send"}).first());
        // The caller names just the recipient; the action is filled in by the client.
        QCOMPARE(body.value("action").toString(), QStringLiteral("dance_vesko"));
        QCOMPARE(body.value("recipientID").toString(), fixture.peerIdText());
    }

    void ownerIsNoRecipient_data()
    {
        QTest::addColumn<QString>("item"); // what the service hands over, addressed to the owner
        QTest::addColumn<QString>("refusal");
        // Each row takes another way past the direct check on the recipient: one through the
        // sender of a held message, the other through a friend record. The refusal text differs
        // with the method called.
        QTest::addRow("reply to a message to self") << "message" << invalidText;
        QTest::addRow("dance to a friend record of self")
            << "friend" << QStringLiteral("对方尚未允许动作展示");
    }

    // Whatever the service delivers, nothing to the owner is queued: the cache
    // refuses such an operation at its next load and would stop all writing.
    void ownerIsNoRecipient()
    {
        QFETCH(QString, item);
        QFETCH(QString, refusal);
        SocialAccountFixture fixture;
        fixture.befriend();
        // The owner is sender and recipient at once, so a reply to it would be addressed to the
        // owner.
        const QJsonObject toSelf = SocialRecords::message(fixture.owner, fixture.ownerIdText(), "自言自语",
                                                          fixture.wall.ms());
        if (item == QLatin1String("message")) {
            fixture.service.addMessage(toSelf);
        } else {
            QJsonObject self = SocialRecords::friendRecord(fixture.owner, fixture.ownerIdText());
            // The permission is granted on purpose, so the refusal below can't be put down to a
            // missing one.
            self.insert("canSendActions", true);
            fixture.service.setSnapshotOverride([self](QJsonObject &snapshot) {
                QJsonArray friends = snapshot.value("friends").toArray();
                friends.append(self);
                snapshot.insert("friends", friends);
            });
        }
        auto client = fixture.signedIn();
        QVERIFY(client);
        QVERIFY(waitIdle(*client));
        // The friend record of the owner's own id is dropped; the real friend stays.
        QCOMPARE(client->friends().size(), 1);
        QCOMPARE(client->friends().first().toMap().value("profile").toMap().value("id").toString(),
                 fixture.peerIdText());
        // Taken as a baseline, so the checks hold whatever the sign-in has left in the queue.
        const QVariantList before = client->operations();

        const bool queued = item == QLatin1String("message")
            ? client->reply(toSelf.value("id").toString(), QStringLiteral("嗯"))
            : client->sendPerformance(fixture.ownerIdText());
        QVERIFY(!queued);
        QCOMPARE(client->status(), refusal);
        // The whole list is compared, so an operation swapped for another would be noticed as well
        // as an added one.
        QCOMPARE(client->operations(), before);

        // A save after the refusal writes a file that loads again.
        QVERIFY(client->sendMessage(fixture.peerIdText(), QStringLiteral("你好")));
        // The file already holds the new operation here, without a wait: the save happens within
        // sendMessage().
        QCOMPARE(fixture.readCache().value("operations").toArray().size(), before.size() + 1);
        // The first client has to be gone before another one loads the saved file, or both would
        // be working on it.
        client.reset();
        auto again = fixture.readyClient();
        QVERIFY(again);
        // The owner's id is back without a new sign-in, and the cache is still writable, so the
        // file was accepted on loading.
        QCOMPARE(again->ownerId(), fixture.ownerIdText());
        QVERIFY(stateOf(*again).cache.cacheWritable);
    }

    void twoAccountsExchange()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        auto sender = fixture.signedIn();
        QVERIFY(sender);
        // The second client gets a data directory and an id of its own, so the two accounts share
        // the service but no local state.
        auto recipient = fixture.secondClient(QStringLiteral("friend-data/social"), SocialRecords::uuid());
        QVERIFY(recipient);
        QVERIFY(fixture.signInAndSync(*recipient, QLatin1String(SocialAccountFixture::friendEmail)));
        QCOMPARE(recipient->friends().size(), 1);

        QVERIFY(sender->sendMessage(fixture.peerIdText(), QStringLiteral("晚上好")));
        // Waits for the message to arrive at the service, as the recipient's sync would otherwise
        // have nothing to fetch.
        QTRY_COMPARE(fixture.service.messages().size(), 1);
        QVERIFY(waitIdle(*sender));
        QVERIFY(sender->operations().isEmpty());

        // The recipient's next snapshot holds it and queues its delivery receipt.
        QVERIFY(fixture.sync(*recipient));
        QCOMPARE(recipient->messages().size(), 1);
        const QVariantMap message = recipient->messages().first().toMap();
        QCOMPARE(message.value("body").toString(), QStringLiteral("晚上好"));
        QCOMPARE(message.value("senderID").toString(), fixture.ownerIdText());
        // The receipt is still in the queue here. The sync after this sends it, and only then does
        // the service's record have a "deliveredAt".
        QCOMPARE(recipient->operations().first().toMap().value("kind").toString(),
                 QStringLiteral("received"));
        QVERIFY(fixture.sync(*recipient));
        QVERIFY(fixture.service.messages().first().toObject().value("deliveredAt").toDouble() > 0);

        QVERIFY(recipient->reply(message.value("id").toString(), QStringLiteral("你也好")));
        QTRY_COMPARE(fixture.service.messages().size(), 2);
        QVERIFY(waitIdle(*recipient));
        // The answer reaches the sender through a sync as well, so without this call the list
        // would still lack it.
        QVERIFY(fixture.sync(*sender));
        const QVariantList held = sender->messages();
        QCOMPARE(held.size(), 2);
        // The client lists the newer message last, so the answer stands behind the message it
        // answers.
        const QVariantMap answer = held.last().toMap();
        QCOMPARE(answer.value("body").toString(), QStringLiteral("你也好"));
        // Both clients know the first message by the same id, which is what ties the answer to it
        // across the two accounts.
        QCOMPARE(answer.value("replyTo").toString(), message.value("id").toString());
        QCOMPARE(answer.value("recipientID").toString(), fixture.ownerIdText());
    }
};

QTEST_GUILESS_MAIN(MessagesTest)
#include "tst_messages.moc"
