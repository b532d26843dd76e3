/*
 * Starts the development service as a separate process and signs a client in to it with nothing
 * but what the tool prints. The test reads the start-up lines, builds a client from the origin and
 * certificate in them, requests a code, and takes that code from the output as well. Everything
 * printed is gathered in one buffer until the process has ended, which lets the last check prove
 * that the session token was not printed.
 */
#include "socialfixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

using namespace PetSocial;
using namespace TobrinTest;

class DevServiceTest : public QObject
{
    Q_OBJECT

private:
    // The first capture of the pattern in the service's output so far.
    static QString waitForLine(QProcess &process, QByteArray &output, const QString &pattern)
    {
        const QRegularExpression line(pattern, QRegularExpression::MultilineOption);
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                // The buffer grows over all calls, so a line that arrived while an earlier one was
                // awaited is still found.
                output += process.readAllStandardOutput();
                found = line.match(QString::fromUtf8(output)).captured(1);
                // Also stops once the process has ended, rather than waiting out the 20 seconds.
                // The result is then empty, as it is on a timeout, unless the line had already
                // arrived.
                return !found.isEmpty() || process.state() == QProcess::NotRunning;
            },
            20000);
        return found;
    }

private slots:
    void clientSignsInWithThePrintedCertificateAndCode()
    {
        TempRoot state;
        QProcess process;
        // Port 0 lets the system pick a free port, so the real one has to be read from the
        // "origin" line.
        process.start(
            QStringLiteral(TOBRIN_DEV_SERVICE),
            {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state-dir"), state.path()});
        QVERIFY(process.waitForStarted());
        QByteArray output;
        // Each line is flushed on its own: wait until the last one is complete.
        QVERIFY2(!waitForLine(process, output, QStringLiteral("^cmake settings: (.+)\\n")).isEmpty(),
                 output.constData());
        const QString origin = waitForLine(process, output,
                                           QStringLiteral("^origin: (https://127\\.0\\.0\\.1:\\d+)\\n"));
        QVERIFY2(!origin.isEmpty(), output.constData());
        const QString certificatePath = waitForLine(process, output,
                                                    QStringLiteral("^certificate: (\\S+)\\n"));
        QVERIFY(output.contains(QByteArray("-DTOBRIN_SOCIAL_ORIGIN=" + origin.toUtf8())));
        QVERIFY(output.contains(QByteArray("-DTOBRIN_SOCIAL_DEV_CERTIFICATE=" + certificatePath.toUtf8())));
        struct stat key
        { };
        QCOMPARE(::stat(QFile::encodeName(state.filePath("service-key.pem")).constData(), &key), 0);
        // The mask drops the file type bits; what remains must let the owner alone read and write
        // the key.
        QCOMPARE(int(key.st_mode & 0777), 0600);

        SocialFixture fixture; // the clock of the client; the service keeps real time
        QFile pem(certificatePath);
        QVERIFY(pem.open(QIODevice::ReadOnly));
        SocialClientSeam seam = fixture.seam();
        seam.productionOrigin = QUrl(origin);
        // Clears the fixture's clock, as the service runs on real time.
        seam.wallClock = {};
        seam.extraCertificates = QSslCertificate::fromData(pem.readAll());
        SocialClient client(seam, fixture.dataDir(), QString::fromLatin1(SocialFixture::profileId),
                            QString::fromLatin1(SocialFixture::petId), QUrl());
        QTRY_VERIFY(!client.restoringCredentials());
        // The mixed case is deliberate: the printed line has the address in lower case.
        client.requestCode(QStringLiteral("Tester@Example.com"));
        const QString code = waitForLine(process, output,
                                         QStringLiteral("^code for tester@example\\.com: (\\d{6})$"));
        QVERIFY2(!code.isEmpty(), output.constData());
        QTRY_VERIFY(!client.busy());
        client.verifyCode(code);
        // Signed in, and the first sync round against the tool's service went through.
        QTRY_COMPARE(client.status(), QStringLiteral("已连接 · 消息保留30天"));
        const QString token = stateOf(client).session.value("token").toString();
        QVERIFY(isSessionToken(token));

        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        // Read after the exit so that nothing is missed, with the error channel included.
        output += process.readAllStandardOutput() + process.readAllStandardError();
        QVERIFY(!output.contains(token.toLatin1()));
    }
};

QTEST_GUILESS_MAIN(DevServiceTest)
#include "tst_devservice.moc"
