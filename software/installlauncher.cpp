#include "software/installlauncher.h"

#include "software/handoffevents.h"
#include "software/handoffposix_p.h"
#include "core/filesafety.h"
#include "software/handoffprocess.h"
#include "software/handoffsecurity.h"
#include "software/releasemetadata.h"
#include "software/softwaredriver.h"
#include "software/softwareerrors.h"
#include "software/softwareplatform.h"
#include "software/softwareupdate_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TobrinSoftware {

namespace {

constexpr qint64 kMaxCopyBytes = 67108864;
constexpr qint64 kMaxStageEntryBytes = 536870912;
constexpr qint64 kMaxReleaseBytes = 32768;

bool samePath(const QString &a, const QString &b)
{
    // Linux names are case-sensitive: only the same spelling is the same file.
    return a == b;
}

// Opens a stage folder and takes a lock on it: shared while it is in use,
// exclusive (never waiting) to prove nobody uses it.
TobrinCore::HandleHolder openLockedFolder(const QString &path, int lockMode)
{
    TobrinCore::HandleHolder folder = openGuardedFile(path, 0, true);
    requireHandoff(::flock(folder.get(), lockMode | LOCK_NB) == 0);
    return folder;
}

// A helper killed while it wrote its result leaves its writer's copy in a
// stage that stays as evidence: it goes from every stage nobody uses, and
// nothing else there is touched.
void removeResultLeftovers(const QString &base)
{
    const QFileInfoList entries = QDir(base).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !Platform::isStageName(entry.fileName()))
            continue;
        try {
            const QString stage = base + u'/' + entry.fileName();
            const TobrinCore::HandleHolder lock = openLockedFolder(stage, LOCK_EX);
            TobrinCore::removeSaveLeftovers(stage, Platform::kHandoffResultFile.toString());
        } catch (const std::exception &) {
            // In use: the next start looks again.
        }
    }
}

