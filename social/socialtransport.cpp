#include "social/socialtransport.h"

#include "social/socialclient_p.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace PetSocial {

namespace {

constexpr qsizetype replyLimit = 4194304;

// Shared by the data and completion handlers of one reply.
struct PendingReply
{
    QByteArray buffer;
    bool overflow = false;
};

void takeAvailable(QNetworkReply *reply, PendingReply &pending)
{
    pending.buffer += reply->readAll();
    if (pending.buffer.size() > replyLimit && !pending.overflow) {
        pending.overflow = true;
        reply->abort();
    }
}

Result resultOf(const PendingReply &pending, int httpStatus, QNetworkReply::NetworkError networkError)
{
    Result result;
    result.httpStatus = httpStatus;
    if (pending.overflow || pending.buffer.size() > replyLimit) {
        result.error = QStringLiteral("protocol");
        return result;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(pending.buffer, &parseError);
    result.body = document.object();
    if (httpStatus < 200 || httpStatus > 299) {
        // A failure always carries a code, even when the service sent an empty one.
        const QString code = result.body.value(QLatin1String("error")).toString();
        result.error = code.isEmpty() ? QStringLiteral("unavailable") : code;
    } else if (networkError != QNetworkReply::NoError) {
        result.error = QStringLiteral("unavailable");
    } else if (parseError.error != QJsonParseError::NoError || result.body.isEmpty()) {
        result.error = QStringLiteral("protocol");
    }
    return result;
}

bool isLoopbackOrigin(const QUrl &origin)
{
    const QString host = origin.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QList<QSslCertificate> certificatesFor(const SocialClientSeam &seam, const QUrl &production)
{
    QList<QSslCertificate> certificates = seam.extraCertificates;
    const QByteArray pem = developmentCertificatePem();
    if (!pem.isEmpty() && isLoopbackOrigin(production))
        certificates += QSslCertificate::fromData(pem, QSsl::Pem);
    return certificates;
}

} // namespace

SocialTransport::SocialTransport(QObject *q, const SocialClock &clock, const SocialClientSeam &seam,
                                 const QUrl &production)
    : q(q)
    , clock(clock)
    , network(new QNetworkAccessManager(q))
    , trustedCertificates(certificatesFor(seam, production))
    , seamTimeoutMs(seam.timeoutMs)
    , generation(newUuid())
{
    network->setCookieJar(new NoCookies(network));
}

void SocialTransport::newGeneration()
{
    generation = newUuid();
    const auto replies = inFlight;
    for (QNetworkReply *reply : replies) {
        if (!reply->property("survive").toBool())
            reply->abort();
    }
}

void SocialTransport::close()
{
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
        callback(Result{{}, QStringLiteral("not_configured"), 0, 0, 0});
        return;
    }
    const QString sentGeneration = generation;
    const double sentAt = double(tick());
    QNetworkRequest networkRequest(serviceUrl.resolved(QUrl(path, QUrl::TolerantMode)));
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setTransferTimeout(timeoutMs);
    if (!token.isEmpty())
        networkRequest.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    networkRequest.setRawHeader("Accept", "application/json");
    if (post)
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    if (!trustedCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(trustedCertificates);
        networkRequest.setSslConfiguration(tls);
    }

    QNetworkReply *reply = post
        ? network->post(networkRequest, QJsonDocument(body).toJson(QJsonDocument::Compact))
        : network->get(networkRequest);
    reply->setProperty("survive", survive);
    inFlight.insert(reply);

    auto pending = std::make_shared<PendingReply>();
    QObject::connect(reply, &QIODevice::readyRead, reply,
                     [reply, pending] { takeAvailable(reply, *pending); });
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(timeoutMs);

    QObject::connect(
        reply, &QNetworkReply::finished, q,
        [this, reply, pending, sentGeneration, sentAt, survive, callback] {
            inFlight.remove(reply);
            if (reply->isOpen() && !pending->overflow)
                takeAvailable(reply, *pending);
            const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QNetworkReply::NetworkError networkError = reply->error();
            reply->deleteLater();
            if (shuttingDown || (!survive && generation != sentGeneration))
                return;
            Result result = resultOf(*pending, httpStatus, networkError);
            result.sentAt = sentAt;
            result.receivedAt = double(tick());
            callback(result);
        });
}

} // namespace PetSocial
