#pragma once

#include "resources/contentmodule.h"
#include "content/contentupdatestore.h"

#include <QByteArray>
#include <QJsonValue>

// The signed release document "release.json": its signature is checked with
// the built-in release key before anything of the payload is read.
namespace TobrinUpdates {

// Throws std::runtime_error with the first failed check's text. Only the
// options' clientBuild and sequenceFloor are used.
ContentRelease parseRelease(const QByteArray &releaseJson, const ContentUpdateStore::Options &options);

// The bytes of a JSON string in canonical, padded standard base64.
QByteArray requireStrictBase64(const QJsonValue &value);

} // namespace TobrinUpdates
