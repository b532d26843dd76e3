#pragma once

#include <QByteArray>
#include <QImage>

namespace TobrinContent {

// An RGBA PNG the program decodes quickly: rows stored unfiltered and
// compressed at zlib level 1. The pet decodes pages while it plays and checks
// every page of a release when it opens one, so decode time matters more
// than a few bytes on disk. Throws std::runtime_error when libpng fails.
QByteArray encodePng(const QImage &image);

} // namespace TobrinContent
