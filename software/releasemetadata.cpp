/*
 * Decides whether a signed release document may be used, and turns it into a ReleaseMetadata. The
 * envelope is parsed first, its two Base64 fields are decoded, and the signature is checked over
 * the decoded payload bytes before those bytes are parsed as JSON themselves. Payload fields are
 * then read in turn, with the time window tested ahead of the installer's details. The comparison
 * with the installed state is a separate function that takes the result.
 */
#include "software/releasemetadata.h"

#include "core/ed25519.h"
#include "core/filesafety.h"
#include "software/metadatarules_p.h"
#include "software/softwareerrors.h"
#include "software/softwareplatform.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace TobrinSoftware {

namespace {

// Applies twice per document: to the envelope and again to the payload decoded from it.
constexpr qsizetype kMaxJsonBytes = 32768;
constexpr qsizetype kPublicKeyBytes = 32;
constexpr qsizetype kSignatureBytes = 64;
constexpr qint64 kMaxSequence = 2147483647;
constexpr qint64 kMaxBuild = 999999999;
constexpr qint64 kMaxInstant = 4102444800; // 2100-01-01 00:00 UTC
constexpr qint64 kMaxInstallerBytes = 536870912;
constexpr qint64 kFutureToleranceSeconds = 60;
constexpr qint64 kMaxWindowSeconds = 31622400; // 366 days
constexpr qsizetype kMaxVersionLength = 64;

const QStringList &payloadKeys()
{
    static const QStringList keys{QStringLiteral("schemaVersion"), QStringLiteral("product"),
                                  QStringLiteral("platform"),      QStringLiteral("channel"),
                                  QStringLiteral("installerID"),   QStringLiteral("sequence"),
                                  QStringLiteral("build"),         QStringLiteral("minClientBuild"),
                                  QStringLiteral("issuedAt"),      QStringLiteral("expiresAt"),
                                  QStringLiteral("bytes"),         QStringLiteral("version"),
                                  QStringLiteral("file"),          QStringLiteral("sha256"),
                                  QStringLiteral("payloadSHA256"), QStringLiteral("executableSHA256")};
    return keys;
}

// A finite JSON number equal to its floor, range-checked before conversion.
qint64 requireWholeNumber(const QJsonValue &value, qint64 low, qint64 high)
{
    requireMetadata(value.isDouble());
    const double number = value.toDouble();
    // Converting a double outside the qint64 range is undefined, so the bounds come first. The
    // limits passed in here are far below 2^53, where doubles hold whole numbers exactly; 5.0
    // passes and 5.5 does not.
    requireMetadata(std::isfinite(number) && number == std::floor(number) && number >= double(low)
                    && number <= double(high));
    return qint64(number);
}

void requireFixedFields(const QJsonObject &payload)
{
    const QJsonValue schema = payload.value(u"schemaVersion");
    requireMetadata(schema.isDouble() && schema.toDouble() == 1.0);
    requireMetadata(payload.value(u"product") == QJsonValue(QStringLiteral("pet-tobrin")));
    requireMetadata(payload.value(u"platform") == QJsonValue(Platform::kPlatform.toString()));
    requireMetadata(payload.value(u"channel") == QJsonValue(QStringLiteral("qt-stable-v1")));
    requireMetadata(payload.value(u"installerID")
                    == QJsonValue(QStringLiteral("C8F0B446-E0B1-4A1B-A45B-73B870FDE2A0")));
}

void requireInstallWindow(const ReleaseMetadata &release, int clientBuild, qint64 now)
{
    // The issue time may lie up to 60 seconds ahead of the caller's clock: with issuedAt 1000, now
    // 940 passes and 939 fails. Expiry has no such allowance, and the instant expiresAt itself is
    // already too late.
    requireMetadata(now >= release.issuedAt - kFutureToleranceSeconds);
    requireMetadata(now < release.expiresAt);
    requireMetadata(release.issuedAt < release.expiresAt);
    // Both instants were held to 1..kMaxInstant by readPayload, so this difference cannot
    // overflow.
    requireMetadata(release.expiresAt - release.issuedAt <= kMaxWindowSeconds);
    requireMetadata(release.minClientBuild <= clientBuild);
}

// Steps after the signature: the payload's own rules, in order.
ReleaseMetadata readPayload(const QByteArray &payloadBytes, int clientBuild, qint64 now)
{
    const QJsonObject payload = requireCanonicalJson(payloadBytes);
    requireMetadata(TobrinCore::hasExactKeyList(payload, payloadKeys()));
    requireFixedFields(payload);

    ReleaseMetadata release;
    release.sequence = requireWholeNumber(payload.value(u"sequence"), 1, kMaxSequence);
    // kMaxBuild is below the int maximum, so the narrowing to int loses nothing.
    release.build = int(requireWholeNumber(payload.value(u"build"), 1, kMaxBuild));
    release.minClientBuild = int(requireWholeNumber(payload.value(u"minClientBuild"), 1, kMaxBuild));
    release.issuedAt = requireWholeNumber(payload.value(u"issuedAt"), 1, kMaxInstant);
    release.expiresAt = requireWholeNumber(payload.value(u"expiresAt"), 1, kMaxInstant);
    requireInstallWindow(release, clientBuild, now);

    release.bytes = requireWholeNumber(payload.value(u"bytes"), 1, kMaxInstallerBytes);
    // toString() gives an empty string for a value of another type, and the pattern refuses that
    // because it needs digits.
    release.version = payload.value(u"version").toString();
    requireMetadata(release.version.size() <= kMaxVersionLength
                    && Rules::matchesWhole(release.version, Rules::kVersionPattern));
    release.file = payload.value(u"file").toString();
    requireMetadata(payload.value(u"file").isString()
                    && release.file == Platform::installerFileName(release.sequence));
    release.sha256 = requireSha256Hex(payload.value(u"sha256"));
    release.payloadSHA256 = requireSha256Hex(payload.value(u"payloadSHA256"));
    release.executableSHA256 = requireSha256Hex(payload.value(u"executableSHA256"));
    return release;
}

} // namespace

