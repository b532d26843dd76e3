#include "failingsync.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex guard;
std::string failingFolder; // empty when every sync passes
bool foldersOnly = false;
int folderError = EIO;
unsigned failedSyncs = 0;
std::map<std::string, unsigned> folderSyncs;

// The path the descriptor was opened at. A file still without a name
// (O_TMPFILE) reads "<folder>/#<inode> (deleted)".
std::string pathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, size_t(length)) : std::string();
}

// Counts a folder's sync; the errno it fails with when the descriptor is the
// failing folder or lies in it, else 0.
int failsHere(int fd)
{
    struct stat info
    { };
    const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    const std::string path = pathOf(fd);
    const std::lock_guard<std::mutex> locked(guard);
    if (folder)
        ++folderSyncs[path];
    if (failingFolder.empty() || path.empty() || (foldersOnly && !folder))
        return 0;
    const bool inside = path.compare(0, failingFolder.size() + 1, failingFolder + '/') == 0;
    if (!inside && !(folder && path == failingFolder))
        return 0;
    ++failedSyncs;
    return folder ? folderError : EIO;
}

int syncOrFail(long call, int fd)
{
    if (const int error = failsHere(fd); error != 0) {
        errno = error;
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

void tobrinTestFailSyncUnder(const char *folder, int fails)
{
    const std::lock_guard<std::mutex> locked(guard);
    failingFolder = folder ? std::string(folder) : std::string();
    foldersOnly = fails != 0; // Everything, FoldersOnly, FoldersUnsupported
    folderError = fails == 2 ? EINVAL : EIO;
}

unsigned tobrinTestFailedSyncs()
{
    const std::lock_guard<std::mutex> locked(guard);
    return failedSyncs;
}

unsigned tobrinTestFolderSyncs(const char *folder)
{
    const std::lock_guard<std::mutex> locked(guard);
    const auto found = folderSyncs.find(folder ? std::string(folder) : std::string());
    return found == folderSyncs.end() ? 0 : found->second;
}

} // extern "C"
