/*
 * Provides real disk failures for save tests: a tiny mounted file system that can be filled up or
 * turned read-only, and a writer whose flush fails. The constructor mounts and the destructor
 * unmounts, with m_mounted deciding whether there is anything to undo.
 */
#include "smallfilesystem.h"

#include <QDir>
#include <QFileDevice>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace TobrinTest {

SmallFileSystem::SmallFileSystem(const QString &path, bool readOnly)
    : m_path(QFile::encodeName(path))
{
    if (::geteuid() != 0 || !QDir().mkpath(path))
        return;
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC | (readOnly ? MS_RDONLY : 0);
    m_mounted = ::mount("tobrin-test", m_path.constData(), "tmpfs", flags, "size=64k,mode=0700") == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    // A lazy unmount succeeds even while a file on it is still open.
    if (m_mounted)
        ::umount2(m_path.constData(), MNT_DETACH);
}

bool SmallFileSystem::fill() const
{
    const int fd = ::open(QByteArray(m_path + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    ssize_t written = 0;
    // Writes 4096-byte blocks until the kernel refuses, at most 16 for 64 KiB.
    while ((written = ::write(fd, block.constData(), size_t(block.size()))) > 0) { }
    // errno is read before close can overwrite it.
    const bool full = written < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

bool SmallFileSystem::makeReadOnly() const
{
    const unsigned long flags = MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC;
    return m_mounted && ::mount("tobrin-test", m_path.constData(), "tmpfs", flags, "size=64k,mode=0700") == 0;
}

qint64 writeThenFailFlush(QIODevice &device, const QByteArray &bytes)
{
    // The cast is unchecked, so the device must be a QFileDevice.
    auto &file = static_cast<QFileDevice &>(device);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.handle());
    const int readOnly = ::open(self.constData(), O_RDONLY | O_CLOEXEC);
    if (readOnly < 0)
        return -1;
    // dup2 keeps the descriptor number, so the device goes on using it unaware.
    const bool swapped = ::dup2(readOnly, file.handle()) >= 0;
    ::close(readOnly);
    return swapped ? device.write(bytes) : -1;
}

} // namespace TobrinTest
