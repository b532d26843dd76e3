#pragma once

#include <QImage>
#include <QString>

namespace TobrinContent {

// The program's icon: the lively pet's resting pose on a soft rounded tile.
QImage renderAppIcon(int side);

// Writes the 256 x 256 icon as PNG, creating the folder. Throws std::runtime_error.
void writeAppIcon(const QString &pngPath);

} // namespace TobrinContent
