/*
 * Drives the update helper as a real process through whole hand-offs and checks its exit code,
 * result file, notice, started programs and what is left on disk. For each data row, init() lays
 * out a temporary install with a running old program, a stage holding a copy of the helper, and
 * the three events both sides signal through. A test calls stageRelease() to put the installer and
 * signed release in the stage, then handOff() to start the helper, wait for ready and answer as
 * the program would. Afterwards startedProgram() takes the record of a restarted program and reaps
 * it, and must come before nothingStarted(), which fails on a leftover child or record.
 */
#include "fakeinstaller.h"
#include "handofftree.h"
#include "installfixture.h"
#include "softwarereleasebuilder.h"
#include "temproot.h"
#include "umaskscope.h"
#include "software/handoffevents.h"
#include "software/handoffprocess.h"
#include "software/handoffsecurity.h"
#include "software/softwareplatform.h"
#include "software/updatenotice.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TobrinSoftware;
using TobrinTest::childIds;
using TobrinTest::endChildren;
using TobrinTest::FakeInstaller;
using TobrinTest::InstallFixture;
using TobrinTest::modeOf;
using TobrinTest::readAll;
using TobrinTest::readStartRecord;
using TobrinTest::SoftwareReleaseBuilder;
using TobrinTest::StartRecord;
using TobrinTest::TempRoot;
using TobrinTest::treeDigest;

// QFETCH and addColumn carry the values through QVariant, so the enums used as data columns must
// be known to Qt's meta-type system.
Q_DECLARE_METATYPE(FakeInstaller::Mode)

namespace {

// Names the events in createEvents() and is also the helper's fourth argument, so both sides
// arrive at the same events. It contains letters, which the upper-case row of argumentsAreRefused
// needs in order to differ from it.
const QString kUuid = QStringLiteral("5d1c2b7e-8f4a-4e3b-9c6d-0a1b2c3d4e5f");
// Digest of a made-up text that acts as the payload hash. The signed release, the fake installer's
// target and the folder name in newProgram() are built from it and have to agree.
const QString kNewPayload = QString::fromLatin1(
    QCryptographicHash::hash("tobrin payload 0.2.2", QCryptographicHash::Sha256).toHex());
// Limit for one expected step, 30 seconds. The helper's exit gets twice that.
constexpr int kWaitMs = 30000;

// An existing file is truncated and rewritten in place, so it keeps its identity. The permissions
// are set explicitly after the write, so the final mode does not depend on the umask. A short
// write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && file.setPermissions(permissions);
}

// Changes one byte where it is, keeping the file's size and identity.
bool flipByte(const QString &path, qint64 offset)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
        return false;
    char byte = 0;
    // getChar() moves the position on by one, so the second seek is needed to write back over the
    // same byte. The XOR with 1 turns over the lowest bit, so the byte is certain to differ: 0x41
    // becomes 0x40.
    return file.getChar(&byte) && file.seek(offset) && file.putChar(char(byte ^ 1));
}

// The tests compare whole files byte for byte. This works because QJsonObject keeps its keys
// sorted and Compact adds no spaces: "installed", 0, true gives installerExit, installerRemoved,
// schema, status in that order.
QByteArray resultBytes(const QString &status, int installerExit, bool removed)
{
    const QJsonObject result{{u"installerExit"_qs, installerExit},
                             {u"installerRemoved"_qs, removed},
                             {u"schema"_qs, u"tobrin-windows-update-handoff/v1"_qs},
                             {u"status"_qs, status}};
    return QJsonDocument(result).toJson(QJsonDocument::Compact);
}

