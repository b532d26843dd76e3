#pragma once

#include <QFile>
#include <QString>

// Linking tobrin_testsupport_failingsync puts its fsync and fdatasync in front
// of the C library's for the whole test process (Qt's included). While a
// FailingSync is alive they fail with EIO for every file under its folder, as
// a disk does when it loses the data written; elsewhere they sync as usual.
extern "C" {
void tobrinTestFailSyncUnder(const char *folder);
unsigned tobrinTestFailedSyncs();
}

namespace TobrinTest {

class FailingSync
{
public:
    explicit FailingSync(const QString &folder)
    {
        tobrinTestFailSyncUnder(QFile::encodeName(folder).constData());
    }
    ~FailingSync() { tobrinTestFailSyncUnder(nullptr); }
    FailingSync(const FailingSync &) = delete;
    FailingSync &operator=(const FailingSync &) = delete;

    // How many syncs failed since the process started: a row checks that its
    // write really reached the sync.
    static unsigned failedSoFar() { return tobrinTestFailedSyncs(); }
};

} // namespace TobrinTest
