/*
 * Drives shared activities between two friends through their whole life: invitation, acceptance,
 * readiness, scheduled start, completion and the ways they end early. Real clients talk to a local
 * service, while the fixture's wall and tick clocks are moved by hand, so limits can be hit to the
 * millisecond. Most tests start from a held or accepted invitation, then step into the client's
 * internal state to pulse, expire or feed replies without waiting for timers. Results are read
 * from signals, the held activity list, the command queue and the paths the service received.
 */
#include "socialdesktopfixture.h"

#include "core/filesafety.h"
#include "social/socialrecords.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace PetSocial;
using namespace TobrinTest;

namespace {

// Expected both when an invitation is refused before sending and when an acceptance is.
const QString notAuthorized = QStringLiteral("对方尚未允许共同活动邀请");

// How long a reply of the local service may take in a sanitizer build on a busy machine.
constexpr int kReplyWaitMs = 30'000;

// Gives an empty map when the id is not held. Tests use that to see that a record is gone, and a
// value read from it compares as zero or empty text instead of failing.
QVariantMap activityIn(const SocialClient &client, const QString &id)
{
    for (const QVariant &activity : client.activities()) {
        if (activity.toMap().value(QStringLiteral("id")).toString() == id)
            return activity.toMap();
    }
    return {};
}

} // namespace

class ActivityTest : public QObject
{
    Q_OBJECT

    // The owner signed in and synced, with an invitation from the friend held.
    struct Invited
    {
        // Declared before the client, so it is destroyed after it and the service outlives its
        // user. The pointer keeps the fixture at one address when the struct is moved out of a
        // helper.
        std::unique_ptr<SocialDesktopFixture> fixture = std::make_unique<SocialDesktopFixture>();
        std::unique_ptr<SocialClient> client;
        // The record as the service holds it. Tests take its id from here and copy it to build
        // replies of their own.
        QJsonObject invitation;
    };

    // createdOffset shifts the creation time against the fixture's wall clock; a negative value
    // makes the invitation older. The client is null when sign-in failed, so callers check it
    // first.
    static Invited invited(qint64 createdOffset = 0)
    {
        Invited made;
        // The invitation has to exist before sign-in, so that the first sync already brings it.
        made.invitation = made.fixture->invitationFromPeer(made.fixture->wall.ms() + createdOffset);
        made.client = made.fixture->signedIn();
        return made;
    }

