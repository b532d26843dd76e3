/*
 * Checks an Ed25519 signature with libcrypto's one-shot verify, turning each failure along the way
 * into false.
 */
#include "core/ed25519.h"

#include <openssl/evp.h>

namespace TobrinCore {

namespace {
constexpr qsizetype kPublicKeyBytes = 32;
constexpr qsizetype kSignatureBytes = 64;
// Inclusive: a message of exactly 1,048,576 bytes is still accepted.
constexpr qsizetype kMaxMessageBytes = 1'048'576;
} // namespace

bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    // Size checks first: bad input never reaches the library.
    if (publicKey.size() != kPublicKeyBytes || signature.size() != kSignatureBytes || message.isEmpty()
        || message.size() > kMaxMessageBytes)
        return false;

    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.constData()),
        size_t(publicKey.size()));
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool verified = false;
    // The digest argument stays null because Ed25519 does its own hashing; libcrypto rejects a
    // named digest here.
    if (key && context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1) {
        // Only 1 means a match; errors can be negative, which would read as true without the
        // comparison.
        verified = EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.constData()),
                                    size_t(signature.size()),
                                    reinterpret_cast<const unsigned char *>(message.constData()),
                                    size_t(message.size()))
            == 1;
    }
    // Both free functions accept null, so a failed allocation needs no branch.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return verified;
}

} // namespace TobrinCore
