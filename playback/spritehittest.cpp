#include "playback/spritehittest.h"

#include <algorithm>
#include <cmath>

namespace PetPlayback {

namespace {

// Alpha byte at (i, j), clamped to the mask like the renderer's edge sampling.
// Indices stay in double until clamped so that no cast can overflow.
int alphaAt(const QImage &mask, double i, double j)
{
    const int column = int(std::clamp(i, 0.0, double(mask.width() - 1)));
    const int row = int(std::clamp(j, 0.0, double(mask.height() - 1)));
    return maskAlpha(mask, mask.constScanLine(row), column);
}

} // namespace

bool isSpriteMask(const QImage &mask)
{
    switch (mask.format()) {
    case QImage::Format_Alpha8:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return true;
    default:
        return false;
    }
}

bool spriteHitTest(const SpriteHitSnapshot &snapshot, double x, double y)
{
    if (!snapshot.valid || !isSpriteMask(snapshot.mask) || snapshot.paintedRect.isEmpty())
        return false;
    // QML may pass NaN or infinities; they would slip through the range checks.
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    if (x < 0 || y < 0 || x >= snapshot.itemSize.width() || y >= snapshot.itemSize.height())
        return false;
    const QRectF &rect = snapshot.paintedRect;
    if (!rect.contains(QPointF(x, y)))
        return false;

    const QImage &mask = snapshot.mask;
    const double u = (x - rect.left()) / rect.width() * mask.width() - 0.5;
    const double v = (y - rect.top()) / rect.height() * mask.height() - 0.5;
    if (!snapshot.smooth)
        return alphaAt(mask, std::floor(u + 0.5), std::floor(v + 0.5)) > 0;

    const double i = std::floor(u);
    const double j = std::floor(v);
    const double fx = u - i;
    const double fy = v - j;
    const double top = (1 - fx) * alphaAt(mask, i, j) + fx * alphaAt(mask, i + 1, j);
    const double bottom = (1 - fx) * alphaAt(mask, i, j + 1) + fx * alphaAt(mask, i + 1, j + 1);
    return top * (1 - fy) + bottom * fy > 0;
}

} // namespace PetPlayback
