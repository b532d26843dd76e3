/*
 * Exercises the social client's HTTP transport against a local test service, then a few of its
 * pure helper functions. A network test scripts a reply for a path on the fixture's service,
 * builds a client, sends through the transport inside the client's state and compares the Result
 * with the expected error code and HTTP status. The service's request log shows what really went
 * over the wire, or that nothing did. The fixture must be listening before a client is made, since
 * the client is given its address.
 */
#include "socialfixture.h"
#include "core/filesafety.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace PetSocial;
using namespace TobrinTest;

// Lets a HttpFault travel through a QVariant, which is how a test data column stores its cells and
// QFETCH reads them back. It has to stand at global scope, ahead of the first use as a column
// type.
Q_DECLARE_METATYPE(TobrinTest::HttpFault)

class TransportTest : public QObject
{
    Q_OBJECT

private:
    // Sends one request and waits for its result.
    static Result send(SocialClient &client, const QString &path, bool post = true, const QString &token = {},
                       const QJsonObject &body = {})
    {
        // The callback writes to these two locals by reference, so it has to run before this
        // function returns. That is why the wait of 20000 ms is longer than the 15000 handed to
        // timeout().
        Result result;
        bool done = false;
        // The last argument marks a request that may outlive a session reset; false lets
        // resetSession() drop it.
        stateOf(client).transport.request(
            path, body, post, token,
            [&](const Result &r) {
                result = r;
                done = true;
            },
            stateOf(client).transport.timeout(15000), false);
        // If no callback comes, the error becomes a text that no row expects, so the caller's
        // comparison fails with a readable reason instead of hanging.
        if (!QTest::qWaitFor([&] { return done; }, 20000))
            result.error = QStringLiteral("test: no result");
        return result;
    }

private slots:
    void replies_data()
    {
        // The rows follow a pattern: a non-empty error string in a failed reply is passed on as it
        // is, other failed replies become "unavailable", and a 200 whose content cannot be used
        // becomes "protocol".
        QTest::addColumn<HttpFault>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("httpStatus");

        using F = HttpFault;
        QTest::addRow("404 with error")
            << F{F::Status, 404, "{\"error\":\"rate_limited\"}", 0} << "rate_limited" << 404;
        QTest::addRow("404 html") << F{F::Status, 404, "<html>gone</html>", 0} << "unavailable" << 404;
        // The status stays 302 because the redirect itself is the final answer. Following it would
        // report the status of some other reply.
        QTest::addRow("302 not followed") << F{F::Redirect, 302, "", 0} << "unavailable" << 302;
        QTest::addRow("302 with error") << F{F::Redirect, 302, "{\"error\":\"moved\"}", 0} << "moved" << 302;
        QTest::addRow("200 array") << F{F::Status, 200, "[]", 0} << "protocol" << 200;
        // An object without members is refused just like an array, so a caller that sees no error
        // has a body with something in it.
        QTest::addRow("200 empty object") << F{F::Status, 200, "{}", 0} << "protocol" << 200;
        QTest::addRow("200 truncated") << F{F::Status, 200, "{\"ok\":tr", 0} << "protocol" << 200;
        // The status line had arrived before the connection broke, so 200 is kept although the
        // error is "unavailable". The truncated row above differs: its HTTP reply is complete and
        // only the JSON is cut.
        QTest::addRow("200 cut mid-body")
            << F{F::DropMidBody, 200, "{\"ok\":true,\"pad\":\"xxxx", 0} << "unavailable" << 200;
        // The limit is inclusive: 4 * 1024 * 1024 = 4194304 bytes pass and 4194305 do not.
        QTest::addRow("4 MiB exactly") << F{F::ExactSize, 200, "", 4194304} << "" << 200;
        QTest::addRow("4 MiB + 1") << F{F::ExactSize, 200, "", 4194305} << "protocol" << 200;
        // A reply without an end can give "protocol" only if the size is checked while data
        // arrives, not once the reply is complete.
        QTest::addRow("endless") << F{F::Endless, 200, {}, 0} << "protocol" << 200;
        // No status line ever comes, so the status remains 0.
        QTest::addRow("stall") << F{F::Stall, 200, {}, 0} << "unavailable" << 0;
        // An empty or non-string error member counts as no code at all; without that rule the
        // empty one would read as success, since success is the empty error.
        QTest::addRow("500 empty error") << F{F::Status, 500, "{\"error\":\"\"}", 0} << "unavailable" << 500;
        QTest::addRow("500 numeric error") << F{F::Status, 500, "{\"error\":7}", 0} << "unavailable" << 500;
        QTest::addRow("401") << F{F::Unauthorized, 401, {}, 0} << "unauthorized" << 401;
        QTest::addRow("200 object") << F{F::Status, 200, "{\"ok\":true}", 0} << "" << 200;
    }

