/*
 * Runs the Linux side of the hand-off against real kernel objects: children held through pid file
 * descriptors, event files in a runtime folder, the wait for commit or cancel, and the hashing and
 * running of a copy made from an open file. The fixture is rebuilt around each row, so a test may
 * spoil folders, modes and names without touching the next one. Refusals are checked as a plain
 * yes or no through passes(), or through refusalOf() where the reason counts. Children that would
 * outlive a failed check are tied to a ChildGuard, while tests that reap a child themselves go
 * without one.
 */
#include "handoffrefusal.h"
#include "installfixture.h"
#include "refusal.h"
#include "temproot.h"
#include "software/softwareerrors.h"
#include "software/handoffevents.h"
#include "software/handoffprocess.h"
#include "software/handoffsecurity.h"
#include "software/softwareplatform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace TobrinSoftware;
using TobrinTest::InstallFixture;
using TobrinTest::modeOf;
using TobrinTest::refusalOf;
using TobrinTest::TempRoot;

namespace {

// A fixed id makes the event file names predictable, so a test can spell out a path or plant a
// file before the tested code looks for it.
const QString kUuid = QStringLiteral("0f8e5d2c-4b6a-4c1e-9d3f-2a7b8c9d0e1f");

// True when the call returns; a refusal must carry the one refusal text.
bool passes(const std::function<void()> &call)
{
    return TobrinTest::passesOrRefuses(kHandoffRejected, call);
}

// Links in the last part are resolved too: where sh is a link to dash, the result names dash. A
// program that isn't found gives an empty string.
QString systemProgram(const char *name)
{
    // /bin may be a link to /usr/bin; the hand-off wants the link-free path.
    return QFileInfo(QStandardPaths::findExecutable(QString::fromLatin1(name))).canonicalFilePath();
}

// An entry that can't be opened reads as empty, so a vanished process shows up as a failed
// comparison in the caller.
QByteArray procFile(qint64 pid, const char *entry)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Field 3 onwards of /proc/<pid>/stat: state, ppid, pgrp, session, ...
QByteArrayList statFields(qint64 pid)
{
    const QByteArray stat = procFile(pid, "stat");
    // The program name in field 2 may itself hold spaces and brackets, so the cut is made after
    // the last ')'. From "42 (a) b) T 1 42 42" this leaves "T 1 42 42": index 0 is the state and
    // index 3 the session. In general, field n of the file is at index n - 3.
    return stat.mid(stat.lastIndexOf(')') + 2).trimmed().split(' ');
}

QStringList fdEntries(qint64 pid)
{
    // QDir::System keeps special files in the list, so that a leaked descriptor isn't dropped
    // because of what it points to.
    QStringList entries = QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                              .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // The order is that of strings, "10" before "2", which does no harm to the expected list of
    // "0", "1" and "2".
    entries.sort();
    return entries;
}

// A shell that stops itself: alive, idle and with no child of its own.
TobrinCore::HandleHolder startStoppedShell(const QStringList &extra, const QString &folder)
{
    // After the -c script the shell takes further arguments as $0, $1 and so on, and this script
    // ignores them. Tests can therefore pass any text as extra and find it again in the command
    // line. $$ is the shell's own id, so the stop hits the shell itself.
    return startProcess(systemProgram("sh"), QStringList{u"-c"_qs, u"kill -STOP $$"_qs} + extra, folder);
}

// Blocks until the child has stopped itself.
bool waitUntilStopped(const TobrinCore::HandleHolder &process)
{
    siginfo_t info{};
    // Without WEXITED this call can't reap the child, so its id stays valid for the checks that
    // follow.
    return ::waitid(idtype_t(P_PIDFD), id_t(process.get()), &info, WSTOPPED) == 0;
}

bool waitUntilExited(const TobrinCore::HandleHolder &process)
{
    // A pid descriptor becomes readable when its process ends, and polling it doesn't reap. The
    // exit code is still there for reapProcess() afterwards. After 30 seconds poll returns 0,
    // which counts as a failure here.
    pollfd entry{process.get(), POLLIN, 0};
    return ::poll(&entry, 1, 30000) == 1;
}

// Ends a test's child by its id and reaps it.
void killAndReap(qint64 pid)
{
    // Negative ids are turned away as well, since kill() takes them for process groups. SIGKILL
    // also ends a stopped process, so the waitpid below doesn't hang on a shell from
    // startStoppedShell().
    if (pid <= 0) // kill(0) would reach the whole test run
        return;
    ::kill(pid_t(pid), SIGKILL);
    ::waitpid(pid_t(pid), nullptr, 0);
}

// Kills and reaps a test's child when the test leaves, also on a failure.
struct ChildGuard
{
    // 0 means there is nothing to end. A test that hands its child to a guard must not reap it
    // first: the id could by then belong to another process, which the guard would kill.
    qint64 pid = 0;
    ~ChildGuard()
    {
        if (pid)
            killAndReap(pid);
    }
};

// rename() replaces an existing target in one step, whereas QFile::rename() refuses one. The name
// then leads to another file, while handles opened earlier keep the old one.
bool renameOver(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// QFile::copy() fails when the target exists, so a program is replaced by copying to a second name
// and calling renameOver(). The permissions are set afterwards so that the copy can be run by its
// owner.
bool copyProgram(const QString &from, const QString &to)
{
    return QFile::copy(from, to)
        && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class HandoffTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void quoteArgument_data();
    void quoteArgument();
    void childSeesOnlyWhatItIsGiven();
    void startRefusals_data();
    void startRefusals();
    void exitCodesAndReaping();
    void creationTimeAndUser();
    void imagePath_data();
    void imagePath();
    void eventsAreExclusiveAndPrivate();
    void openEventRefusals_data();
    void openEventRefusals();
    void eventFolderOnTheWay_data();
    void eventFolderOnTheWay();
    void waitForCommit_data();
    void waitForCommit();
    void hashFollowsTheOpenFile();
    void sealedCopyRunsTheCheckedBytes_data();
    void sealedCopyRunsTheCheckedBytes();

private:
    // Must outlive m_install, which is built on it; the declaration order and cleanup() both see
    // to that.
    std::unique_ptr<TempRoot> m_root;
    std::unique_ptr<InstallFixture> m_install;
};

void HandoffTest::init()
{
    m_root = std::make_unique<TempRoot>();
    m_install = std::make_unique<InstallFixture>(*m_root);
    QVERIFY(m_install->isValid());
}

void HandoffTest::cleanup()
{
    m_install.reset();
    m_root.reset();
}

// A trailing backslash is refused because it would stand right before the closing quote, where
// Windows command-line rules read the pair as an escaped quote. Backslashes further inside pass
// unchanged.
void HandoffTest::quoteArgument_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted"); // empty: refused
    QTest::addRow("spaces and inner backslashes") << "/a b\\c d"
                                                  << "\"/a b\\c d\"";
    // The expected text is the two quote characters, not an empty string, so this row counts as
    // accepted.
    QTest::addRow("empty") << ""
                           << "\"\"";
    QTest::addRow("double quote") << "a\"b"
                                  << "";
    QTest::addRow("trailing backslash") << "a\\"
                                        << "";
    // The string is put together from parts because a plain C literal would end at the NUL.
    QTest::addRow("NUL") << QStringLiteral("a") + QChar(u'\0') << "";
}

void HandoffTest::quoteArgument()
{
    QFETCH(QString, argument);
    QFETCH(QString, quoted);
    QString result;
    QCOMPARE(passes([&] { result = TobrinSoftware::quoteArgument(argument); }), !quoted.isEmpty());
    // Holds for refused rows too: result is never assigned there and stays empty, as quoted is.
    QCOMPARE(result, quoted);
}

void HandoffTest::childSeesOnlyWhatItIsGiven()
{
    const QString folder = m_root->filePath(u"work"_qs);
    QVERIFY(QDir().mkpath(folder));
    // These go into the test's own environment to see which of them reach the child: the LD_ and
    // TOBRIN_ names must be held back, the LC_ and XDG_ names passed on.
    qputenv("LD_PRELOAD", "libtobrin-absent.so");
    qputenv("TOBRIN_UNLISTED", "1");
    qputenv("LC_TOBRIN", "kept");
    qputenv("XDG_TOBRIN", "kept");
    const int inherited = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    QVERIFY(inherited >= 3);

    // Each argument arrives as it is: no command-line quoting applies.
    TobrinCore::HandleHolder child = startStoppedShell(
        {u"two words"_qs, u"back\\slash"_qs, u"/LOG=/a \"b\"/installer.log"_qs, u"ends\\"_qs}, folder);
    ::close(inherited);
    // Taken back before the checks on the child begin, so that a failing one doesn't leave them
    // set for later tests.
    for (const char *name : {"LD_PRELOAD", "TOBRIN_UNLISTED", "LC_TOBRIN", "XDG_TOBRIN"})
        qunsetenv(name);
    const qint64 pid = processId(child);
    // The guard works by id, not by handle, because the handle is closed further down while the
    // child still lives.
    const ChildGuard guard{pid};
    QVERIFY(waitUntilStopped(child));

    const QByteArrayList argv{
        QFile::encodeName(systemProgram("sh")), "-c",    "kill -STOP $$", "two words", "back\\slash",
        "/LOG=/a \"b\"/installer.log",          "ends\\"};
    // The kernel ends each argument with a NUL, the last one included. join() puts them only
    // between the parts, hence the extra one.
    QCOMPARE(procFile(pid, "cmdline"), argv.join('\0') + '\0');
    QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)), folder);
    const QByteArrayList environment = procFile(pid, "environ").split('\0');
    QVERIFY(environment.contains("LC_TOBRIN=kept"));
    QVERIFY(environment.contains("XDG_TOBRIN=kept"));
    QVERIFY(environment.contains("HOME=" + qgetenv("HOME")));
    QVERIFY(environment.contains("XDG_RUNTIME_DIR=" + qgetenv("XDG_RUNTIME_DIR")));
    for (const QByteArray &entry : environment)
        QVERIFY2(!entry.startsWith("LD_") && !entry.startsWith("TOBRIN_"), entry.constData());
    // The descriptor opened above is 3 or higher and lacks O_CLOEXEC, so it would appear here if
    // the start passed it on.
    QCOMPARE(fdEntries(pid), QStringList({u"0"_qs, u"1"_qs, u"2"_qs}));
    for (const char *output : {"0", "1", "2"})
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(QLatin1String(output))),
                 u"/dev/null"_qs);
    // A session id equal to the process id means that the child leads a session of its own, apart
    // from that of the test.
    QCOMPARE(statFields(pid).value(3).toLongLong(), pid); // session id
    QVERIFY(isProcessRunning(child));

    // Closing the handle must neither end nor wake the child. Signal 0 only asks whether the
    // process exists, and state "T" shows that it is still stopped.
    child.reset();
    QCOMPARE(::kill(pid_t(pid), 0), 0);
    QCOMPARE(statFields(pid).value(0), QByteArray("T"));
}

