#pragma once

#include <QByteArray>

// The program's one signature check. Kept in its own small library (Qt Core
// and libcrypto only) so the update helper links exactly the same code.
namespace TobrinCore {

// Pure Ed25519 over the whole message with a raw 32-byte public key.
// False for any size outside the accepted bounds, any library failure and
// any wrong signature; never throws.
bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

} // namespace TobrinCore
