/*
 * Signals between two processes through small files in a private runtime folder: an empty file is
 * an unset event, and a written byte sets it. One side creates the event and the other opens it by
 * the same base name and suffix; both go through the same folder checks and then work on open
 * descriptors. The creating side also remembers path, device and inode, so that releasing the
 * event removes its own file. waitForCommit() combines two events with the parent's process
 * descriptor.
 */
#include "software/handoffevents.h"

#include "software/handoffposix_p.h"
#include "software/handoffprocess.h"
#include "software/handoffsecurity.h"
#include "software/softwareerrors.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace TobrinSoftware {

namespace {

// The wait does not watch the event files, so a change is noticed at the next look, up to one
// slice later. With 120 ms left the slices are about 50, 50 and 20 ms.
constexpr int kPollSliceMs = 50;

// The folder Qt falls back to when XDG_RUNTIME_DIR is not usable:
// "runtime-<user>" in the temporary folder.
QString fallbackRuntimeFolder()
{
    passwd entry{};
    passwd *user = nullptr;
    std::array<char, 4096> buffer{};
    const bool named = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &user) == 0 && user;
    return QDir::tempPath() + u"/runtime-"
        + (named ? QFile::decodeName(user->pw_name) : QString::number(::geteuid()));
}

// Refused as taken when the folder exists and is not ours: anyone can make
// that name first in a shared temporary folder, and no later check changes it.
void requireNotTaken(const QString &path)
{
    struct stat info
    { };
    // lstat judges a link itself, not its target. A missing folder passes here.
    if (::lstat(Posix::nativePath(path).constData(), &info) == 0 && info.st_uid != ::geteuid())
        throw HandoffRefusal(RefusalCause::RuntimeTaken, path);
}

// The checked runtime folder, held, and its path.
TobrinCore::HandleHolder openEventFolder(QString *path)
{
    *path = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Qt gives no folder when its fallback is another user's.
    requireNotTaken(path->isEmpty() ? fallbackRuntimeFolder() : *path);
    // Comes after the owner check, so a folder taken by another user is reported with its path
    // instead of by this general refusal.
    requireHandoff(!path->isEmpty());
    TobrinCore::HandleHolder folder = openPrivateFolders(*path);
    requireOwnedHandle(folder);
    return folder;
}

// The event's file name; it names a file in the folder, nothing else.
QByteArray eventName(const QString &baseName, QStringView suffix)
{
    const QString name = baseName + suffix;
    // A slash would let openat leave the held folder, and a NUL would cut the name short.
    requireHandoff(!baseName.isEmpty() && !name.contains(u'/') && !name.contains(QChar(u'\0')));
    return Posix::nativePath(name);
}

struct stat requireFileStat(const TobrinCore::HandleHolder &file)
{
    struct stat info
    { };
    requireHandoff(::fstat(file.get(), &info) == 0);
    return info;
}

} // namespace

HandoffEvent::~HandoffEvent()
{
    release();
}

// Emptying the source's path hands over the duty to remove the file; otherwise the source's
// destructor would unlink an event still in use.
HandoffEvent::HandoffEvent(HandoffEvent &&other) noexcept
    : m_file(std::move(other.m_file))
    , m_createdPath(std::exchange(other.m_createdPath, QString()))
    , m_device(other.m_device)
    , m_inode(other.m_inode)
{ }

HandoffEvent &HandoffEvent::operator=(HandoffEvent &&other) noexcept
{
    if (this != &other) {
        // Gives up the event held so far, removing its file if this side created it, before the
        // members are overwritten.
        release();
        m_file = std::move(other.m_file);
        m_createdPath = std::exchange(other.m_createdPath, QString());
        m_device = other.m_device;
        m_inode = other.m_inode;
    }
    return *this;
}