void HandoffTest::startRefusals_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("folder");
    const QString sh = systemProgram("sh");
    // Qt calls the data function before init(), so there is no m_root yet. The test puts the real
    // path in place of "@root".
    const QString folder = u"@root"_qs;
    QTest::addRow("argument with NUL") << sh << QStringList{u"a"_qs + QChar(u'\0') + u"b"_qs} << folder;
    QTest::addRow("relative program") << u"sh"_qs << QStringList() << folder;
    QTest::addRow("missing program") << u"@root/missing"_qs << QStringList() << folder;
    QTest::addRow("missing working folder") << sh << QStringList() << u"@root/missing"_qs;
    QTest::addRow("program through a link") << u"@root/linked/sh"_qs << QStringList() << folder;
}

void HandoffTest::startRefusals()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, folder);
    // The link stands for a whole folder, so the last row meets it on the way to the program and
    // not just at the end of the path.
    QVERIFY(QFile::link(QFileInfo(systemProgram("sh")).absolutePath(), m_root->filePath(u"linked"_qs)));
    program.replace(u"@root"_qs, m_root->path());
    folder.replace(u"@root"_qs, m_root->path());
    QVERIFY(!passes([&] { startProcess(program, arguments, folder); }));
}

void HandoffTest::exitCodesAndReaping()
{
    const QString sh = systemProgram("sh");
    // No guard here: reapProcess() collects both children, and a guard would then act on an id
    // that is free for reuse.
    const TobrinCore::HandleHolder exited = startProcess(sh, {u"-c"_qs, u"exit 3"_qs}, m_root->path());
    QVERIFY(waitUntilExited(exited));
    QVERIFY(!isProcessRunning(exited));
    QCOMPARE(reapProcess(exited), std::optional<int>(3));

    const TobrinCore::HandleHolder stopped = startStoppedShell({}, m_root->path());
    QVERIFY(isProcessRunning(stopped));
    // Asking about a live child returns at once with no value, and it can be asked again later.
    QCOMPARE(reapProcess(stopped), std::nullopt);
    QCOMPARE(::kill(pid_t(processId(stopped)), SIGKILL), 0);
    QVERIFY(waitUntilExited(stopped));
    // Death by a signal is told in the manner of a shell, as 128 plus the signal: SIGKILL is 9, so
    // 137.
    QCOMPARE(reapProcess(stopped), std::optional<int>(128 + SIGKILL));
    // Once reaped, its id may belong to anyone: nothing is read through it.
    QVERIFY(!passes([&] { processId(stopped); }));
    QVERIFY(!passes([&] { processCreationTime(stopped); }));
    QVERIFY(!passes([&] { reapProcess(openProcess(::getpid())); })); // not our child
}

