#pragma once

#include <QByteArray>
#include <QString>

namespace TobrinResources {

// The values that tie pet content to this build of the program. Stateless;
// every query returns a fresh value.
class ReleaseConstants
{
public:
    static const ReleaseConstants &instance();

    QString productId() const;
    QString storageNamespace() const;
    // SHA-256 of the shipped bundle index, 64 lower-case hex characters.
    QByteArray bundleIndexDigest() const;
    // Raw 32-byte Ed25519 public key of the content release signer.
    QByteArray releaseSigningKey() const;

private:
    ReleaseConstants() = default;
};

} // namespace TobrinResources
