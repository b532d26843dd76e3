#pragma once

#include "resources/contentmodule.h"
#include "playback/resourcereader.h"
#include "content/resourcesession.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace TobrinCore {
class FileLock;
}

namespace TobrinUpdates {

// One verified release of the content cache, opened for one session. Its
// data, and with it the reader lease, lives as long as the snapshot or any
// reader made from it.
class ContentSnapshot
{
public:
    struct Data
    {
        ContentRelease release;
        QString releaseDir;
        QString releaseId;
        QString storeInstanceId;
        QString sessionIdentity;
        QByteArray releaseJson;
        std::shared_ptr<TobrinCore::FileLock> lease; // absent for a staging directory
    };

    explicit ContentSnapshot(std::shared_ptr<const Data> data)
        : m_data(std::move(data))
    { }

    // A reader of one module that holds this snapshot's data; throws
    // "Snapshot session mismatch" or "Module not present".
    PetPlayback::ResourceReader reader(const QString &moduleId,
                                       const std::shared_ptr<const ResourceSession> &session) const;
    QString releaseId() const;
    const std::shared_ptr<const Data> &data() const { return m_data; }

private:
    std::shared_ptr<const Data> m_data;
};

// The snapshot's data; throws "Empty snapshot".
const ContentSnapshot::Data &requireSnapshot(const std::shared_ptr<ContentSnapshot> &snapshot);

// The largest read a module reader serves.
inline constexpr qint64 kModuleReadLimit = 33'554'432;

// Serves the listed files of one module directory, re-reading and re-hashing
// the file on every call. Never throws: failures come back as results.
PetPlayback::ResourceReader moduleReader(const QString &moduleDir, const ContentModule &module,
                                         std::shared_ptr<const ResourceSession> session,
                                         const QString &sessionIdentity);

} // namespace TobrinUpdates
