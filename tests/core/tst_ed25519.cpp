/*
 * Checks verifyEd25519 first against a published vector and then against signatures that
 * TestSigner makes on the spot. The table-driven tests start from a matching key, message and
 * signature and spoil one of them, by a changed byte or by a wrong size. A refusal therefore has
 * one known cause.
 */
#include "core/ed25519.h"
#include "testsigner.h"

#include <QtTest>

using TobrinCore::verifyEd25519;
using TobrinTest::flipped;
using TobrinTest::TestSigner;

class TestEd25519 : public QObject
{
    Q_OBJECT

private slots:
    void rfc8032Vector();
    void flippedByte_data();
    void flippedByte();
    void sizes_data();
    void sizes();
    void otherKeyRefused();
};

void TestEd25519::rfc8032Vector()
{
    // RFC 8032, section 7.1, TEST 2 (one-byte message).
    const QByteArray key = QByteArray::fromHex(
        "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const QByteArray message = QByteArray::fromHex("72");
    const QByteArray signature = QByteArray::fromHex(
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
        "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    QVERIFY(verifyEd25519(key, message, signature));
    // 0x73 differs from the signed 0x72 in a single bit.
    QVERIFY(!verifyEd25519(key, QByteArray::fromHex("73"), signature));
}

void TestEd25519::flippedByte_data()
{
    // 0 picks the message, 1 the signature, 2 the key; index is the byte to change in it.
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("index");
    QTest::addRow("message first") << 0 << 0;
    QTest::addRow("message last") << 0 << 99;
    // A signature is R in bytes 0 to 31 and S in bytes 32 to 63, so this row and the next touch
    // one half each.
    QTest::addRow("signature R") << 1 << 0;
    QTest::addRow("signature S") << 1 << 63;
    QTest::addRow("key") << 2 << 5;
}

void TestEd25519::flippedByte()
{
    QFETCH(int, part);
    QFETCH(int, index);
    TestSigner signer;
    QVERIFY(!signer.publicKey().isEmpty());
    QByteArray message(100, 'm');
    QByteArray signature = signer.sign(message);
    QByteArray key = signer.publicKey();
    // Without this check, a signer that produced rubbish would make every row pass.
    QVERIFY(verifyEd25519(key, message, signature));

    if (part == 0)
        message = flipped(message, index);
    else if (part == 1)
        signature = flipped(signature, index);
    else
        key = flipped(key, index);
    QVERIFY(!verifyEd25519(key, message, signature));
}

void TestEd25519::sizes_data()
{
    QTest::addColumn<int>("keyBytes");
    QTest::addColumn<int>("signatureBytes");
    QTest::addColumn<int>("messageBytes");
    QTest::addColumn<bool>("expected");
    QTest::addRow("valid") << 32 << 64 << 1 << true;
    // 1'048'576 bytes is the last size accepted; the row with one byte more must fail.
    QTest::addRow("largest message") << 32 << 64 << 1'048'576 << true;
    QTest::addRow("key 31") << 31 << 64 << 16 << false;
    QTest::addRow("key 33") << 33 << 64 << 16 << false;
    QTest::addRow("signature 63") << 32 << 63 << 16 << false;
    QTest::addRow("signature 65") << 32 << 65 << 16 << false;
    // Ed25519 itself can sign an empty message; the refusal is verifyEd25519's own rule.
    QTest::addRow("empty message") << 32 << 64 << 0 << false;
    QTest::addRow("message too long") << 32 << 64 << 1'048'577 << false;
}

void TestEd25519::sizes()
{
    QFETCH(int, keyBytes);
    QFETCH(int, signatureBytes);
    QFETCH(int, messageBytes);
    QFETCH(bool, expected);
    TestSigner signer;
    QVERIFY(!signer.publicKey().isEmpty());
    const QByteArray message(messageBytes, 'x');
    // Sign what we can; sizes the library refuses get an arbitrary signature.
    QByteArray signature = messageBytes > 0 ? signer.sign(message) : QByteArray(64, 's');
    // Holds for the message of 1'048'577 bytes too, so that row fails by its length and not for
    // want of a full signature.
    QCOMPARE(signature.size(), 64);
    QByteArray key = signer.publicKey();
    // Trailing bytes leave the first 32 intact, so only the size can refuse them.
    key = keyBytes < 32 ? key.left(keyBytes) : key + QByteArray(keyBytes - 32, '\0');
    // 63 drops the last byte, 65 adds a zero byte, and 64 adds nothing, which leaves the valid
    // rows unchanged.
    signature = signatureBytes < 64 ? signature.left(signatureBytes)
                                    : signature + QByteArray(signatureBytes - 64, '\0');
    QCOMPARE(verifyEd25519(key, message, signature), expected);
}

void TestEd25519::otherKeyRefused()
{
    TestSigner signer;
    TestSigner other;
    const QByteArray message("release document");
    QVERIFY(verifyEd25519(signer.publicKey(), message, signer.sign(message)));
    // The signature is sound and only the key is another signer's, so this refusal rests on the
    // key alone.
    QVERIFY(!verifyEd25519(other.publicKey(), message, signer.sign(message)));
    QVERIFY(!verifyEd25519(QByteArray(32, '\0'), message, signer.sign(message)));
}

QTEST_GUILESS_MAIN(TestEd25519)
#include "tst_ed25519.moc"
