/*
 * Builds signed release documents for tests, starting from a complete set of default fields. The
 * setters change single fields or linked pairs and can be chained. document() turns the payload
 * into compact JSON, signs those bytes and wraps payload and signature as base64 text in an outer
 * JSON object. The lower-level methods take other bytes, another signer or ready-made text, so a
 * test can vary one layer at a time.
 */
#include "softwarereleasebuilder.h"

#include "jsonfiles.h"

#include <QCryptographicHash>

namespace TobrinTest {

namespace {

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

SoftwareReleaseBuilder::SoftwareReleaseBuilder()
{
    setDefaults();
}

SoftwareReleaseBuilder::SoftwareReleaseBuilder(const QByteArray &privateKeyPem)
    : m_signer(privateKeyPem)
{
    setDefaults();
}

void SoftwareReleaseBuilder::setDefaults()
{
    // Times are in seconds around the fixed kNow: issued one hour before it and expiring 30 days
    // after it.
    m_payload = QJsonObject{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("product"), QStringLiteral("pet-tobrin")},
        {QStringLiteral("platform"), QStringLiteral("windows-x64")},
        {QStringLiteral("channel"), QStringLiteral("qt-stable-v1")},
        {QStringLiteral("installerID"), QStringLiteral("C8F0B446-E0B1-4A1B-A45B-73B870FDE2A0")},
        {QStringLiteral("build"), 18},
        {QStringLiteral("minClientBuild"), kClientBuild},
        {QStringLiteral("issuedAt"), kNow - 3600},
        {QStringLiteral("expiresAt"), kNow + 30 * 86400},
        {QStringLiteral("version"), QStringLiteral("0.2.2")},
        {QStringLiteral("payloadSHA256"), sha256Of("tobrin payload 0.2.2")},
        {QStringLiteral("executableSHA256"), sha256Of("tobrin program 0.2.2")},
    };
    // These two calls add the remaining fields: the sequence with its file name, and the size and
    // hash of the installer.
    setSequence(2);
    setInstaller("#!/bin/sh\nexit 0\n");
}

SoftwareReleaseBuilder &SoftwareReleaseBuilder::set(const QString &key, const QJsonValue &value)
{
    // Only this key changes. Setting "bytes" alone, for example, leaves "sha256" describing the
    // earlier installer.
    m_payload.insert(key, value);
    return *this;
}

SoftwareReleaseBuilder &SoftwareReleaseBuilder::remove(const QString &key)
{
    m_payload.remove(key);
    return *this;
}

SoftwareReleaseBuilder &SoftwareReleaseBuilder::setSequence(qint64 sequence)
{
    m_payload.insert(QStringLiteral("sequence"), sequence);
    // The file name follows the sequence, so 2 gives "TobrinQt-setup-2.exe". A different name has
    // to be set after this call, which overwrites it.
    m_payload.insert(QStringLiteral("file"), QStringLiteral("TobrinQt-setup-%1.exe").arg(sequence));
    return *this;
}

SoftwareReleaseBuilder &SoftwareReleaseBuilder::setInstaller(const QByteArray &installer)
{
    // Size and hash are taken from the same bytes so that they agree; the default script gives 17
    // bytes.
    m_payload.insert(QStringLiteral("bytes"), installer.size());
    m_payload.insert(QStringLiteral("sha256"), sha256Of(installer));
    return *this;
}

QByteArray SoftwareReleaseBuilder::payloadBytes() const
{
    return compactJson(m_payload);
}

QByteArray SoftwareReleaseBuilder::document() const
{
    return documentFor(payloadBytes());
}

QByteArray SoftwareReleaseBuilder::documentSignedBy(const TestSigner &signer) const
{
    // The payload is serialised once, so the signature covers exactly the bytes that are encoded.
    // The builder's own key is not used here.
    const QByteArray payload = payloadBytes();
    return envelope(QString::fromLatin1(payload.toBase64()),
                    QString::fromLatin1(signer.sign(payload).toBase64()));
}

QByteArray SoftwareReleaseBuilder::documentFor(const QByteArray &payloadBytes) const
{
    // The signature is made over the raw bytes, not over their base64 text. The bytes need not be
    // JSON, so a malformed payload can still carry a matching signature.
    return envelope(QString::fromLatin1(payloadBytes.toBase64()),
                    QString::fromLatin1(signatureFor(payloadBytes).toBase64()));
}

QByteArray SoftwareReleaseBuilder::signatureFor(const QByteArray &payloadBytes) const
{
    return m_signer.sign(payloadBytes);
}

QByteArray SoftwareReleaseBuilder::envelope(const QString &payloadText, const QString &signatureText)
{
    // Both texts are inserted as given, so a caller can pass text that is not base64.
    const QJsonObject object{{QStringLiteral("payload"), payloadText},
                             {QStringLiteral("signature"), signatureText}};
    return compactJson(object);
}

} // namespace TobrinTest
