/*
 * Runs one HTTP(S) transfer within fixed limits and reports it as a single Outcome. start checks
 * the scheme, builds the Qt request and connects handlers that share one Progress: readAvailable
 * drains the body into memory or the sink, and stop records the first reason to give up before it
 * aborts. When the reply finishes, failureOf weighs that reason, the HTTP status and Qt's error in
 * a fixed order, and done gets the result. run wraps start in a local event loop for callers that
 * need to block.
 */
#include "net/request.h"

#include "net/nocookies.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <memory>

Q_LOGGING_CATEGORY(lcNet, "tobrin.net")

namespace TobrinNet {

namespace {

// Serves both as the largest single read and as the reply's buffer size, so Qt slows the
// connection down instead of piling up unread data.
constexpr qint64 kChunkBytes = 65'536;

// The reading side of one transfer, shared by the reply's handlers.
struct Progress
{
    qint64 maxBytes = 0;
    Sink sink;
    // Stays empty when a sink takes the chunks.
    QByteArray body;
    qint64 received = 0;
    Failure stopped = Failure::None; // why the transfer was stopped here
};

void stop(QNetworkReply &reply, Progress &progress, Failure why)
{
    // abort() emits finished, whose handler reads again and may come back here; the first reason
    // wins.
    if (progress.stopped != Failure::None)
        return;
    // Set before abort(), because the finished handler runs inside that call and reads it.
    progress.stopped = why;
    reply.abort();
}

// One byte past the limit reveals an oversize body; nothing more is read.
void readAvailable(QNetworkReply &reply, Progress &progress)
{
    // abort() closes the reply, so a stop ends the loop as well.
    while (progress.stopped == Failure::None && reply.isOpen()) {
        // With maxBytes 100 and 100 bytes received, this asks for one more byte; if it comes,
        // received is 101 and the body is too large. Until then the size asked for is at least 1.
        const QByteArray chunk = reply.read(qMin(progress.maxBytes - progress.received + 1, kChunkBytes));
        if (chunk.isEmpty())
            return;
        progress.received += chunk.size();
        // Tested before delivery, so the chunk that passes the limit reaches neither the sink nor
        // the body. Earlier chunks have already been delivered.
        if (progress.received > progress.maxBytes)
            return stop(reply, progress, Failure::TooLarge);
        if (!progress.sink)
            progress.body += chunk;
        else if (!progress.sink(chunk))
            return stop(reply, progress, Failure::SinkFailed);
    }
}

// ContentNotFoundError lies in these ranges; HostNotFoundError, where no server answered, does
// not.
bool isStatusError(QNetworkReply::NetworkError error)
{
    // Qt's codes for an HTTP error status: the content and server ranges.
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

Failure failureOf(const QNetworkReply &reply, const Progress &progress, int status)
{
    // Comes first, as our own abort() leaves a cancel error that would otherwise count as Network.
    if (progress.stopped != Failure::None)
        return progress.stopped;
    // Under the manual policy a 3xx answer can end without a Qt error, so it has to be caught
    // before the success test.
    if (status >= 300 && status <= 399)
        return Failure::Redirect;
    if (reply.error() == QNetworkReply::NoError)
        return Failure::None;
    // Both must agree: a 404 with ContentNotFoundError gives Http, but a 404 with a connection
    // error gives Network, since its body may be incomplete.
    if (status >= 400 && isStatusError(reply.error()))
        return Failure::Http;
    return Failure::Network;
}

bool schemeAllowed(const Request &request)
{
    // QUrl keeps the scheme in lower case, so "HTTPS" matches too. A URL without a scheme is
    // refused.
    const QString scheme = request.url.scheme();
    return scheme == QLatin1String("https") || (!request.httpsOnly && scheme == QLatin1String("http"));
}

QNetworkRequest networkRequest(const Request &request)
{
    QNetworkRequest result(request.url);
    // Redirects and cookies are switched off per request as well, so the rules hold on a manager
    // that never went through applyPolicy.
    result.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    result.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    result.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    result.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    result.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt aborts by itself when no bytes move for this long. Progress then holds no reason, unlike
    // with the overall limit in start.
    result.setTransferTimeout(request.stallLimitMs > 0 ? request.stallLimitMs : request.timeLimitMs);
    // A name that occurs twice keeps its last value, as setRawHeader overwrites.
    for (const auto &[name, value] : request.headers)
        result.setRawHeader(name, value);
    if (!request.extraCertificates.isEmpty()) {
        // Works on a copy: the extra authorities join the default ones for this request and leave
        // other requests alone.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(request.extraCertificates);
        result.setSslConfiguration(tls);
    }
    return result;
}

} // namespace

void applyPolicy(QNetworkAccessManager &manager)
{
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // The manager takes ownership of the jar.
    manager.setCookieJar(new NoCookies(&manager));
}

bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QNetworkReply *start(QNetworkAccessManager &manager, const Request &request, QObject *context, Done done,
                     Sink sink)
{
    if (!schemeAllowed(request)) {
        qCWarning(lcNet) << "refused a request by scheme" << request.url.scheme() << "to"
                         << request.url.host();
        // done runs here on the caller's stack, before start returns, so it must not rely on the
        // returned reply.
        Outcome refused;
        refused.failure = Failure::Refused;
        done(refused);
        return nullptr;
    }
    const QNetworkRequest sent = networkRequest(request);
    QNetworkReply *reply = request.post ? manager.post(sent, request.body) : manager.get(sent);
    reply->setReadBufferSize(kChunkBytes);

    // Owned by the handlers together, so it lives as long as their connections to the reply.
    auto progress = std::make_shared<Progress>();
    progress->maxBytes = request.maxBytes;
    progress->sink = std::move(sink);
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, progress] { readAvailable(*reply, *progress); });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError> &errors) {
        // Never ignored: the transfer fails. Worth a note, as the service
        // should always pass.
        qCWarning(lcNet) << "TLS refused for" << reply->url().host() << errors.value(0).errorString();
    });
    // A child of the reply, so it cannot fire after the reply is gone.
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, reply,
                     [reply, progress] { stop(*reply, *progress, Failure::TimedOut); });
    limit->start(request.timeLimitMs);

    // Tied to context, so done is not called on a destroyed receiver; a null context leaves the
    // reply itself as the tie.
    QObject::connect(reply, &QNetworkReply::finished, context ? context : reply,
                     [reply, progress, done = std::move(done)] {
                         // Fetches what is still buffered. It must precede failureOf, because this
                         // last read can itself find the body too large or have the sink refuse.
                         readAvailable(*reply, *progress);
                         Outcome outcome;
                         const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                         outcome.status = status.isValid() ? status.toInt() : 0;
                         outcome.failure = failureOf(*reply, *progress, outcome.status);
                         outcome.body = std::move(progress->body);
                         // Deferred, since this code runs inside a signal of the reply.
                         reply->deleteLater();
                         done(outcome);
                     });
    return reply;
}

Outcome run(const Request &request, const std::function<bool()> &keepGoing, int pollMs)
{
    // Declared before the loop, so it outlives the loop and the handlers tied to it.
    QNetworkAccessManager manager;
    applyPolicy(manager);
    QEventLoop loop;
    Outcome outcome;
    bool finished = false;
    QNetworkReply *reply = start(manager, request, &loop, [&](const Outcome &ended) {
        outcome = ended;
        finished = true;
        loop.quit();
    });
    // Refused: done has already filled the outcome, and there is nothing to wait for.
    if (!reply)
        return outcome;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, reply, [&] {
        // First asked after pollMs, not at once, so keepGoing must hold a function. Aborting
        // without stop() is what makes the outcome a network failure.
        if (!keepGoing())
            reply->abort();
    });
    poll.start(pollMs);
    // A quit() before exec() is lost, so a transfer that had already ended would leave the loop
    // waiting for good.
    if (!finished)
        loop.exec();
    return outcome;
}

} // namespace TobrinNet
