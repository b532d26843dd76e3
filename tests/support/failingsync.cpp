#include "failingsync.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex guard;
std::string failingFolder; // with a final '/'; empty when every sync passes
unsigned failedSyncs = 0;

// True when the open file lies under the failing folder. A file still
// without a name (O_TMPFILE) reads "<folder>/#<inode> (deleted)".
bool failsHere(int fd)
{
    const std::lock_guard<std::mutex> locked(guard);
    if (failingFolder.empty())
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    if (std::string(target, size_t(length)).compare(0, failingFolder.size(), failingFolder) != 0)
        return false;
    ++failedSyncs;
    return true;
}

int syncOrFail(long call, int fd)
{
    if (failsHere(fd)) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(call, fd));
}

} // namespace

extern "C" {

int fsync(int fd)
{
    return syncOrFail(SYS_fsync, fd);
}

int fdatasync(int fd)
{
    return syncOrFail(SYS_fdatasync, fd);
}

void tobrinTestFailSyncUnder(const char *folder)
{
    const std::lock_guard<std::mutex> locked(guard);
    failingFolder = folder && *folder ? std::string(folder) + '/' : std::string();
}

unsigned tobrinTestFailedSyncs()
{
    const std::lock_guard<std::mutex> locked(guard);
    return failedSyncs;
}

} // extern "C"
