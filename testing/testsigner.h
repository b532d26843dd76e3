#pragma once

#include <QByteArray>

typedef struct evp_pkey_st EVP_PKEY;

namespace TobrinTest {

// A fresh Ed25519 key pair per object: the raw public key and a signing function.
class TestSigner
{
public:
    TestSigner();
    // The key pair of a PEM private key; an invalid text gives an empty key.
    explicit TestSigner(const QByteArray &privateKeyPem);
    ~TestSigner();
    TestSigner(const TestSigner &) = delete;
    TestSigner &operator=(const TestSigner &) = delete;

    // Raw 32-byte public key; empty if key generation failed.
    QByteArray publicKey() const { return m_publicKey; }
    QByteArray publicKeyBase64() const { return m_publicKey.toBase64(); }
    // 64-byte signature, or empty on failure.
    QByteArray sign(const QByteArray &message) const;

private:
    void readPublicKey();

    QByteArray m_publicKey;
    EVP_PKEY *m_key = nullptr;
};

// A copy of the bytes with the lowest bit of one byte inverted.
inline QByteArray flipped(QByteArray bytes, qsizetype index)
{
    bytes[index] = char(bytes.at(index) ^ 0x01);
    return bytes;
}

} // namespace TobrinTest
