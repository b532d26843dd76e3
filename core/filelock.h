#pragma once

#include <QString>

namespace TobrinCore {

// A cross-process lock on a file, taken without waiting. It is held by an
// advisory flock on the open lock file for as long as this object holds it,
// so the kernel gives it up when the holder exits or is killed. A lock file
// that no process holds is stale whatever it contains or how old it is: an
// empty file, garbage, or a process id that was reused.
class FileLock
{
public:
    enum class Result {
        Taken,
        Held,       // another open of the lock file holds it
        NotRegular, // the path is a link, a FIFO, a directory or a device
        Unwritable, // the lock file cannot be created (read-only folder)
        NoSpace,    // the lock file cannot be created (disk or quota full)
    };

    explicit FileLock(QString path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    Result tryLock();
    // Removes the lock file and releases the lock.
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // The system's error number behind the last Unwritable or NoSpace.
    int error() const { return m_error; }

private:
    QString m_path;
    int m_fd = -1;
    int m_error = 0;
};

} // namespace TobrinCore
