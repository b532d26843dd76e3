#include "resources/releaseconstants.h"

// Generated with the built-in bundle, so the program and its bundle cannot drift apart.
#include <builtin/bundledigest.h>

#ifndef TOBRIN_CONTENT_SIGNING_KEY
#error "TOBRIN_CONTENT_SIGNING_KEY must be set by the build"
#endif

namespace TobrinResources {

const ReleaseConstants &ReleaseConstants::instance()
{
    static const ReleaseConstants constants;
    return constants;
}

QString ReleaseConstants::productId() const
{
    return QStringLiteral("pet-tobrin");
}

QString ReleaseConstants::storageNamespace() const
{
    return QStringLiteral("qt-release-pet-tobrin-v1");
}

QByteArray ReleaseConstants::bundleIndexDigest() const
{
    return QByteArray(kBundleIndexDigest);
}

QByteArray ReleaseConstants::releaseSigningKey() const
{
    // Stored as base64 and decoded on every call; the build checks its form.
    return QByteArray::fromBase64(QByteArrayLiteral(TOBRIN_CONTENT_SIGNING_KEY),
                                  QByteArray::AbortOnBase64DecodingErrors);
}

} // namespace TobrinResources