bool waitUntilExited(const TobrinCore::HandleHolder &process, int timeoutMs)
{
    // The descriptor becomes readable when the process ends. Polling does not reap it, so the exit
    // code can still be fetched afterwards. A timeout gives 0 and an error -1, and both count as
    // not exited.
    pollfd entry{process.get(), POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1;
}

// True while this test has any child, running or not yet reaped. The test is
// a subreaper, so whatever the helper started comes back to it.
bool hasChildren()
{
    siginfo_t info{};
    // With WNOHANG the call succeeds as long as a child exists, even if none has ended, and fails
    // once there is none. WNOWAIT leaves an ended child in place for a later waitpid.
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Records that started programs leave in the runtime folder. They show that a program ran even
// after its process is gone.
QStringList stubRecords(const QString &folder)
{
    return QDir(folder).entryList({u"program-stub-*"_qs}, QDir::Files);
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

// Qt Test runs init() before and cleanup() after each data row, so the members below describe one
// row and a change made by one row does not reach the next.
class ProgramTest : public QObject
{
    Q_OBJECT

public:
    // How the test, playing the program, answers a helper that is ready.
    enum class MainSide {
        Commit,
        // Also passed by tests that expect a refusal. The answer is then not sent, and if the
        // helper did get ready after all, it would be told to cancel rather than to install.
        CancelBeforeCommit,
        ExitWithoutCommit,
        // The commit is given but the parent keeps running, so the helper has to give up waiting
        // by itself.
        StayAfterCommit
    };
    // What is wrong when the helper starts.
    enum class Fault {
        OpenStage,
        WrongStartTime,
        ParentElsewhere,
        ParentOfAnotherUser,
        ParentGone,
        InstallerOneByteOff,
        OtherSigningKey,
        NoWayToRunTheInstaller,
        InstallFolderOpen,
        OldProgramOpen,
        RuntimeBelowAnOpenFolder,
        RuntimeBelowAnotherUsersFolder,
    };
    // What changes between the commit and the parent's exit.
    enum class Change {
        InstallerRewritten,
        ReleaseResigned,
        StateRewritten,
        MarkerAppeared
    };
    // What another program swaps once the helper is ready.
    enum class Swap {
        InstallerRenamedOver,
        StageReplaced,
        StageReplacedByAnotherUser
    };
    // How a program the helper starts could be other than the checked file.
    enum class Start {
        OldProgramRenamedOverAfterFailure,
        NewProgramRenamedOverByAnotherUser,
        ExecutableMemfdsRefused,
    };

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void argumentsAreRefused_data();
    void argumentsAreRefused();
    void productionHelperWithoutKey();
    void neverReady_data();
    void neverReady();
    void programWithdraws_data();
    void programWithdraws();
    void changedAfterCommit_data();
    void changedAfterCommit();
    void installerOutcomes_data();
    void installerOutcomes();
    void installerPastTheLimit();
    void swapsAfterReady_data();
    void swapsAfterReady();
    void secondHelperIsRefused();
    void startsOnlyWhatWasChecked_data();
    void startsOnlyWhatWasChecked();
    void newProgramMustBePrivate_data();
    void newProgramMustBePrivate();
    void lastCheckRefused_data();
    void lastCheckRefused();

private:
    QString helperInStage() const { return m_stage + u"/TobrinUpdateHelper"; }
    QString resultPath() const { return m_stage + u"/handoff-result.json"; }
    QString installerPath() const { return m_stage + u"/TobrinQt-setup-2.exe"; }
    QString logPath() const { return m_stage + u"/installer.log"; }
    QString noticePath() const { return m_stage + u"/update-notice.json"; }
    QString markerPath() const { return m_install->installRoot() + u"/install-recovery"; }
    // The notice the helper left, as "<step> <cause> <item> <exit> <started>".
    QString notice() const;
    QString newProgram() const;
    QString foreignMarker() const { return m_root->filePath(u"foreign-code-ran"_qs); }
    QByteArray foreignInstaller() const;
    // Leaves a request in the current runtime folder naming which ways of making a runnable copy
    // are to be refused: "memfd" for one of them, "all" for both. It must be written before the
    // helper starts.
    bool refuseCopies(const QByteArray &which) const
    {
        return writeFile(m_install->runtimeDirectory() + u"/tobrin-test-refused-copies", which,
                         QFile::ReadOwner | QFile::WriteOwner);
    }

    // exitCode is handed to the fake installer's script. adjust runs after the usual target values
    // are set, so it can override them.
    void stageRelease(FakeInstaller::Mode mode, int exitCode = 2,
                      const std::function<void(FakeInstaller::Target &)> &adjust = {});
    // The three hand-off events, made anew in the current runtime folder.
    void createEvents();
    // prefix, when given, is a command that runs the program: its first entry is the executable
    // and the rest go before the program's path.
    void startParent(const QString &program, const QStringList &prefix = {});
    void endParent();
    QStringList handoffArguments() const;
    int handOff(MainSide side, const std::function<void()> &afterCommit = {})
    {
        return handOff(handoffArguments(), side, afterCommit);
    }
    // Starts the helper from the stage and answers it as the program would;
    // the helper's exit code.
    int handOff(const QStringList &arguments, MainSide side, const std::function<void()> &afterCommit = {});
    TobrinCore::HandleHolder startHelper(const QStringList &arguments);
    // Checks that nothing was left running and no program was started.
    bool nothingStarted();
    // Waits for the one program the helper started, takes its record and
    // reaps it.
    StartRecord startedProgram();

    // The install fixture is built on the temporary root, so the root is created first and
    // released last.
    std::unique_ptr<TempRoot> m_root;
    std::unique_ptr<InstallFixture> m_install;
    std::unique_ptr<SoftwareReleaseBuilder> m_release;
    QString m_oldProgram;
    QString m_stage;
    // State of the install tree that the helper is expected to leave alone. handOff() takes it
    // again after a change made by the test, so a comparison shows what happened from then on.
    QByteArray m_installDigest;
    // The helper sets this one and the test waits for it. The other two go the opposite way.
    HandoffEvent m_ready;
    HandoffEvent m_cancel;
    HandoffEvent m_commit;
    TobrinCore::HandleHolder m_parent;
    // Set to 0 by endParent(), which makes a second call do nothing. handoffArguments() needs it
    // to be set.
    pid_t m_parentId = 0;
    // A refusal before ready and a withdrawal after it can both end with exit code 30 and the same
    // result file. This flag tells them apart.
    bool m_wasReady = false;
    QString m_outputPath;
};

Q_DECLARE_METATYPE(ProgramTest::MainSide)
Q_DECLARE_METATYPE(ProgramTest::Fault)
Q_DECLARE_METATYPE(ProgramTest::Change)
Q_DECLARE_METATYPE(ProgramTest::Swap)
Q_DECLARE_METATYPE(ProgramTest::Start)

void ProgramTest::initTestCase()
{
    // Orphans of the helper are handed to this process instead of init. Without this, waitpid
    // could not reap the programs the helper starts, and hasChildren() would miss them.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

void ProgramTest::init()
{
    m_root = std::make_unique<TempRoot>();
    m_install = std::make_unique<InstallFixture>(*m_root);
    QVERIFY(m_install->isValid());
    // Sequence 1 is the installed old version. The staged release is sequence 2, so it is an
    // update to it.
    m_oldProgram = m_install->install(1, u"0.2.1/build17"_qs, readAll(TOBRIN_PROGRAM_STUB));
    QVERIFY(!m_oldProgram.isEmpty());

    const QString base = m_root->filePath(u"state/software-update"_qs);
    m_stage = base + u"/update-0b6f1c2d-3e4f-4a5b-8c7d-9e0f1a2b3c4d";
    QVERIFY(QDir().mkpath(base));
    // The folder has to be closed to others: neverReady shows that a stage at 0755 is refused
    // without even a result file.
    createPrivateDirectory(m_stage);
    QVERIFY(QFile::copy(TOBRIN_TEST_HELPER, helperInStage()));
    QVERIFY(QFile::setPermissions(helperInStage(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QByteArray key = readAll(TOBRIN_TEST_RELEASE_KEY);
    m_release = std::make_unique<SoftwareReleaseBuilder>(key);
    QCOMPARE(m_release->publicKey().size(), 32);
    // The release is valid from an hour ago until a day from now, so neither end of the period can
    // be crossed while a test runs.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    m_release->set(u"issuedAt"_qs, now - 3600).set(u"expiresAt"_qs, now + 86400);
    m_release->set(u"payloadSHA256"_qs, kNewPayload);
    // The fake installer puts this same stub in place as the new program, so the signed hash
    // matches unless the chosen mode installs another executable.
    m_release->set(
        u"executableSHA256"_qs,
        QString::fromLatin1(
            QCryptographicHash::hash(readAll(TOBRIN_PROGRAM_STUB), QCryptographicHash::Sha256).toHex()));

    createEvents();
    startParent(m_oldProgram);
    // Taken once the old version is in place and before any helper runs.
    m_installDigest = treeDigest(m_install->installRoot());
    m_outputPath = m_root->filePath(u"helper-output"_qs);
    m_wasReady = false;
}

void ProgramTest::cleanup()
{
    // Read now because releasing the root takes the file with it. The comparison waits until the
    // end, since a failing QCOMPARE returns at once and would skip ending the children and
    // releasing the folders.
    const QByteArray printed = readAll(m_outputPath);
    m_parent.reset();
    endChildren();
    m_ready = HandoffEvent();
    m_cancel = HandoffEvent();
    m_commit = HandoffEvent();
    m_release.reset();
    m_install.reset();
    m_root.reset();
    QCOMPARE(printed, QByteArray());
}

void ProgramTest::createEvents()
{
    // Assigning drops the earlier events, so this can be called again after the runtime folder has
    // moved.
    const QString events = Platform::handoffEventBaseName(kUuid);
    m_ready = createHandoffEvent(events, Platform::kReadySuffix);
    m_cancel = createHandoffEvent(events, Platform::kCancelSuffix);
    m_commit = createHandoffEvent(events, Platform::kCommitSuffix);
}

QString ProgramTest::notice() const
{
    // A missing or unreadable notice gives an empty string, which is what the row for a successful
    // install expects.
    const std::optional<UpdateNotice> notice = parseUpdateNotice(readAll(noticePath()));
    if (!notice)
        return {};
    // Encoding the parsed notice again yields step and cause as their written names, so the test
    // needs no table of its own for them.
    QJsonObject fields = QJsonDocument::fromJson(encodeUpdateNotice(*notice)).object();
    // An empty item becomes "-" so that there are five parts in each case. An installer that exits
    // 2, followed by a restart, reads "installer-failed none - 2 started".
    return QStringList{fields.value(u"step"_qs).toString(), fields.value(u"cause"_qs).toString(),
                       notice->item.isEmpty() ? u"-"_qs : notice->item,
                       QString::number(notice->installerExit),
                       notice->oldProgramStarted ? u"started"_qs : u"not started"_qs}
        .join(u' ');
}

QString ProgramTest::newProgram() const
{
    // The folder is the sequence, a hyphen and the first 16 hex digits of the payload hash. It
    // must follow the sequence and hash that stageRelease() gives the installer.
    return m_install->installRoot() + u"/versions/2-" + kNewPayload.left(16) + u"/TobrinQt";
}

void ProgramTest::stageRelease(FakeInstaller::Mode mode, int exitCode,
                               const std::function<void(FakeInstaller::Target &)> &adjust)
{
    FakeInstaller::Target target;
    target.installRoot = m_install->installRoot();
    // The number also appears in newProgram() and installerPath(), so the three have to change
    // together.
    target.sequence = 2;
    target.businessVersion = u"0.2.2/build18"_qs;
    target.payloadSHA256 = kNewPayload;
    target.program = QString::fromLatin1(TOBRIN_PROGRAM_STUB);
    target.helper = QString::fromLatin1(TOBRIN_TEST_HELPER);
    if (adjust)
        adjust(target);
    const QByteArray installer = FakeInstaller::script(mode, target, exitCode);
    QVERIFY(!installer.isEmpty());
    // The installer has to be set before document() is called below, so that the signed document
    // describes exactly the bytes written to the stage.
    m_release->setInstaller(installer);
    QVERIFY(writeFile(installerPath(), installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(
        writeFile(m_stage + u"/release.json", m_release->document(), QFile::ReadOwner | QFile::WriteOwner));
}

void ProgramTest::startParent(const QString &program, const QStringList &prefix)
{
    endParent();
    // With the prefix {setpriv, --reuid=65534, --regid=65534, --clear-groups}, setpriv is started
    // with its three options, then the program's path, then --wait. Without a prefix the program
    // itself gets --wait.
    const QStringList arguments = prefix.isEmpty() ? QStringList{u"--wait"_qs}
                                                   : prefix.mid(1) + QStringList{program, u"--wait"_qs};
    m_parent = startProcess(prefix.isEmpty() ? program : prefix.first(), arguments, folderOf(program));
    m_parentId = pid_t(processId(m_parent));
}

// Kills and reaps the parent. It is a child of the test, so until it is reaped it would keep its
// id and count in hasChildren().
void ProgramTest::endParent()
{
    if (m_parentId) {
        ::kill(m_parentId, SIGKILL);
        ::waitpid(m_parentId, nullptr, 0);
    }
    m_parentId = 0;
}

QStringList ProgramTest::handoffArguments() const
{
    // The start time goes with the id because an id alone can be taken over by a later process.
    // Call this while the parent exists: after endParent() the id is 0.
    return {u"--handoff"_qs, QString::number(m_parentId), QString::number(processCreationTime(m_parent)),
            kUuid};
}

TobrinCore::HandleHolder ProgramTest::startHelper(const QStringList &arguments)
{
    // The test's own output and error go to a file that must stay empty:
    // neither the helper nor anything it starts may write to what it was
    // started with.
    const TobrinCore::HandleHolder output(
        ::open(QFile::encodeName(m_outputPath).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    // Text still buffered for the real output would otherwise be written to the file once the
    // descriptors are switched, and cleanup() would take it for the helper's.
    std::fflush(stdout);
    std::fflush(stderr);
    // The copies get numbers from 3 up, clear of the standard streams, and close on exec, so the
    // helper cannot reach the real output through them.
    const TobrinCore::HandleHolder savedOutput(::fcntl(1, F_DUPFD_CLOEXEC, 3));
    const TobrinCore::HandleHolder savedError(::fcntl(2, F_DUPFD_CLOEXEC, 3));
    ::dup2(output.get(), 1);
    ::dup2(output.get(), 2);
    TobrinCore::HandleHolder helper;
    // A failed start must not skip the two dup2 calls that restore the streams. The holder then
    // stays empty, and handOff() turns that into -1.
    try {
        helper = startProcess(helperInStage(), arguments, m_stage);
    } catch (const std::exception &) { }
    ::dup2(savedOutput.get(), 1);
    ::dup2(savedError.get(), 2);
    return helper;
}

int ProgramTest::handOff(const QStringList &arguments, MainSide side,
                         const std::function<void()> &afterCommit)
{
    const TobrinCore::HandleHolder helper = startHelper(arguments);
    if (!helper)
        return -1;
    // The wait also ends when the helper exits, so a refusal does not cost the full 30 seconds.
    // The second isSet() then tells whether the wait ended in ready or in an exit.
    m_wasReady = QTest::qWaitFor([&] { return m_ready.isSet() || !isProcessRunning(helper); }, kWaitMs)
        && m_ready.isSet();
    if (m_wasReady) {
        switch (side) {
        case MainSide::Commit:
            // The commit comes first and the parent's exit last, so afterCommit runs in the gap
            // between them, while the helper is still waiting for the parent to go.
            m_commit.set();
            if (afterCommit)
                afterCommit();
            // Includes what afterCommit changed, but is taken before the parent ends, because from
            // then on the installer may run and change the tree.
            m_installDigest = treeDigest(m_install->installRoot());
            endParent();
            break;
        case MainSide::CancelBeforeCommit:
            m_cancel.set();
            break;
        case MainSide::ExitWithoutCommit:
            endParent();
            break;
        // The parent is left running here. nothingStarted() ends it later.
        case MainSide::StayAfterCommit:
            m_commit.set();
            break;
        }
    }
    // Some tests wait for the helper to reach a limit of its own, with a parent that stays or an
    // installer that sleeps, so it gets 60 seconds rather than 30.
    if (!waitUntilExited(helper, 2 * kWaitMs))
        return -1;
    return reapProcess(helper).value_or(-1);
}

bool ProgramTest::nothingStarted()
{
    // The parent is a child too and would make hasChildren() true.
    endParent();
    // Two signs are needed: a process may still be there without a record, and a record may remain
    // from a program that has already ended and been reaped.
    return !hasChildren() && stubRecords(m_install->runtimeDirectory()).isEmpty();
}

StartRecord ProgramTest::startedProgram()
{
    endParent();
    const QString folder = m_install->runtimeDirectory();
    // The helper may be gone before the program it started has written its record, so the record
    // is waited for.
    if (!QTest::qWaitFor([&] { return !stubRecords(folder).isEmpty(); }, kWaitMs))
        return {};
    const QStringList records = stubRecords(folder);
    const QString record = folder + u'/' + records.first();
    const StartRecord start = readStartRecord(record);
    // Exactly one record is accepted. Removing it and reaping its process clear the way for
    // nothingStarted(). On failure an empty record comes back, which then differs from the program
    // path the caller expects.
    if (records.size() != 1 || !QFile::remove(record) || ::waitpid(pid_t(start.pid), nullptr, 0) != start.pid)
        return {};
    return start;
}

void ProgramTest::argumentsAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Qt calls this function before init(), when the parent of the row does not exist yet. The id
    // and start time are therefore written as @pid and @time and filled in by the test.
    const QString option = u"--handoff"_qs;
    QTest::addRow("id with a leading zero") << QStringList{option, u"0@pid"_qs, u"@time"_qs, u"@uuid"_qs};
    QTest::addRow("id with a plus sign") << QStringList{option, u"+@pid"_qs, u"@time"_qs, u"@uuid"_qs};
    QTest::addRow("id 0") << QStringList{option, u"0"_qs, u"@time"_qs, u"@uuid"_qs};
    // This is 2 to the power of 32. Cut down to 32 bits it would turn into 0.
    QTest::addRow("id beyond 32 bits") << QStringList{option, u"4294967296"_qs, u"@time"_qs, u"@uuid"_qs};
    QTest::addRow("start time 0") << QStringList{option, u"@pid"_qs, u"0"_qs, u"@uuid"_qs};
    QTest::addRow("upper-case UUID") << QStringList{option, u"@pid"_qs, u"@time"_qs, u"@UUID"_qs};
    // As long as a real UUID, so a check of the length alone would let it through.
    QTest::addRow("36 hyphens") << QStringList{option, u"@pid"_qs, u"@time"_qs, QString(36, u'-')};
    QTest::addRow("nil UUID") << QStringList{option, u"@pid"_qs, u"@time"_qs,
                                             u"00000000-0000-0000-0000-000000000000"_qs};
    QTest::addRow("UUID with braces") << QStringList{option, u"@pid"_qs, u"@time"_qs, u"{@uuid}"_qs};
    QTest::addRow("three arguments") << QStringList{option, u"@pid"_qs, u"@time"_qs};
    // Qt's application classes take options like this one out of the argument list. It still has
    // to count as one argument too many.
    QTest::addRow("Qt's own option as a fifth")
        << QStringList{option, u"@pid"_qs, u"@time"_qs, u"@uuid"_qs, u"-qmljsdebugger=port:4711"_qs};
    QTest::addRow("five arguments") << QStringList{option, u"@pid"_qs, u"@time"_qs, u"@uuid"_qs, u"@uuid"_qs};
    QTest::addRow("option in other case")
        << QStringList{u"--Handoff"_qs, u"@pid"_qs, u"@time"_qs, u"@uuid"_qs};
}

void ProgramTest::argumentsAreRefused()
{
    QFETCH(QStringList, arguments);
    stageRelease(FakeInstaller::Mode::Install);
    const QStringList good = handoffArguments();
    for (QString &argument : arguments) {
        // With a parent id of 1234, "0@pid" becomes "01234" and "+@pid" becomes "+1234". replace()
        // respects case, so @uuid and @UUID are filled in separately.
        argument.replace(u"@pid"_qs, good.at(1))
            .replace(u"@time"_qs, good.at(2))
            .replace(u"@uuid"_qs, kUuid)
            .replace(u"@UUID"_qs, kUuid.toUpper());
    }
    QCOMPARE(handOff(arguments, MainSide::CancelBeforeCommit), 30);
    QVERIFY(!m_wasReady);
    // The stage is not known yet, so there is nowhere to write a result.
    QVERIFY(!QFile::exists(resultPath()));
    QVERIFY(!QFile::exists(logPath()));
    QVERIFY(nothingStarted());
}

void ProgramTest::productionHelperWithoutKey()
{
    stageRelease(FakeInstaller::Mode::Install);
    // QFile::copy does not overwrite, so the test helper has to go first.
    QVERIFY(QFile::remove(helperInStage()));
    QVERIFY(QFile::copy(TOBRIN_PRODUCTION_HELPER, helperInStage()));
    QCOMPARE(handOff(MainSide::CancelBeforeCommit), 30);
    QVERIFY(!m_wasReady);
    // The arguments are good here, so unlike in argumentsAreRefused the helper knows its stage and
    // leaves a result in it.
    QCOMPARE(readAll(resultPath()), resultBytes(u"handoff-rejected-or-recovery-required"_qs, 30, false));
    QVERIFY(!QFile::exists(logPath()));
    QVERIFY(nothingStarted());
}

void ProgramTest::neverReady_data()
{
    QTest::addColumn<Fault>("fault");
    // False where the stage itself is the fault: the helper then refuses without writing into it.
    QTest::addColumn<bool>("resultWritten");
    QTest::addRow("stage open to others") << Fault::OpenStage << false;
    QTest::addRow("wrong start time") << Fault::WrongStartTime << true;
    QTest::addRow("parent elsewhere") << Fault::ParentElsewhere << true;
    QTest::addRow("parent of another user") << Fault::ParentOfAnotherUser << true;
    QTest::addRow("parent already gone") << Fault::ParentGone << true;
    QTest::addRow("installer one byte off") << Fault::InstallerOneByteOff << true;
    QTest::addRow("release of another key") << Fault::OtherSigningKey << true;
    QTest::addRow("no way to run a checked copy") << Fault::NoWayToRunTheInstaller << true;
    QTest::addRow("install folder open to the group") << Fault::InstallFolderOpen << true;
    QTest::addRow("old program open to all") << Fault::OldProgramOpen << true;
    QTest::addRow("runtime folder below a folder open to all") << Fault::RuntimeBelowAnOpenFolder << true;
    QTest::addRow("runtime folder below another user's folder")
        << Fault::RuntimeBelowAnotherUsersFolder << true;
}

void ProgramTest::neverReady()
{
    QFETCH(Fault, fault);
    QFETCH(bool, resultWritten);
    // Everything is staged correctly first and then one thing is spoiled, so the refusal can be
    // put down to that fault.
    stageRelease(FakeInstaller::Mode::Install);
    QStringList arguments = handoffArguments();
    switch (fault) {
    case Fault::OpenStage:
        QCOMPARE(::chmod(QFile::encodeName(m_stage).constData(), 0755), 0);
        break;
    case Fault::WrongStartTime:
        // Index 2 is the start time, after the option and the id. The id still names the running
        // parent, so only the time is off, by one unit.
        arguments[2] = QString::number(arguments.at(2).toLongLong() + 1);
        break;
    case Fault::ParentElsewhere: {
        // The same program bytes under a path outside the install, so the location is what
        // differs.
        const QString elsewhere = m_root->filePath(u"elsewhere/TobrinQt"_qs);
        QVERIFY(QDir().mkpath(folderOf(elsewhere)));
        QVERIFY(QFile::copy(m_oldProgram, elsewhere));
        startParent(elsewhere);
        arguments = handoffArguments();
        break;
    }
    // Each step up gives a shorter path, so comparing lengths ends the loop just after the
    // temporary root itself has been opened. Mode 0711 lets the other user pass through the
    // folders without listing them.
    case Fault::ParentOfAnotherUser: {
        if (::geteuid() != 0)
            QSKIP("starting a program as another user needs root");
        // The other user must be able to reach and run the installed program.
        for (QString folder = folderOf(m_oldProgram); folder.size() >= m_root->path().size();
             folder = folderOf(folder))
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
        QCOMPARE(::chmod(QFile::encodeName(m_oldProgram).constData(), 0755), 0);
        const QString setpriv = QFileInfo(QStandardPaths::findExecutable(u"setpriv"_qs)).canonicalFilePath();
        QVERIFY(!setpriv.isEmpty());
        startParent(m_oldProgram, {setpriv, u"--reuid=65534"_qs, u"--regid=65534"_qs, u"--clear-groups"_qs});
        const QString image = QStringLiteral("/proc/%1/exe").arg(m_parentId);
        // The new process shows setpriv as its image until setpriv has replaced itself with the
        // program. Starting the helper earlier could get a refusal for the wrong image instead of
        // the wrong user.
        QVERIFY(QTest::qWaitFor([&] { return QFile::symLinkTarget(image) == m_oldProgram; }, kWaitMs));
        arguments = handoffArguments();
        break;
    }
    case Fault::ParentGone:
        // Ended but not reaped: its id stays taken, so nothing else can use it.
        QCOMPARE(::kill(m_parentId, SIGKILL), 0);
        // The kill takes effect on its own time, so wait until the process has really ended.
        // m_parentId stays set, and endParent() reaps it later.
        QVERIFY(waitUntilExited(m_parent, kWaitMs));
        break;
    case Fault::InstallerOneByteOff:
        // The size stays the same, so only a look at the contents can reveal the change.
        QVERIFY(flipByte(installerPath(), 20));
        break;
    case Fault::OtherSigningKey: {
        // The document is signed, but with a key other than the one m_release was built with.
        const TobrinTest::TestSigner other;
        QVERIFY(writeFile(m_stage + u"/release.json", m_release->documentSignedBy(other),
                          QFile::ReadOwner | QFile::WriteOwner));
        break;
    }
    case Fault::NoWayToRunTheInstaller:
        // Executable memfds refused and no unnamed file either: the helper
        // must say so before ready, while the program still runs.
        QVERIFY(refuseCopies("all"));
        break;
    case Fault::InstallFolderOpen:
        // Group write is added for the whole install root. The modes of the program and its
        // version folder are left as they are.
        QCOMPARE(::chmod(QFile::encodeName(m_install->installRoot()).constData(), 0775), 0);
        break;
    case Fault::OldProgramOpen:
        // It would start again after a failed install.
        QCOMPARE(::chmod(QFile::encodeName(m_oldProgram).constData(), 0777), 0);
        break;
    case Fault::RuntimeBelowAnOpenFolder:
    case Fault::RuntimeBelowAnotherUsersFolder: {
        const bool another = fault == Fault::RuntimeBelowAnotherUsersFolder;
        if (another && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        const QByteArray way = QFile::encodeName(m_root->filePath(u"way"_qs));
        QVERIFY(m_install->moveRuntimeDirectory(m_root->filePath(u"way"_qs)));
        // The folder stays closed while the events are made anew, because those in the earlier
        // runtime folder do not move along. It is opened or given away only after that, so the
        // fault concerns where the events lie and not whether they exist.
        QCOMPARE(::chmod(way.constData(), 0700), 0);
        createEvents();
        // Somebody else could now move the signals away or put others there.
        QCOMPARE(::chmod(way.constData(), another ? 0755 : 0777), 0);
        // The mode is an ordinary 0755 in this case, so the owner is the one thing wrong with the
        // folder.
        if (another)
            QCOMPARE(::chown(way.constData(), 65534, 65534), 0);
        break;
    }
    }
    // Taken with the fault in place, so that the last comparison shows what the helper did and not
    // what the test did.
    m_installDigest = treeDigest(m_install->installRoot());

    QCOMPARE(handOff(arguments, MainSide::CancelBeforeCommit), 30);
    QVERIFY(!m_wasReady);
    QCOMPARE(readAll(resultPath()),
             resultWritten ? resultBytes(u"handoff-rejected-or-recovery-required"_qs, 30, false)
                           : QByteArray());
    QVERIFY(!QFile::exists(logPath()));
    QVERIFY(nothingStarted());
    QCOMPARE(treeDigest(m_install->installRoot()), m_installDigest);
}

void ProgramTest::programWithdraws_data()
{
    QTest::addColumn<MainSide>("side");
    QTest::addRow("cancel before commit") << MainSide::CancelBeforeCommit;
    QTest::addRow("exit without commit") << MainSide::ExitWithoutCommit;
    QTest::addRow("no exit after commit") << MainSide::StayAfterCommit;
}

void ProgramTest::programWithdraws()
{
    QFETCH(MainSide, side);
    stageRelease(FakeInstaller::Mode::Install);
    // Three ways for the program to back out after ready. Each has to end like a refusal, with the
    // old installation untouched and nothing started.
    QCOMPARE(handOff(side), 30);
    QVERIFY(m_wasReady);
    QCOMPARE(readAll(resultPath()), resultBytes(u"handoff-rejected-or-recovery-required"_qs, 30, false));
    QVERIFY(!QFile::exists(logPath()));
    QVERIFY(nothingStarted());
    QCOMPARE(treeDigest(m_install->installRoot()), m_installDigest);
}

void ProgramTest::changedAfterCommit_data()
{
    QTest::addColumn<Change>("change");
    // True where only files in the stage changed. With a changed install state or a recovery
    // marker the installation itself is in doubt, and the old program stays off.
    QTest::addColumn<bool>("oldRestarts");
    QTest::addColumn<QString>("notice"); // as notice() tells it
    QTest::addRow("installer rewritten in place")
        << Change::InstallerRewritten << true << u"before-installer release-changed - 30 started"_qs;
    QTest::addRow("release document re-signed")
        << Change::ReleaseResigned << true << u"before-installer release-changed - 30 started"_qs;
    QTest::addRow("install state rewritten")
        << Change::StateRewritten << false << u"before-installer state-changed - 30 not started"_qs;
    QTest::addRow("recovery marker appeared")
        << Change::MarkerAppeared << false << u"before-installer recovery-pending - 30 not started"_qs;
}

void ProgramTest::changedAfterCommit()
{
    QFETCH(Change, change);
    QFETCH(bool, oldRestarts);
    QFETCH(QString, notice);
    stageRelease(FakeInstaller::Mode::Install);
    // Runs inside handOff() after the commit, with the parent still alive. The helper has already
    // checked these files once before ready, so the change has to be caught by a second look.
    const auto makeChange = [&] {
        switch (change) {
        case Change::InstallerRewritten:
            QVERIFY(flipByte(installerPath(), 20));
            break;
        case Change::ReleaseResigned:
            // Still a properly signed release, valid for two more hours. It is refused because it
            // is no longer the document that was checked before ready.
            m_release->set(u"expiresAt"_qs, QDateTime::currentSecsSinceEpoch() + 7200);
            QVERIFY(writeFile(m_stage + u"/release.json", m_release->document(),
                              QFile::ReadOwner | QFile::WriteOwner));
            break;
        case Change::StateRewritten:
            // One added newline is enough: the comparison goes by the bytes of the state file.
            QVERIFY(m_install->writeState(readAll(m_install->statePath()) + '\n'));
            break;
        case Change::MarkerAppeared:
            QVERIFY(writeFile(m_install->installRoot() + u"/install-recovery", {},
                              QFile::ReadOwner | QFile::WriteOwner));
            break;
        }
    };
    QCOMPARE(handOff(MainSide::Commit, makeChange), 30);
    QVERIFY(m_wasReady);
    QCOMPARE(readAll(resultPath()), resultBytes(u"handoff-rejected-or-recovery-required"_qs, 30, false));
    // The fetched column hides the method of the same name, hence this->.
    QCOMPARE(this->notice(), notice);
    QVERIFY(!QFile::exists(logPath()));
    if (oldRestarts) {
        const StartRecord start = startedProgram();
        QCOMPARE(start.program, m_oldProgram);
        QCOMPARE(start.workingFolder, folderOf(m_oldProgram));
        // The parent was started with --wait, so an empty list also shows that the restart does
        // not reuse the parent's arguments.
        QCOMPARE(start.arguments, QStringList());
    }
    QVERIFY(nothingStarted());
    QCOMPARE(treeDigest(m_install->installRoot()), m_installDigest);
}

void ProgramTest::installerOutcomes_data()
{
    QTest::addColumn<FakeInstaller::Mode>("mode");
    QTest::addColumn<int>("installerCode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("started"); // "old", "new" or nothing
    QTest::addColumn<QString>("notice");  // as notice() tells it
    using Mode = FakeInstaller::Mode;
    // Written out by hand, so this row holds the exact bytes of the file independently of
    // resultBytes().
    const QByteArray failed2 = R"({"installerExit":2,"installerRemoved":false,)"
                               R"("schema":"tobrin-windows-update-handoff/v1",)"
                               R"("status":"installer-failed-old-installation-preserved"})";
    const QByteArray rejected = resultBytes(u"handoff-rejected-or-recovery-required"_qs, 30, false);
    // A full success: the installer file is removed, the new program starts and there is no
    // notice, shown by the empty last column.
    QTest::addRow("installs") << Mode::Install << 0 << 0
                              << QByteArray(
                                     R"({"installerExit":0,"installerRemoved":true,)"
                                     R"("schema":"tobrin-windows-update-handoff/v1","status":"installed"})")
                              << u"new"_qs << QString();
    QTest::addRow("installer exits 2")
        << Mode::Exit << 2 << 2 << failed2 << u"old"_qs << u"installer-failed none - 2 started"_qs;
    // 30 is also the helper's own refusal code. The status and the notice have to show that it
    // came from the installer here.
    QTest::addRow("installer exits 30")
        << Mode::Exit << 30 << 30 << resultBytes(u"installer-failed-old-installation-preserved"_qs, 30, false)
        << u"old"_qs << u"installer-failed none - 30 started"_qs;
    // With the recovery marker left behind, the old program must not start, so the started column
    // is empty.
    QTest::addRow("installer leaves the marker")
        << Mode::LeaveMarker << 2 << 2 << failed2 << QString() << u"installer-failed none - 2 not started"_qs;
    // A process ended by a signal is reported as 128 plus the signal number: 128 + 9 for SIGKILL
    // is 137.
    QTest::addRow("installer killed")
        << Mode::Killed << 0 << 137
        << resultBytes(u"installer-failed-old-installation-preserved"_qs, 137, false) << u"old"_qs
        << u"installer-failed none - 137 started"_qs;
    // The old program is still in place and unchanged: it starts again.
    QTest::addRow("other business version") << Mode::WrongVersion << 0 << 30 << rejected << u"old"_qs
                                            << u"after-installer state-mismatch - 30 started"_qs;
    QTest::addRow("other executable") << Mode::WrongExecutable << 0 << 30 << rejected << u"old"_qs
                                      << u"after-installer program-mismatch - 30 started"_qs;
}

void ProgramTest::installerOutcomes()
{
    QFETCH(FakeInstaller::Mode, mode);
    QFETCH(int, installerCode);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, result);
    QFETCH(QString, started);
    QFETCH(QString, notice);
    stageRelease(mode, installerCode);
    QCOMPARE(handOff(MainSide::Commit), exitCode);
    QCOMPARE(readAll(resultPath()), result);
    QCOMPARE(this->notice(), notice);
    QCOMPARE(modeOf(resultPath()), mode_t(0600));
    // The installer file goes only when the new version was accepted. In the other outcomes it
    // stays in the stage.
    QCOMPARE(QFile::exists(installerPath()), started != u"new");

    // The fake installer writes its own start record to the path given with /LOG=, so the log
    // tells how the helper started it.
    const StartRecord log = readStartRecord(logPath());
    QCOMPARE(log.workingFolder, m_stage);
    QCOMPARE(
        log.arguments,
        QStringList({u"/VERYSILENT"_qs, u"/SUPPRESSMSGBOXES"_qs, u"/NORESTART"_qs, u"/SP-"_qs,
                     u"/NOCLOSEAPPLICATIONS"_qs, u"/NORESTARTAPPLICATIONS"_qs, u"/LOG="_qs + logPath()}));
    if (!started.isEmpty()) {
        const QString program = started == u"new" ? newProgram() : m_oldProgram;
        const StartRecord start = startedProgram();
        QCOMPARE(start.program, program);
        QCOMPARE(start.workingFolder, folderOf(program));
        QCOMPARE(start.arguments, QStringList());
    }
    QVERIFY(nothingStarted());
    // Some rows that end in 30 have an installer that changed the tree before the last check
    // refused it. The digest is compared only for the other failures, where the tree must be as
    // before.
    if (started == u"old" && exitCode != 30)
        QCOMPARE(treeDigest(m_install->installRoot()), m_installDigest);
}

void ProgramTest::installerPastTheLimit()
{
    stageRelease(FakeInstaller::Mode::Sleep);
    QCOMPARE(handOff(MainSide::Commit), 30);
    QCOMPARE(readAll(resultPath()), resultBytes(u"handoff-rejected-or-recovery-required"_qs, 30, false));
    const StartRecord log = readStartRecord(logPath());
    // A pid in the log shows that the installer did start, so the 30 comes from the helper's limit
    // and not from an earlier refusal.
    QVERIFY(log.pid > 0);
    // Left running, with the installer kept as evidence; it is ours to end now.
    siginfo_t info{};
    // The call succeeds because the installer is our child now that the helper is gone. si_pid
    // stays 0 because the installer has not ended.
    QCOMPARE(::waitid(P_PID, id_t(log.pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    QCOMPARE(info.si_pid, 0);
    QVERIFY(QFile::exists(installerPath()));
    QCOMPARE(::kill(pid_t(log.pid), SIGKILL), 0);
    // It has to be reaped before nothingStarted(), which would otherwise count it as something
    // left running.
    QCOMPARE(::waitpid(pid_t(log.pid), nullptr, 0), pid_t(log.pid));
    QVERIFY(nothingStarted());
}

// A script whose one effect is to create the marker file. If the marker is absent after the
// hand-off, the script did not run to that point. The path stands in single quotes and so must not
// contain one.
QByteArray ProgramTest::foreignInstaller() const
{
    return "#!/bin/sh\n: > '" + QFile::encodeName(foreignMarker()) + "'\nexit 0\n";
}

namespace {

// An attacker's own stage in place of the real one: the public release and
// its own installer under the released name. Everything is prepared up
// front, so that planting it needs system calls only (also in a forked child).
struct ForeignStage
{
    ForeignStage(const QString &stage, const QString &installerName, const QByteArray &releaseBytes,
                 const QByteArray &installerBytes)
        : folder(QFile::encodeName(stage))
        , moved(folder + "-moved")
        , releasePath(folder + "/release.json")
        , installerPath(folder + '/' + QFile::encodeName(installerName))
        , release(releaseBytes)
        , installer(installerBytes)
    { }

    static bool write(const QByteArray &path, const QByteArray &bytes, mode_t mode)
    {
        // O_EXCL makes the call fail on an existing file, so success means that the file is new
        // and entirely this one's.
        const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        const bool written = file >= 0
            && ::write(file, bytes.constData(), size_t(bytes.size())) == bytes.size();
        // close() stands first so that it runs whether or not the write succeeded. If the open
        // failed, it gets -1, fails, and the result is false.
        return ::close(file) == 0 && written;
    }

    bool plant() const
    {
        // The real stage keeps its contents under the moved name, while its old path now leads to
        // a new folder. Both steps need write access to the folder above the stage.
        return ::rename(folder.constData(), moved.constData()) == 0 && ::mkdir(folder.constData(), 0700) == 0
            && write(releasePath, release, 0600) && write(installerPath, installer, 0700);
    }

    // Must stay the first member: the paths after it are built from it, and members are
    // initialised in the order they are declared.
    QByteArray folder;
    QByteArray moved;
    QByteArray releasePath;
    QByteArray installerPath;
    QByteArray release;
    QByteArray installer;
};

} // namespace

void ProgramTest::swapsAfterReady_data()
{
    QTest::addColumn<Swap>("swap");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("started");
    // The helper succeeds here because it runs the installer it checked, whatever file now has
    // that name.
    QTest::addRow("installer renamed over") << Swap::InstallerRenamedOver << 0 << u"new"_qs;
    QTest::addRow("stage renamed away and replaced") << Swap::StageReplaced << 30 << u"old"_qs;
    QTest::addRow("stage replaced by another user") << Swap::StageReplacedByAnotherUser << 30 << u"old"_qs;
}

void ProgramTest::swapsAfterReady()
{
    QFETCH(Swap, swap);
    QFETCH(int, exitCode);
    QFETCH(QString, started);
    stageRelease(FakeInstaller::Mode::Install);
    // Built after stageRelease(), since it copies the release document that was just written.
    const ForeignStage foreign(m_stage, QFileInfo(installerPath()).fileName(),
                               readAll(m_stage + u"/release.json"), foreignInstaller());
    if (swap == Swap::StageReplacedByAnotherUser) {
        if (::geteuid() != 0)
            QSKIP("an attacker of another user needs root to take that user's id");
        // What a launcher under umask 000 used to leave: a state folder open
        // to all, reachable by everyone.
        QCOMPARE(::chmod(QFile::encodeName(folderOf(m_stage)).constData(), 0777), 0);
        for (QString folder = folderOf(folderOf(m_stage)); folder.size() >= m_root->path().size();
             folder = folderOf(folder))
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    }
    const auto attack = [&] {
        switch (swap) {
        case Swap::InstallerRenamedOver:
            QVERIFY(writeFile(m_stage + u"/foreign", foreignInstaller(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            // A rename puts a different file under the name in one step and leaves the checked
            // file itself unchanged, unlike the rewrite in place in changedAfterCommit.
            QCOMPARE(::rename(QFile::encodeName(m_stage + u"/foreign").constData(),
                              QFile::encodeName(installerPath()).constData()),
                     0);
            break;
        case Swap::StageReplaced:
            QVERIFY(foreign.plant());
            break;
        case Swap::StageReplacedByAnotherUser: {
            const pid_t attacker = ::fork();
            QVERIFY(attacker >= 0);
            if (attacker == 0) {
                // The groups and the group id have to be given up before the user id, because
                // without root the process may no longer change them. _exit leaves out the
                // destructors and exit handlers that belong to the parent process.
                const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0
                    && ::setuid(65534) == 0;
                ::_exit(dropped && foreign.plant() ? 0 : 1);
            }
            int status = 0;
            QCOMPARE(::waitpid(attacker, &status, 0), attacker);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            // Confirms that the folder now at the stage's path really belongs to the other user,
            // so the row tests what its name says.
            QCOMPARE(QFileInfo(m_stage).ownerId(), uint(65534));
            break;
        }
        }
    };
    QCOMPARE(handOff(MainSide::Commit, attack), exitCode);
    QVERIFY(m_wasReady);
    QVERIFY(!QFile::exists(foreignMarker()));
    const QString program = started == u"new" ? newProgram() : m_oldProgram;
    const StartRecord start = startedProgram();
    QCOMPARE(start.program, program);
    QCOMPARE(start.arguments, QStringList());
    QVERIFY(nothingStarted());
    // The removed flag is false although the install succeeded, because the file now under the
    // installer's name is not the one that ran.
    if (started == u"new") {
        // The checked installer ran; the file renamed over it is not deleted.
        QCOMPARE(readAll(resultPath()), resultBytes(u"installed"_qs, 0, false));
        QVERIFY(readStartRecord(logPath()).finished);
        QCOMPARE(readAll(installerPath()), foreignInstaller());
    } else {
        QVERIFY(!QFile::exists(logPath()));
        // The real stage was renamed, so a log written there would turn up under the moved path.
        QVERIFY(!QFile::exists(m_stage + u"-moved/installer.log"));
        QCOMPARE(treeDigest(m_install->installRoot()), m_installDigest);
    }
}

void ProgramTest::secondHelperIsRefused()
{
    stageRelease(FakeInstaller::Mode::Install);
    const TobrinCore::HandleHolder first = startHelper(handoffArguments());
    QVERIFY(first);
    QVERIFY(QTest::qWaitFor([&] { return m_ready.isSet() || !isProcessRunning(first); }, kWaitMs));
    QVERIFY(m_ready.isSet());

    // Same id, time and events as the first helper, which is ready and waiting. The only
    // difference is that the hand-off is already taken.
    const TobrinCore::HandleHolder second = startHelper(handoffArguments());
    QVERIFY(second);
    QVERIFY(waitUntilExited(second, kWaitMs));
    QCOMPARE(reapProcess(second), std::optional<int>(30));
    // The result file belongs to the first helper, so the refused one must not write it.
    QVERIFY(!QFile::exists(resultPath()));

    // The first helper has to carry on as if the second had not been there.
    m_commit.set();
    endParent();
    QVERIFY(waitUntilExited(first, 2 * kWaitMs));
    QCOMPARE(reapProcess(first), std::optional<int>(0));
    QCOMPARE(readAll(resultPath()), resultBytes(u"installed"_qs, 0, true));
    QCOMPARE(startedProgram().program, newProgram());
    QVERIFY(nothingStarted());
}

namespace {

// Another user's probe on the new version's folder: waits (inotify) for the
// folder, then for the helper's read of the new program to end, and renames
// its own script over the program. Prepared up front: after the fork it
// makes system calls only. Exit codes: 0 renamed over, 1 no other user, 2 to
// 4 the folder out of its reach.
struct RenameProbe
{
    // Filled by position in startsOnlyWhatWasChecked, so the order of the members matters. foreign
    // lies in the same folder as program, which lets the rename replace it in one step.
    QByteArray versions;
    QByteArray folder;
    QByteArray program;
    QByteArray foreign;
    QByteArray script;

    [[noreturn]] void run() const
    {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, versions.constData(), IN_CREATE | IN_MOVED_TO) < 0)
            ::_exit(2);
        alignas(inotify_event) char buffer[4096];
        struct stat info
        { };
        // The watch is set before the first stat, so a folder made in between is not missed:
        // either stat finds it or its event ends the read. The event's contents do not matter
        // here, as each one just leads to another stat.
        while (::stat(folder.constData(), &info) != 0) {
            if (::read(watch, buffer, sizeof buffer) <= 0)
                ::_exit(3);
        }
        // IN_CLOSE_NOWRITE reports that a file opened for reading was closed, which is the moment
        // after a check has read the program. Adding the watch needs read access to the folder, so
        // it fails on one at 0700.
        const int inFolder = ::inotify_add_watch(watch, folder.constData(), IN_CLOSE_NOWRITE);
        if (inFolder < 0)
            ::_exit(4);
        for (;;) {
            const ssize_t count = ::read(watch, buffer, sizeof buffer);
            if (count <= 0)
                ::_exit(5);
            for (ssize_t at = 0; at < count;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // The watch on the versions folder reports through the same descriptor, so the
                // watch number is compared too. Events about the folder itself carry no name and
                // have len 0.
                if (event->wd == inFolder && event->len > 0 && std::strcmp(event->name, "TobrinQt") == 0)
                    ::_exit(plant() ? 0 : 6);
                // Events vary in length: a fixed header and then the padded name. For "TobrinQt"
                // that is 16 bytes of header and 9 bytes of name and terminator padded to 16, so
                // the next event starts 32 bytes on.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    bool plant() const
    {
        const int file = ::open(foreign.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
        const bool written = file >= 0
            && ::write(file, script.constData(), size_t(script.size())) == script.size();
        return ::close(file) == 0 && written && ::rename(foreign.constData(), program.constData()) == 0;
    }
};

} // namespace

void ProgramTest::startsOnlyWhatWasChecked_data()
{
    QTest::addColumn<Start>("start");
    QTest::addRow("old program renamed over after a failed install")
        << Start::OldProgramRenamedOverAfterFailure;
    QTest::addRow("umask 000, new program renamed over by another user")
        << Start::NewProgramRenamedOverByAnotherUser;
    QTest::addRow("executable memfds refused") << Start::ExecutableMemfdsRefused;
}

void ProgramTest::startsOnlyWhatWasChecked()
{
    QFETCH(Start, start);
    const QByteArray foreign = foreignInstaller();
    switch (start) {
    case Start::OldProgramRenamedOverAfterFailure: {
        stageRelease(FakeInstaller::Mode::Exit, 2);
        // Runs after the commit while the old program is still running, so that process keeps the
        // original file alive although its name now leads to the script.
        const auto renameOver = [&] {
            QVERIFY(writeFile(m_oldProgram + u".foreign", foreign,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QCOMPARE(::rename(QFile::encodeName(m_oldProgram + u".foreign").constData(),
                              QFile::encodeName(m_oldProgram).constData()),
                     0);
        };
        QCOMPARE(handOff(MainSide::Commit, renameOver), 2);
        QCOMPARE(readAll(resultPath()),
                 resultBytes(u"installer-failed-old-installation-preserved"_qs, 2, false));
        // The file the program ran from starts again, under the name it had.
        QCOMPARE(startedProgram().program, m_oldProgram + u" (deleted)");
        break;
    }
    case Start::NewProgramRenamedOverByAnotherUser: {
        if (::geteuid() != 0)
            QSKIP("a probe of another user needs root to take that user's id");
        stageRelease(FakeInstaller::Mode::Install);
        // The other user can reach the install root, as on a shared machine.
        for (QString folder = m_install->installRoot() + u"/versions"; folder.size() > m_root->path().size();
             folder = folderOf(folder))
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        // The loop above stops below the temporary root. The root itself only needs to be
        // passable, while the probe must be able to read the versions folder in order to watch it.
        QCOMPARE(::chmod(QFile::encodeName(m_root->path()).constData(), 0711), 0);
        const QString folder = folderOf(newProgram());
        const RenameProbe probe{QFile::encodeName(folderOf(folder)), QFile::encodeName(folder),
                                QFile::encodeName(newProgram()), QFile::encodeName(folder + u"/.foreign"),
                                foreign};
        // Forked before the helper starts and before the umask is loosened. run() does not return,
        // so the child does not go on into the rest of the test.
        const pid_t attacker = ::fork();
        QVERIFY(attacker >= 0);
        if (attacker == 0)
            probe.run();
        int exitCode = -1;
        {
            // The helper inherits this umask. If it passed it on unchanged, folders made with
            // default modes would be open to all. The block ends right after handOff(), so the
            // test's own later files are not affected.
            const TobrinTest::UmaskScope loose{0};
            exitCode = handOff(MainSide::Commit);
        }
        ::kill(attacker, SIGKILL);
        // The probe may still be waiting or may have ended already. Either way it has to be reaped
        // before the checks, as it would count as a leftover child.
        QCOMPARE(::waitpid(attacker, nullptr, 0), attacker);
        QCOMPARE(exitCode, 0);
        QCOMPARE(readAll(resultPath()), resultBytes(u"installed"_qs, 0, true));
        // The installer ran under umask 077: its folders are the user's alone.
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(folder + u"/EncryptedAssets"), mode_t(0700));
        QCOMPARE(startedProgram().program, newProgram());
        break;
    }
    case Start::ExecutableMemfdsRefused: {
        stageRelease(FakeInstaller::Mode::Install);
        // Only one of the two ways is refused here, so the helper must fall back to the other and
        // still install. neverReady covers the case where both are refused.
        QVERIFY(refuseCopies("memfd"));
        QCOMPARE(handOff(MainSide::Commit), 0);
        QCOMPARE(readAll(resultPath()), resultBytes(u"installed"_qs, 0, true));
        QVERIFY(readStartRecord(logPath()).finished);
        QCOMPARE(startedProgram().program, newProgram());
        // The copy that ran had no name: nothing of it is left in the stage.
        QCOMPARE(QDir(m_stage).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({u"handoff-result.json"_qs, u"installer.log"_qs, u"release.json"_qs,
                              u"TobrinUpdateHelper"_qs}));
        break;
    }
    }
    QVERIFY(!QFile::exists(foreignMarker()));
    QVERIFY(nothingStarted());
}

void ProgramTest::newProgramMustBePrivate_data()
{
    QTest::addColumn<QString>("programMode");
    QTest::addColumn<QString>("folderMode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("installed");
    QTest::addRow("0755 program in a 0755 folder") << u"755"_qs << u"755"_qs << false << true;
    QTest::addRow("0777 program in a 0755 folder") << u"777"_qs << u"755"_qs << false << false;
    // Refused for the program's own mode, although its 0700 folder keeps others out.
    QTest::addRow("0775 program in a 0700 folder") << u"775"_qs << u"700"_qs << false << false;
    QTest::addRow("0755 program in a 0775 folder") << u"755"_qs << u"775"_qs << false << false;
    QTest::addRow("0755 program of another user") << u"755"_qs << u"755"_qs << true << false;
}

// A new program somebody else could write into after its hash never starts:
// the installation is refused and nothing runs.
void ProgramTest::newProgramMustBePrivate()
{
    QFETCH(QString, programMode);
    QFETCH(QString, folderMode);
    QFETCH(bool, otherOwner);
    QFETCH(bool, installed);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("an installer giving the new program to another user needs root");
    stageRelease(FakeInstaller::Mode::Install, 2, [&](FakeInstaller::Target &target) {
        // The modes go to the fake installer as octal text, and it applies them to what it
        // installs.
        target.programMode = programMode;
        target.folderMode = folderMode;
        if (otherOwner)
            target.programOwner = u"65534"_qs;
    });
    QCOMPARE(handOff(MainSide::Commit), installed ? 0 : 30);
    // The installer ran to its end in each row, so a refusal here comes from the check after it.
    QVERIFY(readStartRecord(logPath()).finished);
    // Confirms that the installer really set the mode under test. Read in base 8, "755" gives
    // 0755.
    QCOMPARE(modeOf(newProgram()), mode_t(programMode.toUInt(nullptr, 8)));
    QCOMPARE(QFileInfo(newProgram()).ownerId(), otherOwner ? 65534u : ::geteuid());
    if (installed) {
        QCOMPARE(readAll(resultPath()), resultBytes(u"installed"_qs, 0, true));
        QCOMPARE(startedProgram().program, newProgram());
    } else {
        QCOMPARE(readAll(resultPath()), resultBytes(u"handoff-rejected-or-recovery-required"_qs, 30, false));
        QCOMPARE(startedProgram().program, m_oldProgram);
    }
    QVERIFY(nothingStarted());
}

void ProgramTest::lastCheckRefused_data()
{
    QTest::addColumn<FakeInstaller::Mode>("mode");
    QTest::addColumn<QString>("folderMode"); // of the new version's folder
    QTest::addColumn<bool>("oldRemoved");    // the installer removed the old version
    QTest::addColumn<QString>("notice");     // as notice() tells it; "@new": the new folder
    using Mode = FakeInstaller::Mode;
    // An exit code of 0 is not taken at its word: the state still describes the old version, so
    // the update does not count as done.
    QTest::addRow("installer changed nothing")
        << Mode::Exit << u"700"_qs << false << u"after-installer state-mismatch - 30 started"_qs;
    QTest::addRow("new folder left 0777")
        << Mode::Install << u"777"_qs << false << u"after-installer open-to-others @new 30 started"_qs;
    QTest::addRow("another TobrinQt put in place")
        << Mode::WrongExecutable << u"700"_qs << false << u"after-installer program-mismatch - 30 started"_qs;
    QTest::addRow("another TobrinQt, old version removed")
        << Mode::WrongExecutable << u"700"_qs << true
        << u"after-installer program-mismatch - 30 not started"_qs;
    QTest::addRow("new folder left 0777, old version removed")
        << Mode::Install << u"777"_qs << true << u"after-installer open-to-others @new 30 not started"_qs;
}

// The installer said it succeeded, but its work fails the last check: the
// user gets the old program back when it is still the file that ran, and is
// told why; otherwise the recovery marker stays for every later start.
void ProgramTest::lastCheckRefused()
{
    QFETCH(FakeInstaller::Mode, mode);
    QFETCH(QString, folderMode);
    QFETCH(bool, oldRemoved);
    QFETCH(QString, notice);
    // The installer is told to exit with 0, so a refusal can come only from looking at what it
    // did.
    stageRelease(mode, 0, [&](FakeInstaller::Target &target) {
        target.folderMode = folderMode;
        // Removes the folder the old program ran from, so there is no unchanged old version to go
        // back to.
        if (oldRemoved)
            target.removeFolder = folderOf(m_oldProgram);
    });
    QCOMPARE(handOff(MainSide::Commit), 30);
    QCOMPARE(readAll(resultPath()), resultBytes(u"handoff-rejected-or-recovery-required"_qs, 30, false));
    // The new folder lies under the temporary root, which did not exist when the rows were built,
    // so @new is filled in here.
    QCOMPARE(this->notice(), notice.replace(u"@new"_qs, folderOf(newProgram())));
    QCOMPARE(modeOf(noticePath()), mode_t(0600));
    // The marker remains exactly when the old program cannot come back. Where it can, a leftover
    // marker would block its later starts.
    QCOMPARE(QFile::exists(markerPath()), oldRemoved);
    if (!oldRemoved) {
        const StartRecord start = startedProgram();
        QCOMPARE(start.program, m_oldProgram);
        QCOMPARE(start.workingFolder, folderOf(m_oldProgram));
        QCOMPARE(start.arguments, QStringList());
    }
    QVERIFY(nothingStarted());
}

// Sets up a core application without a display. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
