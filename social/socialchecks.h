#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

// The outcome of one request to the social service, the table from error code
// to user text, and the checks every record from the service goes through.
namespace PetSocial {

struct Result
{
    QJsonObject body;
    QString error;
    int httpStatus = 0;
    double sentAt = 0;
    double receivedAt = 0;
};

// The built-in service origins (build settings); empty when not set.
QUrl productionServiceOrigin();
QUrl previewServiceOrigin();
// A certificate trusted in addition to the system's, for loopback origins only.
QByteArray developmentCertificatePem();

// The preview origin when the address is the production origin, else the address.
QUrl effectiveServiceUrl(const QUrl &url);
QUrl effectiveServiceUrl(const QUrl &url, const QUrl &production, const QUrl &preview);

QString statusText(const QString &code);
QString credentialStatusText(const QString &kind);

bool isSafeInteger(const QJsonValue &value);
bool isOptionalSafeInteger(const QJsonValue &value);
bool isBoundedString(const QJsonValue &value, int maximum, bool emptyAllowed);
bool isSessionToken(const QString &text);
QString sha256Hex(const QString &text);
QJsonObject findObject(const QJsonArray &array, const QString &key, const QString &value);
// The string member `key`; empty when absent or not a string.
QString textOf(const QJsonObject &record, const char *key);
// True only when the member `key` is the JSON value true.
bool flagOf(const QJsonObject &record, const char *key);
// The bearer token of a session object.
QString tokenOf(const QJsonObject &session);
// The name the service knows this program by, in sign-ins and cloud copies.
QString serviceProduct();

bool validateProfile(const QJsonObject &profile);
// The e-mail challenge of a code request reply.
bool validateChallenge(const QJsonObject &challenge);
// A session object as stored: expiry not compared with a clock.
bool validateStoredSession(const QJsonObject &session);

} // namespace PetSocial
