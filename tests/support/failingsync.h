#pragma once

#include <QFile>
#include <QString>

// Linking tobrin_testsupport_failingsync puts its fsync and fdatasync in front
// of the C library's for the whole test process (Qt's included). While a
// FailingSync is alive they fail with EIO for the folder it names and
// everything in it, as a disk does when it loses the data written (or, for
// folders, with EINVAL, as a file system that cannot sync a folder answers);
// elsewhere they sync as usual. Every sync of a folder is counted by its path.
extern "C" {
void tobrinTestFailSyncUnder(const char *folder, int fails);
unsigned tobrinTestFailedSyncs();
unsigned tobrinTestFolderSyncs(const char *folder);
}

namespace TobrinTest {

class FailingSync
{
public:
    // Which syncs fail: every one, or only those of folders, so that a
    // file's own sync passes and the folder's after the rename is the one
    // that fails; or folders' with EINVAL, as on a file system that does not
    // sync folders at all (some network and FUSE mounts).
    enum class Fails {
        Everything,
        FoldersOnly,
        FoldersUnsupported
    };

    explicit FailingSync(const QString &folder, Fails fails = Fails::Everything)
    {
        tobrinTestFailSyncUnder(QFile::encodeName(folder).constData(), int(fails));
    }
    ~FailingSync() { tobrinTestFailSyncUnder(nullptr, 0); }
    FailingSync(const FailingSync &) = delete;
    FailingSync &operator=(const FailingSync &) = delete;

    // How many syncs failed since the process started: a row checks that its
    // write really reached the sync.
    static unsigned failedSoFar() { return tobrinTestFailedSyncs(); }

    // How many syncs, passed or failed, the folder of exactly this path has
    // had since the process started.
    static unsigned folderSyncsOf(const QString &folder)
    {
        return tobrinTestFolderSyncs(QFile::encodeName(folder).constData());
    }
};

} // namespace TobrinTest
