/*
 * Checks what a client puts on the desktop and when it takes it off again, by running a
 * SocialClient against the fixture's service. A test adds records to the service, signs in or
 * syncs, and then compares three traces: the desktopEvent and desktopCancelled signals, the
 * requests that reached the service, and the client's own state. The client learns of a record
 * through a snapshot, so records, overrides and faults have to be in place before the sync meant
 * to meet them. A signal spy likewise has to exist before the call whose signals it counts.
 */
#include "socialdesktopfixture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace PetSocial;
using namespace TobrinTest;

namespace {

// Puts the keys in a fixed order so that two lists can be compared whole: a missing key fails the
// test, and so does an extra one.
QStringList sortedKeys(const QVariantMap &map)
{
    QStringList keys = map.keys();
    keys.sort();
    return keys;
}

// Takes its list by value, so a shared constant passed in keeps its own order.
QStringList sorted(QStringList keys)
{
    keys.sort();
    return keys;
}

// The keys that message, performance and invitation events have in common. Tests append the keys
// of one kind, for example "actionId" for a performance or "messageId" and "text" for a message,
// and compare exactly, so a key added to all events has to be added here too.
const QStringList commonKeys{"kind",         "eventId",     "sessionId",  "generation",
                             "senderUserId", "senderPetId", "senderName", "petName",
                             "characterId",  "appearance",  "expiresAt",  "serverTime"};

} // namespace

// Qt Test runs the private slots as tests and calls a slot once per row where a matching _data
// slot exists. Every test builds its own fixture, so no records, clocks or requests carry over
// from one test or row to the next.
class DesktopTest : public QObject
{
    Q_OBJECT

    struct Owner
    {
        // The order of these two members matters: they are destroyed in reverse, so the client
        // goes while the fixture that made it still exists. Holding the fixture by pointer also
        // keeps its address the same when an Owner is moved.
        std::unique_ptr<SocialDesktopFixture> fixture = std::make_unique<SocialDesktopFixture>();
        std::unique_ptr<SocialClient> client;
    };

    // Callers have to check client for null before using it. The check can't be made here, because
    // QVERIFY expands to a plain return, which a function with a return value does not allow.
    static Owner signedIn()
    {
        Owner made;
        made.client = made.fixture->signedIn();
        return made;
    }

    // Adds the message to the service alone; the client knows nothing of it until its next sync.
    // The returned record carries the id that tests later look for in events, requests and
    // cancellations.
    QJsonObject messageFromPeer(SocialDesktopFixture &fixture, const QString &body = QStringLiteral("你好"))
    {
        const QJsonObject message = SocialRecords::message(SocialDesktopFixture::publicProfile(fixture.peer),
                                                           fixture.ownerIdText(), body, fixture.wall.ms());
        fixture.service.addMessage(message);
        return message;
    }

    // Works like messageFromPeer(): the record waits in the service until a sync, and the caller
    // keeps a copy for its id.
    QJsonObject performanceFromPeer(SocialDesktopFixture &fixture)
    {
        const QJsonObject performance = SocialRecords::performance(
            SocialDesktopFixture::publicProfile(fixture.peer), fixture.ownerIdText(), fixture.wall.ms());
        fixture.service.addPerformance(performance);
        return performance;
    }

private slots:
    void policyOffKeepsEverythingOffTheDesktop()
    {
        SocialDesktopFixture fixture;
        auto client = fixture.ready();
        QVERIFY(client);
        QSignalSpy cancelled(client.get(), &SocialClient::desktopCancelled);
        QSignalSpy events(client.get(), &SocialClient::desktopEvent);
        // Switching the policy off is announced even though nothing is on show yet. The empty id
        // means that the cancellation names no single event.
        client->setLocalDesktopPolicy(false);
        QCOMPARE(reasonsOf(cancelled), (Reasons{{QString(), QStringLiteral("local-policy")}}));

        // One record of each kind, so that the sync below gives every desktop path something to
        // hold back.
        const QJsonObject invitation = fixture.invitationFromPeer(fixture.wall.ms());
        const QJsonObject message = messageFromPeer(fixture);
        performanceFromPeer(fixture);
        QVERIFY(fixture.signInAndSync(*client, QLatin1String(SocialAccountFixture::ownerEmail)));
        QVERIFY(client->online());
        // The policy stops the display, not the data: the invitation is still in the client's list
        // after the sync.
        QCOMPARE(client->activities().size(), 1);
        // Direct requests are held back as well. Showing the message must not lead to a claim,
        // which the request count at the end confirms, and accepting the invitation is refused
        // with a status text.
        client->showMessage(idOf(message));
        client->acceptActivity(idOf(invitation));
        QCOMPARE(client->status(), QStringLiteral("对方尚未允许共同活动邀请"));
        QVERIFY(!client->canContinueEvent(idOf(invitation), client->generation()));

        // Declining a known invitation still reaches the service.
        client->declineActivity(idOf(invitation));
        QVERIFY(SocialDesktopFixture::queued(*client).contains("activity.decline " + idOf(invitation)));
        // Queued operations go out asynchronously. Waiting for the decline first gives anything
        // else that was queued a chance to show up before the zero counts below are taken.
        QTRY_VERIFY(fixture.activityPaths().contains("decline"));
        QCOMPARE(events.size(), 0);
        QCOMPARE(fixture.requests({"/v1/visits/claim", "/v1/performances/claim"}).size(), 0);
        // The exact list also proves that the refused accept did not reach the service.
        QCOMPARE(fixture.activityPaths(), QList<QByteArray>{"decline"});
    }

