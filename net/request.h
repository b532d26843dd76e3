#pragma once

// Every request of the program goes through here: no redirect is followed,
// no cookie is kept or sent, TLS errors are never ignored, the body and the
// time are bounded.

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QUrl>

#include <functional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

Q_DECLARE_LOGGING_CATEGORY(lcNet)

namespace TobrinNet {

struct Request
{
    QUrl url;
    bool post = false; // GET otherwise
    QByteArray body;   // sent with POST
    QList<std::pair<QByteArray, QByteArray>> headers;
    qint64 maxBytes = 0;      // a longer body stops the transfer
    int timeLimitMs = 30'000; // the whole transfer
    int stallLimitMs = 0;     // no bytes moving; 0: the time limit
    // Plain http is refused unless cleared; callers clear it only for a
    // loopback service of their tests.
    bool httpsOnly = true;
    // Trusted besides the system's authorities.
    QList<QSslCertificate> extraCertificates;
};

enum class Failure {
    None,       // the body arrived whole with a success status
    Refused,    // not https (or http where allowed); nothing was sent
    Redirect,   // a 3xx answer, never followed
    TooLarge,   // the body passed maxBytes; reading stopped
    TimedOut,   // the time limit passed
    SinkFailed, // the sink refused a chunk
    Http,       // an error status with its whole body
    Network,    // connection, TLS, cut short or stalled
};

struct Outcome
{
    Failure failure = Failure::None;
    int status = 0;  // the HTTP status, 0 when there is none
    QByteArray body; // what arrived, unless a sink took it
};

// Takes each chunk of the body in order; false stops the transfer.
using Sink = std::function<bool(const QByteArray &chunk)>;
using Done = std::function<void(const Outcome &outcome)>;

// Gives the manager the policy: redirects left to the caller, no cookies.
void applyPolicy(QNetworkAccessManager &manager);

// True for "localhost" and loopback addresses.
bool isLoopback(const QUrl &url);

// Starts the request on the manager and returns its reply, which the caller
// may abort; done runs once when it ends (not after context is gone) and the
// reply is deleted later. A request refused before sending calls done at once
// and returns nullptr.
QNetworkReply *start(QNetworkAccessManager &manager, const Request &request, QObject *context, Done done,
                     Sink sink = {});

// Runs one request on a manager of its own in a local event loop: call it
// only from a worker thread with no other duties. keepGoing is asked every
// pollMs; false aborts the transfer (the outcome is then a network failure).
Outcome run(const Request &request, const std::function<bool()> &keepGoing, int pollMs);

} // namespace TobrinNet
