#include "software/handoffprocess.h"

#include "software/handoffposix_p.h"
#include "software/handoffsecurity.h"
#include "software/softwareerrors.h"

#include <QByteArrayList>
#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace TobrinSoftware {

namespace {

constexpr int kImagePathBuffer = 32768;

// Debian 12's <sys/pidfd.h> lacks C linkage for C++; the system call is direct.
int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// TMPDIR: where Qt puts the runtime folder when XDG_RUNTIME_DIR is not
// private, and the hand-off events with it; both programs must find them.
bool isAllowedVariable(const QByteArray &name)
{
    static const QByteArrayList allowed{"HOME",
                                        "USER",
                                        "LOGNAME",
                                        "PATH",
                                        "LANG",
                                        "LANGUAGE",
                                        "TZ",
                                        "DISPLAY",
                                        "XAUTHORITY",
                                        "WAYLAND_DISPLAY",
                                        "DBUS_SESSION_BUS_ADDRESS",
                                        "QT_QPA_PLATFORM",
                                        "TMPDIR"};
    return allowed.contains(name) || name.startsWith("LC_") || name.startsWith("XDG_");
}

// The caller's environment without anything that could change what the
// child loads or runs (LD_PRELOAD, QT_PLUGIN_PATH and the like).
QByteArrayList desktopEnvironment()
{
    QByteArrayList kept;
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArray variable(*entry);
        const qsizetype equals = variable.indexOf('=');
        if (equals > 0 && isAllowedVariable(variable.left(equals)))
            kept.append(variable);
    }
    return kept;
}

std::vector<char *> pointersTo(QByteArrayList &texts)
{
    std::vector<char *> pointers;
    for (QByteArray &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The descriptor a program started from an open file has in the child. It
// stays open across the exec: the kernel hands a "#!" script to its
// interpreter as /proc/self/fd/3, which the interpreter then opens.
constexpr int kProgramDescriptor = 3;

// posix_spawn's two records, released on every path. The child gets
// /dev/null as descriptors 0 to 2, nothing else but the program it runs
// from, its own session and default signal handling.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    // The working folder is the path, or the held folder when one is given.
    SpawnSetup(const QByteArray &workingDirectory, int folder, int program)
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t every;
        sigemptyset(&none);
        sigfillset(&every);
        ok = (folder >= 0 ? posix_spawn_file_actions_addfchdir_np(&actions, folder)
                          : posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData()))
                == 0
            && posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0
            && posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0
            && posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0
            && (program < 0 || posix_spawn_file_actions_adddup2(&actions, program, kProgramDescriptor) == 0)
            && posix_spawn_file_actions_addclosefrom_np(
                   &actions, program < 0 ? kProgramDescriptor : kProgramDescriptor + 1)
                == 0
            && posix_spawnattr_setsigmask(&attributes, &none) == 0
            && posix_spawnattr_setsigdefault(&attributes, &every) == 0
            && posix_spawnattr_setflags(&attributes,
                                        POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)
                == 0;
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    bool ok = false;
};

// The arguments reach the child as they are, one argv entry each, so no
// quoting rule applies; only a NUL, which would cut an entry short, is
// refused.
QByteArrayList checkedArguments(const QString &program, const QStringList &arguments)
{
    QByteArrayList argv{Posix::nativePath(validateLocalPath(program))};
    for (const QString &argument : arguments) {
        requireHandoff(!argument.contains(QChar(u'\0')));
        argv.append(argument.toLocal8Bit());
    }
    return argv;
}

// Starts `executable` with argv and the desktop environment; the child's
// process descriptor.
TobrinCore::HandleHolder spawn(const QByteArray &executable, QByteArrayList argv, const SpawnSetup &setup)
{
    requireHandoff(setup.ok);
    QByteArrayList environment = desktopEnvironment();
    pid_t pid = 0;
    const std::vector<char *> argvPointers = pointersTo(argv);
    const std::vector<char *> environmentPointers = pointersTo(environment);
    requireHandoff(::posix_spawn(&pid, executable.constData(), &setup.actions, &setup.attributes,
                                 argvPointers.data(), environmentPointers.data())
                   == 0);
    // Our unreaped child cannot have its id reused yet.
    TobrinCore::HandleHolder process(pidfdOpen(pid));
    if (!process) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        requireHandoff(false);
    }
    return process;
}

QString procPath(qint64 pid, const char *entry)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

// Runs a read of /proc/<pid>/… and proves afterwards that the id still
// belonged to the held process: a reaped process shows no id.
template<typename Read> auto readOfHeldProcess(const TobrinCore::HandleHolder &process, Read read)
{
    const qint64 pid = processId(process);
    auto result = read(pid);
    requireHandoff(processId(process) == pid);
    return result;
}

} // namespace

QString quoteArgument(const QString &argument)
{
    requireHandoff(!argument.contains(u'"') && !argument.contains(QChar(u'\0')) && !argument.endsWith(u'\\'));
    return u'"' + argument + u'"';
}