    void oneItemPerSnapshot()
    {
        Owner s = signedIn();
        QVERIFY(s.client);
        SocialDesktopFixture &fixture = *s.fixture;
        QSignalSpy events(s.client.get(), &SocialClient::desktopEvent);
        // The performance is added between two messages, so neither the first nor the last record
        // added is the one shown. This rules out a choice made by order of arrival alone.
        messageFromPeer(fixture, "一");
        const QJsonObject performance = performanceFromPeer(fixture);
        messageFromPeer(fixture, "二");
        QVERIFY(fixture.sync(*s.client));
        QTRY_COMPARE(events.size(), 1);
        const QVariantMap event = events[0][0].toMap();
        QCOMPARE(event.value("kind").toString(), QStringLiteral("performance"));
        QCOMPARE(event.value("eventId").toString(), idOf(performance));
        QCOMPARE(sortedKeys(event), sorted(commonKeys + QStringList{"actionId"}));
        QCOMPARE(event.value("petName").toString(), QStringLiteral("好友的豆团"));

        // Closing it reports "stopped", then withdraws as closed.
        QSignalSpy cancelled(s.client.get(), &SocialClient::desktopCancelled);
        s.client->closeDesktopEvent(idOf(performance));
        // The id goes with the first cancellation, and "closed" follows with an empty one. Closing
        // a message, as in withdrawals(), gives a single cancellation that still has its id.
        QCOMPARE(reasonsOf(cancelled),
                 (Reasons{{idOf(performance), QStringLiteral("performance-stopped")},
                          {QString(), QStringLiteral("closed")}}));
        // The stop is also queued as an operation, because the service has to be told that the
        // performance ended early.
        QVERIFY(SocialDesktopFixture::queued(*s.client).contains("action.stopped " + idOf(performance)));

        // The messages were seen with that snapshot and are not announced later.
        QVERIFY(fixture.sync(*s.client));
        // Two further rounds, so a message merely put off to a later snapshot would be claimed by
        // now. The counts below cover the whole test: the one performance claim is the one from
        // the first sync.
        QVERIFY(fixture.sync(*s.client));
        QCOMPARE(fixture.requests({"/v1/visits/claim"}).size(), 0);
        QCOMPARE(fixture.requests({"/v1/performances/claim"}).size(), 1);
        QCOMPARE(events.size(), 1);
    }

