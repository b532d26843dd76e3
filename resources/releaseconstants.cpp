#include "releaseconstants.h"

#if __has_include(<tobrin/bundledigest.h>)
#include <tobrin/bundledigest.h>
#define TOBRIN_BUNDLE_DIGEST_KNOWN 1
#endif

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
#ifdef TOBRIN_BUNDLE_DIGEST_KNOWN
    return QByteArray(kBundleIndexDigest);
#else
    // No generated bundle in this build: a digest that no index can have
    // keeps the built-in bundle refused rather than trusted blindly.
    return QByteArray(64, '0');
#endif
}

QByteArray ReleaseConstants::releaseSigningKey() const
{
    // Stored as base64 and decoded on every call; the build checks its form.
    return QByteArray::fromBase64(QByteArrayLiteral(TOBRIN_CONTENT_SIGNING_KEY),
                                  QByteArray::AbortOnBase64DecodingErrors);
}

} // namespace TobrinResources