TobrinCore::HandleHolder startProcess(const QString &program, const QStringList &arguments,
                                      const QString &workingDirectory)
{
    QByteArrayList argv = checkedArguments(program, arguments);
    const SpawnSetup setup(Posix::nativePath(validateLocalPath(workingDirectory)), -1, -1);
    const QByteArray executable = argv.first();
    return spawn(executable, std::move(argv), setup);
}

TobrinCore::HandleHolder startProcessFromFile(const TobrinCore::HandleHolder &program, const QString &name,
                                              const QStringList &arguments,
                                              const TobrinCore::HandleHolder &workingFolder)
{
    QByteArrayList argv = checkedArguments(name, arguments);
    requireHandoff(program && workingFolder);
    // Above the descriptors the child's set-up reassigns.
    const TobrinCore::HandleHolder source(::fcntl(program.get(), F_DUPFD_CLOEXEC, kProgramDescriptor + 1));
    requireHandoff(bool(source));
    const SpawnSetup setup({}, workingFolder.get(), source.get());
    return spawn(QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(kProgramDescriptor),
                 std::move(argv), setup);
}

TobrinCore::HandleHolder openProcess(qint64 processId)
{
    requireHandoff(processId > 0 && processId <= INT_MAX);
    TobrinCore::HandleHolder process(pidfdOpen(pid_t(processId)));
    requireHandoff(bool(process));
    return process;
}

qint64 processId(const TobrinCore::HandleHolder &process)
{
    requireHandoff(bool(process));
    const QByteArray info = Posix::readProcFile(QStringLiteral("/proc/self/fdinfo/%1").arg(process.get()));
    const qsizetype start = info.indexOf("\nPid:\t");
    requireHandoff(start >= 0);
    const qsizetype end = info.indexOf('\n', start + 6);
    bool ok = false;
    const qint64 pid = info.mid(start + 6, end < 0 ? -1 : end - start - 6).toLongLong(&ok);
    requireHandoff(ok && pid > 0);
    return pid;
}

bool isProcessRunning(const TobrinCore::HandleHolder &process)
{
    pollfd entry{process.get(), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return process && ready == 0;
}

std::optional<int> reapProcess(const TobrinCore::HandleHolder &process)
{
    siginfo_t info{};
    int result = 0;
    do {
        result = ::waitid(idtype_t(P_PIDFD), id_t(process.get()), &info, WEXITED | WNOHANG);
    } while (result < 0 && errno == EINTR);
    requireHandoff(result == 0);
    if (info.si_pid == 0)
        return std::nullopt;
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

QString tokenUserSid(const TobrinCore::HandleHolder &process)
{
    const QByteArray status = readOfHeldProcess(
        process, [](qint64 pid) { return Posix::readProcFile(procPath(pid, "status")); });
    const qsizetype start = status.indexOf("\nUid:");
    requireHandoff(start >= 0);
    const QByteArrayList fields
        = status.mid(start + 5, status.indexOf('\n', start + 5) - start - 5).simplified().split(' ');
    requireHandoff(fields.size() >= 2 && fields.at(0) == fields.at(1));
    bool ok = false;
    fields.at(0).toUInt(&ok);
    requireHandoff(ok);
    return QString::fromLatin1(fields.at(0));
}

qint64 processCreationTime(const TobrinCore::HandleHolder &process)
{
    const QByteArray stat = readOfHeldProcess(
        process, [](qint64 pid) { return Posix::readProcFile(procPath(pid, "stat")); });
    // The command name may hold spaces and ")"; the fields follow the last ")".
    const qsizetype close = stat.lastIndexOf(')');
    requireHandoff(close >= 0);
    const QByteArrayList fields = stat.mid(close + 1).simplified().split(' ');
    constexpr int kStartTimeIndex = 22 - 3; // field 22, counted from field 3 (state)
    requireHandoff(fields.size() > kStartTimeIndex);
    bool ok = false;
    const qint64 startTime = fields.at(kStartTimeIndex).toLongLong(&ok);
    requireHandoff(ok && startTime >= 0);
    return startTime;
}

QString processImagePath(const TobrinCore::HandleHolder &process)
{
    return readOfHeldProcess(process, [](qint64 pid) {
        const QByteArray link = Posix::nativePath(procPath(pid, "exe"));
        QByteArray target(kImagePathBuffer, Qt::Uninitialized);
        const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
        requireHandoff(length > 0 && length < target.size());
        target.truncate(length);
        const QString path = validateLocalPath(QFile::decodeName(target));
        // A deleted program reads "… (deleted)"; a replaced one is another file.
        struct stat running
        { };
        struct stat named
        { };
        requireHandoff(::stat(link.constData(), &running) == 0 && ::stat(target.constData(), &named) == 0
                       && running.st_dev == named.st_dev && running.st_ino == named.st_ino);
        return path;
    });
}

bool runsFile(const TobrinCore::HandleHolder &process, const TobrinCore::HandleHolder &file)
{
    struct stat held
    { };
    requireHandoff(::fstat(file.get(), &held) == 0);
    return readOfHeldProcess(process, [&held](qint64 pid) {
        struct stat running
        { };
        return ::stat(Posix::nativePath(procPath(pid, "exe")).constData(), &running) == 0
            && running.st_dev == held.st_dev && running.st_ino == held.st_ino;
    });
}

} // namespace TobrinSoftware