void HandoffTest::creationTimeAndUser()
{
    const TobrinCore::HandleHolder child = startStoppedShell({}, m_root->path());
    const ChildGuard guard{processId(child)};
    // Index 19 is field 22 of the stat file, the start time in clock ticks since boot. The
    // handle's answer must be the same raw number.
    QCOMPARE(processCreationTime(child), statFields(guard.pid).value(19).toLongLong());
    QCOMPARE(tokenUserSid(child), QString::number(::geteuid()));
    QCOMPARE(tokenUserSid(openProcess(::getpid())), QString::number(::geteuid()));
    QVERIFY(!passes([&] { openProcess(0); }));
}

void HandoffTest::imagePath_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("program in place") << "none" << true;
    QTest::addRow("program deleted") << "delete" << false;
    QTest::addRow("program replaced") << "replace" << false;
}

void HandoffTest::imagePath()
{
    QFETCH(QString, change);
    QFETCH(bool, accepted);
    // The test runs a copy of its own, so that it can delete or replace the file behind a running
    // process.
    const QString program = m_root->filePath(u"TobrinQt"_qs);
    QVERIFY(copyProgram(systemProgram("sleep"), program));
    const TobrinCore::HandleHolder child = startProcess(program, {u"600"_qs}, m_root->path());
    const ChildGuard guard{processId(child)};
    if (change == u"delete") {
        QVERIFY(QFile::remove(program));
    } else if (change == u"replace") {
        // The new file has the same bytes as the old one, so a refusal here rests on the file's
        // identity and not on its content. It is made under a second name because the first is
        // still taken.
        QVERIFY(copyProgram(systemProgram("sleep"), program + u".new"_qs));
        QVERIFY(renameOver(program + u".new"_qs, program));
    }
    QString path;
    QCOMPARE(passes([&] { path = processImagePath(child); }), accepted);
    if (accepted)
        QCOMPARE(path, program);
}

