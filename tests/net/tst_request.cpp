// The request policy against a real local HTTPS server.

#include "testing/localhttpserver.h"
#include "net/request.h"
#include "testing/testcertificate.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTest>

using namespace TobrinNet;
using TobrinTest::HttpFault;
using TobrinTest::HttpRequest;
using TobrinTest::HttpResponse;
using TobrinTest::LocalHttpServer;

namespace {

// The body tests are built around this limit: a body of exactly 1000 bytes must pass, and one of
// 1001 must end as TooLarge.
constexpr qint64 kLimit = 1000;
// A minute is longer than the 20 seconds send() waits. A limit left at this value can therefore
// not be what ends a request here; if nothing else ends it, send() aborts the run first.
constexpr int kLongMs = 60'000;
// These are 11 bytes. The raw answer in the cookie test repeats the same text with a
// Content-Length of 11, so keep the two in step.
const QByteArray kServed = "{\"ok\":true}";

// A server on 127.0.0.1 that answers 200 with kServed, over TLS unless plain.
struct Service
{
    // A constructor cannot report a test failure, so the result of listening is kept in a field,
    // and each test checks it before it sends anything.
    explicit Service(bool plain = false)
    {
        http.setHandler([](const HttpRequest &) { return HttpResponse{200, kServed}; });
        listening = plain ? http.listen() : http.listenTls(certificate);
    }

    QUrl url(const char *path) const
    {
        QUrl address = http.origin();
        address.setPath(QString::fromLatin1(path));
        return address;
    }

    // Fills in what the tests share and leaves httpsOnly and stallLimitMs at the defaults of
    // Request. A test that needs other values sets them on the returned copy.
    Request request(const char *path) const
    {
        Request request;
        request.url = url(path);
        request.maxBytes = kLimit;
        request.timeLimitMs = kLongMs;
        // The server's certificate is made for the test, so the client has to be told of it. With
        // this list cleared the request ends in a Network failure, as one row of policy() shows.
        request.extraCertificates = {certificate.certificate()};
        return request;
    }

