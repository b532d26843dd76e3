/*
 * Puts one entry of the asked kind, such as a FIFO, folder, socket or symbolic link, at a path and
 * reports whether that worked.
 */
#include "plantedentry.h"

#include <QFile>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace TobrinTest {

namespace {

bool bindSocket(const QByteArray &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that a zero byte from the zeroed address still
    // ends it.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // bind() creates the entry on disk, and it outlives the descriptor closed right after.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

bool plantEntry(const QString &path, const QString &kind, const QString &linkTarget)
{
    const QByteArray native = QFile::encodeName(path);
    if (kind == u"FIFO")
        return ::mkfifo(native.constData(), 0600) == 0;
    if (kind == u"folder")
        return ::mkdir(native.constData(), 0700) == 0;
    if (kind == u"socket")
        return bindSocket(native);
    if (kind == u"link")
        return ::symlink(QFile::encodeName(linkTarget).constData(), native.constData()) == 0;
    return false;
}

} // namespace TobrinTest