    void claimReplies_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("change"); // what the reply breaks
        QTest::addColumn<bool>("shown");
        // Five changes for each of the two claim paths, ten rows in all. The "as served" row
        // proves that the canned reply is acceptable by itself, so a refusal in another row comes
        // from its one change.
        for (const QByteArray &path :
             {QByteArray("/v1/visits/claim"), QByteArray("/v1/performances/claim")}) {
            const bool message = path.startsWith("/v1/visits");
            const char *kind = message ? "message" : "performance";
            QTest::addRow("%s as served", kind) << path << "" << true;
            QTest::addRow("%s another id", kind) << path << "id" << false;
            QTest::addRow("%s 401", kind) << path << "401" << false;
            // Only a message's claim carries a lease the client checks.
            QTest::addRow("%s lease at the estimate", kind) << path << "lease" << !message;
            // The version is the string "3" here instead of the number 3. For a message the type
            // has to match; a performance is shown all the same.
            QTest::addRow("%s string permission version", kind) << path << "permission" << !message;
        }
    }

    void claimReplies()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, change);
        QFETCH(bool, shown);
        Owner s = signedIn();
        QVERIFY(s.client);
        SocialDesktopFixture &fixture = *s.fixture;
        const bool isMessage = path == "/v1/visits/claim";
        QJsonObject record = isMessage ? messageFromPeer(fixture) : performanceFromPeer(fixture);
        // A valid reply, with a lease that ends 60 seconds after the fixture's present time. The
        // lines below change one detail of it, depending on the row.
        QJsonObject reply{{isMessage ? "message" : "performance", record},
                          {"leaseExpiresAt", double(fixture.wall.ms() + 60000)},
                          {"permissionVersion", 3}};
        if (change == "lease")
            reply.insert("leaseExpiresAt", double(fixture.wall.ms()));
        // QJsonObject has value semantics, so the reply holds its own copy of the record. Changing
        // the id in the record alone would leave the reply as it was, hence the second insert.
        if (change == "id") {
            record.insert("id", SocialRecords::uuid());
            reply.insert(isMessage ? "message" : "performance", record);
        }
        if (change == "permission")
            reply.insert("permissionVersion", "3");
        // The fault has to be set before the sync, since the claim follows from it. With status
        // 200 it is no failure but a way to put the prepared body in place of the service's own
        // answer.
        if (change == "401")
            fixture.service.http().setFault(path, HttpFault{HttpFault::Unauthorized, 401, {}, 0});
        else
            fixture.service.http().setFault(
                path,
                HttpFault{HttpFault::Status, 200, QJsonDocument(reply).toJson(QJsonDocument::Compact), 0});
        QSignalSpy events(s.client.get(), &SocialClient::desktopEvent);
        QVERIFY(fixture.sync(*s.client));
        // The claim goes out once in every row, including those whose reply is then refused.
        QTRY_COMPARE(fixture.requests({path}).size(), 1);
        QTRY_VERIFY(shown ? events.size() == 1 : true);
        QCOMPARE(events.size(), shown ? 1 : 0);
        // 401 on a message claim signs out; on a performance claim it changes nothing.
        const bool signedOut = change == "401" && isMessage;
        // A signed-out client falls back to the guest owner id, which is how the sign-out is
        // recognised. The comparison is retried because the 401 is handled asynchronously.
        QTRY_COMPARE(s.client->ownerId() == SocialFixture::guestOwnerId(), signedOut);
        if (shown && isMessage) {
            const QVariantMap event = events[0][0].toMap();
            QCOMPARE(sortedKeys(event), sorted(commonKeys + QStringList{"messageId", "text"}));
            QCOMPARE(event.value("text").toString(), QStringLiteral("你好"));
            // Showing the message also records it among the active visits, the state whose loss
            // withdraws it in withdrawals().
            QVERIFY(stateOf(*s.client).desktop.activeVisits.contains(idOf(record)));
        }
    }

    void invitationEventMap()
    {
        SocialDesktopFixture fixture;
        // Somebody called 小白 invites the owner.
        const QJsonObject xiaobai = fixture.service.addAccount(QStringLiteral("xiaobai@example.com"),
                                                               QStringLiteral("小白"));
        fixture.service.befriend(QLatin1String(SocialAccountFixture::ownerEmail),
                                 QStringLiteral("xiaobai@example.com"));
        fixture.service.setAccepts(QStringLiteral("xiaobai@example.com"),
                                   QLatin1String(SocialAccountFixture::ownerEmail), true, true);
        const QJsonObject invitation = SocialRecords::activity(
            SocialDesktopFixture::publicProfile(xiaobai), SocialDesktopFixture::publicProfile(fixture.owner),
            "invited", fixture.wall.ms());
        fixture.service.addActivity(invitation);
        // The service's clock runs behind this machine's: the invitation carries the local one.
        fixture.service.setSnapshotOverride([](QJsonObject &snapshot) {
            // Five seconds behind, so the check on "serverTime" below can tell the two clocks
            // apart: the snapshot's value would come out 5000 lower than the expected one.
            snapshot.insert("serverTime", snapshot.value("serverTime").toDouble() - 5000);
        });
        auto client = fixture.ready();
        QVERIFY(client);
        QSignalSpy events(client.get(), &SocialClient::desktopEvent);
        QVERIFY(fixture.signInAndSync(*client, QLatin1String(SocialAccountFixture::ownerEmail)));
        QCOMPARE(events.size(), 1);
        const QVariantMap event = events[0][0].toMap();
        QCOMPARE(sortedKeys(event),
                 sorted(commonKeys
                        + QStringList{"actionId", "status", "invitationStatus", "startAt", "durationMS",
                                      "localDevice", "initiatorReady", "recipientReady"}));
        QCOMPARE(event.value("kind").toString(), QStringLiteral("invitation"));
        QCOMPARE(event.value("petName").toString(), QStringLiteral("小白的豆团"));
        QCOMPARE(event.value("senderUserId").toString(), idOf(xiaobai));
        QCOMPARE(event.value("generation").toString(), client->generation());
        // The key has to be present, as the key list above demands, but stays null for an
        // invitation that is still in the "invited" state.
        QVERIFY(event.value("startAt").isNull());
        // Exact equality works because the fixture's wall clock does not move between the sync and
        // this line.
        QCOMPARE(event.value("serverTime").toDouble(), double(fixture.wall.ms()));
        QCOMPARE(event.value("durationMS").toDouble(), 12375.0);
        // Id and generation both have to match. The second call passes the right id with a foreign
        // generation and is refused, so work begun under another generation can't carry on.
        QVERIFY(client->canContinueEvent(idOf(invitation), client->generation()));
        QVERIFY(!client->canContinueEvent(idOf(invitation), SocialRecords::uuid()));

        QSignalSpy cancelled(client.get(), &SocialClient::desktopCancelled);
        client->logout();
        // value(0) yields an empty pair when nothing was cancelled, so the test then fails in the
        // comparison instead of reading past the end. Later cancellations are left unchecked.
        QCOMPARE(reasonsOf(cancelled).value(0),
                 qMakePair(idOf(invitation), QStringLiteral("session-changed")));
    }

    void withdrawals_data()
    {
        // The cause selects the branch taken in withdrawals(), and the reason is the text expected
        // in the one cancellation that follows.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
        QTest::addRow("no snapshot for 30 s") << "stale"
                                              << "expired-or-policy";
        QTest::addRow("no longer an active visit") << "inactive"
                                                   << "permission-or-state-changed";
        QTest::addRow("do not disturb") << "dnd"
                                        << "do-not-disturb";
        QTest::addRow("read") << "read"
                              << "read-pending";
        QTest::addRow("closed") << "close"
                                << "closed";
    }

    void withdrawals()
    {
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        Owner s = signedIn();
        QVERIFY(s.client);
        SocialDesktopFixture &fixture = *s.fixture;
        SocialClient &client = *s.client;
        const QJsonObject message = messageFromPeer(fixture);
        QVERIFY(fixture.sync(client));
        // The sync can finish before the claim is answered, so the test waits until the message is
        // really the current event.
        QTRY_VERIFY(!stateOf(client).desktop.currentDesktopEvent.isEmpty());
        const QString id = idOf(message);
        QVERIFY(client.canContinueEvent(id, client.generation()));
        client.notifyDisplayed(id);
        QTRY_COMPARE(fixture.requests({"/v1/visits/displayed"}).size(), 1);
        QCOMPARE(SocialAccountFixture::bodyOf(fixture.requests({"/v1/visits/displayed"}).first()),
                 QJsonObject({{"messageID", id}}));

        // Created once the message is on show, so it records the signals of the withdrawal and
        // nothing from the setup.
        QSignalSpy cancelled(&client, &SocialClient::desktopCancelled);
        if (cause == "stale") {
            // Tests both sides of the limit: at 29999 ms without a snapshot the message stays, and
            // one millisecond later, at 30000, it goes. The test calls the expiry itself, so it
            // depends on the fixture's clock and not on a running timer.
            fixture.tick.advanceMs(29999);
            stateOf(client).desktop.expireDesktopEvents();
            QVERIFY(cancelled.isEmpty());
            fixture.tick.advanceMs(1);
            stateOf(client).desktop.expireDesktopEvents();
        } else if (cause == "inactive") {
            // Ending the visit changes the service only; the client notices it in the snapshot of
            // the sync that follows.
            fixture.service.endVisit(id);
            QVERIFY(fixture.sync(client));
        } else if (cause == "dnd") {
            client.setDoNotDisturb(true);
            // The repeated call must not report a second time, since exactly one cancellation is
            // expected below.
            client.setDoNotDisturb(true);
        } else if (cause == "read") {
            client.markRead(id);
        } else {
            // An id that is not on show closes nothing, so a late or mistaken close can't remove
            // the current message.
            client.closeDesktopEvent(SocialRecords::uuid());
            QVERIFY(cancelled.isEmpty());
            client.closeDesktopEvent(id);
        }
        QCOMPARE(reasonsOf(cancelled), (Reasons{{id, reason}}));
        QVERIFY(!client.canContinueEvent(id, client.generation()));
        // Reported only while the message may stay.
        client.notifyDisplayed(id);
        QCOMPARE(fixture.requests({"/v1/visits/displayed"}).size(), 1);
    }

    void unknownMessageIsNotClaimed()
    {
        Owner s = signedIn();
        QVERIFY(s.client);
        s.client->showMessage(SocialRecords::uuid());
        s.client->notifyDisplayed(SocialRecords::uuid());
        // The sync gives a request queued by the two calls above the chance to go out before the
        // count is taken.
        QVERIFY(s.fixture->sync(*s.client));
        QCOMPARE(s.fixture->requests({"/v1/visits/claim", "/v1/visits/displayed"}).size(), 0);
    }
};

// Runs on QCoreApplication, so signals and timers work without a display. The moc include has to
// follow, because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(DesktopTest)
#include "tst_desktop.moc"
