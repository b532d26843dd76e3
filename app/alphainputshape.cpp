/*
 * Turns the pixels of a sprite that pass the hit test into a list of window-pixel rectangles. Each
 * row is scanned into runs of consecutive hits, and a run with exactly the same columns as one in
 * the row above extends that rectangle instead of starting another. The result covers the hit
 * pixels of the scanned area without overlap.
 */
#include "app/alphainputshape.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace TobrinApp {

namespace {

// Runs of hit pixels in one row, as [begin, end) column pairs.
QList<QPair<int, int>> rowRuns(const PetPlayback::SpriteHitSnapshot &snapshot, double y,
                               QPointF origin, int first, int last, qreal ratio)
{
    QList<QPair<int, int>> runs;
    int begin = -1;
    for (int x = first; x < last; ++x) {
        // Samples the pixel's centre: at ratio 2, column 3 gives 3.5 / 2 = 1.75, less the origin.
        const double lx = (x + 0.5) / ratio - origin.x();
        const bool hit = PetPlayback::spriteHitTest(snapshot, lx, y);
        if (hit && begin < 0)
            begin = x;
        if (!hit && begin >= 0) {
            runs.append({begin, x});
            begin = -1;
        }
    }
    // A run that reaches the last column meets no miss to close it.
    if (begin >= 0)
        runs.append({begin, last});
    return runs;
}

} // namespace

QList<QRect> spriteInputRects(const PetPlayback::SpriteHitSnapshot &snapshot,
                              QPointF spriteOrigin, QSize windowPixels, qreal ratio)
{
    QList<QRect> rects;
    // Written as a negation so that a NaN ratio is refused too.
    if (!snapshot.valid || windowPixels.isEmpty() || !(ratio > 0))
        return rects;
    // Only pixels over the painted frame can hit; one pixel of margin covers rounding.
    const QRectF painted = snapshot.paintedRect.translated(spriteOrigin);
    const int left = std::max(0, int(std::floor(painted.left() * ratio)) - 1);
    const int top = std::max(0, int(std::floor(painted.top() * ratio)) - 1);
    const int right = std::min(windowPixels.width(), int(std::ceil(painted.right() * ratio)) + 1);
    const int bottom =
        std::min(windowPixels.height(), int(std::ceil(painted.bottom() * ratio)) + 1);

    QHash<QPair<int, int>, qsizetype> open; // run of the previous row -> its rectangle
    for (int y = top; y < bottom; ++y) {
        const double ly = (y + 0.5) / ratio - spriteOrigin.y();
        // Starts empty on each row, so a rectangle whose run is missing here cannot grow again
        // across the gap.
        QHash<QPair<int, int>, qsizetype> next;
        for (const auto &run : rowRuns(snapshot, ly, spriteOrigin, left, right, ratio)) {
            const auto found = open.constFind(run);
            if (found != open.constEnd()) {
                // QRect's bottom is inclusive: top 4 and bottom 6 cover three rows.
                rects[*found].setBottom(y);
                next.insert(run, *found);
            } else {
                rects.append(QRect(run.first, y, run.second - run.first, 1));
                next.insert(run, rects.size() - 1);
            }
        }
        open = std::move(next);
    }
    return rects;
}

} // namespace TobrinApp
