/*
 * Runs the social client through e-mail sign-in, sign-out, session revocation, failed construction
 * and shutdown, talking to a test service owned by the fixture. A test creates a SocialFixture,
 * starts it listening, builds a client on it, and compares the client's status and owner with the
 * requests the service logged or the record the credential store holds. Client calls change the
 * status at once while replies arrive through the event loop, so immediate effects are checked
 * with QCOMPARE and later ones are polled with the QTRY_ macros. The last slots pin the methods
 * and properties that the client's meta-object exposes.
 */
#include "propertysignals.h"
#include "socialaccountfixture.h"
#include "core/fail.h"
#include "core/filesafety.h"

#include <QJsonDocument>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

using namespace PetSocial;
using namespace TobrinTest;

namespace {

// Serves both as the address typed and as the key for the service's lastCode(), so a test that
// verifies a code must have requested it for this same address.
const QString email = QStringLiteral("owner@example.com");

// A store kept in memory whose writes can be made to fail.
class MemoryStore : public CredentialStore
{
public:
    QByteArray read() override { return bytes; }
    // The failure is raised before either member changes, which relies on fail() not returning. An
    // empty record counts as a write too, so a cleared store can be told from one never written.
    void write(const QByteArray &record) override
    {
        if (failWrites)
            TobrinCore::fail("social storage unavailable");
        bytes = record;
        ++writes;
    }
    // Empty or malformed bytes give an empty object, so chained lookups on it yield defaults
    // instead of failing.
    QJsonObject record() const { return QJsonDocument::fromJson(bytes).object(); }

    QByteArray bytes;
    bool failWrites = false;
    int writes = 0;
};

// Skips the seven characters of "Bearer " in front of the token. A request without the header
// gives an empty string, because mid() past the end returns nothing.
QString bearerOf(const HttpRequest &request)
{
    return QString::fromLatin1(request.headers.value("authorization").mid(7));
}

} // namespace

// Qt Test calls the private slots as tests and runs a slot once per row when a slot of the same
// name with the suffix _data exists. Fixture and client are locals of each test, so no state
// passes from one to the next.
class SignInTest : public QObject
{
    Q_OBJECT

private slots:
    void signInSurvivesARestart()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto client = fixture.readyClient();
        QVERIFY(client);
        // Attached once the client is ready, so changes made while it starts are not counted.
        QSignalSpy owners(client.get(), &SocialClient::ownerChanged);

        client->requestCode(email);
        // Checked without waiting: the status and the busy flag must change inside requestCode()
        // itself, before the event loop can deliver a reply.
        QCOMPARE(client->status(), QStringLiteral("正在发送验证码…"));
        QVERIFY(client->busy());
        QTRY_COMPARE(client->status(), QStringLiteral("验证码已发送，请在10分钟内填写"));
        // value(0) returns a default request when the log is empty, so the comparisons below fail
        // cleanly instead of indexing past the end.
        const HttpRequest codeRequest = fixture.requests({"/v1/auth/request"}).value(0);
        const QJsonObject sent = QJsonDocument::fromJson(codeRequest.body).object();
        QCOMPARE(sent.value("deviceID").toString(), client->deviceId());
        QCOMPARE(sent.value("product").toString(), QStringLiteral("pet-tobrin"));
        // Holds for an absent invite field as well as for an empty one, since toString() gives an
        // empty string for both.
        QCOMPARE(sent.value("invite").toString(), QString());

        // Records the statuses as they pass. The sync round that starts right after sign-in can
        // replace the success text before a poll of status() would see it.
        const auto statuses = statusLog(*client);
        client->verifyCode(fixture.service.lastCode(email));
        QCOMPARE(client->status(), QStringLiteral("正在验证邮箱…"));
        QTRY_VERIFY(statuses->contains(QStringLiteral("登录成功")));
        const QJsonObject verify
            = QJsonDocument::fromJson(fixture.requests({"/v1/auth/verify"}).value(0).body).object();
        QCOMPARE(verify.value("deviceName").toString(), QStringLiteral("Windows Qt"));
        const QString ownerId = client->ownerId();
        QVERIFY(TobrinCore::isCanonicalUuid(ownerId));
        QCOMPARE(owners.size(), 1);
        // The signal carries the new owner and pet ids, and the single emission shows that signing
        // in does not pass through an intermediate owner.
        QCOMPARE(owners[0], (QVariantList{ownerId, client->profile().value("petID").toString()}));
        QCOMPARE(client->petId(), client->profile().value("petID").toString());

