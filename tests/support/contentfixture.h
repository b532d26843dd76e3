#pragma once

// Content-cache stores and sessions for tests, trusting a test's own key.

#include "contentupdatestore_p.h"
#include "resourcesession_p.h"
#include "testsigner.h"

#include <QString>

#include <memory>

namespace TobrinTest::Content {

inline QString scope()
{
    return QStringLiteral("5c09e") + QString(59, QLatin1Char('a'));
}

inline TobrinUpdates::ContentUpdateStore::Options options(const QString &root)
{
    TobrinUpdates::ContentUpdateStore::Options options;
    options.cacheRoot = root;
    options.deviceScope = scope();
    options.clientBuild = 17;
    options.sequenceFloor = 1;
    return options;
}

inline std::shared_ptr<TobrinUpdates::ContentUpdateStore>
store(const TestSigner &signer, const QString &root,
      TobrinUpdates::Internal::StoreHooks hooks = {})
{
    return TobrinUpdates::Internal::StoreFactory::make(options(root), signer.publicKey(),
                                                       std::move(hooks));
}

inline std::shared_ptr<const TobrinUpdates::ResourceSession>
session(const QString &identity = QStringLiteral("session-1"), const QString &sessionScope = scope())
{
    return TobrinUpdates::Internal::SessionFactory::make(sessionScope, identity);
}

} // namespace TobrinTest::Content
