#pragma once

#include <QByteArray>
#include <QString>

// The software-update settings chosen when the program was built. Both are
// empty unless the build gave both; software updates are off then.
namespace TobrinSoftware {

// Base64 of the raw 32-byte Ed25519 key that signs software releases.
QByteArray releaseSigningKeyBase64();

// The update service origin, "https://<host>".
QString serviceOrigin();

} // namespace TobrinSoftware
