#pragma once

#include "testsigner.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace TobrinTest {

// Signed software release documents for tests. The defaults describe
// release 2 (build 18, "0.2.2") that build 17 may install at kNow.
class SoftwareReleaseBuilder
{
public:
    static constexpr qint64 kNow = 1'800'000'000;
    static constexpr int kClientBuild = 17;

    SoftwareReleaseBuilder();
    // Signs with this PEM private key instead of a fresh one.
    explicit SoftwareReleaseBuilder(const QByteArray &privateKeyPem);

    QByteArray publicKey() const { return m_signer.publicKey(); }

    // Changes one payload field; the document is signed again when built.
    SoftwareReleaseBuilder &set(const QString &key, const QJsonValue &value);
    SoftwareReleaseBuilder &remove(const QString &key);
    // Sets "sequence" and the installer name that goes with it.
    SoftwareReleaseBuilder &setSequence(qint64 sequence);
    // Sets "bytes" and "sha256" for these installer bytes.
    SoftwareReleaseBuilder &setInstaller(const QByteArray &installer);

    QJsonObject payload() const { return m_payload; }
    QByteArray payloadBytes() const;
    // The compact document signed with this builder's key, or another one.
    QByteArray document() const;
    QByteArray documentSignedBy(const TestSigner &signer) const;
    // Signs the payload bytes exactly as given, canonical or not.
    QByteArray documentFor(const QByteArray &payloadBytes) const;
    QByteArray signatureFor(const QByteArray &payloadBytes) const;

    // {"payload": payloadText, "signature": signatureText} in compact form.
    static QByteArray envelope(const QString &payloadText, const QString &signatureText);

private:
    void setDefaults();

    TestSigner m_signer;
    QJsonObject m_payload;
};

} // namespace TobrinTest
