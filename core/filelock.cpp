#include "core/filelock.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TobrinCore {

namespace {

// Rounds lost to a holder that removed the file between our open and flock.
constexpr int kAttempts = 16;

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FileLock::Result creationFailure(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return FileLock::Result::NoSpace;
    if (error == ELOOP || error == EISDIR)
        return FileLock::Result::NotRegular;
    return FileLock::Result::Unwritable;
}

// The holder's process id, program and host, for a person looking at the
// file; the lock itself is the flock, so a failed write changes nothing.
void describeHolder(int fd)
{
    const QByteArray text = QByteArray::number(qint64(::getpid())) + "\n"
        + QCoreApplication::applicationName().toUtf8() + "\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
}

} // namespace

FileLock::FileLock(QString path)
    : m_path(std::move(path))
{ }

FileLock::~FileLock()
{
    unlock();
}

FileLock::Result FileLock::tryLock()
{
    if (m_fd >= 0)
        return Result::Taken;
    const QByteArray name = QFile::encodeName(m_path);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        struct stat onPath;
        if (::lstat(name.constData(), &onPath) == 0 && !S_ISREG(onPath.st_mode))
            return Result::NotRegular;
        // O_NONBLOCK: a FIFO put in place after the check must not block us.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            m_error = errno;
            return creationFailure(m_error);
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return Result::NotRegular;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            m_error = errno;
            ::close(fd);
            return m_error == EWOULDBLOCK ? Result::Held : Result::Unwritable;
        }
        if (::lstat(name.constData(), &onPath) == 0 && sameFile(onPath, opened)) {
            m_fd = fd;
            describeHolder(fd);
            return Result::Taken;
        }
        ::close(fd); // we locked a file its holder removed on release
    }
    return Result::Held;
}

void FileLock::unlock()
{
    if (m_fd < 0)
        return;
    // Removed while still locked, so a waiting opener that got the old file
    // sees it is gone and starts again on a new one.
    const QByteArray name = QFile::encodeName(m_path);
    struct stat onPath;
    struct stat held;
    if (::fstat(m_fd, &held) == 0 && ::lstat(name.constData(), &onPath) == 0 && sameFile(onPath, held))
        ::unlink(name.constData());
    ::close(m_fd);
    m_fd = -1;
}

} // namespace TobrinCore
