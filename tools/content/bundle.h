#pragma once

#include <QString>

namespace TobrinContent {

// Writes the whole bundle folder (replacing an older one) and the digest
// header; the header is rewritten only when its text changes, so consumers
// rebuild only when the bundle really changed. Throws std::runtime_error.
void writeBundle(const QString &outDir, const QString &headerPath, const QString &ffmpeg);

} // namespace TobrinContent