void HandoffTest::eventsAreExclusiveAndPrivate()
{
    const QString base = Platform::handoffEventBaseName(kUuid);
    // The name is spelled out rather than built from base, so a change in the naming shows up
    // here.
    const QString path = m_install->runtimeDirectory() + u"/TobrinK7Update-"_qs + kUuid + u"-ready"_qs;
    {
        const HandoffEvent created = createHandoffEvent(base, Platform::kReadySuffix);
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(modeOf(path), mode_t(0600));
        // The name is taken while created lives, so a second creation is refused instead of
        // sharing the file.
        QVERIFY(!passes([&] { createHandoffEvent(base, Platform::kReadySuffix); }));
        QVERIFY(!passes([&] { createHandoffEvent(u"x/../y"_qs, Platform::kReadySuffix); }));

        const HandoffEvent opened = openHandoffEvent(base, Platform::kReadySuffix);
        QVERIFY(!created.isSet() && !opened.isSet());
        // Setting twice must be harmless. The file holds one byte afterwards, not two, and both
        // handles see the event as set because they share the file.
        opened.set();
        opened.set();
        QVERIFY(created.isSet() && opened.isSet());
        QCOMPARE(QFileInfo(path).size(), 1);
    }
    // Both handles are gone at the end of the block, and the name must have gone with them, or the
    // next creation under it would be refused.
    QVERIFY(!QFileInfo::exists(path));
}

