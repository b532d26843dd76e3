#pragma once

#include <QString>

namespace TobrinCore {

// A store's file in the guest's folder, its lock and its size limit: shared
// by the stores and the backup registry, which must name the same files.
struct StoreFile
{
    const char *document;
    const char *lock;
    qint64 maxBytes;

    QString documentName() const { return QString::fromLatin1(document); }
    QString lockName() const { return QString::fromLatin1(lock); }
};

inline constexpr StoreFile kFarmFile{"farm-v1.json", "farm.lock", 16384};
inline constexpr StoreFile kLocalToolsFile{"local-tools-v1.json", "local-tools-v1.json.lock", 16384};
inline constexpr StoreFile kScheduleFile{"schedule-local-v1.json", "schedule-local-v1.json.lock", 1048576};

} // namespace TobrinCore
