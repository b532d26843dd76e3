#pragma once

#include "social/socialchecks.h"
#include "social/socialclock.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace PetSocial {

struct SocialClientSeam;

// Requests to the social service. Owns the session generation: a reply sent
// under an older generation is dropped unless it was marked to survive.
class SocialTransport
{
public:
    using Callback = std::function<void(const Result &)>;

    SocialTransport(QObject *q, const SocialClock &clock, const SocialClientSeam &seam,
                    const QUrl &production);

    void request(const QString &path, const QJsonObject &body, bool post, const QString &token,
                 Callback callback, int timeoutMs, bool survive);
    int timeout(int normalMs) const { return seamTimeoutMs > 0 ? seamTimeoutMs : normalMs; }
    qint64 tick() const { return clock.tick(); }

    // A new generation; replies in flight that may not survive it are aborted.
    void newGeneration();
    // No request goes out any more; every reply in flight is aborted.
    void close();

    QObject *const q;
    const SocialClock &clock;
    QNetworkAccessManager *network = nullptr;
    QList<QSslCertificate> trustedCertificates;
    int seamTimeoutMs = 0;
    QUrl serviceUrl;
    QString generation;
    // An unset build setting leaves no origin: the client then never talks.
    bool configured = false;
    bool shuttingDown = false;
    QSet<QNetworkReply *> inFlight;
};

} // namespace PetSocial
