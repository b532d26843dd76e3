/*
 * Exercises the transport below the resource gateway against a ContentService run by the tests
 * themselves. Apart from the endpoint and built-in gateway checks, each test starts the service,
 * gives it a release or a fault, and makes a request directly or through a gateway's session.
 * failureOf() turns a failure into text, empty for success, and the list of requested paths shows
 * what reached the service. A session depends on its gateway, which must stay alive and not be
 * invalidated while a fetch is to succeed.
 */
#include "contentservice.h"
#include "failureof.h"
#include "releasebuilder.h"
#include "content/resourcegateway.h"
#include "content/resourcegateway_p.h"
#include "testcertificate.h"
#include "testsigner.h"

#include <QSslConfiguration>
#include <QtTest>

using namespace TobrinUpdates;
using TobrinTest::ContentService;
using TobrinTest::failureOf;
using TobrinTest::HttpFault;

namespace {

// Without the leading slash, as fetch() takes it and requested() reports it; the direct calls put
// the slash in front.
const QString kRelease = QStringLiteral("content/protected-v1.json");
// Names the same path as kRelease and the same build, 17, that the tests hand to fetch(), so these
// must change together.
const QByteArray kBody = "{\"clientBuild\":17,\"path\":\"content/protected-v1.json\"}";
// Keeps the stalled reply from holding up the run, as it ends only when the limit is reached.
constexpr int kTestLimitMs = 2'000;

std::function<bool()> always()
{
    return [] { return true; };
}

} // namespace

class TestTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endpointRule_data();
    void endpointRule();
    void builtInGateway();
    void boundedBody_data();
    void boundedBody();
    void replies_data();
    void replies();
    void fetchFramesAndJudges_data();
    void fetchFramesAndJudges();
    void invalidateEndsTransfer();
    void staleSessionSendsNothing();
    void tls();

private:
    std::shared_ptr<ResourceGateway> gateway(ContentService &service)
    {
        return Internal::GatewayFactory::local(service.origin(), {kTestLimitMs, 20});
    }

    TobrinTest::TestSigner m_signer;
    std::unique_ptr<TobrinTest::ReleaseBuilder> m_release;
};

void TestTransport::initTestCase()
{
    m_release = std::make_unique<TobrinTest::ReleaseBuilder>(TobrinTest::ReleaseBuilder::tiny(m_signer, 3));
}

void TestTransport::endpointRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addRow("bare host") << "https://content.example" << true;
    QTest::addRow("root path") << "https://content.example/" << true;
    QTest::addRow("http") << "http://content.example/" << false;
    QTest::addRow("scheme case") << "HTTPS://content.example/" << true; // parsing lowers it
    // 443 is the default port for https, yet writing it out is refused.
    QTest::addRow("port 443") << "https://content.example:443/" << false;
    QTest::addRow("user") << "https://me@content.example/" << false;
    QTest::addRow("query") << "https://content.example/?a=1" << false;
    QTest::addRow("empty query") << "https://content.example/?" << false;
    QTest::addRow("fragment") << "https://content.example/#x" << false;
    QTest::addRow("path") << "https://content.example/v1" << false;
    // Begins with the permitted host, so a mere prefix comparison would let it through.
    QTest::addRow("other host") << "https://content.example.org/" << false;
    QTest::addRow("empty") << "" << false;
}

// The permitted host is passed in, so the rule is tested apart from the build's own endpoint. Each
// kind of refusal gives the same message.
void TestTransport::endpointRule()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const QString failure = failureOf(
        [&] { Internal::checkContentEndpoint(text, QStringLiteral("content.example")); });
    QCOMPARE(failure, valid ? QString() : QStringLiteral("Invalid fixed resource gateway"));
}

