#pragma once

// Internal to the content library and its tests: the fault points are set
// here only, never from the command line or the environment.

#include "resources/contentmodule.h"
#include "content/contentupdatestore.h"

#include <QByteArray>
#include <QJsonObject>

#include <functional>
#include <memory>

namespace TobrinUpdates::Internal {

// Called at fixed points of the store's work; a hook that throws stands in
// for a crash or an I/O failure there.
struct StoreHooks
{
    // After a new partition is assembled, before it is moved into place.
    std::function<void(const QString &assembly)> beforePartitionPublished;
    // Before a release is opened as "current" or "previous".
    std::function<void(const QString &releaseId)> beforeOpenForCurrent;
};

class StoreFactory
{
public:
    static std::shared_ptr<ContentUpdateStore> make(ContentUpdateStore::Options options,
                                                    const QByteArray &trustKey, StoreHooks hooks = {})
    {
        return std::shared_ptr<ContentUpdateStore>(new ContentUpdateStore(
            std::move(options), trustKey, std::make_shared<const StoreHooks>(std::move(hooks))));
    }
};

ContentRelease parseRelease(const QByteArray &releaseJson, const ContentUpdateStore::Options &options,
                            const QByteArray &trustKey);
QJsonObject initialCacheState(const ContentUpdateStore::Options &options, const QByteArray &trustKey);
QJsonObject parseCacheState(const QByteArray &bytes, const ContentUpdateStore::Options &options,
                            const QByteArray &trustKey);

} // namespace TobrinUpdates::Internal