    // The owner accepted the held invitation; the reply anchored the clock.
    static Invited accepted()
    {
        // The client is also reset when no reply arrives in time, so one check for null covers
        // both sign-in and acceptance. An anchor tick below zero means that no reply has set the
        // clock yet.
        Invited made = invited();
        if (!made.client)
            return made;
        made.client->acceptActivity(idOf(made.invitation));
        if (!QTest::qWaitFor([&] { return stateOf(*made.client).activities.activityAnchorTick >= 0; }, 10000))
            made.client.reset();
        return made;
    }

private slots:
    void recordChecks_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("accepted");
        // An empty member name leaves the record as built, proving that the rows below fail
        // through their one change.
        QTest::addRow("as delivered") << "" << QJsonValue() << true;
        QTest::addRow("duration 12376") << "durationMS" << QJsonValue(12376) << false;
        QTest::addRow("another action") << "action" << QJsonValue("dance_other") << false;
        QTest::addRow("revision 0") << "revision" << QJsonValue(0) << false;
        QTest::addRow("unknown status") << "status" << QJsonValue("paused") << false;
        QTest::addRow("scheduled without start") << "status" << QJsonValue("scheduled") << false;
        QTest::addRow("scheduled with start") << "startAt" << QJsonValue(1700000003000.0) << true;
        QTest::addRow("extra member") << "mood" << QJsonValue("happy") << true;
        // The record's other side is a stranger already; replacing the recipient with a further
        // profile leaves the owner on neither side.
        QTest::addRow("neither side the owner")
            << "recipient" << QJsonValue(SocialRecords::profile()) << false;
    }

    void recordChecks()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(bool, accepted);
        const QJsonObject owner = SocialRecords::profile(QStringLiteral("主人"));
        // The owner is the recipient here, and the same profile gives the id that validation
        // compares against.
        QJsonObject record = SocialRecords::activity(SocialRecords::profile(), owner, "invited",
                                                     1700000000000);
        if (!member.isEmpty())
            record.insert(member, value);
        // A start time matters together with the scheduled status, so this row sets both. It then
        // differs from the row without a start by startAt alone.
        if (member == "startAt")
            record.insert("status", "scheduled");
        QCOMPARE(validateActivity(record, idOf(owner)), accepted);
    }

    void refusedWithoutAFreshSnapshotOrWhenExpired_data()
    {
        QTest::addColumn<qint64>("createdOffset");
        QTest::addColumn<bool>("snapshot");
        QTest::addColumn<bool>("sent");
        // Invitations live 60000 ms: created 60000 ms back, it expires at the estimate.
        QTest::addRow("expires at the estimate") << qint64(-60000) << true << false;
        // Expiry lies at -59999 + 60000 = 1 ms after the estimate, so it can still be accepted.
        // The row above lands on 0 and is refused: the end of the lifetime is exclusive.
        QTest::addRow("one ms left") << qint64(-59999) << true << true;
        QTest::addRow("before the first snapshot") << qint64(0) << false << false;
    }

    void refusedWithoutAFreshSnapshotOrWhenExpired()
    {
        QFETCH(qint64, createdOffset);
        QFETCH(bool, snapshot);
        QFETCH(bool, sent);
        Invited s = invited(createdOffset);
        QVERIFY(s.client);
        SocialClient &client = *s.client;
        if (!snapshot) {
            // The next round fails: no accepted snapshot any more.
            s.fixture->service.http().setFault("/v1/sync", HttpFault{HttpFault::Status, 503, {}, 0});
            // A true result means the round ran to its end, not that it succeeded; the 503 shows
            // in the client going offline.
            QVERIFY(s.fixture->sync(client));
            QVERIFY(!client.online());
            client.inviteActivity(s.fixture->peerIdText());
            QCOMPARE(client.status(), notAuthorized);
        }
        client.acceptActivity(idOf(s.invitation));
        // Read without waiting: accepting takes the local activity at once, before the service has
        // answered, and a refusal leaves it empty.
        QCOMPARE(client.localActivityId().isEmpty(), !sent);
        if (!sent)
            QCOMPARE(client.status(), notAuthorized);
        // The refused rows must have sent no activity command, not even one that the service would
        // then reject.
        QTRY_COMPARE(s.fixture->activityPaths(), sent ? QList<QByteArray>{"accept"} : QList<QByteArray>{});
    }

    void commandRepliesAreChecked_data()
    {
        QTest::addColumn<qint64>("latency");
        QTest::addColumn<bool>("localDevice");
        QTest::addColumn<QString>("reason"); // empty: the activity goes on
        // The limit is inclusive: 750 ms from request to reply keeps the activity, 751 ms ends it.
        QTest::addRow("750 ms") << qint64(750) << true << "";
        QTest::addRow("751 ms") << qint64(751) << true << "activity-latency";
        QTest::addRow("another device") << qint64(0) << false << "protocol";
    }

    void commandRepliesAreChecked()
    {
        QFETCH(qint64, latency);
        QFETCH(bool, localDevice);
        QFETCH(QString, reason);
        Invited s = invited();
        QVERIFY(s.client);
        SocialClient &client = *s.client;
        SocialDesktopFixture &fixture = *s.fixture;
        // Moving the tick clock while the service holds the reply makes the client measure exactly
        // this round trip, with no real delay.
        fixture.service.setBeforeReply([&](const HttpRequest &request) {
            if (request.path == "/v1/activities/accept")
                fixture.tick.advanceMs(latency);
        });
        // A well-formed reply for the right activity, with a plausible status and revision, but
        // without localDevice set to true. The client must not go on with an activity that another
        // device has taken.
        if (!localDevice) {
            QJsonObject record = s.invitation;
            record.insert("status", "preparing");
            record.insert("revision", 2);
            const QJsonObject reply{
                {"version", 1}, {"serverTime", double(fixture.wall.ms())}, {"activity", record}};
            // The fault hook serves here with status 200 to replace the body of an otherwise
            // successful reply.
            fixture.service.http().setFault(
                "/v1/activities/accept", HttpFault{HttpFault::Status, 200, QJsonDocument(reply).toJson(), 0});
        }
        // Both spies and the log are attached before accepting, since the acceptance itself
        // already causes signals.
        QSignalSpy events(&client, &SocialClient::desktopEvent);
        QSignalSpy cancelled(&client, &SocialClient::desktopCancelled);
        const auto statuses = statusLog(client);
        const QString id = idOf(s.invitation);
        client.acceptActivity(id);
        // The reply was read: it anchored the activity's clock, or ended the activity. A second
        // later the activity pulses, so count no more than the calls this reply explains.
        QTRY_VERIFY_WITH_TIMEOUT(stateOf(client).activities.activityAnchorTick >= 0
                                     || client.localActivityId().isEmpty(),
                                 kReplyWaitMs);
        QCOMPARE(fixture.activityPaths().value(0), QByteArray("accept"));
        if (reason.isEmpty()) {
            QCOMPARE(client.localActivityId(), id);
            QVERIFY(!events.isEmpty());
            QCOMPARE(events[0][0].toMap().value("kind").toString(), QStringLiteral("activity"));
            // Staying in the activity means that the periodic pulse is running and nothing was
            // cancelled.
            QVERIFY(stateOf(client).activities.pulseTimer.isActive());
            QVERIFY(!fixture.activityPaths().contains("cancel"));
            return;
        }
        QVERIFY(client.localActivityId().isEmpty());
        // The last entry is taken because accepting first withdraws the invitation with a
        // cancellation of its own. This one carries an empty id and only the reason.
        QCOMPARE(reasonsOf(cancelled).last(), qMakePair(QString(), reason));
        QVERIFY(statuses->contains(reason == "protocol"
                                       ? QStringLiteral("服务数据不符合当前协议")
                                       : QStringLiteral("连接延迟过大，本次共同活动已结束")));
        // The cancel goes through the queue to the service.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.activityPaths().value(1), QByteArray("cancel"), kReplyWaitMs);
        // Accept and cancel, nothing else: an activity that ended on its first reply must not
        // pulse.
        QCOMPARE(fixture.activityPaths().size(), 2);
    }

    // Feeds two replies straight into the handler in the wrong order. The clock anchor and the
    // held record must both keep the newer state, whichever reply is read last.
    void laterAnchorAndHigherRevisionStay()
    {
        Invited s = accepted();
        QVERIFY(s.client);
        SocialClient::State &state = stateOf(*s.client);
        const QString id = idOf(s.invitation);
        const double base = state.activities.activityAnchorTick;
        // Times are offsets from the anchor left by the real acceptance, so both replies fall
        // after it. localDevice is true, which keeps the replies from being refused as another
        // device's.
        const auto reply = [&](const char *status, int revision, double serverTime, double sentAt,
                               double receivedAt) {
            QJsonObject record = s.invitation;
            record.insert("status", status);
            record.insert("revision", revision);
            record.insert("localDevice", true);
            Result result;
            result.body = {{"version", 1}, {"serverTime", serverTime}, {"activity", record}};
            result.sentAt = base + sentAt;
            result.receivedAt = base + receivedAt;
            return result;
        };
        QSignalSpy events(s.client.get(), &SocialClient::desktopEvent);
        // Sent later, answered first.
        state.activities.handleActivityCommandReply(reply("preparing", 5, 1700000009000, 400, 500), id,
                                                    "ready");
        state.activities.handleActivityCommandReply(reply("invited", 3, 1700000008000, 0, 600), id, "pulse");
        // The anchor is the middle of the round trip: (400 + 500) / 2 = 450. The second reply's
        // middle is (0 + 600) / 2 = 300, which is earlier, so its tick and its server time are
        // both left out.
        QCOMPARE(state.activities.activityAnchorTick, base + 450);
        QCOMPARE(state.activities.activityAnchorServerTime, 1700000009000.0);
        // Revision 3 arrived after revision 5 and must not replace it.
        QCOMPARE(activityIn(*s.client, id).value("revision").toInt(), 5);
        QCOMPARE(events.size(), 2);
        // The stale reply said invited; the later event still shows the held status, so the
        // desktop is not sent backwards.
        QCOMPARE(events[1][0].toMap().value("status").toString(), QStringLiteral("preparing"));
    }

    void startWindow_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("started");
        // The start is accepted from the scheduled time up to and including 350 ms after it. One
        // ms either side of that window ends the activity.
        QTest::addRow("350 ms after the start") << qint64(350) << true;
        QTest::addRow("351 ms after") << qint64(351) << false;
        QTest::addRow("1 ms before") << qint64(-1) << false;
    }

    void startWindow()
    {
        QFETCH(qint64, offset);
        QFETCH(bool, started);
        Invited s = accepted();
        QVERIFY(s.client);
        SocialDesktopFixture &fixture = *s.fixture;
        SocialClient &client = *s.client;
        const QString id = idOf(s.invitation);
        // The service schedules a start once both sides are ready. The initiator is marked there
        // directly, so this client's own ready message completes the pair.
        fixture.service.markInitiatorReady(id);
        client.activityReady(id);
        QTRY_COMPARE(activityIn(client, id).value("status").toString(), QStringLiteral("scheduled"));
        const double startAt = activityIn(client, id).value("startAt").toDouble();
        // Moves the clock to the start plus the offset. With the start 1000 ms ahead and an offset
        // of 351 the step is 1351 ms. Only the tick clock moves, because the client's estimate of
        // server time runs on it.
        fixture.tick.advanceMs(qint64(startAt - client.activityServerTime()) + offset);
        QCOMPARE(client.activityServerTime(), startAt + double(offset));

        QSignalSpy cancelled(&client, &SocialClient::desktopCancelled);
        client.activityStarted(id);
        if (started) {
            QTRY_COMPARE(fixture.activityPaths().last(), QByteArray("started"));
            QCOMPARE(client.localActivityId(), id);
            return;
        }
        QVERIFY(client.localActivityId().isEmpty());
        // Starting too early is reported with the same reason as starting too late.
        QCOMPARE(reasonsOf(cancelled).value(0), qMakePair(id, QStringLiteral("late-start")));
        QVERIFY(SocialDesktopFixture::queued(client).contains("activity.cancel " + id));
    }

    void staleClockAndRepeatedDecline()
    {
        Invited s = accepted();
        QVERIFY(s.client);
        SocialClient &client = *s.client;
        SocialClient::State &state = stateOf(client);
        QSignalSpy cancelled(&client, &SocialClient::desktopCancelled);
        // The step is computed from the anchor, not from now, so that the clock lands on exactly
        // 2999 ms of age. The activity survives that and ends at 3000.
        s.fixture->tick.advanceMs(qint64(state.activities.activityAnchorTick + 2999) - s.fixture->tick.ms());
        // The expiry check is called directly, so the outcome does not depend on when a timer
        // fires.
        state.desktop.expireDesktopEvents();
        QCOMPARE(client.localActivityId(), idOf(s.invitation));
        s.fixture->tick.advanceMs(1);
        state.desktop.expireDesktopEvents();
        QVERIFY(client.localActivityId().isEmpty());
        QCOMPARE(reasonsOf(cancelled).last(), qMakePair(QString(), QStringLiteral("clock-stale")));

        // A second invitation, declined twice while the first decline waits.
        s.fixture->service.http().setFault("/v1/activities/decline",
                                           HttpFault{HttpFault::Status, 503, {}, 0});
        const QJsonObject second = s.fixture->invitationFromPeer(s.fixture->wall.ms());
        QVERIFY(s.fixture->sync(client));
        client.declineActivity(idOf(second));
        client.declineActivity(idOf(second));
        QCOMPARE(SocialDesktopFixture::queued(client).count("activity.decline " + idOf(second)), 1);
    }

    // While the reply to a pulse is held back, the client stops that activity and accepts another.
    // The old reply must change neither the new activity nor its pulse state.
    void lateReplyLeavesTheNewActivityAlone()
    {
        Invited s = accepted();
        QVERIFY(s.client);
        SocialClient &client = *s.client;
        SocialDesktopFixture &fixture = *s.fixture;
        const QJsonObject second = fixture.invitationFromPeer(fixture.wall.ms());
        QVERIFY(fixture.sync(client));
        bool switched = false;
        fixture.service.setBeforeReply([&](const HttpRequest &request) {
            // The new activity may pulse as well; the flag keeps the switch to the first pulse.
            if (request.path != "/v1/activities/pulse" || switched)
                return;
            switched = true;
            client.stopActivity();
            client.acceptActivity(idOf(second));
            // The new activity's pulse is under way while the old reply arrives.
            stateOf(client).activities.pulseInFlight = true;
        });
        stateOf(client).activities.pulseActivity();
        QTRY_VERIFY(switched);
        QTRY_VERIFY(fixture.activityPaths().count("pulse") == 1
                    && fixture.activityPaths().contains("accept"));
        QCOMPARE(client.localActivityId(), idOf(second));
        // Only the old pulse's reply has come back.
        QVERIFY(stateOf(client).activities.pulseInFlight);
    }

    // The list holds at most 100 activities. A completed one may be dropped for a new one, but
    // when all are still open there is nothing to give up.
    void aFullListMakesRoom_data()
    {
        QTest::addColumn<QString>("heldStatus");
        QTest::addColumn<bool>("viaSync");
        QTest::addRow("command reply") << "completed" << false;
        QTest::addRow("snapshot") << "completed" << true;
        QTest::addRow("all open") << "invited" << false;
    }

    void aFullListMakesRoom()
    {
        QFETCH(QString, heldStatus);
        QFETCH(bool, viaSync);
        SocialDesktopFixture fixture;
        // Sent by the owner earlier, so none of them is an invitation on the screen.
        for (int i = 0; i < 100; ++i)
            fixture.service.addActivity(SocialRecords::activity(
                SocialDesktopFixture::publicProfile(fixture.owner),
                SocialDesktopFixture::publicProfile(fixture.peer), heldStatus, fixture.wall.ms() - 1000));
        auto client = fixture.signedIn();
        QVERIFY(client);
        QCOMPARE(client->activities().size(), 100);
        const auto statuses = statusLog(*client);
        // The first record in the list is the one expected to make room.
        const QString firstHeld = client->activities().first().toMap().value("id").toString();

        if (viaSync) {
            // The invite's reply lands while the snapshot is being built, which lacks it.
            fixture.service.setSnapshotOverride([&](QJsonObject &snapshot) {
                QJsonArray kept;
                for (const QJsonValue &activity : snapshot.value("activities").toArray()) {
                    if (idOf(activity.toObject()) != client->localActivityId())
                        kept.append(activity);
                }
                snapshot.insert("activities", kept);
                snapshot.insert("serverTime", snapshot.value("serverTime").toDouble() - 1);
            });
            bool invited = false;
            fixture.service.setBeforeReply([&](const HttpRequest &request) {
                if (request.path != "/v1/sync" || invited)
                    return;
                // Set before inviting, because the wait below runs the event loop and another sync
                // request could enter this hook again.
                invited = true;
                // The revision grows when the client takes in an activity reply, so waiting for it
                // to pass this value puts the invite's reply ahead of the snapshot.
                const qint64 revision = stateOf(*client).activities.activityRevision;
                client->inviteActivity(fixture.peerIdText());
                QVERIFY(QTest::qWaitFor(
                    [&] { return stateOf(*client).activities.activityRevision > revision; }, 10000));
            });
            QVERIFY(fixture.sync(*client));
        } else {
            client->inviteActivity(fixture.peerIdText());
            QTRY_VERIFY(fixture.activityPaths().contains("invite"));
            // Either outcome ends the wait: the reply set the anchor, or the activity was given up
            // for lack of room.
            QTRY_VERIFY(stateOf(*client).activities.activityAnchorTick >= 0
                        || client->localActivityId().isEmpty());
        }
        // The service has already accepted the invitation, so the client gives it up locally and
        // also reports the failure, rather than leaving the friend waiting.
        if (heldStatus == "invited") {
            QVERIFY(client->localActivityId().isEmpty());
            QVERIFY(statuses->contains(QStringLiteral("本机记录无法保存，操作未加入队列")));
            QTRY_VERIFY(fixture.activityPaths().contains("failed"));
        } else {
            QVERIFY(!client->localActivityId().isEmpty());
            QVERIFY(activityIn(*client, firstHeld).isEmpty());
        }
        QCOMPARE(client->activities().size(), 100);
        const QString local = client->localActivityId();
        const QJsonArray stored = fixture.readCache().value("activities").toArray();
        // The file must follow the list in memory: the same limit, with the local activity among
        // the records kept.
        QCOMPARE(stored.size(), 100);
        if (!local.isEmpty())
            QVERIFY(!findObject(stored, "id", local).isEmpty());

        // The file loads again: writing is not paused as after a refused file.
        client.reset();
        auto again = fixture.readyClient();
        QVERIFY(again);
        QCOMPARE(again->ownerId(), fixture.ownerIdText());
        QVERIFY(stateOf(*again).cache.cacheWritable);
    }

    // The whole course with two real clients. Each learns of the other's steps only through
    // replies and syncs, so the test makes a pulse or sync wherever one side has to catch up.
    void twoOwnersDanceTogether()
    {
        SocialDesktopFixture fixture;
        fixture.service.setActivityStartDelay(1000);
        auto owner = fixture.signedIn();
        QVERIFY(owner);
        auto peer = fixture.friendClient();
        QVERIFY(peer);
        QSignalSpy ownerEvents(owner.get(), &SocialClient::desktopEvent);
        QSignalSpy peerEvents(peer.get(), &SocialClient::desktopEvent);
        QSignalSpy ownerCancelled(owner.get(), &SocialClient::desktopCancelled);
        QSignalSpy peerCancelled(peer.get(), &SocialClient::desktopCancelled);

        owner->inviteActivity(fixture.peerIdText());
        // The inviting client makes the id itself and has it before any reply, which lets the test
        // follow one id on both sides.
        const QString id = owner->localActivityId();
        QVERIFY(TobrinCore::isCanonicalUuid(id));
        QTRY_COMPARE(ownerEvents.size(), 1);
        QCOMPARE(ownerEvents[0][0].toMap().value("status").toString(), QStringLiteral("invited"));

        QVERIFY(fixture.sync(*peer));
        QCOMPARE(peerEvents.size(), 1);
        QCOMPARE(peerEvents[0][0].toMap().value("kind").toString(), QStringLiteral("invitation"));
        QCOMPARE(peerEvents[0][0].toMap().value("eventId").toString(), id);
        peer->acceptActivity(id);
        // Accepting withdraws the invitation from the peer's desktop before the activity's own
        // event arrives.
        QCOMPARE(reasonsOf(peerCancelled).last(), qMakePair(id, QStringLiteral("invitation-accepted")));
        QTRY_COMPARE(peerEvents.size(), 2);
        QCOMPARE(peerEvents[1][0].toMap().value("status").toString(), QStringLiteral("preparing"));

        // The owner hears of the acceptance in the reply to a pulse; sending it by hand avoids
        // waiting for the timer.
        stateOf(*owner).activities.pulseActivity();
        QTRY_COMPARE(ownerEvents.last()[0].toMap().value("status").toString(), QStringLiteral("preparing"));
        owner->activityReady(id);
        // One side being ready is not enough: the status becomes scheduled only after the peer
        // reports as well.
        QTRY_VERIFY(activityIn(*owner, id).value("initiatorReady").toBool());
        peer->activityReady(id);
        QTRY_COMPARE(activityIn(*peer, id).value("status").toString(), QStringLiteral("scheduled"));
        stateOf(*owner).activities.pulseActivity();
        QTRY_COMPARE(activityIn(*owner, id).value("status").toString(), QStringLiteral("scheduled"));
        const QVariantMap scheduled = ownerEvents.last()[0].toMap();
        QCOMPARE(scheduled.value("startAt").toDouble(), activityIn(*owner, id).value("startAt").toDouble());

        // The start was set 1000 ms ahead, so 1100 ms puts both clients about 100 ms past it,
        // inside the 350 ms window. Both clocks move together to keep service and clients in step.
        fixture.wall.advanceMs(1100);
        fixture.tick.advanceMs(1100);
        owner->activityStarted(id);
        peer->activityStarted(id);
        QTRY_COMPARE(fixture.activityPaths().count("started"), 2);
        owner->activityCompleted(id);
        // The first completion only marks the initiator as done; the activity closes when the
        // peer's follows.
        QTRY_VERIFY(activityIn(*owner, id).value("initiatorDone").toBool());
        peer->activityCompleted(id);
        QTRY_VERIFY(peer->localActivityId().isEmpty());
        QCOMPARE(reasonsOf(peerCancelled).last(), qMakePair(id, QStringLiteral("activity-completed")));
        // The peer closed on the reply to its own command, while the owner needs one more pulse to
        // see the completed status and stop pulsing.
        stateOf(*owner).activities.pulseActivity();
        QTRY_VERIFY(owner->localActivityId().isEmpty());
        QCOMPARE(reasonsOf(ownerCancelled).last(), qMakePair(id, QStringLiteral("activity-completed")));
        QVERIFY(!stateOf(*owner).activities.pulseTimer.isActive());
        QCOMPARE(fixture.service.activities().last().toObject().value("status").toString(),
                 QStringLiteral("completed"));
    }
};

QTEST_GUILESS_MAIN(ActivityTest)
#include "tst_activity.moc"
