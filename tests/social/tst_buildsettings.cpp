// The generated build settings carry a development certificate whole.

#include "socialbuildsettings.h"

#include <QFile>
#include <QSslCertificate>
#include <QTest>

class TestBuildSettings : public QObject
{
    Q_OBJECT

private slots:
    void certificateSurvivesTheHeader()
    {
        QFile file(QStringLiteral(TOBRIN_DEV_CERTIFICATE_FILE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray pem(TOBRIN_SOCIAL_DEV_CERTIFICATE_PEM);
        // Compared byte for byte, so a newline or character lost on the way into the header fails
        // here, even if the certificate would still parse.
        QCOMPARE(pem, file.readAll());
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem, QSsl::Pem);
        // Unreadable text gives an empty list, so the count is checked before first() is used.
        QCOMPARE(certificates.size(), 1);
        QVERIFY(!certificates.first().isNull());
        QCOMPARE(QByteArray(TOBRIN_SOCIAL_ORIGIN), QByteArray("https://127.0.0.1:47443"));
    }
};

QTEST_GUILESS_MAIN(TestBuildSettings)
#include "tst_buildsettings.moc"
