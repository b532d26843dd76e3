#pragma once

// Content-cache stores and sessions for tests, trusting a test's own key.

#include "content/contentupdatestore_p.h"
#include "content/resourcesession_p.h"
#include "testsigner.h"

#include <QByteArray>
#include <QString>
#include <QTest>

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
store(const TestSigner &signer, const QString &root, TobrinUpdates::Internal::StoreHooks hooks = {})
{
    return TobrinUpdates::Internal::StoreFactory::make(options(root), signer.publicKey(), std::move(hooks));
}

inline std::shared_ptr<const TobrinUpdates::ResourceSession>
session(const QString &identity = QStringLiteral("session-1"), const QString &sessionScope = scope())
{
    return TobrinUpdates::Internal::SessionFactory::make(sessionScope, identity);
}

// Rows of a "content" column: lock files that no process holds, as an
// empty write, another host or a stray write leave them.
inline void addUnheldLockFiles()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addRow("empty") << QByteArray();
    QTest::addRow("another host's") << QByteArray("4242\nTobrin\nanother-host\n");
    QTest::addRow("garbage") << QByteArray("\xff\x00lock", 6);
}

} // namespace TobrinTest::Content