    // Declared before the server because the order counts at both ends: it must exist when the
    // constructor body calls listenTls(), and it is destroyed only after the server.
    TobrinTest::TestCertificate certificate = TobrinTest::TestCertificate::make();
    LocalHttpServer http;
    bool listening = false;
};

// Starts the request and waits for its outcome.
Outcome send(QNetworkAccessManager &manager, const Request &request, Sink sink = {})
{
    // The callback writes to these two locals by reference. That holds because the function
    // returns only once the callback has run; on a timeout qFatal ends the process instead of
    // returning.
    Outcome outcome;
    bool done = false;
    start(
        manager, request, nullptr,
        [&](const Outcome &ended) {
            outcome = ended;
            done = true;
        },
        std::move(sink));
    // Waiting this way runs the event loop, which the network code needs to make progress on this
    // same thread.
    if (!QTest::qWaitFor([&] { return done; }, 20'000))
        qFatal("no outcome");
    return outcome;
}

// For tests that do not look at the manager: a new one with the policy applied serves a single
// request, so no connection or cookie passes from one call to the next.
Outcome send(const Request &request, Sink sink = {})
{
    QNetworkAccessManager manager;
    applyPolicy(manager);
    return send(manager, request, std::move(sink));
}

// Changes a row makes to the service and the request.
using Change = std::function<void(Service &, Request &)>;

} // namespace

// Test columns carry their values through the meta-type system, which these two types must join
// for addColumn and QFETCH. The macro specialises a global template, so it stands outside the
// unnamed namespace.
Q_DECLARE_METATYPE(TobrinNet::Failure)
Q_DECLARE_METATYPE(Change)

class RequestTest : public QObject
{
    Q_OBJECT

private slots:
    // The requests column is what the server must have logged at the end: 0 where the exchange
    // stops before an HTTP request is made, otherwise 1. A silent retry would show up as 2.
    void policy_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("plain");

        // Builds a Change that sets one fault on "/item". The arguments are captured by value
        // because the change runs later, in policy(), when this function has already returned.
        const auto fault = [](HttpFault::Kind kind, int status = 200, qint64 size = 0) {
            return Change([=](Service &service, Request &) {
                HttpFault fault = TobrinTest::httpFault(kind, status, size);
                fault.body = "{\"error\":\"x\"}";
                service.http.setFault("/item", fault);
            });
        };
        const Change none = [](Service &, Request &) {};
        // The opening part has 8 bytes and the closing part 2, so 990 fill bytes give 8 + 990 + 2
        // = 1000, which is kLimit exactly.
        const QByteArray exact = "{\"pad\":\"" + QByteArray(kLimit - 10, 'x') + "\"}";

        QTest::addRow("success") << none << Failure::None << 200 << kServed << 1 << false;
        QTest::addRow("redirect not followed") << fault(HttpFault::Redirect) << Failure::Redirect << 302
                                               << QByteArray("{\"error\":\"x\"}") << 1 << false;
        QTest::addRow("error status keeps its body") << fault(HttpFault::Status, 404) << Failure::Http << 404
                                                     << QByteArray("{\"error\":\"x\"}") << 1 << false;
        // The TLS handshake fails before any HTTP is spoken, hence status 0 and no logged request.
        QTest::addRow("untrusted certificate")
            << Change([](Service &, Request &request) { request.extraCertificates.clear(); })
            << Failure::Network << 0 << QByteArray() << 0 << false;
        QTest::addRow("body at the limit")
            << fault(HttpFault::ExactSize, 200, kLimit) << Failure::None << 200 << exact << 1 << false;
        // The status stays 200 because the header was read before the body passed the limit. For
        // TooLarge rows the body column is not compared; policy() checks only that no more than
        // kLimit bytes were kept.
        QTest::addRow("body over the limit") << fault(HttpFault::ExactSize, 200, kLimit + 1)
                                             << Failure::TooLarge << 200 << QByteArray() << 1 << false;
        // Plain: under TLS the test server's endless answer never yields.
        QTest::addRow("endless body")
            << fault(HttpFault::Endless) << Failure::TooLarge << 200 << QByteArray() << 1 << true;
        // A broken transfer still hands over the status and the bytes that had come in.
        QTest::addRow("cut short") << fault(HttpFault::DropMidBody) << Failure::Network << 200
                                   << QByteArray("{\"error\":\"x\"}") << 1 << false;
        // Only the time limit is short here. The stall limit is raised to a minute so that it
        // cannot fire first, since the two report different failures: TimedOut here, Network in
        // the next row.
        QTest::addRow("never answers: time limit") << Change([](Service &service, Request &request) {
            service.http.setFault("/item", TobrinTest::httpFault(HttpFault::Stall));
            request.timeLimitMs = 200;
            request.stallLimitMs = kLongMs;
        }) << Failure::TimedOut << 0 << QByteArray()
                                                   << 1 << false;
        QTest::addRow("never answers: stall limit") << Change([](Service &service, Request &request) {
            service.http.setFault("/item", TobrinTest::httpFault(HttpFault::Stall));
            request.stallLimitMs = 200;
        }) << Failure::Network << 0 << QByteArray() << 1
                                                    << false;
        // The scheme is changed after the URL was built, while httpsOnly is still true. The
        // refusal comes before any traffic, so the server logs nothing.
        QTest::addRow("plain http refused")
            << Change([](Service &, Request &request) { request.url.setScheme(QStringLiteral("http")); })
            << Failure::Refused << 0 << QByteArray() << 0 << false;
        // Lifting httpsOnly opens the way for http alone, not for other schemes.
        QTest::addRow("file refused even where http is allowed") << Change([](Service &, Request &request) {
            request.url = QUrl(QStringLiteral("file:///etc/hostname"));
            request.httpsOnly = false;
        }) << Failure::Refused << 0 << QByteArray() << 0 << false;
    }

    // What each kind of answer gives, and that nothing is asked again.
    void policy()
    {
        QFETCH(Change, change);
        QFETCH(Failure, failure);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, requests);
        QFETCH(bool, plain);
        Service service(plain);
        QVERIFY(service.listening);
        Request request = service.request("/item");
        // Set before the row's change runs, so that a row can still override it, as the file row
        // does.
        request.httpsOnly = !plain;
        change(service, request);

        const Outcome outcome = send(request);
        QCOMPARE(outcome.failure, failure);
        QCOMPARE(outcome.status, status);
        if (failure != Failure::TooLarge)
            QCOMPARE(outcome.body, body);
        // This holds for every row, so a body that is too large may be cut or dropped but not
        // handed over beyond the limit.
        QVERIFY(outcome.body.size() <= kLimit);
        QCOMPARE(service.http.requests().size(), requests);
    }

