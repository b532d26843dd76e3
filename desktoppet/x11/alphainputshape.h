#pragma once

#include "playback/spritehittest.h"

#include <QList>
#include <QPointF>
#include <QRect>
#include <QSize>

namespace TobrinDesktopPet {

// The window's device pixels whose centres the sprite's own hit test puts on
// the pet, as rectangles: runs of one row, merged with equal runs of the rows
// above. `spriteOrigin` is the sprite's top-left corner in the window and
// `ratio` the window's device pixel ratio.
QList<QRect> spriteInputRects(const PetPlayback::SpriteHitSnapshot &snapshot, QPointF spriteOrigin,
                              QSize windowPixels, qreal ratio);

} // namespace TobrinDesktopPet
