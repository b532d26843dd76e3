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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using TobrinTest::childIds;
using TobrinTest::endChildren;
using TobrinTest::FakeInstaller;
using TobrinTest::InstallFixture;
using TobrinTest::modeOf;
using TobrinTest::readAll;
using TobrinTest::SoftwareReleaseBuilder;
using TobrinTest::SoftwareService;
using TobrinTest::TempRoot;
using TobrinTest::treeDigest;

namespace {

// Stands for the new version's payload digest. It is the hash of a label and not of files, which
// is enough because the document and the fake installer's target are given the same value.
const QString kNewPayload = QString::fromLatin1(
    QCryptographicHash::hash("tobrin payload 0.2.2", QCryptographicHash::Sha256).toHex());
// These texts are compared with whole log lines, so a change of the program's wording has to be
// made here as well.
const QString kQuittingText = QStringLiteral("正在退出并安装，完成后会重新打开。");
const QString kVerificationText = QStringLiteral("更新签名、兼容性或文件校验失败，保留当前安装。");
const QString kHandoffFailedText = QStringLiteral("安装准备失败，当前应用继续运行。");
const QString kNotStartedText = QStringLiteral("安装准备未通过，当前应用继续运行。");
const QString kForeignItemText = QStringLiteral(
    "“%1”属于其他用户或对所有人开放，为了安全，软件更新已停止，当前安装保持不变。");
// "%2" occurs twice, and arg() fills both places with the same folder.
const QString kAboveInstallFolderOpenText = QStringLiteral(
    "安装文件夹“%1”所在的“%2”对其他用户开放，因此未下载更新。关闭后请重新检查更新：chmod go-w '%2'");
const QString kInstallerName = QStringLiteral("TobrinQt-setup-2.exe");
// The upper limit for one wait; the polls end as soon as their condition holds. It lies above the
// test helper's own waits of 5, 5 and 10 s.
constexpr int kWaitMs = 30000;

// The first two, HelperKilled, PublicRuntime, MemfdRefused and QuotedDataFolder end with release 2
// installed, HelperKilled through a second run. The others must leave the old installation as it
// was. A new value needs a row in update_data() and a place among the conditions of update().
enum class Scenario {
    Success,
    OutputClosed,
    BadSignature,
    ServiceInstallerChanged,
    StageInstallerChanged,
    InstallerFails,
    ProgramStays,
    HelperKilled,
    PublicRuntime,
    HelperRenamedOver,
    MemfdRefused,
    NoWayToRun,
    QuotedDataFolder,
};

// The guest's folders as the last run left them.
enum class Profile {
    New,
    LeftOpen,           // ours, made under umask 002 by an earlier run
    DataFolderOpen,     // the folder above ours, group-writable
    GuestOfAnotherUser, // "f1-guest" owned by someone else
};

// What the test helper reads to play a kernel refusing executable memfds.
const QString kRefusedCopies = QStringLiteral("tobrin-test-refused-copies");

} // namespace

Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(Profile)

class EndToEndTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempRoot> m_root;
    std::unique_ptr<InstallFixture> m_install;
    std::unique_ptr<SoftwareService> m_service;
    QString m_program;
    QString m_state;
    QString m_log;
    QProcessEnvironment m_environment;
    mode_t m_umask = 022;

    // The name of the first file in the runtime folder with this prefix, or empty while there is
    // none, so it can be polled. The tests use it as evidence that a program was started:
    // "program-stub-" for the new one, "harness-started-" for the old.
    QString runtimeEntry(const QString &prefix) const
    {
        const QStringList found = QDir(m_install->runtimeDirectory()).entryList({prefix + u'*'}, QDir::Files);
        return found.isEmpty() ? QString() : found.first();
    }

    QStringList stages() const { return QDir(m_state).entryList({QStringLiteral("update-*")}, QDir::Dirs); }

    // The status in the first stage's result file. It is empty while there is no stage, no file or
    // no complete JSON yet, so polling it does not trip over a half-written file.
    QString result() const
    {
        const QStringList found = stages();
        if (found.isEmpty())
            return {};
        const QByteArray bytes = readAll(m_state + u'/' + found.first()
                                         + QStringLiteral("/handoff-result.json"));
        return QJsonDocument::fromJson(bytes).object().value(QStringLiteral("status")).toString();
    }

    // A log that does not exist yet gives an empty list, so last() needs an earlier check that
    // something was logged.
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
        // The null device keeps the program's output away from a pipe that this process would have
        // to drain. For a closed output, the modifier below replaces both descriptors afterwards.
        program.setStandardOutputFile(QProcess::nullDevice());
        program.setStandardErrorFile(QProcess::nullDevice());
        program.setProcessEnvironment(m_environment);
        // Copied, so that the modifier captures values instead of this. It runs in the child
        // between fork and exec, where only async-signal-safe calls such as umask, pipe, dup2 and
        // close are allowed.
        const mode_t mask = m_umask;
        program.setChildProcessModifier([mask, closedOutput] {
            ::umask(mask);
            if (closedOutput) {
                // Once both original ends are closed, descriptors 1 and 2 hold the write end and
                // nobody holds the read end, so a write fails with EPIPE or raises SIGPIPE.
                int ends[2];
                if (::pipe(ends) == 0) {
                    ::dup2(ends[1], 1);
                    ::dup2(ends[1], 2);
                    ::close(ends[0]);
                    ::close(ends[1]);
                }
            }
        });
        program.start();
        if (!program.waitForStarted())
            return false;
        // The child has no way to report a failed pipe(), so the parent looks at what descriptor 1
        // became: the link reads like "pipe:[12345]". readlink() adds no terminator, hence the
        // zeroed buffer and the byte held back.
        char output[64] = {};
        const QByteArray link = "/proc/" + QByteArray::number(program.processId()) + "/fd/1";
        return !closedOutput
            || (::readlink(link.constData(), output, sizeof output - 1) > 0
                && QByteArray(output).startsWith("pipe:"));
    }

    // Runs the installed stand-in until it ends; its exit code, or -1.
    int runProgram(const QStringList &extra = {}, bool closedOutput = false)
    {
        // QSignalSpy::wait() keeps the event loop of this process running while the program talks
        // to the service that lives here; waitForFinished() would not.
        QProcess program;
        QSignalSpy finished(&program, &QProcess::finished);
        if (!startProgram(program, extra, closedOutput) || !finished.wait(kWaitMs))
            return -1;
        // A crash counts as -1 too, so it cannot be mistaken for one of the program's own exit
        // codes.
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

    // Changes one byte of the staged installer in place, keeping its file and mode.
    static bool changeInPlace(const QString &path)
    {
        // Opening for reading and writing does not truncate, so the size stays as announced and
        // the digest is what gives the change away.
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.seek(12) && file.write("!", 1) == 1;
    }

    // Exists only if the script from renameForeignOver() was run.
    QString probeMarker() const { return m_root->filePath(QStringLiteral("foreign-code-ran")); }

    // Renames a script that leaves the probe's marker over the path.
    bool renameForeignOver(const QString &path) const
    {
        // Written beside the target so that the rename stays within one file system. The rename
        // puts a different file under the old name, while changeInPlace() alters the same file:
        // the two ways a stage can change after it was verified.
        const QString foreign = path + QStringLiteral(".foreign");
        QFile file(foreign);
        const QByteArray script = "#!/bin/sh\n: > '" + QFile::encodeName(probeMarker()) + "'\n";
        return file.open(QIODevice::WriteOnly) && file.write(script) == script.size()
            && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
            && ::rename(QFile::encodeName(foreign).constData(), QFile::encodeName(path).constData()) == 0;
    }

    // "all" makes the test helper refuse unnamed files too; other content refuses just the
    // executable memfds. The file must be there before the helper starts, because it is read once
    // at startup.
    bool refuseCopies(const QByteArray &which) const
    {
        QFile marker(m_install->runtimeDirectory() + u'/' + kRefusedCopies);
        return marker.open(QIODevice::WriteOnly) && marker.write(which) == which.size();
    }

    // The folder is named after the sequence and the first 16 hex digits of the payload digest.
    QString newVersionFolder() const
    {
        return m_install->installRoot() + QStringLiteral("/versions/2-") + kNewPayload.left(16);
    }

    // Serves release 2 with an installer of the mode.
    void serve(FakeInstaller::Mode mode, Scenario scenario = Scenario::Success)
    {
        // The helper has a fixed test key compiled in, so the release is signed with the key from
        // this file; a fresh one would not match.
        SoftwareReleaseBuilder release(readAll(TOBRIN_TEST_RELEASE_KEY));
        // The program and the helper are separate processes without a test clock, so the release
        // is dated around the real time: issued an hour ago, expiring in a day.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        release.set(QStringLiteral("issuedAt"), now - 3600).set(QStringLiteral("expiresAt"), now + 86400);
        release.set(QStringLiteral("payloadSHA256"), kNewPayload);
        // The digest of the stub, which is also the file handed to the fake installer as the new
        // program.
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
        const QByteArray installer = FakeInstaller::script(mode, target, 2);
        QVERIFY(!installer.isEmpty());
        release.setInstaller(installer);
        // Its signature is well formed and covers the same payload; it just comes from another
        // key.
        TobrinTest::TestSigner stranger;
        m_service->setDocument(scenario == Scenario::BadSignature ? release.documentSignedBy(stranger)
                                                                  : release.document());
        // The document describes the original installer. The changed one swaps one byte for
        // another, so its length still fits and the digest does not.
        m_service->setInstaller(kInstallerName,
                                scenario == Scenario::ServiceInstallerChanged
                                    ? QByteArray(installer).replace(12, 1, "!")
                                    : installer);
    }

private slots:
    // The helper outlives the program that started it. As a subreaper this process inherits such
    // orphans in place of init, so cleanup() can find and reap them.
    void initTestCase() { QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

    void init()
    {
        m_root = std::make_unique<TempRoot>();
        m_install = std::make_unique<InstallFixture>(*m_root);
        QVERIFY(m_install->isValid());
        // Sequence 1 is installed with the test harness as its program, so release 2 counts as
        // newer.
        m_program = m_install->install(1, QStringLiteral("0.2.1/build17"), readAll(TOBRIN_UPDATE_HARNESS));
        QVERIFY(!m_program.isEmpty());
        const QString helper = QFileInfo(m_program).path() + QStringLiteral("/TobrinUpdateHelper");
        QVERIFY(QFile::copy(TOBRIN_TEST_HELPER, helper));
        // QFile::copy() carries over the mode of the build's file, so the mode is set to 0700
        // explicitly.
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        m_state = m_root->filePath(QStringLiteral("guest/software-update"));
        m_log = m_root->filePath(QStringLiteral("program.log"));
        m_service = std::make_unique<SoftwareService>();
        QVERIFY(m_service->listen());
        // Taken afresh for each row, so that the TMPDIR of one scenario does not reach the next;
        // the same goes for the umask.
        m_environment = QProcessEnvironment::systemEnvironment();
        m_umask = 022;
    }

    void cleanup()
    {
        // Processes go first, because a helper or a started program could still use the folders.
        // The temporary root goes last, since the installation was built in it.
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
        QTest::newRow("public runtime folder with TMPDIR set") << Scenario::PublicRuntime;
        QTest::newRow("helper renamed over in the stage") << Scenario::HelperRenamedOver;
        QTest::newRow("executable memfds refused") << Scenario::MemfdRefused;
        QTest::newRow("no way to run a checked copy") << Scenario::NoWayToRun;
        QTest::newRow("data folder named with double quotes") << Scenario::QuotedDataFolder;
    }

    // Prepares the scenario, drives the program through one of four branches and then checks the
    // outcome in common. The installed scenarios return early from that last part; the rest go on
    // to prove that the old installation is unchanged and still runs.
    void update()
    {
        QFETCH(Scenario, scenario);
        serve(scenario == Scenario::InstallerFails ? FakeInstaller::Mode::Exit : FakeInstaller::Mode::Install,
              scenario);
        // Taken before the program starts and compared at the end, so it covers whatever the
        // program, the helper and the installer do in between.
        const QByteArray before = treeDigest(m_install->installRoot());
        // Its stage, the helper's path and the installer's log argument all hold quotes.
        if (scenario == Scenario::QuotedDataFolder)
            m_state = m_root->filePath(QStringLiteral("guest \"quoted\"/software-update"));
        if (scenario == Scenario::PublicRuntime) {
            // Qt then keeps the runtime folder below TMPDIR, on both sides.
            QCOMPARE(::chmod(QFile::encodeName(m_install->runtimeDirectory()).constData(), 0755), 0);
            const QString tmp = m_root->filePath(QStringLiteral("tmp"));
            QVERIFY(QDir().mkpath(tmp));
            // Goes into the program's environment alone, from where the helper inherits it; this
            // process keeps its own.
            m_environment.insert(QStringLiteral("TMPDIR"), tmp);
        }
        if (scenario == Scenario::MemfdRefused || scenario == Scenario::NoWayToRun)
            QVERIFY(refuseCopies(scenario == Scenario::NoWayToRun ? "all" : "memfd"));

        // Both change the stage between the program's verification and the hand-off. "--hold"
        // makes the program wait there until the "go" file appears, so the change cannot come too
        // early or too late.
        if (scenario == Scenario::StageInstallerChanged || scenario == Scenario::HelperRenamedOver) {
            QProcess program;
            const QString go = m_root->filePath(QStringLiteral("go"));
            QVERIFY(startProgram(program, {QStringLiteral("--hold"), go}));
            QTRY_VERIFY_WITH_TIMEOUT(logHasVerified(), kWaitMs);
            // With exactly one stage, first() below is the one in use.
            QCOMPARE(stages().size(), 1);
            const QString stage = m_state + u'/' + stages().first();
            if (scenario == Scenario::HelperRenamedOver)
                QVERIFY(renameForeignOver(stage + QStringLiteral("/TobrinUpdateHelper")));
            else
                QVERIFY(changeInPlace(stage + u'/' + kInstallerName));
            // Creating the empty file is the signal; its content does not matter.
            QFile release(go);
            QVERIFY(release.open(QIODevice::WriteOnly));
            release.close();
            // The changed installer fails the helper's check, the renamed-in
            // helper the program's own before it starts.
            QTRY_COMPARE_WITH_TIMEOUT(
                logLines().last(),
                scenario == Scenario::HelperRenamedOver ? kNotStartedText : kHandoffFailedText, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(stages().isEmpty(), kWaitMs);
            // The message promises that the application keeps running, so the process must still
            // be there, with no helper left below it.
            QCOMPARE(program.state(), QProcess::Running);
            QCOMPARE(childIds(QString::number(program.processId())), QList<pid_t>());
            program.kill();
            program.waitForFinished();
        } else if (scenario == Scenario::HelperKilled) {
            QProcess program;
            // "--stay" keeps the program alive after the commit, which holds the helper in its
            // wait long enough to be found and killed.
            QVERIFY(startProgram(program, {QStringLiteral("--stay")}));
            QTRY_VERIFY_WITH_TIMEOUT(logLines().contains(kQuittingText), kWaitMs);
            // The program stays, so its helper waits for it to go.
            const QList<pid_t> helpers = childIds(QString::number(program.processId()));
            QCOMPARE(helpers.size(), 1);
            // Makes sure that the process about to be killed is the helper and not another child
            // of the program.
            QVERIFY(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(helpers.first()))
                        .endsWith(QStringLiteral("/TobrinUpdateHelper")));
            // SIGKILL cannot be caught, so the helper has no chance to write a result or remove
            // its stage. Both are checked below, along with the untouched installation.
            QCOMPARE(::kill(helpers.first(), SIGKILL), 0);
            program.kill();
            program.waitForFinished();
            const QStringList stale = stages();
            QCOMPARE(stale.size(), 1);
            QCOMPARE(result(), QString());
            QCOMPARE(treeDigest(m_install->installRoot()), before);
            // A second, ordinary run has to succeed despite the stale stage and clear it away. Its
            // own stage has another name, and the common checks below then wait for its result.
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
            // Giving up must not end the program: it is still running until the test kills it.
            QCOMPARE(program.state(), QProcess::Running);
            program.kill();
            program.waitForFinished();
        } else {
            const int code = runProgram({}, scenario == Scenario::OutputClosed);
            // A failing installer counts as handed over, because the program has already quit with
            // 0 by then. A bad signature, a changed download and a refused copy are noticed while
            // it still runs and end it with 1.
            const bool handedOver = scenario != Scenario::BadSignature
                && scenario != Scenario::ServiceInstallerChanged && scenario != Scenario::NoWayToRun;
            QVERIFY2(code == (handedOver ? 0 : 1), qPrintable(logLines().join(u'|')));
            if (scenario == Scenario::NoWayToRun) {
                // Refused while the program still runs: it never quit for it.
                QCOMPARE(logLines().last(), kHandoffFailedText);
                QVERIFY(!logLines().contains(kQuittingText));
                QTRY_VERIFY_WITH_TIMEOUT(stages().isEmpty(), kWaitMs);
            } else if (!handedOver) {
                QCOMPARE(logLines().last(), kVerificationText);
                // Checked at once and not polled: after a failed verification the stage must be
                // gone by the time the program has ended.
                QVERIFY(stages().isEmpty());
            } else {
                QCOMPARE(logLines().last(), kQuittingText);
            }
        }

        // Stands before the early return so that it applies to each scenario, not just to the one
        // that plants the script.
        QVERIFY(!QFile::exists(probeMarker()));
        if (scenario == Scenario::Success || scenario == Scenario::OutputClosed
            || scenario == Scenario::HelperKilled || scenario == Scenario::PublicRuntime
            || scenario == Scenario::MemfdRefused || scenario == Scenario::QuotedDataFolder) {
            QTRY_COMPARE_WITH_TIMEOUT(result(), QStringLiteral("installed"), kWaitMs);
            // The result and the start of the new program are separate events, so each gets its
            // own wait.
            QTRY_VERIFY_WITH_TIMEOUT(!runtimeEntry(QStringLiteral("program-stub-")).isEmpty(), kWaitMs);
            QVERIFY(readAll(m_install->statePath()).contains("Sequence=2"));
            return;
        }
        // The helper reports the failure and then has to start the old program again, which leaves
        // the harness's own entry.
        if (scenario == Scenario::InstallerFails) {
            QTRY_COMPARE_WITH_TIMEOUT(result(), QStringLiteral("installer-failed-old-installation-preserved"),
                                      kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!runtimeEntry(QStringLiteral("harness-started-")).isEmpty(), kWaitMs);
        }
        // The digest covers names, modes and contents, so a leftover file or a changed permission
        // fails as well as changed bytes.
        QCOMPARE(treeDigest(m_install->installRoot()), before);
        // Unchanged files are not quite enough: the old program must also start from them and end
        // with 0.
        QCOMPARE(runProgram({QStringLiteral("--probe")}), 0);
    }

    void profileUnderUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<Profile>("profile");
        // A umask of 002 leaves group write on: 0777 without 002 is 0775. With 000 a folder would
        // even come out as 0777.
        QTest::addRow("umask 002, new profile") << 002 << Profile::New;
        QTest::addRow("umask 002, folders an earlier run left 0775") << 002 << Profile::LeftOpen;
        QTest::addRow("umask 000, new profile") << 000 << Profile::New;
        QTest::addRow("umask 000, folders an earlier run left 0775") << 000 << Profile::LeftOpen;
        QTest::addRow("umask 002, data folder above ours 0775") << 002 << Profile::DataFolderOpen;
        QTest::addRow("umask 002, guest folder of another user") << 002 << Profile::GuestOfAnotherUser;
    }

    // The program's own folders are private whatever the umask, so that the
    // stage below them passes; a folder that is not ours stays as it is, and
    // refused.
    void profileUnderUmask()
    {
        QFETCH(int, mask);
        QFETCH(Profile, profile);
        const QString data = m_root->filePath(QStringLiteral("data"));
        // Ordered from the outside in. at(2) is the guest folder and last() the state folder, so a
        // new entry must not shift them.
        const QStringList own{data + QStringLiteral("/QuorvaleTobrin"),
                              data + QStringLiteral("/QuorvaleTobrin/TobrinQt"),
                              data + QStringLiteral("/QuorvaleTobrin/TobrinQt/f1-guest"),
                              data + QStringLiteral("/QuorvaleTobrin/TobrinQt/f1-guest/software-update")};
        QString notOurs;
        switch (profile) {
        case Profile::New:
            break;
        case Profile::LeftOpen:
            for (const QString &folder : own) {
                QVERIFY(QDir().mkpath(folder));
                // mkpath() is subject to this process's umask, so the mode is set afterwards,
                // folder by folder.
                QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0775), 0);
            }
            break;
        case Profile::DataFolderOpen:
            // The installation lies below this folder as well, which is why the expected message
            // names both.
            notOurs = data;
            QCOMPARE(::chmod(QFile::encodeName(data).constData(), 0775), 0);
            break;
        case Profile::GuestOfAnotherUser:
            // Skips this row alone; the others run without root.
            if (::geteuid() != 0)
                QSKIP("a folder of another user needs root to give it away");
            notOurs = own.at(2);
            QVERIFY(QDir().mkpath(notOurs));
            // 65534 is an id other than root's, and as root the test can still read the folder
            // afterwards.
            QCOMPARE(::chown(QFile::encodeName(notOurs).constData(), 65534, 65534), 0);
            QCOMPARE(::chmod(QFile::encodeName(notOurs).constData(), 0775), 0);
            break;
        }
        serve(FakeInstaller::Mode::Install);
        m_state = own.last();
        // Applied in the program's child process, not here, so the folders made by the test keep
        // their modes.
        m_umask = mode_t(mask);
        const QByteArray before = treeDigest(m_install->installRoot());

        const int code = runProgram({QStringLiteral("--profile")});
        if (!notOurs.isEmpty()) {
            QVERIFY2(code == 1, qPrintable(logLines().join(u'|')));
            // The folder at fault is named; one above the installation too
            // stops the check before anything is downloaded.
            QCOMPARE(logLines().last(),
                     profile == Profile::DataFolderOpen
                         ? kAboveInstallFolderOpenText.arg(m_install->installRoot(), notOurs)
                         : kForeignItemText.arg(notOurs));
            // Mode and owner must be as they were: the program may refuse such a folder but not
            // repair it.
            QCOMPARE(modeOf(notOurs), mode_t(0775));
            QCOMPARE(QFileInfo(notOurs).ownerId(), profile == Profile::DataFolderOpen ? ::geteuid() : 65534u);
            QCOMPARE(treeDigest(m_install->installRoot()), before);
            return;
        }
        QVERIFY2(code == 0, qPrintable(logLines().join(u'|')));
        QTRY_COMPARE_WITH_TIMEOUT(result(), QStringLiteral("installed"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!runtimeEntry(QStringLiteral("program-stub-")).isEmpty(), kWaitMs);
        // For the LeftOpen rows this shows that existing folders were tightened from 0775, not
        // just that new ones are created private.
        for (const QString &folder : own)
            QCOMPARE(modeOf(folder), mode_t(0700));
        // The installer made its folders under umask 077, whatever the program's.
        QCOMPARE(modeOf(newVersionFolder()), mode_t(0700));
        QCOMPARE(modeOf(newVersionFolder() + QStringLiteral("/EncryptedAssets")), mode_t(0700));
    }
};

// Gives the test a QCoreApplication, whose event loop the spies and the polling macros need.
QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