void HandoffTest::openEventRefusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("mode 0644") << "0644";
    QTest::addRow("second hard link") << "hard link";
    QTest::addRow("symbolic link") << "link";
    QTest::addRow("missing") << "none";
    QTest::addRow("folder") << "folder";
}

void HandoffTest::openEventRefusals()
{
    QFETCH(QString, kind);
    const QString base = Platform::handoffEventBaseName(kUuid);
    const QString path = m_install->runtimeDirectory() + u'/' + base + Platform::kCommitSuffix;
    const QString other = m_install->runtimeDirectory() + u"/other"_qs;
    const QByteArray nativePath = QFile::encodeName(path);
    // chmod fixes the mode whatever the umask. The hard link row uses the accepted mode 0600, so
    // the second name is the one thing wrong with it.
    if (kind == u"0644" || kind == u"hard link") {
        QVERIFY(m_root->write(u"runtime/"_qs + base + Platform::kCommitSuffix, QByteArray()));
        QCOMPARE(::chmod(nativePath.constData(), kind == u"0644" ? 0644 : 0600), 0);
        if (kind == u"hard link")
            QCOMPARE(::link(nativePath.constData(), QFile::encodeName(other).constData()), 0);
    } else if (kind == u"link") {
        // The target is a regular file of mode 0600, so what gets refused is the link and not what
        // it leads to.
        QVERIFY(m_root->write(u"runtime/other"_qs, QByteArray()));
        QCOMPARE(::chmod(QFile::encodeName(other).constData(), 0600), 0);
        QVERIFY(QFile::link(other, path));
    } else if (kind == u"folder") {
        QVERIFY(QDir().mkdir(path));
    }
    QVERIFY(!passes([&] { openHandoffEvent(base, Platform::kCommitSuffix); }));
}

void HandoffTest::eventFolderOnTheWay_data()
{
    QTest::addColumn<bool>("temporary"); // TMPDIR instead of XDG_RUNTIME_DIR
    QTest::addColumn<int>("mode");       // of the folder on the way
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QString>("refusal"); // as refusalOf tells it, "@" for that folder
    QTest::addRow("below a private folder") << false << 0700 << false << "";
    QTest::addRow("below a folder readable by all") << false << 0755 << false << "";
    QTest::addRow("below a folder open to all, no sticky bit") << false << 0777 << false << "open @";
    QTest::addRow("below a folder open to the group") << false << 0775 << false << "open @";
    QTest::addRow("below another user's folder") << false << 0755 << true << "not ours @";
    // The sticky bit doesn't help when the folder belongs to someone else: the owner could still
    // swap the entries in it.
    QTest::addRow("below another user's folder open to all") << false << 01777 << true << "not ours @";
    QTest::addRow("TMPDIR private, no XDG_RUNTIME_DIR") << true << 0700 << false << "";
    QTest::addRow("TMPDIR open to all, no sticky bit") << true << 0777 << false << "open @";
}

