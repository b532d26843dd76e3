#pragma once

#include "content/contentupdatestore.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace TobrinTest {
class ReleaseBuilder;
}

// A content release in a cache as the program finds it after an update.
namespace TobrinBench {

// Publishes the release in the cache and makes it current through the
// store's own opening and activation; throws std::runtime_error.
void writeCurrentRelease(const TobrinTest::ReleaseBuilder &release,
                         const TobrinUpdates::ContentUpdateStore::Options &options,
                         const QByteArray &trustKey,
                         const std::shared_ptr<const TobrinUpdates::ResourceSession> &session);

// The program's content store options in a data folder (XDG_DATA_HOME), for
// the content service this build names.
TobrinUpdates::ContentUpdateStore::Options programCacheOptions(const QString &dataHome);

// Whether a running program holds a reader lease on the release: it opened it.
bool releaseLeased(const TobrinUpdates::ContentUpdateStore::Options &options, const QString &releaseId);

} // namespace TobrinBench