// The build's own endpoint passes its rule, and one gateway gives every
// session the same scope and identity.
void TestTransport::builtInGateway()
{
    ResourceGateway gateway;
    const auto first = gateway.openSession();
    const auto second = gateway.openSession();
    QVERIFY(QRegularExpression(QStringLiteral("\\A[a-f0-9]{64}\\z")).match(first->scope()).hasMatch());
    QCOMPARE(second->scope(), first->scope());
    QCOMPARE(second->identity(), first->identity());
    // Another gateway object has a different identity but the same scope.
    QVERIFY(ResourceGateway().openSession()->identity() != first->identity());
    QCOMPARE(ResourceGateway().openSession()->scope(), first->scope());
}

void TestTransport::boundedBody_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<QString>("failure");
    QTest::addRow("exactly the bound") << 300'000 << false << QString();
    QTest::addRow("one byte more") << 300'001 << false << "Resource response exceeds bound";
    // Such a body has no end, so the bound has to be applied while data arrives, not to a finished
    // reply.
    QTest::addRow("endless") << 0 << true << "Resource response exceeds bound";
}

// Uses the overload without explicit limits, unlike replies(). The bound is inclusive: with
// 300,000 allowed, 300,000 bytes pass and 300,001 fail.
void TestTransport::boundedBody()
{
    QFETCH(int, size);
    QFETCH(bool, endless);
    QFETCH(QString, failure);
    ContentService service;
    QVERIFY(service.listen());
    const HttpFault fault = TobrinTest::httpFault(endless ? HttpFault::Endless : HttpFault::ExactSize, 0,
                                                  size);
    service.http().setFault(ContentService::releasePath().toUtf8(), fault);
    ResourceResponse response;
    const QString got = failureOf([&] {
        response = postResourceRequest(service.origin(), QLatin1Char('/') + kRelease, kBody, 300'000,
                                       always());
    });
    QCOMPARE(got, failure);
    if (failure.isEmpty()) {
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body.size(), 300'000);
    }
}

void TestTransport::replies_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("failure");
    QTest::addRow("302 not followed")
        << int(HttpFault::Redirect) << 0 << "Resource redirects are not allowed";
    QTest::addRow("404") << int(HttpFault::Status) << 404 << "Resource transport failed";
    // The only row that succeeds: a 403 is handed over with its body, so the caller must look at
    // the status itself.
    QTest::addRow("403 with body") << int(HttpFault::Status) << 403 << QString();
    QTest::addRow("500") << int(HttpFault::Status) << 500 << "Resource transport failed";
    QTest::addRow("stall") << int(HttpFault::Stall) << 0 << "Resource transport failed";
    QTest::addRow("cut short") << int(HttpFault::DropMidBody) << 0 << "Resource transport failed";
}

void TestTransport::replies()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QString, failure);
    ContentService service;
    QVERIFY(service.listen());
    HttpFault fault = TobrinTest::httpFault(HttpFault::Kind(kind), status);
    fault.body = "{\"error\":\"refused\"}";
    service.http().setFault(ContentService::releasePath().toUtf8(), fault);
    ResourceResponse response;
    const QString got = failureOf([&] {
        response = Internal::postResourceRequest(service.origin(), QLatin1Char('/') + kRelease, kBody, 4096,
                                                 always(), {kTestLimitMs, 20});
    });
    QCOMPARE(got, failure);
    // Exactly one request, also for the failures: the redirect is not followed and nothing is
    // tried again.
    QCOMPARE(service.requested(), QStringList{kRelease});
    if (failure.isEmpty()) {
        QCOMPARE(response.status, 403);
        QCOMPARE(response.body, QByteArray("{\"error\":\"refused\"}"));
    }
}

// fetch asks with its JSON body (the service answers 400 to anything else)
// and takes only a 200 as content.
void TestTransport::fetchFramesAndJudges_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("failure");
    QTest::addRow("served") << 0 << QString();
    QTest::addRow("206") << 206 << "Resource transport failed";
    // The request function returns a 403 without failure, as replies() shows; it is fetch() that
    // turns it into one.
    QTest::addRow("403") << 403 << "Resource transport failed";
    QTest::addRow("404") << 404 << "Resource transport failed";
}

