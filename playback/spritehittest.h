#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace PetPlayback {

// What one paint of a sprite put on screen. Copied whole, so a reader on any
// thread sees one consistent painted state.
struct SpriteHitSnapshot
{
    QString instanceID;
    // Where the painted frame is opaque: the frame itself, its alpha read in
    // place (see maskAlpha), or an Alpha8 mask.
    QImage mask;
    QRectF paintedRect; // where the frame was drawn, in item coordinates
    QSizeF itemSize;    // the item's size when painted
    qint64 serial = 0;
    bool valid = false;
    bool smooth = true; // false with the software renderer, which samples the nearest pixel
    // Names the painted frame (content, page and frame) so that what is made
    // from its mask can be cached; empty when unknown.
    QString frameKey;
};

// Whether a snapshot's mask can be read by maskAlpha; a null picture cannot.
bool isSpriteMask(const QImage &mask);

// The alpha of column `x` of `line`, a scan line of `mask`. A frame is read
// in place, so that no frame is converted for a hit test or an input shape
// that may never ask.
inline int maskAlpha(const QImage &mask, const uchar *line, int x)
{
    return mask.depth() == 8 ? line[x] : qAlpha(reinterpret_cast<const QRgb *>(line)[x]);
}

// Whether the point (item coordinates) lies on a pixel of the painted frame
// with any alpha above 0, sampled the way the renderer drew it. At most four
// byte reads.
bool spriteHitTest(const SpriteHitSnapshot &snapshot, double x, double y);

} // namespace PetPlayback