void writeNewFile(const QString &path, const QByteArray &bytes)
{
    const TobrinCore::HandleHolder file(::open(Posix::nativePath(validateLocalPath(path)).constData(),
                                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    requireHandoff(bool(file));
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(file.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        requireHandoff(count > 0);
        done += count;
    }
    requireHandoff(::fsync(file.get()) == 0);
}

// Names in the open folder, "." and ".." left out.
QByteArrayList folderEntries(const TobrinCore::HandleHolder &folder)
{
    TobrinCore::HandleHolder copy(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    requireHandoff(bool(copy));
    DIR *listing = ::fdopendir(copy.get());
    requireHandoff(listing != nullptr);
    copy.release(); // closedir closes it
    ::rewinddir(listing);
    QByteArrayList names;
    errno = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    const bool complete = errno == 0;
    ::closedir(listing);
    requireHandoff(complete);
    return names;
}

// Removes a stage of ours, whatever its mode, that holds only plain files of
// ours; throws and leaves the rest in place otherwise. Every entry is looked
// at and removed through the held folder, so no link is ever followed.
void removeStageFolder(const QString &stage)
{
    const QByteArray native = Posix::nativePath(stage);
    const TobrinCore::HandleHolder folder = openGuardedFile(stage, 0, true);
    struct stat held
    { };
    struct stat named
    { };
    requireHandoff(::fstat(folder.get(), &held) == 0 && held.st_uid == ::geteuid()
                   && ::lstat(native.constData(), &named) == 0 && named.st_dev == held.st_dev
                   && named.st_ino == held.st_ino);
    const QByteArrayList names = folderEntries(folder);
    for (const QByteArray &name : names) {
        struct stat info
        { };
        requireHandoff(::fstatat(folder.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
                       && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1
                       && info.st_size <= kMaxStageEntryBytes);
    }
    for (const QByteArray &name : names)
        requireHandoff(::unlinkat(folder.get(), name.constData(), 0) == 0);
    requireHandoff(::rmdir(native.constData()) == 0);
}

class NativeLauncher final : public WindowsInstallLauncher
{
public:
    NativeLauncher(const SoftwareDriverOptions &options, const Internal::LauncherSeam &seam);
    ~NativeLauncher() override;

    InstallState currentInstall() override;
    QString prepareStage() override;
    void sealMetadata(const QString &stage) override;
    void sealInstaller(const QString &stage) override;
    void startHandoff(const QString &stage, const ReleaseMetadata &release) override;
    int handoffState() override;
    bool pause() override;
    void cleanup() override;
    void commit() override;

private:
    InstallState requireInstalled() const;
    void requireCurrentStage(const QString &stage) const;
    bool helperRunning() const;
    void releaseHelper();
    void removeStage();
    void sweepStaleStages(const QString &base) const;
    void copyHelper(const QString &stage);
    TobrinCore::HandleHolder checkedHelper(const QString &stage) const;

    QByteArray m_publicKey;
    QString m_stateDirectory;
    int m_clientBuild = 0;
    QString m_runningExecutable;
    QString m_applicationFolder;
    std::function<QString()> m_newUuid;
    TobrinCore::WallSecondsClock m_wallClock;
    QString m_stagePath;
    TobrinCore::HandleHolder m_helper;
    HandoffEvent m_ready;
    HandoffEvent m_cancel;
    HandoffEvent m_commit;
    TobrinCore::HandleHolder m_stageFolder;
    QString m_helperDigest; // of the helper copied into the current stage
    bool m_committed = false;
};

NativeLauncher::NativeLauncher(const SoftwareDriverOptions &options, const Internal::LauncherSeam &seam)
    : m_publicKey(options.publicKey)
    , m_stateDirectory(options.stateDirectory)
    , m_clientBuild(options.clientBuild)
    , m_runningExecutable(validateLocalPath(seam.runningExecutable))
    , m_applicationFolder(seam.applicationFolder)
    , m_newUuid(seam.newUuid)
    , m_wallClock(seam.wallClock)
{
    if (!m_newUuid)
        m_newUuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    const InstallState state = requireInstalled();
    requireHandoff(state.build == m_clientBuild);
    removeResultLeftovers(QDir::cleanPath(QDir(m_stateDirectory).absolutePath()));
}

NativeLauncher::~NativeLauncher()
{
    cleanup();
}

InstallState NativeLauncher::requireInstalled() const
{
    const InstallState state = readInstallState();
    requireHandoff(samePath(m_runningExecutable, installedExecutablePath(state)));
    return state;
}

void NativeLauncher::requireCurrentStage(const QString &stage) const
{
    requireHandoff(!m_helper && !m_stagePath.isEmpty() && stage == m_stagePath);
}

InstallState NativeLauncher::currentInstall()
{
    const InstallState state = requireInstalled();
    // The helper holds the running program and its folders to this rule; an
    // installation open to others is told before anything is downloaded.
    openPrivateFile(m_runningExecutable, Platform::kMaxProgramBytes);
    return state;
}

QString NativeLauncher::prepareStage()
{
    cleanup();
    requireHandoff(!m_helper && m_stagePath.isEmpty() && !m_committed);
    const QString base = validateLocalPath(QDir::cleanPath(QDir(m_stateDirectory).absolutePath()));
    requireHandoff(!base.startsWith(installRoot(), Qt::CaseInsensitive));
    // Nobody else may be able to move or replace anything on the way to a stage.
    createPrivatePath(base);
    // The hand-off's signals will need it; refused now, before the download.
    handoffEventFolder();
    sweepStaleStages(base);

    const QString stage = base + QStringLiteral("/update-") + m_newUuid();
    m_helperDigest.clear();
    createPrivateDirectory(stage);
    m_stagePath = stage;
    m_stageFolder = openLockedFolder(stage, LOCK_SH);
    copyHelper(stage);
    return stage;
}

void NativeLauncher::copyHelper(const QString &stage)
{
    const QString name = Platform::kUpdateHelperProgram.toString();
    // The helper runs as this user: only a file nobody else could have
    // changed is copied, read through the descriptor that was checked.
    const QByteArray source = readOpenFile(openPrivateFile(m_applicationFolder + u'/' + name, kMaxCopyBytes),
                                           kMaxCopyBytes);
    const QString target = stage + u'/' + name;
    writeNewFile(target, source);
    hardenFile(target, FileRole::Program);
    m_helperDigest = TobrinCore::sha256Hex(source);
    requireHandoff(TobrinCore::sha256Hex(readGuardedFile(target, kMaxCopyBytes)) == m_helperDigest);
}

// The staged helper, held and hashed: what runs is the copy this launcher
// made, whatever was renamed over its name since.
TobrinCore::HandleHolder NativeLauncher::checkedHelper(const QString &stage) const
{
    TobrinCore::HandleHolder helper = openGuardedFile(stage + u'/' + Platform::kUpdateHelperProgram,
                                                      kMaxCopyBytes, false);
    requireOwnedHandle(helper);
    requireHandoff(!m_helperDigest.isEmpty() && hashOpenFile(helper) == m_helperDigest);
    return helper;
}

void NativeLauncher::sweepStaleStages(const QString &base) const
{
    const QFileInfoList entries = QDir(base).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !Platform::isStageName(entry.fileName()))
            continue;
        try {
            const QString path = base + u'/' + entry.fileName();
            // No launcher or helper holds it; the lock stays ours while it goes.
            const TobrinCore::HandleHolder lock = openLockedFolder(path, LOCK_EX);
            removeStageFolder(path);
        } catch (const std::exception &) {
            // In use, or not only our files: it stays.
        }
    }
}

void NativeLauncher::sealMetadata(const QString &stage)
{
    requireCurrentStage(stage);
    requireOwnedAcl(stage);
    hardenFile(stage + QStringLiteral("/release.json"));
}

void NativeLauncher::sealInstaller(const QString &stage)
{
    requireCurrentStage(stage);
    const QString document = stage + QStringLiteral("/release.json");
    requireOwnedAcl(stage);
    requireOwnedAcl(document);
    const ReleaseMetadata release = verifyReleaseMetadata(readGuardedFile(document, kMaxReleaseBytes),
                                                          m_publicKey, m_clientBuild, m_wallClock());
    hardenFile(stage + u'/' + release.file, FileRole::Program);
}

void NativeLauncher::startHandoff(const QString &stage, const ReleaseMetadata &release)
{
    requireCurrentStage(stage);
    m_committed = false;
    checkUpdateCompatibility(release, requireInstalled(), m_clientBuild);
    requireOwnedAcl(stage);
    // Unlocked: the helper takes the stage for itself, one helper per stage.
    m_stageFolder = openGuardedFile(stage, 0, true);

    const QString uuid = m_newUuid();
    const QString base = Platform::handoffEventBaseName(uuid);
    m_ready = createHandoffEvent(base, Platform::kReadySuffix);
    m_cancel = createHandoffEvent(base, Platform::kCancelSuffix);
    m_commit = createHandoffEvent(base, Platform::kCommitSuffix);

    const qint64 pid = QCoreApplication::applicationPid();
    const qint64 startTime = processCreationTime(openProcess(pid));
    m_helper = startProcessFromFile(
        checkedHelper(stage), stage + u'/' + Platform::kUpdateHelperProgram,
        {QStringLiteral("--handoff"), QString::number(pid), QString::number(startTime), uuid}, m_stageFolder);
}

bool NativeLauncher::helperRunning() const
{
    try {
        return m_helper && isProcessRunning(m_helper);
    } catch (const std::exception &) {
        return false;
    }
}

int NativeLauncher::handoffState()
{
    if (!helperRunning())
        return NotRunning;
    try {
        return m_ready && m_ready.isSet() ? Ready : Waiting;
    } catch (const std::exception &) {
        return NotRunning;
    }
}

void NativeLauncher::commit()
{
    // A withdrawn hand-off stays withdrawn.
    requireHandoff(!m_committed && helperRunning() && m_ready && m_ready.isSet() && m_commit && m_cancel
                   && !m_cancel.isSet());
    m_commit.set();
    m_committed = true;
}

bool NativeLauncher::pause()
{
    requireHandoff(!m_committed);
    if (m_cancel)
        m_cancel.set();
    if (helperRunning())
        return false;
    releaseHelper();
    return true;
}

void NativeLauncher::releaseHelper()
{
    if (m_helper) {
        try {
            reapProcess(m_helper);
        } catch (const std::exception &) {
            // Not our child any more, or already reaped.
        }
    }
    m_helper.reset();
    // The helper's lock went with it; the stage is ours again against sweeps.
    if (m_stageFolder && !m_committed)
        ::flock(m_stageFolder.get(), LOCK_SH | LOCK_NB);
    m_ready = HandoffEvent();
    m_cancel = HandoffEvent();
    m_commit = HandoffEvent();
}

void NativeLauncher::cleanup()
{
    if (m_committed)
        return;
    try {
        if (m_cancel)
            m_cancel.set();
    } catch (const std::exception &) {
        qCWarning(Posix::lcSoftware, "Hand-off cancel could not be signalled");
    }
    if (helperRunning())
        return;
    releaseHelper();
    if (!m_stagePath.isEmpty())
        removeStage();
    if (m_stagePath.isEmpty())
        m_stageFolder.reset();
}

void NativeLauncher::removeStage()
{
    try {
        removeStageFolder(m_stagePath);
        m_stageFolder.reset();
        m_stagePath.clear();
    } catch (const std::exception &) {
        // Retried at the next cleanup.
    }
}

} // namespace

std::shared_ptr<WindowsInstallLauncher> makeWindowsInstallLauncher(const SoftwareDriverOptions &options)
{
    return Internal::makeLauncher(
        options, {QCoreApplication::applicationFilePath(), QCoreApplication::applicationDirPath(), {}, {}});
}

namespace Internal {

std::shared_ptr<WindowsInstallLauncher> makeLauncher(const SoftwareDriverOptions &options,
                                                     const LauncherSeam &seam)
{
    return std::make_shared<NativeLauncher>(options, seam);
}

} // namespace Internal

} // namespace TobrinSoftware
