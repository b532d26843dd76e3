// The real program on its own X server with damaged files: each start that
// stops shows a box with the store's own text, the file's path and the way
// out, keeps its exit code and its line on standard error, and leaves the
// file as it was. The box's wording is checked on the texts start-up builds
// from the same stores.

#include "isolatedhome.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "core/storefiles.h"
#include "xserver.h"

#include "app/startrefusal.h"

#include <QDir>
#include <QProcess>
#include <QTest>

using TobrinTest::xdotool;

namespace {

enum class Damaged {
    Farm,
    Tools
};

QString visibleWindow(const QString &namePattern)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    namePattern})
        .section(u'\n', 0, 0);
}

} // namespace

class TestStartRefusal : public QObject
{
    Q_OBJECT

private slots:
    void damagedFileShowsABox_data()
    {
        QTest::addColumn<Damaged>("damaged");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("exitCode");
        QTest::addRow("farm not JSON") << Damaged::Farm << QByteArray("{not json") << 3;
        QTest::addRow("farm of no owner") << Damaged::Farm << QByteArray("{}") << 3;
        QTest::addRow("companion settings not JSON") << Damaged::Tools << QByteArray("{") << 11;
        QTest::addRow("companion settings of no owner") << Damaged::Tools << QByteArray("[]") << 11;
    }

    void damagedFileShowsABox()
    {
        QFETCH(Damaged, damaged);
        QFETCH(QByteArray, bytes);
        QFETCH(int, exitCode);
        const AppTest::IsolatedHome home;
        const QString guest = home.guestFolder();
        QString error;
        QString path;
        TobrinApp::StartRefusal refusal;
        if (damaged == Damaged::Farm) {
            path = guest + u'/' + TobrinCore::kFarmFile.documentName();
            QVERIFY(QDir().mkpath(guest));
            QVERIFY(home.root.write(QDir(home.root.path()).relativeFilePath(path), bytes));
            const TobrinStores::FarmStore farm(guest, QString(), QString());
            error = farm.error();
            refusal = TobrinApp::farmRefusal(farm);
        } else {
            path = guest + u'/' + TobrinCore::kLocalToolsFile.documentName();
            QString profile, pet;
            {
                const TobrinStores::FarmStore farm(guest, QString(), QString()); // a sound farm first
                QVERIFY(farm.healthy());
                profile = farm.profileID();
                pet = farm.petInstanceID();
            }
            QVERIFY(home.root.write(QDir(home.root.path()).relativeFilePath(path), bytes));
            const TobrinStores::LocalTools tools(guest, profile, pet, {}, {}, false);
            error = tools.error();
            refusal = TobrinApp::toolsRefusal(tools, guest);
        }
        QVERIFY(!error.isEmpty());
        // The store's own text, the file's path and the way out.
        QCOMPARE(refusal.exitCode, exitCode);
        QCOMPARE(refusal.errorLine, error + u'\n');
        QVERIFY2(refusal.boxText.contains(u'\n' + error + u'\n'), qPrintable(refusal.boxText));
        QVERIFY2(refusal.boxText.contains(QStringLiteral("文件：") + path + u'\n'),
                 qPrintable(refusal.boxText));
        QVERIFY2(refusal.boxText.contains(QStringLiteral("把它移到别的文件夹")), qPrintable(refusal.boxText));

        // A display of its own for each start: nothing of an earlier box's
        // keyboard focus carries over.
        TobrinTest::XServer server;
        QVERIFY2(server.start(QSize(1366, 900), false), qPrintable(server.errorString()));
        qputenv("DISPLAY", server.display().toLocal8Bit());
        QProcess program;
        program.setProcessEnvironment(home.x11Environment(server.display()));
        program.start(QStringLiteral(TOBRIN_PROGRAM), QStringList());
        QVERIFY(program.waitForStarted());
        QString box;
        QTRY_VERIFY_WITH_TIMEOUT(!(box = visibleWindow(QStringLiteral("^豆团无法启动"))).isEmpty()
                                     || program.state() == QProcess::NotRunning,
                                 30000);
        QVERIFY2(!box.isEmpty(), "the program ended without a box");

        TobrinTest::pressEscapeIn(box);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(errors.contains(QByteArray(error.toLocal8Bit() + '\n')), errors.constData());
        QCOMPARE(home.root.read(QDir(home.root.path()).relativeFilePath(path)), bytes);
    }
};

QTEST_GUILESS_MAIN(TestStartRefusal)

#include "tst_startrefusal.moc"
