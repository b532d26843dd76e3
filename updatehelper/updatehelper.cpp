#include "updatehelper/updatehelper.h"

#include "core/filesafety.h"
#include "software/handoffevents.h"
#include "software/handoffprocess.h"
#include "software/handoffsecurity.h"
#include "software/releasemetadata.h"
#include "software/softwareerrors.h"
#include "software/softwareplatform.h"
#include "software/updatenotice.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TobrinSoftware {

namespace {

constexpr const char *kCancelledBeforeCommit = "Update handoff was cancelled before commitment";
constexpr const char *kParentDidNotExit = "Parent did not exit normally before installation";
constexpr const char *kInstallerStillRunning = "Installer still running; recovery evidence preserved";

constexpr qint64 kMaxReleaseBytes = 32768;
constexpr qint64 kMaxStateBytes = 4096;
constexpr int kKeyBytes = 32;
constexpr int kPollSliceMs = 50;

struct HandoffArguments
{
    quint64 parentId = 0;
    quint64 parentStartTime = 0;
    QString uuid;
};

// Only ASCII digits, within 64 bits.
std::optional<quint64> parseDecimal(const QString &text)
{
    const bool digits = !text.isEmpty()
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    bool ok = false;
    const quint64 value = digits ? text.toULongLong(&ok) : 0;
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

HandoffArguments parseHandoffArguments(const QStringList &arguments)
{
    requireHandoff(arguments.size() == 5 && arguments.at(1) == u"--handoff");
    const std::optional<quint64> id = parseDecimal(arguments.at(2));
    requireHandoff(id && *id != 0 && *id <= 0xffffffffu && QString::number(*id) == arguments.at(2));
    const std::optional<quint64> startTime = parseDecimal(arguments.at(3));
    requireHandoff(startTime && *startTime != 0);
    requireHandoff(Platform::isHandoffUuid(arguments.at(4)));
    return {*id, *startTime, arguments.at(4)};
}

QString installStatePath()
{
    return installRoot() + u'/' + Platform::kInstallStateFile;
}

qint64 fileSize(const TobrinCore::HandleHolder &file)
{
    struct stat info
    { };
    requireHandoff(::fstat(file.get(), &info) == 0);
    return info.st_size;
}

std::pair<qint64, qint64> fileIdentity(const TobrinCore::HandleHolder &file)
{
    struct stat info
    { };
    requireHandoff(::fstat(file.get(), &info) == 0);
    return {qint64(info.st_dev), qint64(info.st_ino)};
}

// Waits for the process to exit; false at the time-out.
bool waitForExit(const TobrinCore::HandleHolder &process, int timeoutMs)
{
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    while (isProcessRunning(process)) {
        if (deadline.hasExpired())
            return false;
        pollfd entry{process.get(), POLLIN, 0};
        ::poll(&entry, 1, int(deadline.remainingTime()));
    }
    return true;
}

// A program starts from the descriptor that was checked, in its own folder
// with no arguments; it outlives us.
void startInItsFolder(const TobrinCore::HandleHolder &program, const QString &path)
{
    const TobrinCore::HandleHolder folder = openGuardedFile(QFileInfo(path).absolutePath(), 0, true);
    startProcessFromFile(program, path, {}, folder);
}

// The installer makes its folders and files for this user alone, whatever
// the program's umask: a folder open to others would let them rename another
// file over the new program.
class PrivateFileMask
{
public:
    PrivateFileMask()
        : m_previous(::umask(077))
    { }
    ~PrivateFileMask() { ::umask(m_previous); }
    PrivateFileMask(const PrivateFileMask &) = delete;
    PrivateFileMask &operator=(const PrivateFileMask &) = delete;

private:
    mode_t m_previous;
};

// Writes a small record of the helper's into the stage, owner-only; never
// throws: the exit code still tells the outcome.
void writeStageRecord(const QString &stage, QStringView name, const QByteArray &bytes) noexcept
{
    try {
        const QString path = validateLocalPath(stage + u'/' + name);
        if (TobrinCore::writeFileAtomically(path, bytes, TobrinCore::WrittenMode::OwnerOnly).isEmpty())
            hardenFile(path);
    } catch (...) {
        // Evidence only.
    }
}

UpdateNotice::Cause noticeCause(RefusalCause cause)
{
    switch (cause) {
    case RefusalCause::OpenToOthers:
        return UpdateNotice::Cause::OpenToOthers;
    case RefusalCause::NotOurs:
        return UpdateNotice::Cause::NotOurs;
    case RefusalCause::SymbolicLink:
        return UpdateNotice::Cause::SymbolicLink;
    case RefusalCause::UnusableFile:
        return UpdateNotice::Cause::UnusableFile;
    case RefusalCause::RecoveryPending:
        return UpdateNotice::Cause::RecoveryPending;
    case RefusalCause::RuntimeTaken:
        break;
    }
    return UpdateNotice::Cause::Other;
}

// Where the hand-off stands, for what a refusal leaves behind.
enum class Step {
    BeforeCommit,     // the program still runs; it tells the user itself
    BeforeInstaller,  // the program quit, nothing is changed yet
    InstallerRunning, // a refusal leaves the installer and its evidence alone
    AfterInstaller,   // the installer exited 0, its work is being checked
};

// One hand-off from the checked arguments to the started program.
class Handoff
{
public:
    explicit Handoff(const UpdateHelperOptions &options)
        : m_options(options)
    { }

    int run(const QStringList &arguments);
    // The one handler's work after any refusal; the refusal that named an
    // item, if any.
    void refused(const HandoffRefusal *refusal) noexcept;

private:
    void openStage();
    void decodeKey();
    void readInstallation();
    void checkParent(const HandoffArguments &arguments);
    void verifyRelease();
    void checkInstaller();
    bool waitForParentExit(const HandoffEvent &cancel) const;
    void recheckBeforeInstall();
    int runInstaller();
    int installerFailed(int exitCode);
    int installed();
    bool installationIntact() const;
    bool oldProgramPasses() const;
    void leaveRecoveryMarker() const noexcept;
    // Leaves the notice for the program, then starts the old one when it
    // may; a failed start is thrown once the notice says so.
    void restartOld(UpdateNotice notice, bool startable);
    bool removeHeldInstaller();

    QString releasePath() const { return m_stage + QStringLiteral("/release.json"); }

    const UpdateHelperOptions m_options;
    QString m_stage; // empty until the stage is known
    TobrinCore::HandleHolder m_stageFolder;
    QByteArray m_key;
    QByteArray m_stateBytes;
    InstallState m_state;
    QString m_installedProgram;
    TobrinCore::HandleHolder m_oldProgram; // the very file the parent runs
    TobrinCore::HandleHolder m_parent;
    QByteArray m_releaseDocument;
    ReleaseMetadata m_release;
    TobrinCore::HandleHolder m_releaseFile; // checked once, read at both checks
    QString m_installerPath;
    TobrinCore::HandleHolder m_installer;       // held from its check to the end of its run
    TobrinCore::HandleHolder m_sealedInstaller; // the checked bytes that run
    Step m_step = Step::BeforeCommit;
    // What is being checked, for a refusal that does not name its cause.
    UpdateNotice::Cause m_checking = UpdateNotice::Cause::Other;
};

int Handoff::run(const QStringList &arguments)
{
    const HandoffArguments handoff = parseHandoffArguments(arguments);
    openStage();
    decodeKey();
    readInstallation();
    checkParent(handoff);
    verifyRelease();
    checkInstaller();

    const QString base = Platform::handoffEventBaseName(handoff.uuid);
    const HandoffEvent ready = openHandoffEvent(base, Platform::kReadySuffix);
    const HandoffEvent cancel = openHandoffEvent(base, Platform::kCancelSuffix);
    const HandoffEvent commit = openHandoffEvent(base, Platform::kCommitSuffix);
    ready.set();
    requireHandoff(waitForCommit(cancel, commit, m_parent, m_options.waits.commitMs), kCancelledBeforeCommit);
    requireHandoff(waitForParentExit(cancel), kParentDidNotExit);
    // From here a refusal would leave the user with no program running.
    m_step = Step::BeforeInstaller;

    recheckBeforeInstall();
    const int exitCode = runInstaller();
    if (exitCode != 0)
        return installerFailed(exitCode);
    m_step = Step::AfterInstaller;
    return installed();
}

void Handoff::refused(const HandoffRefusal *refusal) noexcept
{
    if (m_stage.isEmpty())
        return;
    writeHandoffResult(m_stage, kResultRejected, kHandoffRefusedExit, false);
    if (m_step != Step::BeforeInstaller && m_step != Step::AfterInstaller)
        return;
    UpdateNotice notice;
    notice.step = m_step == Step::BeforeInstaller ? UpdateNotice::Step::BeforeInstaller
                                                  : UpdateNotice::Step::AfterInstaller;
    notice.cause = refusal ? noticeCause(refusal->cause()) : m_checking;
    notice.item = refusal ? refusal->path() : QString();
    notice.installerExit = kHandoffRefusedExit;
    // Before the installer nothing was changed: the old installation must be
    // as it was. After it, whatever the installer left, the old program
    // starts again as long as it is still the checked file.
    bool startable = false;
    try {
        startable = m_step == Step::BeforeInstaller ? installationIntact() : oldProgramPasses();
    } catch (...) {
        // Not known to be intact: not started.
    }
    if (m_step == Step::AfterInstaller && !startable)
        leaveRecoveryMarker();
    try {
        restartOld(notice, startable);
    } catch (...) {
        // The notice says it was not started.
    }
}

void Handoff::restartOld(UpdateNotice notice, bool startable)
{
    // Written first: the program reads it as it starts.
    notice.oldProgramStarted = startable;
    writeStageRecord(m_stage, Platform::kUpdateNoticeFile, encodeUpdateNotice(notice));
    if (!startable)
        return;
    try {
        startInItsFolder(m_oldProgram, m_installedProgram);
    } catch (...) {
        notice.oldProgramStarted = false;
        writeStageRecord(m_stage, Platform::kUpdateNoticeFile, encodeUpdateNotice(notice));
        throw;
    }
}

void Handoff::openStage()
{
    const QString stage = validateLocalPath(QCoreApplication::applicationDirPath());
    requireOwnedAcl(stage);
    TobrinCore::HandleHolder folder = openGuardedFile(stage, 0, true);
    // One helper per stage; the program's sweep leaves a locked stage alone.
    // A second helper stops here, before it could write over the result.
    requireHandoff(::flock(folder.get(), LOCK_EX | LOCK_NB) == 0);
    m_stageFolder = std::move(folder);
    m_stage = stage;
}

void Handoff::decodeKey()
{
    const auto decoded = QByteArray::fromBase64Encoding(m_options.signingKeyBase64,
                                                        QByteArray::AbortOnBase64DecodingErrors);
    requireHandoff(decoded && decoded.decoded.size() == kKeyBytes);
    m_key = decoded.decoded;
}

void Handoff::readInstallation()
{
    // The recovery marker is looked at only right before the installer runs.
    requirePrivateFolders(installRoot());
    m_stateBytes = readGuardedFile(installStatePath(), kMaxStateBytes);
    m_state = parseInstallState(m_stateBytes);
    m_installedProgram = installedExecutablePath(m_state);
}

void Handoff::checkParent(const HandoffArguments &arguments)
{
    m_parent = openProcess(qint64(arguments.parentId));
    requireHandoff(quint64(processCreationTime(m_parent)) == arguments.parentStartTime);
    requireHandoff(processImagePath(m_parent) == m_installedProgram);
    // Held from here: after a failed install it is this file that starts
    // again, so nobody else may have been able to change it.
    m_oldProgram = openPrivateFile(m_installedProgram, Platform::kMaxProgramBytes);
    requireHandoff(runsFile(m_parent, m_oldProgram));
    const TobrinCore::HandleHolder self = openProcess(QCoreApplication::applicationPid());
    requireHandoff(tokenUserSid(m_parent) == tokenUserSid(self));
    // Only a process that has not exited cannot have lent its id to another.
    requireHandoff(isProcessRunning(m_parent));
}

void Handoff::verifyRelease()
{
    if (!m_releaseFile) {
        m_releaseFile = openGuardedFile(releasePath(), kMaxReleaseBytes, false);
        requireOwnedHandle(m_releaseFile);
    }
    m_releaseDocument = readOpenFile(m_releaseFile, kMaxReleaseBytes);
    m_release = verifyReleaseMetadata(m_releaseDocument, m_key, m_state.build,
                                      QDateTime::currentSecsSinceEpoch());
    checkUpdateCompatibility(m_release, m_state, m_state.build);
}

void Handoff::checkInstaller()
{
    m_installerPath = m_stage + u'/' + m_release.file;
    requireOwnedAcl(releasePath());
    requireOwnedAcl(m_installerPath);
    m_installer = openGuardedFile(m_installerPath, m_release.bytes, false);
    requireOwnedHandle(m_installer);
    requireHandoff(fileSize(m_installer) == m_release.bytes && hashOpenFile(m_installer) == m_release.sha256);
    // What runs is a sealed copy of the held file: neither a rename over its
    // name nor a write into it can change what was checked. Made while the
    // program still runs, so that a kernel refusing every way to run it
    // leaves the program running.
    m_sealedInstaller = sealedCopy(m_installer, m_release.bytes, m_stageFolder, m_options.copyCalls);
    requireHandoff(hashOpenFile(m_sealedInstaller) == m_release.sha256);
}

bool Handoff::waitForParentExit(const HandoffEvent &cancel) const
{
    const QDeadlineTimer deadline(std::max(m_options.waits.parentExitMs, 0));
    for (;;) {
        if (cancel.isSet())
            return false;
        if (!isProcessRunning(m_parent))
            return true;
        if (deadline.hasExpired())
            return false;
        pollfd entry{m_parent.get(), POLLIN, 0};
        ::poll(&entry, 1, int(std::min<qint64>(kPollSliceMs, deadline.remainingTime())));
    }
}

void Handoff::recheckBeforeInstall()
{
    m_checking = UpdateNotice::Cause::RecoveryPending;
    requireHandoff(!recoveryMarkerExists());
    m_checking = UpdateNotice::Cause::StateChanged;
    requireHandoff(readGuardedFile(installStatePath(), kMaxStateBytes) == m_stateBytes);
    // The installer to run is the one checked and held since before ready,
    // so the release that names it must be the same document.
    const QByteArray checkedDocument = m_releaseDocument;
    m_checking = UpdateNotice::Cause::ReleaseChanged;
    verifyRelease();
    requireHandoff(m_releaseDocument == checkedDocument);
    requireHandoff(hashOpenFile(m_installer) == m_release.sha256
                   && hashOpenFile(m_sealedInstaller) == m_release.sha256);
}

int Handoff::runInstaller()
{
    const QStringList arguments{
        QStringLiteral("/VERYSILENT"),
        QStringLiteral("/SUPPRESSMSGBOXES"),
        QStringLiteral("/NORESTART"),
        QStringLiteral("/SP-"),
        QStringLiteral("/NOCLOSEAPPLICATIONS"),
        QStringLiteral("/NORESTARTAPPLICATIONS"),
        u"/LOG=" + QDir::toNativeSeparators(m_stage + QStringLiteral("/installer.log")),
    };
    // Right before the start: the stage is still the folder checked at first.
    requireHeldFolder(m_stage, m_stageFolder);
    const TobrinCore::HandleHolder installer = [&] {
        const PrivateFileMask mask;
        return startProcessFromFile(m_sealedInstaller, m_installerPath, arguments, m_stageFolder);
    }();
    m_step = Step::InstallerRunning;
    // Past the limit the installer is left running with its evidence.
    requireHandoff(waitForExit(installer, m_options.waits.installerMs), kInstallerStillRunning);
    const std::optional<int> exitCode = reapProcess(installer);
    requireHandoff(exitCode.has_value());
    return *exitCode;
}

int Handoff::installerFailed(int exitCode)
{
    writeHandoffResult(m_stage, kResultInstallerFailed, exitCode, false);
    UpdateNotice notice;
    notice.step = UpdateNotice::Step::InstallerFailed;
    notice.cause = UpdateNotice::Cause::None;
    notice.installerExit = exitCode;
    // A failed read or start is a refusal like any other.
    restartOld(notice, installationIntact());
    return exitCode;
}

int Handoff::installed()
{
    m_checking = UpdateNotice::Cause::StateMismatch;
    const InstallState state = readInstallState();
    requireHandoff(state.sequence == m_release.sequence && state.payloadSHA256 == m_release.payloadSHA256
                   && state.businessVersion
                       == m_release.version + u"/build" + QString::number(m_release.build));
    const QString program = installedExecutablePath(state);
    m_checking = UpdateNotice::Cause::ProgramMismatch;
    // Nobody else may be able to put another file in its place or write into
    // it after the hash: the descriptor checked and hashed is what starts.
    const TobrinCore::HandleHolder file = openPrivateFile(program, Platform::kMaxProgramBytes);
    requireHandoff(hashOpenFile(file) == m_release.executableSHA256);
    const bool removed = removeHeldInstaller();
    writeHandoffResult(m_stage, kResultInstalled, 0, removed);
    startInItsFolder(file, program);
    return 0;
}

// Deletes the installer's name in the stage when it still names the file that
// was checked; whatever was renamed over it is not ours to delete.
bool Handoff::removeHeldInstaller()
{
    const auto [device, inode] = fileIdentity(m_installer);
    m_installer.reset();
    const QByteArray name = QFile::encodeName(m_release.file);
    struct stat named
    { };
    return ::fstatat(m_stageFolder.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && qint64(named.st_dev) == device && qint64(named.st_ino) == inode
        && ::unlinkat(m_stageFolder.get(), name.constData(), 0) == 0;
}

// No recovery marker and the install state as it was before the hand-off.
bool Handoff::installationIntact() const
{
    return !recoveryMarkerExists() && readGuardedFile(installStatePath(), kMaxStateBytes) == m_stateBytes;
}

// The program that quit is still at its path and passes the checks it passed
// before the hand-off: its folders and the file nobody else's to change.
bool Handoff::oldProgramPasses() const
{
    try {
        const TobrinCore::HandleHolder again = openPrivateFile(m_installedProgram,
                                                               Platform::kMaxProgramBytes);
        return fileIdentity(again) == fileIdentity(m_oldProgram);
    } catch (...) {
        return false;
    }
}

// Neither the new installation nor the old program may run: the marker keeps
// every later start from updating over it and tells the user to install again.
void Handoff::leaveRecoveryMarker() const noexcept
{
    try {
        const TobrinCore::HandleHolder root = openPrivateFolders(installRoot());
        const QByteArray name = QFile::encodeName(Platform::kRecoveryMarker.toString());
        const TobrinCore::HandleHolder marker(::openat(
            root.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (marker) {
            ::fsync(marker.get());
            ::fsync(root.get());
        }
    } catch (...) {
        // An install root nobody may write to is told by the result already.
    }
}

} // namespace

int runUpdateHelper(const QStringList &arguments, const UpdateHelperOptions &options)
{
    // The helper reports only through its result file and exit code.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    Handoff handoff(options);
    try {
        return handoff.run(arguments);
    } catch (const HandoffRefusal &refusal) {
        handoff.refused(&refusal);
    } catch (...) {
        handoff.refused(nullptr);
    }
    return kHandoffRefusedExit;
}

QStringList rawArguments(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

void writeHandoffResult(const QString &stage, QStringView status, int installerExit, bool installerRemoved)
{
    const QJsonObject result{
        {QStringLiteral("installerExit"), installerExit},
        {QStringLiteral("installerRemoved"), installerRemoved},
        {QStringLiteral("schema"), QStringLiteral("tobrin-windows-update-handoff/v1")},
        {QStringLiteral("status"), status.toString()},
    };
    writeStageRecord(stage, Platform::kHandoffResultFile,
                     QJsonDocument(result).toJson(QJsonDocument::Compact));
}

} // namespace TobrinSoftware