void HandoffTest::eventFolderOnTheWay()
{
    QFETCH(bool, temporary);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(QString, refusal);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    const QString way = m_root->filePath(u"way"_qs);
    QVERIFY(temporary ? m_install->runtimeInTemporaryFolder(way) : m_install->moveRuntimeDirectory(way));
    // Qt makes the folder below TMPDIR when it is first asked for.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QCOMPARE(QFileInfo(folder).path(), way);
    // Loosened only after the runtime folder exists below it, so that the making of that folder
    // isn't part of what is tested.
    QCOMPARE(::chmod(QFile::encodeName(way).constData(), mode_t(mode)), 0);
    if (otherOwner)
        QCOMPARE(::chown(QFile::encodeName(way).constData(), 65534, 65534), 0);
    refusal.replace(u'@', way);
    QCOMPARE(refusalOf([&] { QCOMPARE(handoffEventFolder(), folder); }), refusal);
    const QString base = Platform::handoffEventBaseName(kUuid);
    QCOMPARE(refusalOf([&] { createHandoffEvent(base, Platform::kReadySuffix); }), refusal);
    // Below a good folder the open still fails, but for another reason: the event created in the
    // line before was a temporary and has gone with its file.
    QCOMPARE(refusalOf([&] { openHandoffEvent(base, Platform::kReadySuffix); }),
             refusal.isEmpty() ? u"refused"_qs : refusal);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void HandoffTest::waitForCommit_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("commit");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("committed");
    QTest::addRow("commit") << false << true << "running" << 30000 << true;
    // Both events are set before the wait starts, and cancel must win over commit.
    QTest::addRow("cancel and commit") << true << true << "running" << 30000 << false;
    QTest::addRow("cancel") << true << false << "running" << 30000 << false;
    QTest::addRow("parent gone") << false << false << "gone" << 30000 << false;
    // A commit that was given counts even if the parent has gone since; without one, a gone parent
    // ends the wait with false.
    QTest::addRow("commit after the parent left") << false << true << "gone" << 30000 << true;
    QTest::addRow("time-out") << false << false << "running" << 120 << false;
}

void HandoffTest::waitForCommit()
{
    QFETCH(bool, cancel);
    QFETCH(bool, commit);
    QFETCH(QString, parent);
    QFETCH(int, timeoutMs);
    QFETCH(bool, committed);
    const QString base = Platform::handoffEventBaseName(kUuid);
    const HandoffEvent cancelEvent = createHandoffEvent(base, Platform::kCancelSuffix);
    const HandoffEvent commitEvent = createHandoffEvent(base, Platform::kCommitSuffix);
    if (cancel)
        cancelEvent.set();
    if (commit)
        commitEvent.set();
    // The test process itself plays the running parent, since it surely outlives the wait.
    const TobrinCore::HandleHolder process = parent == u"running" ? openProcess(::getpid())
                                                                  : startStoppedShell({}, m_root->path());
    // A pid of 0 for the running case keeps the guard from killing the test. The other child is
    // killed below but not reaped until the guard does it, so its id can't be reused during the
    // wait.
    const ChildGuard guard{parent == u"gone" ? processId(process) : 0};
    if (guard.pid)
        ::kill(pid_t(guard.pid), SIGKILL);
    QCOMPARE(TobrinSoftware::waitForCommit(cancelEvent, commitEvent, process, timeoutMs), committed);
}

void HandoffTest::hashFollowsTheOpenFile()
{
    // 2097169 bytes: two mebibytes and an odd tail of 17. The single 'b' opens the second
    // mebibyte, so a hash that repeated or swapped parts, or dropped the tail, would come out
    // different.
    QByteArray original(2 * 1048576 + 17, 'a');
    original[1048576] = 'b';
    QVERIFY(m_root->write(u"installer"_qs, original));
    QVERIFY(m_root->write(u"swapped"_qs, "another installer"));
    const TobrinCore::HandleHolder file = openGuardedFile(m_root->filePath(u"installer"_qs), original.size(),
                                                          false);
    // The name now leads to the other file while the handle keeps the first one, so the hash must
    // follow the handle.
    QVERIFY(renameOver(m_root->filePath(u"swapped"_qs), m_root->filePath(u"installer"_qs)));
    QCOMPARE(m_root->read(u"installer"_qs), QByteArray("another installer"));
    QCOMPARE(hashOpenFile(file),
             QString::fromLatin1(QCryptographicHash::hash(original, QCryptographicHash::Sha256).toHex()));
}

// How the kernel answers the ways to make a copy that runs.
enum class Kernel {
    MemfdsRun,
    MemfdExecRefused, // vm.memfd_noexec=2
    NothingRuns,
};
Q_DECLARE_METATYPE(Kernel)