void HandoffEvent::release()
{
    if (!m_createdPath.isEmpty()) {
        // Remove only the file this side created, never one put in its place.
        const QByteArray native = Posix::nativePath(m_createdPath);
        struct stat info
        { };
        if (::lstat(native.constData(), &info) == 0 && quint64(info.st_dev) == m_device
            && quint64(info.st_ino) == m_inode && ::unlink(native.constData()) != 0)
            qCWarning(Posix::lcSoftware, "Hand-off event file could not be removed");
        m_createdPath.clear();
    }
    // Closed last: while the descriptor is open the inode number cannot be reused, so the
    // comparison above cannot match a different file.
    m_file.reset();
}

void HandoffEvent::set() const
{
    requireHandoff(bool(m_file));
    ssize_t written = 0;
    do {
        // Writing at offset 0 makes repeated calls harmless: the size stays 1.
        written = ::pwrite(m_file.get(), "1", 1, 0);
    } while (written < 0 && errno == EINTR);
    requireHandoff(written == 1);
}

bool HandoffEvent::isSet() const
{
    requireHandoff(bool(m_file));
    // Asks the descriptor, not the name, so the answer holds even after the file was unlinked.
    return requireFileStat(m_file).st_size > 0;
}

QString handoffEventFolder()
{
    QString path;
    openEventFolder(&path);
    return path;
}

HandoffEvent createHandoffEvent(const QString &baseName, QStringView suffix)
{
    const QByteArray name = eventName(baseName, suffix);
    QString folderPath;
    const TobrinCore::HandleHolder folder = openEventFolder(&folderPath);
    HandoffEvent event;
    // O_EXCL refuses an existing name, links included, and openat stays in the folder that was
    // just checked.
    event.m_file = TobrinCore::HandleHolder(
        ::openat(folder.get(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    requireHandoff(bool(event.m_file));
    const struct stat info = requireFileStat(event.m_file);
    event.m_createdPath = folderPath + u'/' + QFile::decodeName(name);
    event.m_device = quint64(info.st_dev);
    event.m_inode = quint64(info.st_ino);
    // The umask may have cleared bits of the requested mode, and openHandoffEvent() demands
    // exactly 0600. The path is already recorded, so a refusal here still removes the file.
    requireHandoff(::fchmod(event.m_file.get(), 0600) == 0);
    return event;
}

HandoffEvent openHandoffEvent(const QString &baseName, QStringView suffix)
{
    const QByteArray name = eventName(baseName, suffix);
    QString folderPath;
    const TobrinCore::HandleHolder folder = openEventFolder(&folderPath);
    HandoffEvent event;
    // Without O_CREAT a missing event is refused. m_createdPath stays empty, so this side never
    // removes the file.
    event.m_file = TobrinCore::HandleHolder(
        ::openat(folder.get(), name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    requireHandoff(bool(event.m_file));
    const struct stat info = requireFileStat(event.m_file);
    // Checked on the open descriptor, so the file examined is the one used. The link count refuses
    // a file with a second name or one already unlinked.
    requireHandoff(S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0600
                   && info.st_nlink == 1);
    return event;
}

bool waitForCommit(const HandoffEvent &cancel, const HandoffEvent &commit,
                   const TobrinCore::HandleHolder &parent, int timeoutMs)
{
    // A negative time would mean "forever" to QDeadlineTimer; as 0 it still gives both events one
    // look.
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    for (;;) {
        // Cancel is read first, so it wins when both are set.
        if (cancel.isSet())
            return false;
        if (commit.isSet())
            return true;
        // Follows the event checks, so a commit found in this pass counts even if the parent has
        // already exited.
        if (!isProcessRunning(parent) || deadline.hasExpired())
            return false;
        // Sleeps on the parent's descriptor, so its exit ends the slice early.
        pollfd entry{parent.get(), POLLIN, 0};
        ::poll(&entry, 1, int(std::min<qint64>(kPollSliceMs, deadline.remainingTime())));
    }
}

} // namespace TobrinSoftware