    void replies()
    {
        QFETCH(HttpFault, fault);
        QFETCH(QString, error);
        QFETCH(int, httpStatus);
        SocialFixture fixture;
        // Only this row has to sit out its deadline, so a short one keeps the run quick and well
        // inside the wait in send().
        if (fault.kind == HttpFault::Stall)
            fixture.timeoutMs = 1500; // the stall ends at the deadline
        QVERIFY(fixture.listen());
        fixture.service.http().setFault("/v1/probe", fault);
        auto client = fixture.readyClient();
        QVERIFY(client);

        // Moves the test clock off its starting value, so a sentAt taken when the client was built
        // would not match. The exact comparison below also relies on the clock standing still
        // while the request runs.
        fixture.tick.advanceMs(5);
        const Result result = send(*client, QStringLiteral("/v1/probe"));
        QCOMPARE(result.error, error);
        QCOMPARE(result.httpStatus, httpStatus);
        QCOMPARE(result.sentAt, double(fixture.tick.ms()));
        if (error.isEmpty())
            QVERIFY(!result.body.isEmpty());
        // Failed requests must leave the in-flight list too, not just answered ones.
        QVERIFY(stateOf(*client).transport.inFlight.isEmpty());
    }

    // Two requests through one client: a POST with token and body, then a bare GET. The second
    // shows that neither the cookie nor the token of the first is carried over.
    void headers()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        // The first reply tries to set a cookie; it must never come back.
        fixture.service.http().setFault(
            "/v1/first",
            HttpFault{HttpFault::Raw, 200,
                      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nSet-Cookie: id=1; Path=/\r\n"
                      "Content-Length: 11\r\nConnection: close\r\n\r\n{\"ok\":true}"});
        fixture.service.http().setFault("/v1/second", HttpFault{HttpFault::Status, 200, "{\"ok\":true}"});
        auto client = fixture.readyClient();
        QVERIFY(client);

        const QString token(64, QLatin1Char('a'));
        // The members are given as b, a but QJsonObject keeps its keys sorted, so the bytes on the
        // wire are {"a":1,"b":2}, as checked below.
        QCOMPARE(send(*client, QStringLiteral("/v1/first"), true, token, {{"b", 2}, {"a", 1}}).error,
                 QString());
        QCOMPARE(send(*client, QStringLiteral("/v1/second"), false).error, QString());