void HandoffTest::sealedCopyRunsTheCheckedBytes_data()
{
    QTest::addColumn<Kernel>("kernel");
    QTest::addRow("sealed memfd") << Kernel::MemfdsRun;
    QTest::addRow("executable memfds refused: unnamed file in the folder") << Kernel::MemfdExecRefused;
    QTest::addRow("no way to run a copy") << Kernel::NothingRuns;
}

void HandoffTest::sealedCopyRunsTheCheckedBytes()
{
    QFETCH(Kernel, kernel);
    // Left as it is, this uses the calls it comes with; the rows below swap single ones to play a
    // stricter kernel.
    CopyCalls calls;
    if (kernel != Kernel::MemfdsRun) {
        calls.memfdCreate = [](const char *name, unsigned flags) {
            // What the kernel does: refuses MFD_EXEC, seals the rest non-executable.
            if (flags & 0x0010u) {
                errno = EACCES;
                return -1;
            }
            return ::memfd_create(name, flags | 0x0008u);
        };
    }
    if (kernel == Kernel::NothingRuns) {
        calls.unnamedFile = [](int) {
            errno = EACCES;
            return -1;
        };
    }
    const QString program = m_root->filePath(u"installer"_qs);
    const QByteArray output = QFile::encodeName(m_root->filePath(u"ran"_qs));
    // The script leaves three lines: its name with the arguments, where its standard output leads,
    // and its working folder. Inside $(...) readlink has a pipe as its own output, so it looks at
    // $$, which still names the outer shell.
    const auto script = [&](const QByteArray &name) -> QByteArray {
        return "#!/bin/sh\necho " + name + " \"$@\" > '" + output + "'\noutput=$(readlink /proc/$$/fd/1)\n"
            + "echo \"$output\" >> '" + output + "'\npwd >> '" + output + "'\n";
    };
    const auto writeProgram = [&](const QString &name, const QByteArray &bytes) {
        return m_root->write(name, bytes)
            && QFile::setPermissions(m_root->filePath(name),
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    QVERIFY(writeProgram(u"installer"_qs, script("checked")));
    const qint64 size = script("checked").size();
    const TobrinCore::HandleHolder file = openGuardedFile(program, size, false);
    const TobrinCore::HandleHolder folder = openGuardedFile(m_root->path(), 0, true);
    if (kernel == Kernel::NothingRuns) {
        QVERIFY(!passes([&] { sealedCopy(file, size, folder, calls); }));
        return;
    }
    // Without a folder there is no second way.
    QCOMPARE(passes([&] { sealedCopy(file, size, {}, calls); }), kernel == Kernel::MemfdsRun);
    const TobrinCore::HandleHolder copy = sealedCopy(file, size, folder, calls);
    // The stated size must match the file: one byte more than it holds is refused.
    QVERIFY(!passes([&] { sealedCopy(file, size + 1, folder, calls); }));

    // Neither a rename over the name nor a write into the copy changes what runs.
    QVERIFY(writeProgram(u"swapped"_qs, script("foreign")));
    QVERIFY(renameOver(m_root->filePath(u"swapped"_qs), program));
    // Write and truncate must both fail on the copy, whichever way it was made, or the checked
    // bytes could change before they run.
    QCOMPARE(::pwrite(copy.get(), "x", 1, 0), ssize_t(-1));
    QCOMPARE(::ftruncate(copy.get(), 0), -1);
    QCOMPARE(
        hashOpenFile(copy),
        QString::fromLatin1(QCryptographicHash::hash(script("checked"), QCryptographicHash::Sha256).toHex()));

    // By now the path in program leads to the "foreign" script. It is handed over as a name, and
    // the bytes that run must come from copy.
    const TobrinCore::HandleHolder child = startProcessFromFile(copy, program, {u"two words"_qs}, folder);
    QVERIFY(waitUntilExited(child));
    QCOMPARE(reapProcess(child), std::optional<int>(0));
    // "checked" proves that the first script ran. The single argument "two words" comes through
    // echo unchanged, and the last line shows that the folder handle became the working folder.
    QCOMPARE(m_root->read(u"ran"_qs),
             "checked two words\n/dev/null\n" + QFile::encodeName(m_root->path()) + '\n');
}

QTEST_GUILESS_MAIN(HandoffTest)
#include "tst_handoff.moc"