    void plainHttpWhereAllowed()
    {
        Service service(true);
        QVERIFY(service.listening);
        Request request = service.request("/item");
        // With httpsOnly left true this URL would end as Refused.
        request.httpsOnly = false;
        request.post = true;
        request.body = "{\"a\":1}";
        request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}};
        const Outcome outcome = send(request);
        QCOMPARE(outcome.failure, Failure::None);
        QCOMPARE(outcome.body, kServed);
        const QList<HttpRequest> log = service.http.requests();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].method, QByteArray("POST"));
        QCOMPARE(log[0].body, QByteArray("{\"a\":1}"));
        // The server's log keys headers in lower case, so the lookup differs from the spelling
        // that was sent.
        QCOMPARE(log[0].headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(log[0].headers.value("authorization"), QByteArray("Bearer t"));
    }

    void cookiesNeitherKeptNorSent_data()
    {
        QTest::addColumn<bool>("policyManager");
        QTest::addRow("manager with the policy") << true;
        // The request itself keeps cookies out, whatever jar the manager has.
        QTest::addRow("manager with Qt's jar") << false;
    }

    void cookiesNeitherKeptNorSent()
    {
        QFETCH(bool, policyManager);
        Service service;
        QVERIFY(service.listening);
        // The answer is written out byte by byte so that it can carry a Set-Cookie header. Path=/
        // makes that cookie valid for "/second" too, which gives both checks at the end something
        // to catch.
        service.http.setFault("/first",
                              HttpFault{HttpFault::Raw, 200,
                                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                        "Set-Cookie: id=1; Path=/\r\nContent-Length: 11\r\n"
                                        "Connection: close\r\n\r\n{\"ok\":true}"});
        // Both requests must share one manager, since its jar is where a cookie from the first
        // answer would wait for the second request.
        QNetworkAccessManager manager;
        if (policyManager)
            applyPolicy(manager);
        QCOMPARE(send(manager, service.request("/first")).failure, Failure::None);
        QCOMPARE(send(manager, service.request("/second")).failure, Failure::None);

        const QList<HttpRequest> log = service.http.requests();
        QCOMPARE(log.size(), 2);
        QVERIFY(!log[1].headers.contains("cookie"));
        QVERIFY(manager.cookieJar()->cookiesForUrl(service.url("/second")).isEmpty());
    }

    void sinkTakesTheBody_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addRow("all chunks taken") << true;
        QTest::addRow("sink refuses") << false;
    }

    void sinkTakesTheBody()
    {
        QFETCH(bool, accept);
        Service service;
        QVERIFY(service.listening);
        service.http.setFault("/item", TobrinTest::httpFault(HttpFault::ExactSize, 200, kLimit));
        QByteArray taken;
        // With a sink the body goes to it chunk by chunk and Outcome::body stays empty. Returning
        // false ends the request as SinkFailed.
        const Outcome outcome = send(service.request("/item"), [&](const QByteArray &chunk) {
            taken += chunk;
            return accept;
        });
        QCOMPARE(outcome.failure, accept ? Failure::None : Failure::SinkFailed);
        QVERIFY(outcome.body.isEmpty());
        // A refusing sink has already stored the first chunk when it returns false. How large that
        // chunk is depends on the network, so only its presence is checked.
        if (accept)
            QCOMPARE(taken, "{\"pad\":\"" + QByteArray(kLimit - 10, 'x') + "\"}");
        else
            QVERIFY(!taken.isEmpty());
    }

    // The blocking form, for worker threads: it ends when asked to.
    void runStopsWhenAsked_data()
    {
        QTest::addColumn<bool>("stall");
        QTest::addColumn<Failure>("failure");
        QTest::addRow("served") << false << Failure::None;
        QTest::addRow("stopped while stalled") << true << Failure::Network;
    }

    void runStopsWhenAsked()
    {
        QFETCH(bool, stall);
        QFETCH(Failure, failure);
        Service service;
        QVERIFY(service.listening);
        // The flag turns true when the server has received the request, not earlier. The stop
        // therefore hits a request in flight, and the log holds one entry in both rows.
        bool asked = false;
        if (stall) {
            service.http.setFault("/item", TobrinTest::httpFault(HttpFault::Stall));
            connect(&service.http, &LocalHttpServer::requestReceived, this, [&] { asked = true; });
        }
        // The predicate means "go on": run() ends the request once it returns false. A stop asked
        // for this way is reported as Network, with an empty body.
        const Outcome outcome = run(
            service.request("/item"), [&] { return !asked; }, 10);
        QCOMPARE(outcome.failure, failure);
        QCOMPARE(outcome.body, stall ? QByteArray() : kServed);
        QCOMPARE(service.http.requests().size(), 1);
    }
};

// Network code needs an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(RequestTest)
#include "tst_request.moc"
