/*
 * Checks that the release constants come from one shared object, carry fixed product and storage
 * names, and hold a signing key and bundle digest of the expected size and form.
 */
#include "resources/releaseconstants.h"

#include <QRegularExpression>
#include <QtTest>

using TobrinResources::ReleaseConstants;

class TestReleaseConstants : public QObject
{
    Q_OBJECT

private slots:
    void releaseConstants();
};

void TestReleaseConstants::releaseConstants()
{
    const ReleaseConstants &constants = ReleaseConstants::instance();
    QCOMPARE(&constants, &ReleaseConstants::instance());
    QCOMPARE(constants.productId(), QStringLiteral("pet-tobrin"));
    QCOMPARE(constants.storageNamespace(), QStringLiteral("qt-release-pet-tobrin-v1"));
    QCOMPARE(constants.releaseSigningKey().size(), 32);
    // \A and \z pin the whole text, so 64 digits followed by a newline fail too.
    static const QRegularExpression hex(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    QVERIFY(hex.match(QString::fromLatin1(constants.bundleIndexDigest())).hasMatch());
}

QTEST_GUILESS_MAIN(TestReleaseConstants)
#include "tst_releaseconstants.moc"