QByteArray requireStrictBase64(const QJsonValue &value)
{
    requireMetadata(value.isString());
    const QByteArray text = value.toString().toLatin1();
    // Without the abort flag the decoder would skip illegal characters. An empty string decodes to
    // no bytes and passes here; verifyReleaseMetadata refuses it later, by the signature length or
    // in requireCanonicalJson.
    const auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    requireMetadata(decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok);
    // Re-encoding refuses missing padding, stray bits and non-Latin-1 text.
    requireMetadata(decoded.decoded.toBase64() == text && QString::fromLatin1(text) == value.toString());
    return decoded.decoded;
}

QJsonObject requireCanonicalJson(const QByteArray &bytes)
{
    requireMetadata(!bytes.isEmpty() && bytes.size() <= kMaxJsonBytes);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    requireMetadata(error.error == QJsonParseError::NoError && document.isObject());
    // QJsonObject keeps its keys sorted and unique, so extra whitespace, unsorted keys, repeated
    // keys or another spelling of a number make the output differ from the input.
    requireMetadata(document.toJson(QJsonDocument::Compact) == bytes);
    return document.object();
}

QString requireSha256Hex(const QJsonValue &value)
{
    requireMetadata(value.isString() && Rules::isSha256Hex(value.toString()));
    return value.toString();
}

ReleaseMetadata verifyReleaseMetadata(const QByteArray &document, const QByteArray &publicKey,
                                      int clientBuild, qint64 nowSeconds)
{
    const QJsonObject envelope = requireCanonicalJson(document);
    requireMetadata(TobrinCore::hasExactKeys(envelope, {u"payload", u"signature"}));
    const QByteArray payload = requireStrictBase64(envelope.value(u"payload"));
    const QByteArray signature = requireStrictBase64(envelope.value(u"signature"));
    requireMetadata(publicKey.size() == kPublicKeyBytes && signature.size() == kSignatureBytes);
    // The signature covers the exact decoded bytes, so readPayload must get this same array, and
    // only after the check passes.
    requireMetadata(TobrinCore::verifyEd25519(publicKey, payload, signature));
    return readPayload(payload, clientBuild, nowSeconds);
}

void checkUpdateCompatibility(const ReleaseMetadata &release, const InstallState &state, int clientBuild)
{
    // With build 41 running and installed at sequence 7, a release of build 42 and sequence 8
    // passes; build 42 at sequence 7 is refused, and so is a client whose build differs from the
    // installed one.
    requireMetadata(clientBuild == state.build && clientBuild < release.build
                    && state.sequence < release.sequence);
}

} // namespace TobrinSoftware
