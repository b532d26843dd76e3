#pragma once

#include "software/installstate.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The signed release document of the update service. Pure functions: no
// files, no clock of their own. Every refusal throws std::runtime_error
// with kMetadataRejected.
namespace TobrinSoftware {

struct ReleaseMetadata
{
    qint64 sequence = 0;
    qint64 bytes = 0;
    qint64 issuedAt = 0;
    qint64 expiresAt = 0;
    int build = 0;
    int minClientBuild = 0;
    QString version;
    QString file;
    QString sha256;
    QString payloadSHA256;
    QString executableSHA256;
};

// Checks a release document (signature, fields, install window) with the raw
// 32-byte signing key, the caller's build and its current time in seconds.
ReleaseMetadata verifyReleaseMetadata(const QByteArray &document, const QByteArray &publicKey,
                                      int clientBuild, qint64 nowSeconds);

// The bytes of a standard, padded Base64 string that re-encodes to itself.
QByteArray requireStrictBase64(const QJsonValue &value);

// The object of 1..32768 bytes that equal their own compact serialisation.
QJsonObject requireCanonicalJson(const QByteArray &bytes);

// The text when it is 64 lower-case hexadecimal digits.
QString requireSha256Hex(const QJsonValue &value);

// Throws unless the release may replace the installed build the caller runs:
// same build as installed, towards a higher build and a higher sequence.
void checkUpdateCompatibility(const ReleaseMetadata &release, const InstallState &state, int clientBuild);

} // namespace TobrinSoftware
