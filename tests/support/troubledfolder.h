#pragma once

// A folder with one kind of disk trouble for a test: "full" or "read-only"
// (a small tmpfs mounted there, root only), "unsynced" (its folder syncs fail
// with EIO; link tobrin_testsupport_failingsync), or none for any other word.

#include "failingsync.h"
#include "smallfilesystem.h"

#include <QDir>
#include <QString>

#include <optional>

namespace TobrinTest {

class TroubledFolder
{
public:
    TroubledFolder(const QString &folder, const QString &trouble)
    {
        if (!QDir().mkpath(folder))
            return;
        if (trouble == u"full" || trouble == u"read-only") {
            m_disk.emplace(folder, trouble == u"read-only");
            m_ready = m_disk->mounted() && (trouble != u"full" || m_disk->fill());
            return;
        }
        if (trouble == u"unsynced")
            m_losing.emplace(folder, FailingSync::Fails::FoldersOnly);
        m_ready = true;
    }

    // False when the trouble could not be made (mounting needs root): skip.
    bool ready() const { return m_ready; }

private:
    std::optional<SmallFileSystem> m_disk;
    std::optional<FailingSync> m_losing;
    bool m_ready = false;
};

} // namespace TobrinTest
