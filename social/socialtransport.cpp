/*
 * Sends requests to the social service and turns each outcome into a Result for the caller's
 * callback. request() stamps a request with the generation and tick of its start, and the
 * completion handler compares that generation with the current one before it calls back.
 * newGeneration() and close() change the shared generation first and abort replies afterwards, so
 * late answers are dropped without a callback.
 */
#include "social/socialtransport.h"

#include "social/socialclient_p.h"

#include "net/request.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace PetSocial {

namespace {

// 4 MiB, passed to each request as its maxBytes.
constexpr qsizetype replyLimit = 4194304;

// The status is judged before the transport failure, and the parse last. A 503 with no body parses
// to an empty object and becomes "unavailable"; a 200 with "[]" or "{}" becomes "protocol". The
// parsed body is kept beside an error.
Result resultOf(const TobrinNet::Outcome &outcome)
{
    Result result;
    result.httpStatus = outcome.status;
    if (outcome.failure == TobrinNet::Failure::TooLarge) {
        result.error = QStringLiteral("protocol");
        return result;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(outcome.body, &parseError);
    result.body = document.object();
    if (outcome.status < 200 || outcome.status > 299) {
        // A failure always carries a code, even when the service sent an empty one.
        const QString code = result.body.value(QLatin1String("error")).toString();
        result.error = code.isEmpty() ? QStringLiteral("unavailable") : code;
    } else if (outcome.failure != TobrinNet::Failure::None) {
        result.error = QStringLiteral("unavailable");
    } else if (parseError.error != QJsonParseError::NoError || result.body.isEmpty()) {
        result.error = QStringLiteral("protocol");
    }
    return result;
}

// The development certificate joins the list only when the production address is a loopback one.
QList<QSslCertificate> certificatesFor(const SocialClientSeam &seam, const QUrl &production)
{
    QList<QSslCertificate> certificates = seam.extraCertificates;
    const QByteArray pem = developmentCertificatePem();
    if (!pem.isEmpty() && TobrinNet::isLoopback(production))
        certificates += QSslCertificate::fromData(pem, QSsl::Pem);
    return certificates;
}

} // namespace

// The clock is held by reference and must outlive the transport; the network manager is a child of
// q.
SocialTransport::SocialTransport(QObject *q, const SocialClock &clock, const SocialClientSeam &seam,
                                 const QUrl &production)
    : q(q)
    , clock(clock)
    , network(new QNetworkAccessManager(q))
    , trustedCertificates(certificatesFor(seam, production))
    , seamTimeoutMs(seam.timeoutMs)
    , generation(newUuid())
{
    TobrinNet::applyPolicy(*network);
}

void SocialTransport::newGeneration()
{
    generation = newUuid();
    // Walks a copy, because abort() can finish a reply at once and the handler then removes it
    // from inFlight.
    const auto replies = inFlight;
    for (QNetworkReply *reply : replies) {
        if (!reply->property("survive").toBool())
            reply->abort();
    }
}

void SocialTransport::close()
{
    // Set before the aborts: the handler checks it first, so even replies marked to survive end
    // without a callback.
    shuttingDown = true;
    generation = newUuid();
    const auto replies = inFlight;
    for (QNetworkReply *reply : replies)
        reply->abort();
}

void SocialTransport::request(const QString &path, const QJsonObject &body, bool post, const QString &token,
                              Callback callback, int timeoutMs, bool survive)
{
    if (!configured || shuttingDown) {
        // Runs before request() returns, so callers must be ready for an immediate answer.
        callback(Result{{}, QStringLiteral("not_configured"), 0, 0, 0});
        return;
    }
    const QString sentGeneration = generation;
    const double sentAt = double(tick());
    TobrinNet::Request networkRequest;
    networkRequest.url = serviceUrl.resolved(QUrl(path, QUrl::TolerantMode));
    networkRequest.post = post;
    if (post)
        networkRequest.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (!token.isEmpty())
        networkRequest.headers.emplaceBack("Authorization", QByteArray("Bearer " + token.toUtf8()));
    networkRequest.headers.emplaceBack("Accept", "application/json");
    if (post)
        networkRequest.headers.emplaceBack("Content-Type", "application/json");
    networkRequest.maxBytes = replyLimit;
    networkRequest.timeLimitMs = timeoutMs;
    // Only a loopback service of the tests speaks plain http.
    networkRequest.httpsOnly = !TobrinNet::isLoopback(serviceUrl);
    networkRequest.extraCertificates = trustedCertificates;

    // Set once the request is under way; a request refused at once has none.
    auto sent = std::make_shared<QNetworkReply *>(nullptr);
    QNetworkReply *reply = TobrinNet::start(
        *network, networkRequest, q,
        [this, sent, sentGeneration, sentAt, survive, callback](const TobrinNet::Outcome &outcome) {
            inFlight.remove(*sent);
            if (shuttingDown || (!survive && generation != sentGeneration))
                return;
            Result result = resultOf(outcome);
            result.sentAt = sentAt;
            // Both times come from the same tick clock, so their difference is the round trip.
            result.receivedAt = double(tick());
            callback(result);
        });
    if (!reply)
        return;
    *sent = reply;
    // Lets newGeneration() spare the reply, matching the handler's own survive test.
    reply->setProperty("survive", survive);
    inFlight.insert(reply);
}

} // namespace PetSocial
