#pragma once

#include <QString>

namespace TobrinContent {

// A contact sheet of a written bundle: frames of every action of both packs
// at the size the pet is shown, and the six rooms. Throws std::runtime_error.
void writePreview(const QString &bundleDir, const QString &pngPath);

} // namespace TobrinContent
