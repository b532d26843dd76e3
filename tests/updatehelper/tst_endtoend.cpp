// The whole update on this machine: the program's stand-in, installed as the
// program, checks a local service, stages and hands over to the update helper
// (the test-key build), which runs a stand-in installer and starts the new or
// the old program.

#include "fakeinstaller.h"
#include "handofftree.h"
#include "installfixture.h"
#include "softwarereleasebuilder.h"
#include "softwareservice.h"
#include "temproot.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using TobrinTest::childIds;
using TobrinTest::endChildren;
using TobrinTest::FakeInstaller;
using TobrinTest::InstallFixture;
using TobrinTest::readAll;
using TobrinTest::SoftwareReleaseBuilder;
using TobrinTest::SoftwareService;
using TobrinTest::TempRoot;
using TobrinTest::treeDigest;

namespace {

const QString kNewPayload = QString::fromLatin1(
    QCryptographicHash::hash("tobrin payload 0.2.2", QCryptographicHash::Sha256).toHex());
const QString kQuittingText = QStringLiteral("正在退出并安装，完成后会重新打开。");
const QString kVerificationText = QStringLiteral("更新签名、兼容性或文件校验失败，保留当前安装。");
const QString kHandoffFailedText = QStringLiteral("安装准备失败，当前应用继续运行。");
const QString kInstallerName = QStringLiteral("TobrinQt-setup-2.exe");
constexpr int kWaitMs = 30000;

enum class Scenario {
    Success,
    OutputClosed,
    BadSignature,
    ServiceInstallerChanged,
    StageInstallerChanged,
    InstallerFails,
    ProgramStays,
    HelperKilled,
};

} // namespace

Q_DECLARE_METATYPE(Scenario)

class EndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempRoot> m_root;
    std::unique_ptr<InstallFixture> m_install;
    std::unique_ptr<SoftwareService> m_service;
    QString m_program;
    QString m_state;
    QString m_log;

    QString runtimeEntry(const QString &prefix) const
    {
        const QStringList found = QDir(m_install->runtimeDirectory()).entryList({prefix + u'*'}, QDir::Files);
        return found.isEmpty() ? QString() : found.first();
    }

    QStringList stages() const { return QDir(m_state).entryList({QStringLiteral("update-*")}, QDir::Dirs); }

    QString result() const
    {
        const QStringList found = stages();
        if (found.isEmpty())
            return {};
        const QByteArray bytes = readAll(m_state + u'/' + found.first()
                                         + QStringLiteral("/handoff-result.json"));
        return QJsonDocument::fromJson(bytes).object().value(QStringLiteral("status")).toString();
    }

    QStringList logLines() const
    {
        return QString::fromUtf8(readAll(m_log)).split(u'\n', Qt::SkipEmptyParts);
    }

    bool logHasVerified() const
    {
        const QStringList lines = logLines();
        return std::any_of(lines.cbegin(), lines.cend(),
                           [](const QString &line) { return line.startsWith(u"新版本"); });
    }

    // Starts the installed stand-in against the local service. With a closed
    // output its standard output and error are a pipe nobody reads any more,
    // as with "TobrinQt | tee log" after tee has gone.
    bool startProgram(QProcess &program, const QStringList &extra = {}, bool closedOutput = false)
    {
        program.setProgram(m_program);
        program.setArguments(QStringList{QStringLiteral("--origin"), m_service->origin().toString(),
                                         QStringLiteral("--state"), m_state, QStringLiteral("--log"), m_log}
                             + extra);
        program.setStandardOutputFile(QProcess::nullDevice());
        program.setStandardErrorFile(QProcess::nullDevice());
        if (closedOutput) {
            program.setChildProcessModifier([] {
                int ends[2];
                if (::pipe(ends) == 0) {
                    ::dup2(ends[1], 1);
                    ::dup2(ends[1], 2);
                    ::close(ends[0]);
                    ::close(ends[1]);
                }
            });
        }
        program.start();
        if (!program.waitForStarted())
            return false;
        char output[64] = {};
        const QByteArray link = "/proc/" + QByteArray::number(program.processId()) + "/fd/1";
        return !closedOutput
            || (::readlink(link.constData(), output, sizeof output - 1) > 0
                && QByteArray(output).startsWith("pipe:"));
    }

    // Runs the installed stand-in until it ends; its exit code, or -1.
    int runProgram(const QStringList &extra = {}, bool closedOutput = false)
    {
        QProcess program;
        QSignalSpy finished(&program, &QProcess::finished);
        if (!startProgram(program, extra, closedOutput) || !finished.wait(kWaitMs))
            return -1;
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

    // Changes one byte of the staged installer in place, keeping its file and mode.
    static bool changeInPlace(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.seek(12) && file.write("!", 1) == 1;
    }

private slots:
    void initTestCase() { QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

    void init()
    {
        m_root = std::make_unique<TempRoot>();
        m_install = std::make_unique<InstallFixture>(*m_root);
        QVERIFY(m_install->isValid());
        m_program = m_install->install(1, QStringLiteral("0.2.1/build17"), readAll(TOBRIN_UPDATE_HARNESS));
        QVERIFY(!m_program.isEmpty());
        const QString helper = QFileInfo(m_program).path() + QStringLiteral("/TobrinUpdateHelper");
        QVERIFY(QFile::copy(TOBRIN_TEST_HELPER, helper));
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_state = m_root->filePath(QStringLiteral("guest/software-update"));
        m_log = m_root->filePath(QStringLiteral("program.log"));
        m_service = std::make_unique<SoftwareService>();
        QVERIFY(m_service->listen());
    }

    void cleanup()
    {
        endChildren();
        m_service.reset();
        m_install.reset();
        m_root.reset();
    }

    void update_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::newRow("success") << Scenario::Success;
        QTest::newRow("success with the program's output a closed pipe") << Scenario::OutputClosed;
        QTest::newRow("bad signature") << Scenario::BadSignature;
        QTest::newRow("installer changed on the service") << Scenario::ServiceInstallerChanged;
        QTest::newRow("installer changed in the stage after verification") << Scenario::StageInstallerChanged;
        QTest::newRow("installer exits 2") << Scenario::InstallerFails;
        QTest::newRow("program never exits after commit") << Scenario::ProgramStays;
        QTest::newRow("helper killed while waiting for the program") << Scenario::HelperKilled;
    }

    void update()
    {
        QFETCH(Scenario, scenario);
        SoftwareReleaseBuilder release(readAll(TOBRIN_TEST_RELEASE_KEY));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        release.set(QStringLiteral("issuedAt"), now - 3600).set(QStringLiteral("expiresAt"), now + 86400);
        release.set(QStringLiteral("payloadSHA256"), kNewPayload);
        release.set(
            QStringLiteral("executableSHA256"),
            QString::fromLatin1(
                QCryptographicHash::hash(readAll(TOBRIN_PROGRAM_STUB), QCryptographicHash::Sha256).toHex()));
        const FakeInstaller::Target target{m_install->installRoot(),
                                           2,
                                           QStringLiteral("0.2.2/build18"),
                                           kNewPayload,
                                           QString::fromLatin1(TOBRIN_PROGRAM_STUB),
                                           QString::fromLatin1(TOBRIN_TEST_HELPER)};
        const QByteArray installer = FakeInstaller::script(
            scenario == Scenario::InstallerFails ? FakeInstaller::Mode::Exit : FakeInstaller::Mode::Install,
            target, 2);
        QVERIFY(!installer.isEmpty());
        release.setInstaller(installer);
        TobrinTest::TestSigner stranger;
        m_service->setDocument(scenario == Scenario::BadSignature ? release.documentSignedBy(stranger)
                                                                  : release.document());
        m_service->setInstaller(kInstallerName,
                                scenario == Scenario::ServiceInstallerChanged
                                    ? QByteArray(installer).replace(12, 1, "!")
                                    : installer);
        const QByteArray before = treeDigest(m_install->installRoot());

        if (scenario == Scenario::StageInstallerChanged) {
            QProcess program;
            const QString go = m_root->filePath(QStringLiteral("go"));
            QVERIFY(startProgram(program, {QStringLiteral("--hold"), go}));
            QTRY_VERIFY_WITH_TIMEOUT(logHasVerified(), kWaitMs);
            QCOMPARE(stages().size(), 1);
            QVERIFY(changeInPlace(m_state + u'/' + stages().first() + u'/' + kInstallerName));
            QFile release(go);
            QVERIFY(release.open(QIODevice::WriteOnly));
            release.close();
            QTRY_COMPARE_WITH_TIMEOUT(logLines().last(), kHandoffFailedText, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(stages().isEmpty(), kWaitMs);
            QCOMPARE(program.state(), QProcess::Running);
            QCOMPARE(childIds(QString::number(program.processId())), QList<pid_t>());
            program.kill();
            program.waitForFinished();
        } else if (scenario == Scenario::HelperKilled) {
            QProcess program;
            QVERIFY(startProgram(program, {QStringLiteral("--stay")}));
            QTRY_VERIFY_WITH_TIMEOUT(logLines().contains(kQuittingText), kWaitMs);
            // The program stays, so its helper waits for it to go.
            const QList<pid_t> helpers = childIds(QString::number(program.processId()));
            QCOMPARE(helpers.size(), 1);
            QVERIFY(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(helpers.first()))
                        .endsWith(QStringLiteral("/TobrinUpdateHelper")));
            QCOMPARE(::kill(helpers.first(), SIGKILL), 0);
            program.kill();
            program.waitForFinished();
            const QStringList stale = stages();
            QCOMPARE(stale.size(), 1);
            QCOMPARE(result(), QString());
            QCOMPARE(treeDigest(m_install->installRoot()), before);
            QCOMPARE(runProgram(), 0);
            QCOMPARE(logLines().last(), kQuittingText);
            QVERIFY(!stages().contains(stale.first()));
        } else if (scenario == Scenario::ProgramStays) {
            QProcess program;
            QVERIFY(startProgram(program, {QStringLiteral("--stay")}));
            QTRY_VERIFY_WITH_TIMEOUT(logLines().contains(kQuittingText), kWaitMs);
            // The helper waits 5 s for the program to go, then gives up.
            QTRY_COMPARE_WITH_TIMEOUT(result(), QStringLiteral("handoff-rejected-or-recovery-required"),
                                      kWaitMs);
            QCOMPARE(program.state(), QProcess::Running);
            program.kill();
            program.waitForFinished();
        } else {
            const int code = runProgram({}, scenario == Scenario::OutputClosed);
            const bool handedOver = scenario == Scenario::Success || scenario == Scenario::OutputClosed
                || scenario == Scenario::InstallerFails;
            QVERIFY2(code == (handedOver ? 0 : 1), qPrintable(logLines().join(u'|')));
            if (!handedOver) {
                QCOMPARE(logLines().last(), kVerificationText);
                QVERIFY(stages().isEmpty());
            } else {
                QCOMPARE(logLines().last(), kQuittingText);
            }
        }

        if (scenario == Scenario::Success || scenario == Scenario::OutputClosed
            || scenario == Scenario::HelperKilled) {
            QTRY_COMPARE_WITH_TIMEOUT(result(), QStringLiteral("installed"), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!runtimeEntry(QStringLiteral("program-stub-")).isEmpty(), kWaitMs);
            QVERIFY(readAll(m_install->statePath()).contains("Sequence=2"));
            return;
        }
        if (scenario == Scenario::InstallerFails) {
            QTRY_COMPARE_WITH_TIMEOUT(result(), QStringLiteral("installer-failed-old-installation-preserved"),
                                      kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!runtimeEntry(QStringLiteral("harness-started-")).isEmpty(), kWaitMs);
        }
        QCOMPARE(treeDigest(m_install->installRoot()), before);
        QCOMPARE(runProgram({QStringLiteral("--probe")}), 0);
    }
};

QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
