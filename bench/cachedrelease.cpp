/*
 * Puts a built release into a content cache, makes it current through the store itself, and can
 * tell whether a lease file for it exists. The store options tie the functions together:
 * programCacheOptions() derives them from a data folder, and the other two look for releases and
 * leases below their cacheRoot.
 */
#include "bench/cachedrelease.h"

#include "core/fail.h"
#include "content/resourcegateway.h"
#include "core/privatefolders.h"
#include "petcore/resourceupdatecontroller.h"
#include "resources/releaseconstants.h"
#include "testing/releasebuilder.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace TobrinBench {

void writeCurrentRelease(const TobrinTest::ReleaseBuilder &release,
                         const TobrinUpdates::ContentUpdateStore::Options &options,
                         const QByteArray &trustKey,
                         const std::shared_ptr<const TobrinUpdates::ResourceSession> &session)
{
    // The parent of the cache root is made before the store is constructed on it.
    if (!TobrinCore::makePrivateFolders(QFileInfo(options.cacheRoot).absolutePath()))
        TobrinCore::fail("cannot make the cache folder");
    TobrinUpdates::ContentUpdateStore store(options, trustKey);
    // The release must lie under its own id in the releases folder before openRelease() is asked
    // for that id.
    if (!release.writeTo(options.cacheRoot + QStringLiteral("/releases/") + release.releaseId()))
        TobrinCore::fail("cannot write the release");
    store.activate(store.openRelease(release.releaseId(), session), session);
}

TobrinUpdates::ContentUpdateStore::Options programCacheOptions(const QString &dataHome)
{
    // The program's updates folder and content root (app/, petcore/).
    const QString contentRoot = dataHome + QStringLiteral("/QuorvaleTobrin/TobrinQt/updates/")
        + TobrinResources::ReleaseConstants::instance().storageNamespace() + QStringLiteral("/content-v1");
    const TobrinUpdates::ResourceGateway gateway;
    return TobrinPetCore::contentStoreOptions(contentRoot, gateway.openSession()->scope());
}

bool releaseLeased(const TobrinUpdates::ContentUpdateStore::Options &options, const QString &releaseId)
{
    // Lease files start with the release id and end in ".lock". A missing folder gives an empty
    // list and so counts as not leased.
    const QStringList leases = QDir(options.cacheRoot + QStringLiteral("/.readers"))
                                   .entryList({releaseId + QStringLiteral("-*.lock")},
                                              QDir::Files | QDir::Hidden);
    return !leases.isEmpty();
}

} // namespace TobrinBench