        // The first sync round goes out with the new bearer token.
        QTRY_COMPARE(fixture.requests({"/v1/sync"}).size(), 1);
        // The token is taken from the sync request and then looked up in the service, which ties
        // the stored session to the one the client really uses. It is kept for the revocation
        // check at the end.
        const QString token = bearerOf(fixture.requests({"/v1/sync"}).first());
        QVERIFY(fixture.service.sessionAlive(token));
        QVERIFY(stateOf(*client).sync.refreshTimer.isActive());
        // Lets the round finish before the client is destroyed, so the restart begins from a
        // settled state.
        QTRY_VERIFY(!stateOf(*client).sync.syncBusy);

        // The first client must be gone before the second opens the same storage folder. The owner
        // can then come back only from what was saved there.
        client.reset();
        auto again = fixture.readyClient();
        QVERIFY(again);
        QCOMPARE(again->ownerId(), ownerId);
        QCOMPARE(again->profile().value("email").toString(), email);
        // The count is still one, so the restart restored the session and did not verify a code
        // again.
        QCOMPARE(fixture.requests({"/v1/auth/verify"}).size(), 1);

        // Sign-out has a local half and a remote half. The status and the guest owner are in place
        // when logout() returns, while the revocation and the removal of the session file follow
        // later and are therefore polled.
        again->logout();
        QCOMPARE(again->status(), QStringLiteral("已退出本机，联网后同步撤销此设备会话"));
        QCOMPARE(again->ownerId(), SocialFixture::guestOwnerId());
        QTRY_VERIFY(!fixture.service.sessionAlive(token));
        QTRY_VERIFY(!QFile::exists(fixture.storageDir() + "/session-v1.dpapi"));
    }

    // Rows fall into two groups: addresses and invites judged when the code is requested, and
    // codes judged after a good challenge. Rows of the second group use a valid address, so the
    // code is their one fault.
    void input_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("invite");
        QTest::addColumn<QString>("code"); // typed after a good challenge; empty: no verification
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("sentEmail"); // empty: nothing sent
        const QString bad = QStringLiteral("请输入有效邮箱");
        // The space is not trimmed away; the address is refused as typed and nothing is sent.
        QTest::addRow("leading space") << " owner@example.com"
                                       << ""
                                       << "" << bad << "";
        QTest::addRow("no dot") << "owner@example"
                                << ""
                                << "" << bad << "";
        // Accepted, but sent in lower case, so the expected address differs from the typed one.
        QTest::addRow("mixed case") << "Owner@Example.COM"
                                    << ""
                                    << ""
                                    << "验证码已发送，请在10分钟内填写"
                                    << "owner@example.com";
        // 243 letters plus the 12 characters of "@example.com" make 255, which is refused before
        // anything is sent.
        QTest::addRow("255 characters") << QString(243, QLatin1Char('a')) + "@example.com"
                                        << ""
                                        << "" << bad << "";
        // This row and the next mark the edge of the invite length: 257 characters are refused
        // locally, with the same text as a bad address, and 256 are sent unchanged.
        QTest::addRow("invite 257") << email << QString(257, QLatin1Char('i')) << "" << bad << "";
        QTest::addRow("invite 256") << email << QString(256, QLatin1Char('i')) << ""
                                    << "验证码已发送，请在10分钟内填写" << email;
        // The same text covers a code with the wrong shape and a well-formed code that does not
        // match, so these rows do not tell who refused it.
        const QString invalid = QStringLiteral("验证码无效或已过期");
        QTest::addRow("five digits") << email << ""
                                     << "12345" << invalid << email;
        // Seven characters with six digits among them: the code is not trimmed into a valid one.
        QTest::addRow("space before six") << email << ""
                                          << " 123456" << invalid << email;
        QTest::addRow("letters") << email << ""
                                 << "12345a" << invalid << email;
        QTest::addRow("wrong code") << email << ""
                                    << "000000" << invalid << email;
    }

    // Requests a code, optionally verifies one, and checks the final status together with what the
    // service received. Every row must end as the guest, because none of them completes a sign-in.
    void input()
    {
        QFETCH(QString, address);
        QFETCH(QString, invite);
        QFETCH(QString, code);
        QFETCH(QString, status);
        QFETCH(QString, sentEmail);
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto client = fixture.readyClient();
        QVERIFY(client);
        client->requestCode(address, invite);
        // Passes at once for input refused locally, since no request is then under way, and
        // otherwise waits for the reply.
        QTRY_VERIFY(!client->busy());
        if (!code.isEmpty()) {
            // The service might by chance issue 000000, which would turn the wrong code into the
            // right one. In that case 000001 is typed, so the row stays wrong whatever was issued.
            client->verifyCode(code == "000000" && fixture.service.lastCode(email) == code ? "000001" : code);
            QTRY_VERIFY(!client->busy());
        }
        QCOMPARE(client->status(), status);
        const QList<HttpRequest> sent = fixture.requests({"/v1/auth/request"});
        // Exactly one code request is expected for accepted input, also in the rows that go on to
        // verify, so a bad code must not trigger a new mail.
        QCOMPARE(sent.size(), sentEmail.isEmpty() ? 0 : 1);
        if (!sentEmail.isEmpty()) {
            const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
            QCOMPARE(body.value("email").toString(), sentEmail);
            QCOMPARE(body.value("invite").toString(), invite);
        }
        QCOMPARE(client->ownerId(), SocialFixture::guestOwnerId());
    }

    // The code itself is the right one, so age is the only ground for refusal. The empty request
    // log shows that the client decides this without asking the service.
    void expiredChallengeIsRefusedLocally()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto client = fixture.readyClient();
        QVERIFY(client);
        client->requestCode(email);
        QTRY_VERIFY(!client->emailChallenge().isEmpty());
        // 600000 ms is the ten minutes named in the sent-code status. Moving the fixture's clock
        // makes the challenge expire without a real wait.
        fixture.wall.advanceMs(600000);
        client->verifyCode(fixture.service.lastCode(email));
        QCOMPARE(client->status(), QStringLiteral("验证码无效或已过期"));
        QVERIFY(fixture.requests({"/v1/auth/verify"}).isEmpty());
    }

    // Walks one client through four code requests while registration is closed. The steps build on
    // each other, because the flag asking for an invitation is carried from one request to the
    // next.
    void invitationRule()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        // The service must be set up before the first request: closed registration, one usable
        // invite, and one address that already has an account and so needs none.
        fixture.service.setRegistrationOpen(false);
        fixture.service.addInvite(QStringLiteral("BETA-1"));
        fixture.service.addAccount(QStringLiteral("known@example.com"));
        auto client = fixture.readyClient();
        QVERIFY(client);

        client->requestCode(email);
        QTRY_VERIFY(!client->busy());
        QCOMPARE(client->status(), QStringLiteral("该邮箱尚未注册，内测注册需填写有效邀请码"));
        QVERIFY(client->registrationInviteRequired());
        // A refused request must not leave a challenge behind, or a code could be typed for a mail
        // that was never sent.
        QVERIFY(client->emailChallenge().isEmpty());

        client->requestCode(email, QStringLiteral("BETA-1"));
        QTRY_VERIFY(!client->busy());
        QVERIFY(!client->registrationInviteRequired());
        QVERIFY(!client->emailChallenge().isEmpty());

        // No code was verified, so the address is still unregistered. The invite given a moment
        // ago is not remembered for it, and the flag comes back.
        client->requestCode(email);
        QTRY_VERIFY(!client->busy());
        QVERIFY(client->registrationInviteRequired());
        // Another address hides the invitation at once.
        client->requestCode(QStringLiteral("known@example.com"));
        // Checked before the event loop runs, so the flag is cleared by the call itself and not by
        // the reply.
        QVERIFY(!client->registrationInviteRequired());
        QTRY_VERIFY(!client->busy());
        QVERIFY(!client->emailChallenge().isEmpty());
    }

    // Each row names the path to answer falsely, one field, and the bad value for it. The rest of
    // the reply is well formed, so the refusal can be put down to that field.
    void brokenRepliesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value");
        QTest::addRow("lower-case friend code")
            << QByteArray("/v1/auth/verify") << "friendCode" << QJsonValue("0123456789abcdef");
        QTest::addRow("another character")
            << QByteArray("/v1/auth/verify") << "characterID" << QJsonValue("pomo");
        QTest::addRow("empty appearance") << QByteArray("/v1/auth/verify") << "appearance" << QJsonValue("");
        // 1000 is one second after the epoch in milliseconds, long past for a session that has
        // just been issued.
        QTest::addRow("expired session") << QByteArray("/v1/auth/verify") << "expiresAt" << QJsonValue(1000);
        QTest::addRow("challenge without id")
            << QByteArray("/v1/auth/request") << "challengeID" << QJsonValue("x");
    }

    // Replies with HTTP 200 and a body that breaks one rule. The client must report the protocol
    // error, stay the guest and leave the credential store untouched.
    void brokenRepliesChangeNothing()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto store = std::make_shared<MemoryStore>();
        auto client = fixture.readyClient(store);
        QVERIFY(client);
        QJsonObject body;
        if (path == "/v1/auth/verify") {
            body = fixture.session(QString(64, QLatin1Char('c')));
            QJsonObject profile = body.value("profile").toObject();
            // Puts the bad value where the field belongs: into the profile if it has such a field,
            // otherwise at the top level. The data rows need not say which.
            if (profile.contains(field))
                profile.insert(field, value);
            else
                body.insert(field, value);
            // toObject() returned a copy, so the changed profile has to be put back into the body.
            body.insert("profile", profile);
        } else {
            // The expiry of 1e13 ms lies centuries ahead, which leaves the challenge id as the
            // thing to refuse.
            body = {{"version", 1}, {"challengeID", value}, {"expiresAt", 1e13}, {"retryAfter", 60}};
        }
        // The fault applies to one path. In the verify rows the code request is still served
        // normally, so lastCode() has a code to offer.
        fixture.service.http().setFault(
            path, HttpFault{HttpFault::Status, 200, QJsonDocument(body).toJson(QJsonDocument::Compact), 0});
        client->requestCode(email);
        QTRY_VERIFY(!client->busy());
        if (path == "/v1/auth/verify") {
            client->verifyCode(fixture.service.lastCode(email));
            QTRY_VERIFY(!client->busy());
        } else {
            QVERIFY(client->emailChallenge().isEmpty());
        }
        QCOMPARE(client->status(), QStringLiteral("服务数据不符合当前协议"));
        QCOMPARE(client->ownerId(), SocialFixture::guestOwnerId());
        // No write at all, not even an empty one, so the reply was rejected before anything was
        // stored.
        QCOMPARE(store->writes, 0);
    }

    // Signs out while the verification is still in flight. The service creates a session all the
    // same, and the client has to revoke it instead of adopting it.
    void verificationAfterSignOutIsRevoked()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto store = std::make_shared<MemoryStore>();
        auto client = fixture.readyClient(store);
        QVERIFY(client);
        client->requestCode(email);
        QTRY_VERIFY(!client->emailChallenge().isEmpty());
        // Attached just before verification, so that it sees the sign-out and would also see the
        // late session being adopted.
        QSignalSpy owners(client.get(), &SocialClient::ownerChanged);
        client->verifyCode(fixture.service.lastCode(email));
        // Follows verifyCode() with no return to the event loop, which guarantees that the reply
        // comes after the sign-out.
        client->logout();
        QCOMPARE(client->status(), QStringLiteral("未登录，离线桌宠可正常使用"));

        QTRY_COMPARE(fixture.requests({"/v1/logout"}).size(), 1);
        // The token was never shown to the user of the client; it can be learned only from the
        // logout request that revokes it.
        const QString token = bearerOf(fixture.requests({"/v1/logout"}).first());
        QVERIFY(isSessionToken(token));
        // The store is empty from the start, so emptiness alone would pass too early. The count of
        // two shows that the record was written and then cleared.
        QTRY_VERIFY(store->bytes.isEmpty() && store->writes == 2);
        QVERIFY(!fixture.service.sessionAlive(token));
        QCOMPARE(fixture.service.sessionCount(), 0);
        QCOMPARE(client->ownerId(), SocialFixture::guestOwnerId());
        QCOMPARE(owners.size(), 1); // the sign-out only
    }

    // A session that cannot be saved is not used: the client stays the guest, reports the storage
    // error and still revokes the session the service has opened.
    void failedWriteRevokesTheNewSession()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto store = std::make_shared<MemoryStore>();
        auto client = fixture.readyClient(store);
        QVERIFY(client);
        // Set after the client is ready, so that its start is not affected and the failure hits
        // the sign-in.
        store->failWrites = true;
        client->requestCode(email);
        QTRY_VERIFY(!client->emailChallenge().isEmpty());
        client->verifyCode(fixture.service.lastCode(email));
        QTRY_VERIFY(!client->busy());
        QCOMPARE(client->status(), credentialStatusText("unavailable"));
        QCOMPARE(client->credentialError(), QStringLiteral("unavailable"));
        QCOMPARE(client->ownerId(), SocialFixture::guestOwnerId());
        // The logout request goes out although the store refuses writes, so the revocation does
        // not depend on being saved first.
        QTRY_COMPARE(fixture.requests({"/v1/logout"}).size(), 1);
        QTRY_COMPARE(fixture.service.sessionCount(), 0);
    }

    // Starts from a stored record with eight sessions awaiting revocation and follows the queue
    // through a failing service, a refused sign-out, and recovery.
    void revocationQueue()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto store = std::make_shared<MemoryStore>();
        QJsonArray queued;
        // The tokens are 64 times one digit, from 0 to 7, so they differ. The service never issued
        // them and will answer 401 once it works again.
        for (int i = 0; i < 8; ++i)
            queued.append(fixture.session(QString(64, QLatin1Char('0' + i))));
        store->bytes = QJsonDocument(
                           QJsonObject{{"version", 1}, {"active", QJsonValue::Null}, {"revocations", queued}})
                           .toJson(QJsonDocument::Compact);
        // A failing service keeps every queued session, even with an empty error.
        fixture.service.http().setFault("/v1/logout",
                                        HttpFault{HttpFault::Status, 500, "{\"error\":\"\"}", 0});
        auto client = fixture.readyClient(store);
        QVERIFY(client);
        // One request, not eight: the queue stops at the first failure and leaves the others for
        // later.
        QTRY_COMPARE(fixture.requests({"/v1/logout"}).size(), 1);
        // The service logs the request before the client has handled the answer, so the queue is
        // inspected only after this flag drops.
        QTRY_VERIFY(!stateOf(*client).credentials.revocationBusy);
        QCOMPARE(stateOf(*client).credentials.revocations().size(), 8);
        // A failed attempt changes nothing in the queue, so there is nothing to save.
        QCOMPARE(store->writes, 0);

        QVERIFY(fixture.signIn(*client));
        const QString ownerId = client->ownerId();
        // Signing in with eight waiting works, but this sign-out would add a ninth and is refused.
        // The owner stays signed in, so no session is dropped without being revoked.
        client->logout();
        QCOMPARE(client->status(), QStringLiteral("请联网同步设备退出后再切换账号"));
        QCOMPARE(client->ownerId(), ownerId);

        // A 401 means the token is gone already: dequeued like a success.
        fixture.service.http().clearFaults();
        // Starts another attempt. With the fault gone, the queue drains.
        client->refresh();
        QTRY_VERIFY(stateOf(*client).credentials.revocations().isEmpty());
        QCOMPARE(store->record().value("revocations").toArray().size(), 0);
        // Draining the queue rewrites the record, and the active session in it has to survive
        // that.
        QCOMPARE(
            store->record().value("active").toObject().value("profile").toObject().value("id").toString(),
            ownerId);
        // The same call that was refused above succeeds now that the queue has room.
        client->logout();
        QCOMPARE(client->status(), QStringLiteral("已退出本机，联网后同步撤销此设备会话"));
        QTRY_COMPARE(fixture.service.sessionCount(), 0);
        QTRY_VERIFY(store->bytes.isEmpty());
    }

    // An empty dataDir stands for the fixture's own folder, and "link" asks the test to create a
    // symbolic link first. Otherwise the values go to the constructor as they are.
    void constructorFailures_data()
    {
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<QString>("profileId");
        QTest::addColumn<bool>("otherOrigin");
        QTest::addColumn<QString>("status");
        const QString store = QStringLiteral("系统安全存储不可用，未保存登录凭据");
        QTest::addRow("relative folder") << "relative/social" << SocialFixture::profileId << false << store;
        QTest::addRow("linked folder") << "link" << SocialFixture::profileId << false << store;
        // The id is correct apart from its case, so ids are compared in their canonical lower-case
        // form and not converted.
        QTest::addRow("upper-case owner")
            << "" << QString::fromLatin1(SocialFixture::profileId).toUpper() << false << store;
        QTest::addRow("other origin")
            << "" << SocialFixture::profileId << true << "好友服务配置不可用，离线桌宠仍可使用";
    }

    // A client built on bad arguments must still be a usable object: not configured, not waiting
    // for credentials, and with a status that explains why.
    void constructorFailures()
    {
        QFETCH(QString, dataDir);
        QFETCH(QString, profileId);
        QFETCH(bool, otherOrigin);
        QFETCH(QString, status);
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        QString dir = dataDir.isEmpty() ? fixture.dataDir() : dataDir;
        if (dataDir == "link") {
            QVERIFY(QDir().mkpath(fixture.root.filePath("real")));
            // The target exists and is a proper folder, so the link itself is what the client
            // objects to.
            QVERIFY(QFile::link(fixture.root.filePath("real"), fixture.root.filePath("link")));
            dir = fixture.root.filePath("link");
        }
        const QUrl url = otherOrigin ? QUrl("http://127.0.0.1:9") : QUrl();
        SocialClient client(fixture.seam(), dir, profileId, QString::fromLatin1(SocialFixture::petId), url);
        QVERIFY(!client.configured());
        QVERIFY(!client.restoringCredentials());
        QCOMPARE(client.status(), status);
        // Later calls are refused on the spot with one text, whatever made the constructor fail,
        // and the service never sees a request.
        client.requestCode(email);
        QCOMPARE(client.status(), credentialStatusText(QString()));
        QVERIFY(fixture.service.http().requests().isEmpty());
    }

    // Shuts the client down during a verification and checks that the request is dropped and that
    // later calls stay silent.
    void shutdownDropsTheVerification()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto client = fixture.readyClient();
        QVERIFY(client);
        client->requestCode(email);
        QTRY_VERIFY(!client->emailChallenge().isEmpty());
        // A stalled reply keeps the verification in flight for as long as the test needs it.
        fixture.service.http().setFault("/v1/auth/verify", HttpFault{HttpFault::Stall, 200, {}, 0});
        client->verifyCode(fixture.service.lastCode(email));
        // Waits until the service holds the request, so shutdown() has a real transfer to abort.
        QTRY_COMPARE(fixture.requests({"/v1/auth/verify"}).size(), 1);
        const QString generation = client->generation();
        const TobrinTest::PropertySignals changes(client.get());
        QSignalSpy generationChanged(client.get(), &SocialClient::generationChanged);
        client->shutdown();
        QCOMPARE(generationChanged.size(), 1);
        QVERIFY(client->generation() != generation);
        QVERIFY(stateOf(*client).transport.inFlight.isEmpty());
        // Shutting down leaves the last status in place; aborting the request is not reported as
        // an error.
        QCOMPARE(client->status(), QStringLiteral("正在验证邮箱…"));
        // Signals raised by the first shutdown() are allowed and become the baseline. The second
        // shutdown and the two calls after it must add none.
        const int announced = changes.count();
        client->shutdown();
        client->requestCode(email);
        client->refresh();
        QCOMPARE(changes.count(), announced);
        QCOMPARE(generationChanged.size(), 1);
        QVERIFY(!stateOf(*client).desktop.expiryTimer.isActive());
    }

    // Turning desktop display off, by local policy or by do-not-disturb, cancels what is on screen
    // once. Setting the same value again has no effect.
    void desktopPolicyAndDoNotDisturb()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto client = fixture.readyClient();
        QVERIFY(client);
        QSignalSpy cancelled(client.get(), &SocialClient::desktopCancelled);
        QSignalSpy shown(client.get(), &SocialClient::desktopEvent);
        QSignalSpy changes(client.get(), &SocialClient::doNotDisturbChanged);
        const qint64 epoch = stateOf(*client).sync.syncEpoch;
        client->setLocalDesktopPolicy(false);
        client->setLocalDesktopPolicy(false);
        QCOMPARE(cancelled.size(), 1);
        // The empty first argument names no single event, and the second gives the reason.
        QCOMPARE(cancelled[0], (QVariantList{QString(), QStringLiteral("local-policy")}));
        QCOMPARE(changes.size(), 0);
        // Two calls raise the epoch by one, so the repeated call returned before reaching the sync
        // state.
        QCOMPARE(stateOf(*client).sync.syncEpoch, epoch + 1);
        QVERIFY(!client->canContinueEvent(QString(), client->generation()));

        // Goes through the property system, as a binding would, while the next line calls the
        // setter directly. Together they may announce the change once.
        QVERIFY(client->setProperty("doNotDisturb", true));
        client->setDoNotDisturb(true);
        QCOMPARE(cancelled.size(), 2);
        QCOMPARE(cancelled[1], (QVariantList{QString(), QStringLiteral("do-not-disturb")}));
        QCOMPARE(changes.size(), 1);
        QVERIFY(client->doNotDisturb());
        QVERIFY(shown.isEmpty());
    }

    // Lists the client's own methods in meta-object order. Signatures are normalised, so const
    // references appear as plain types, and a default argument adds a shorter entry right after
    // the full one, as with requestCode.
    void metaObject_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QByteArray>("returnType");
        const QList<QPair<QByteArray, QByteArray>> methods = {
            {"profileChanged()", "void"},
            {"friendsChanged()", "void"},
            {"messagesChanged()", "void"},
            {"performancesChanged()", "void"},
            {"activitiesChanged()", "void"},
            {"devicesChanged()", "void"},
            {"operationsChanged()", "void"},
            {"blockedChanged()", "void"},
            {"ownerIdChanged()", "void"},
            {"petIdChanged()", "void"},
            {"generationChanged()", "void"},
            {"statusChanged()", "void"},
            {"onlineChanged()", "void"},
            {"busyChanged()", "void"},
            {"restoringCredentialsChanged()", "void"},
            {"credentialErrorChanged()", "void"},
            {"doNotDisturbChanged()", "void"},
            {"registrationInviteRequiredChanged()", "void"},
            {"emailChallengeChanged()", "void"},
            {"localActivityIdChanged()", "void"},
            {"activityServerTimeChanged()", "void"},
            {"cloudConfigurationChanged()", "void"},
            {"ownerChanged(QString,QString)", "void"},
            {"desktopEvent(QVariantMap)", "void"},
            {"desktopCancelled(QString,QString)", "void"},
            {"resetEmailChallenge()", "void"},
            {"requestCode(QString,QString)", "void"},
            {"requestCode(QString)", "void"},
            {"verifyCode(QString)", "void"},
            {"logout()", "void"},
            {"retryCredentialRestore()", "void"},
            {"deleteAccount(QString)", "void"},
            {"refresh()", "void"},
            {"updateProfile(QString)", "void"},
            {"requestFriend(QString)", "void"},
            {"acceptFriend(QString)", "void"},
            {"removeFriend(QString)", "void"},
            {"blockFriend(QString)", "void"},
            {"unblockFriend(QString)", "void"},
            {"setFriendPermissions(QString,bool,bool,bool)", "void"},
            {"setActivityPermission(QString,bool)", "void"},
            {"revokeDevice(QString)", "void"},
            {"sendMessage(QString,QString)", "bool"},
            {"reply(QString,QString)", "bool"},
            {"markRead(QString)", "void"},
            {"sendPerformance(QString)", "bool"},
            {"showMessage(QString)", "void"},
            {"closeDesktopEvent(QString)", "void"},
            {"notifyDisplayed(QString)", "void"},
            {"performanceReceipt(QString,QString)", "void"},
            {"canContinueEvent(QString,QString)", "bool"},
            {"inviteActivity(QString)", "void"},
            {"acceptActivity(QString)", "void"},
            {"declineActivity(QString)", "void"},
            {"stopActivity(QString)", "void"},
            {"stopActivity()", "void"},
            {"activityReady(QString)", "void"},
            {"activityStarted(QString)", "void"},
            {"activityCompleted(QString)", "void"},
            {"activityFailed(QString)", "void"},
            {"cancelOperation(QString)", "void"},
            {"clearLocalCache()", "void"},
            {"getCloudConfiguration()", "void"},
            {"putCloudConfiguration(QVariantMap)", "bool"},
            {"setDoNotDisturb(bool)", "void"}};
        // The position in the list is the expected method index, so inserting or moving an entry
        // shifts every later row.
        for (int i = 0; i < methods.size(); ++i)
            QTest::addRow("method %d", i) << i << methods[i].first << methods[i].second;
    }

    void metaObject()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, signature);
        QFETCH(QByteArray, returnType);
        const QMetaObject &meta = SocialClient::staticMetaObject;
        // The total catches a method added at the end, which the rows by index would not notice.
        QCOMPARE(meta.methodCount() - meta.methodOffset(), 65);
        // methodOffset() skips the methods inherited from QObject.
        const QMetaMethod method = meta.method(meta.methodOffset() + index);
        QCOMPARE(method.methodSignature(), signature);
        QCOMPARE(QByteArray(method.typeName()), returnType);
        // The meta-object places signals first. Indexes 0 to 24 are the 25 signals, and index 25,
        // resetEmailChallenge(), is the first that is not.
        QCOMPARE(method.methodType() == QMetaMethod::Signal, index < 25);
    }

    // Pins the names, the order and the access of the properties, which callers by name or index
    // depend on.
    void properties()
    {
        const QList<QByteArray> names = {"profile",
                                         "friends",
                                         "messages",
                                         "performances",
                                         "activities",
                                         "devices",
                                         "operations",
                                         "blocked",
                                         "ownerId",
                                         "petId",
                                         "deviceId",
                                         "generation",
                                         "status",
                                         "online",
                                         "busy",
                                         "restoringCredentials",
                                         "credentialError",
                                         "configured",
                                         "doNotDisturb",
                                         "registrationInviteRequired",
                                         "emailChallenge",
                                         "localActivityId",
                                         "activityServerTime",
                                         "cloudConfiguration"};
        const QMetaObject &meta = SocialClient::staticMetaObject;
        QCOMPARE(meta.propertyCount() - meta.propertyOffset(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            const QMetaProperty property = meta.property(meta.propertyOffset() + i);
            QCOMPARE(QByteArray(property.name()), names[i]);
            // These two do not change during the client's life. They are marked constant and have
            // no notify signal, while the others must have one.
            const bool constant = names[i] == "deviceId" || names[i] == "configured";
            QCOMPARE(property.isConstant(), constant);
            QCOMPARE(property.hasNotifySignal(), !constant);
            // A notify signal is named after its property, for example statusChanged for status.
            if (!constant)
                QCOMPARE(property.notifySignal().name(), names[i] + "Changed");
            QCOMPARE(property.isWritable(), names[i] == "doNotDisturb");
        }
    }
};

// Runs the slots under an application object without a GUI, which still provides the event loop
// that network replies and timers need. The moc output is included below because the Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(SignInTest)
#include "tst_signin.moc"
