/*
 * Hands out the signing key and service origin that build macros fix as literals.
 */
#include "software/buildsettings.h"

namespace TobrinSoftware {

QByteArray releaseSigningKeyBase64()
{
    return QByteArrayLiteral(TOBRIN_SOFTWARE_SIGNING_KEY);
}

QString serviceOrigin()
{
    return QStringLiteral(TOBRIN_SOFTWARE_ENDPOINT);
}

} // namespace TobrinSoftware
