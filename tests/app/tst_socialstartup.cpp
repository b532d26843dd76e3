// The program's social client: none in the interface check; otherwise kept
// off the desktop and shut down by the application's quit.

#include "app/shellinfo.h"
#include "app/socialstartup.h"
#include "socialfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QTimer>

using namespace TobrinTest;

// Runs startSocialClient in both modes, each on a fresh temporary root: the interface check must
// yield no client and no social folder, a normal run a client with one scope folder whose
// transport is shutting down after the event loop has ended.
class TestSocialStartup : public QObject
{
    Q_OBJECT

private slots:
    void interfaceCheckHasNoClient()
    {
        TempRoot root;
        QVERIFY(!TobrinApp::startSocialClient(true, root.path(), QLatin1String(SocialFixture::profileId),
                                              QLatin1String(SocialFixture::petId)));
        QVERIFY(!QDir(root.path() + TobrinApp::kSocialFolder).exists());
    }

    void normalRunShutsDownOnQuit()
    {
        TempRoot root;
        const auto client = TobrinApp::startSocialClient(
            false, root.path(), QLatin1String(SocialFixture::profileId), QLatin1String(SocialFixture::petId));
        QVERIFY(client);
        QVERIFY(!stateOf(*client).localDesktopPolicy);
        // Checked before the quit as well, so that the same flag at the end shows a change.
        QVERIFY(!stateOf(*client).transport.shuttingDown);
        QCOMPARE(QDir(root.path() + TobrinApp::kSocialFolder)
                     .entryList({QStringLiteral("social-v1-*")}, QDir::Dirs)
                     .size(),
                 1);

        // The exit is queued because calling it before exec would do nothing; the timer fires once
        // the loop runs.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        QCoreApplication::exec(); // emits aboutToQuit on its way out
        QVERIFY(stateOf(*client).transport.shuttingDown);
    }
};

QTEST_GUILESS_MAIN(TestSocialStartup)
#include "tst_socialstartup.moc"