void TestTransport::fetchFramesAndJudges()
{
    QFETCH(int, status);
    QFETCH(QString, failure);
    ContentService service;
    QVERIFY(service.listen());
    service.publish(*m_release);
    if (status != 0)
        service.http().setFault(ContentService::releasePath().toUtf8(),
                                TobrinTest::httpFault(HttpFault::Status, status));
    const auto gate = gateway(service); // its end would make the session stale
    const auto session = gate->openSession();
    QByteArray body;
    QCOMPARE(failureOf([&] { body = session->fetch(kRelease, 1'048'576, 17); }), failure);
    if (failure.isEmpty())
        QCOMPARE(body, m_release->releaseJson());
    // Only the two kinds of content path are asked for.
    QCOMPARE(failureOf([&] { session->fetch(QStringLiteral("../state.json"), 10, 17); }),
             QStringLiteral("Resource transport failed"));
    // The path ../state.json is not in the list, so it was refused before a request was sent.
    QCOMPARE(service.requested(), QStringList{kRelease});
}

// Invalidation in the middle of a transfer that would otherwise run to the
// limit ends it with its own message, not the time-out's.
void TestTransport::invalidateEndsTransfer()
{
    ContentService service;
    QVERIFY(service.listen());
    service.http().setFault(ContentService::releasePath().toUtf8(), TobrinTest::httpFault(HttpFault::Stall));
    // With a limit of 60 seconds the time-out does not come first, as it might with the 2 seconds
    // of gateway().
    const auto gate = Internal::GatewayFactory::local(service.origin(), {60'000, 100});
    const auto session = gate->openSession();
    // fetch() returns only when the transfer is over, so the invalidation has to hang on a signal,
    // connected beforehand, that fires once the request has arrived.
    QObject::connect(&service.http(), &TobrinTest::LocalHttpServer::requestReceived, &service.http(),
                     [&] { gate->invalidate(); });
    QCOMPARE(failureOf([&] { session->fetch(kRelease, 1'048'576, 17); }),
             QStringLiteral("Resource authorization changed"));
    QCOMPARE(service.requested().size(), 1);
}

void TestTransport::staleSessionSendsNothing()
{
    ContentService service;
    QVERIFY(service.listen());
    service.publish(*m_release);
    const auto gate = gateway(service);
    const auto session = gate->openSession();
    // The release is published and the session was valid until here, so the failure below comes
    // from the invalidation.
    gate->invalidate();
    QCOMPARE(failureOf([&] { session->fetch(kRelease, 1'048'576, 17); }),
             QStringLiteral("Resource authorization changed"));
    QVERIFY(!session->current());
    // Invalidation ends the sessions already open, not the gateway: a new session is current at
    // once.
    QVERIFY(gate->openSession()->current());
    QCOMPARE(service.requested(), QStringList());
}

// An untrusted certificate fails; trusted through the default CA list, the
// same service delivers.
void TestTransport::tls()
{
    const auto certificate = TobrinTest::TestCertificate::make();
    QVERIFY(!certificate.isNull());
    ContentService service;
    QVERIFY(service.listenTls(certificate));
    service.publish(*m_release);
    // The temporary gateway lives until the end of the full expression, which includes the fetch,
    // so the session does not go stale.
    QCOMPARE(failureOf([&] { gateway(service)->openSession()->fetch(kRelease, 1'048'576, 17); }),
             QStringLiteral("Resource transport failed"));

    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificate(certificate.certificate());
    // Changes the default for the whole process and stays in force, so the untrusted attempt must
    // come first, and a test run later would trust this certificate too. Qt Test runs slots in
    // declaration order, and tls() is the last.
    QSslConfiguration::setDefaultConfiguration(trusting);
    QByteArray body;
    QCOMPARE(failureOf([&] { body = gateway(service)->openSession()->fetch(kRelease, 1'048'576, 17); }),
             QString());
    QCOMPARE(body, m_release->releaseJson());
}

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