        const QList<HttpRequest> log = fixture.service.http().requests();
        // Exactly two entries, so nothing was retried or sent on the side.
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].method, QByteArray("POST"));
        QCOMPARE(log[0].headers.value("authorization"), "Bearer " + token.toLatin1());
        QCOMPARE(log[0].headers.value("accept"), QByteArray("application/json"));
        QCOMPARE(log[0].headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(log[0].body, QByteArray("{\"a\":1,\"b\":2}"));
        QCOMPARE(log[1].method, QByteArray("GET"));
        QVERIFY(!log[1].headers.contains("authorization"));
        QVERIFY(!log[1].headers.contains("content-type"));
        QVERIFY(!log[1].headers.contains("cookie"));
        QVERIFY(log[1].body.isEmpty());
    }

    // Starts two requests that differ in their last argument and resets the session while both are
    // open. The one marked true must still deliver its reply, the other must vanish.
    void sessionResetDropsOnlyWhatMayNotSurvive()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        fixture.service.http().setFault("/v1/probe", HttpFault{HttpFault::Status, 200, "{\"ok\":true}"});
        auto client = fixture.readyClient();
        QVERIFY(client);
        auto &state = stateOf(*client);

        int dropped = 0;
        bool survived = false;
        state.transport.request(
            QStringLiteral("/v1/probe"), {}, true, {}, [&](const Result &) { ++dropped; }, 5000, false);
        state.transport.request(
            QStringLiteral("/v1/probe"), {}, true, {}, [&](const Result &r) { survived = r.error.isEmpty(); },
            5000, true);
        // Called before control returns to the event loop, so neither reply can have been handled
        // yet.
        state.resetSession();
        QTRY_VERIFY(survived);
        QVERIFY(state.transport.inFlight.isEmpty());
        // A dropped request is silent: its callback is not called with an error either.
        QCOMPARE(dropped, 0);
    }

    void unconfiguredOrShutDownAnswersAtOnce_data()
    {
        QTest::addColumn<bool>("otherOrigin");
        QTest::addRow("another origin") << true;
        QTest::addRow("shut down") << false;
    }

    void unconfiguredOrShutDownAnswersAtOnce()
    {
        QFETCH(bool, otherOrigin);
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        // Changing productionOrigin makes it differ from the service address passed to the client
        // below, and that mismatch alone leaves the client unconfigured.
        SocialClientSeam seam = fixture.seam();
        if (otherOrigin)
            seam.productionOrigin = QUrl(QStringLiteral("http://127.0.0.1:9"));
        auto client = std::make_unique<SocialClient>(
            seam, fixture.dataDir(), QString::fromLatin1(SocialFixture::profileId),
            QString::fromLatin1(SocialFixture::petId), fixture.service.origin());
        if (!otherOrigin) {
            // The client is built directly here and may still be reading its credentials; shutdown
            // comes after that has ended.
            QTRY_VERIFY(!client->restoringCredentials());
            client->shutdown();
        } else {
            QVERIFY(!client->configured());
            QCOMPARE(client->status(), QStringLiteral("好友服务配置不可用，离线桌宠仍可使用"));
        }
        Result result;
        bool called = false;
        stateOf(*client).transport.request(
            QStringLiteral("/v1/sync"), {}, false, {},
            [&](const Result &r) {
                result = r;
                called = true;
            },
            15000, true);
        // No event loop runs between the request and this check, so the callback must have been
        // called from inside request().
        QVERIFY(called);
        QCOMPARE(result.error, QStringLiteral("not_configured"));
        QCOMPARE(result.httpStatus, 0);
        // The refusal happens before any connection, even for a request marked to survive a
        // session reset.
        QVERIFY(fixture.service.http().requests().isEmpty());
    }

    void tls_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addRow("trusted test certificate") << true;
        QTest::addRow("untrusted") << false;
    }

    void tls()
    {
        QFETCH(bool, trusted);
        const TestCertificate certificate = TestCertificate::make();
        QVERIFY(!certificate.isNull());
        SocialFixture fixture;
        QVERIFY(fixture.listenTls(certificate));
        fixture.service.http().setFault("/v1/probe", HttpFault{HttpFault::Status, 200, "{\"ok\":true}"});
        // The client is told to trust exactly this certificate, and it has to be set before the
        // client is made. The other row leaves the list alone.
        if (trusted)
            fixture.trusted = {certificate.certificate()};
        auto client = fixture.readyClient();
        QVERIFY(client);
        // Holds in both rows, so the failure below comes from the TLS handshake and not from a
        // refused configuration.
        QVERIFY(client->configured());

        const Result result = send(*client, QStringLiteral("/v1/probe"));
        if (trusted) {
            QCOMPARE(result.error, QString());
            QCOMPARE(result.body.value("ok"), QJsonValue(true));
            QCOMPARE(fixture.service.http().requests().size(), 1);
        } else {
            // With the handshake refused there is no HTTP status, and the service has seen no
            // request.
            QCOMPARE(result.error, QStringLiteral("unavailable"));
            QCOMPARE(result.httpStatus, 0);
            QVERIFY(fixture.service.http().requests().isEmpty());
        }
    }

    void statusTexts_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::addRow("known") << "invalid_code"
                               << "验证码无效或已过期";
        QTest::addRow("not configured") << "not_configured"
                                        << "好友服务配置不可用，离线桌宠仍可使用";
        // Codes are matched with their case; one that is not known is shown inside the general
        // text.
        QTest::addRow("case matters") << "Protocol"
                                      << "操作未完成（Protocol）";
        // Of 100 characters the first 80 stay. The length is counted in UTF-16 units: in the last
        // row, 79 letters and an emoji make 81, and the cut falls inside the emoji.
        QTest::addRow("cut at 80") << QString(100, QLatin1Char('z'))
                                   << "操作未完成（" + QString(80, QLatin1Char('z')) + "）";
        QTest::addRow("controls dropped") << QStringLiteral("a\u0000b\nc\u007f") << "操作未完成（abc）";
        // A pair that would be split by the cut is dropped whole.
        QTest::addRow("surrogate at the cut") << QString(79, QLatin1Char('y')) + QStringLiteral("\U0001F600")
                                              << "操作未完成（" + QString(79, QLatin1Char('y')) + "）";
    }

    void statusTexts()
    {
        QFETCH(QString, code);
        QFETCH(QString, text);
        QCOMPARE(statusText(code), text);
    }

    void checks()
    {
        // The upper bound is 2^53 - 1. From 2^53 on, a double can no longer tell neighbouring
        // integers apart, so 9007199254740992 is refused below.
        for (double accepted : {0.0, 9007199254740991.0})
            QVERIFY(isSafeInteger(accepted));
        for (const QJsonValue &refused : {QJsonValue(-1), QJsonValue(1.5), QJsonValue(9007199254740992.0),
                                          QJsonValue(QStringLiteral("1")), QJsonValue()})
            QVERIFY(!isSafeInteger(refused));
        // The optional form takes both null and an absent member, while the plain one above
        // refuses null.
        QVERIFY(isOptionalSafeInteger(QJsonValue()));
        QVERIFY(isOptionalSafeInteger(QJsonValue(QJsonValue::Undefined)));

        // Forty emoji are 80 UTF-16 units yet fit a limit of 40, so the limit counts code points.
        // One more letter makes 41 and fails.
        QString emoji;
        for (int i = 0; i < 40; ++i)
            emoji += QStringLiteral("\U0001F600");
        QVERIFY(isBoundedString(emoji, 40, false));
        QVERIFY(!isBoundedString(QString(emoji + QLatin1Char('a')), 40, false));
        QVERIFY(!isBoundedString(QStringLiteral("a\u0000b"), 40, false));
        // The third argument decides whether an empty string passes.
        QVERIFY(!isBoundedString(QString(), 40, false));
        QVERIFY(isBoundedString(QString(), 40, true));

        // Canonical means the plain lower-case form: capitals, braces and a trailing newline are
        // refused in turn.
        QVERIFY(TobrinCore::isCanonicalUuid(QString::fromLatin1(SocialFixture::profileId),
                                            TobrinCore::NilUuid::Accepted));
        QVERIFY(!TobrinCore::isCanonicalUuid(QString::fromLatin1(SocialFixture::profileId).toUpper(),
                                             TobrinCore::NilUuid::Accepted));
        QVERIFY(!TobrinCore::isCanonicalUuid(QLatin1Char('{') + QString::fromLatin1(SocialFixture::profileId)
                                                 + QLatin1Char('}'),
                                             TobrinCore::NilUuid::Accepted));
        // A pattern that ends in $ would let this newline through, so the match has to cover the
        // whole string.
        QVERIFY(
            !TobrinCore::isCanonicalUuid(QString::fromLatin1(SocialFixture::profileId) + QLatin1Char('\n'),
                                         TobrinCore::NilUuid::Accepted));
        // Social records keep accepting the nil UUID, which the stores refuse.
        QVERIFY(TobrinCore::isCanonicalUuid(QStringLiteral("00000000-0000-0000-0000-000000000000"),
                                            TobrinCore::NilUuid::Accepted));
        QVERIFY(isSessionToken(QString(64, QLatin1Char('f'))));
        QVERIFY(!isSessionToken(QString(64, QLatin1Char('F'))));

        // The first id is the number 1, the second the string "1". The lookup must not convert
        // between them, so it finds the object whose n is 2.
        const QJsonArray array{QJsonObject{{"id", 1}}, QJsonObject{{"id", "1"}, {"n", 2}}};
        QCOMPARE(findObject(array, "id", "1").value("n"), QJsonValue(2));
        QVERIFY(findObject(array, "id", "2").isEmpty());

        const QUrl production(QStringLiteral("https://a.example")),
            preview(QStringLiteral("https://b.example"));
        // The production address is replaced by the preview one, and an address that is already
        // the preview stays.
        QCOMPARE(effectiveServiceUrl(production, production, preview), preview);
        QCOMPARE(effectiveServiceUrl(preview, production, preview), preview);
    }
};

// Runs the tests under a QCoreApplication, which supplies the event loop that the waiting macros
// need without a display. The moc include below is required because the Q_OBJECT class lives in a
// .cpp file.
QTEST_GUILESS_MAIN(TransportTest)
#include "tst_transport.moc"
