/*
 * Wraps one Ed25519 key, either generated or read from PEM. Both constructors finish in
 * readPublicKey(), which leaves the public key empty when there is no usable key, so an empty
 * publicKey() is how a caller sees failure.
 */
#include "testing/testsigner.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace TobrinTest {

TestSigner::TestSigner()
{
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (context && EVP_PKEY_keygen_init(context) == 1)
        EVP_PKEY_keygen(context, &m_key);
    EVP_PKEY_CTX_free(context);
    readPublicKey();
}

TestSigner::TestSigner(const QByteArray &privateKeyPem)
{
    BIO *input = BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size()));
    if (input)
        m_key = PEM_read_bio_PrivateKey(input, nullptr, nullptr, nullptr);
    BIO_free(input);
    // Another key type is dropped, since the fixed lengths of 32 and 64 bytes used below hold for
    // Ed25519 only.
    if (m_key && EVP_PKEY_get_base_id(m_key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(m_key);
        m_key = nullptr;
    }
    readPublicKey();
}

void TestSigner::readPublicKey()
{
    // On input, length is the room in the buffer; on output, the bytes written.
    size_t length = 32;
    m_publicKey.resize(32);
    if (!m_key
        || EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char *>(m_publicKey.data()), &length)
            != 1
        || length != 32)
        m_publicKey.clear();
}

TestSigner::~TestSigner()
{
    EVP_PKEY_free(m_key);
}

QByteArray TestSigner::sign(const QByteArray &message) const
{
    QByteArray signature(64, '\0');
    size_t length = 64;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing, and the whole message must go in
    // with a single call.
    const bool ok = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key) == 1
        && EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &length,
                          reinterpret_cast<const unsigned char *>(message.constData()),
                          size_t(message.size()))
            == 1;
    EVP_MD_CTX_free(context);
    return ok && length == 64 ? signature : QByteArray();
}

} // namespace TobrinTest
