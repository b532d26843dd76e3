#include "desktoppet/x11/alphainputshape.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <vector>

namespace TobrinDesktopPet {

namespace {

// The mask columns (or rows) that one window pixel's centre samples on one
// axis, exactly as the sprite's hit test does: the nearest one for the
// software renderer, else the one or two that get a weight above 0. The hit
// test's weighted sum of non-negative alphas is above 0 exactly when one of
// the sampled pixels has alpha above 0, so the axes can be taken apart.
struct Sample
{
    bool inside = false;
    int first = 0;
    int second = 0;
};

int clampIndex(double index, int size)
{
    return int(std::clamp(index, 0.0, double(size - 1)));
}

// `position` in item coordinates; `extent` the item's size, `start` and
// `length` the painted rectangle's on this axis, `size` the mask's.
Sample sampleAxis(double position, double extent, double start, double length, int size, bool smooth)
{
    Sample sample;
    // The same tests, in the same arithmetic, as the hit test and QRectF::contains.
    if (!std::isfinite(position) || position < 0 || position >= extent || position < start
        || position > start + length)
        return sample;
    const double u = (position - start) / length * size - 0.5;
    if (!smooth) {
        sample.inside = true;
        sample.first = sample.second = clampIndex(std::floor(u + 0.5), size);
        return sample;
    }
    const double i = std::floor(u);
    const double f = u - i;
    const bool lower = 1 - f > 0;
    const bool upper = f > 0;
    sample.inside = lower || upper;
    sample.first = clampIndex(lower ? i : i + 1, size);
    sample.second = clampIndex(upper ? i + 1 : i, size);
    return sample;
}

std::vector<Sample> sampleWindowAxis(int pixels, double origin, qreal ratio, double extent, double start,
                                     double length, int size, bool smooth)
{
    std::vector<Sample> samples(size_t(std::max(0, pixels)));
    for (int p = 0; p < pixels; ++p)
        samples[size_t(p)] = sampleAxis((p + 0.5) / ratio - origin, extent, start, length, size, smooth);
    return samples;
}

using Runs = QList<QPair<int, int>>; // [begin, end) columns of one window row

// The hit runs of a window row that samples mask rows `row`.
Runs rowRuns(const QImage &mask, const Sample &row, const std::vector<Sample> &columns)
{
    const uchar *first = mask.constScanLine(row.first);
    const uchar *second = mask.constScanLine(row.second);
    const auto alpha = [&mask](const uchar *line, int x) { return PetPlayback::maskAlpha(mask, line, x); };
    Runs runs;
    int begin = -1;
    const int last = int(columns.size());
    for (int x = 0; x < last; ++x) {
        const Sample &column = columns[size_t(x)];
        const bool hit = column.inside
            && (alpha(first, column.first) || alpha(first, column.second) || alpha(second, column.first)
                || alpha(second, column.second));
        if (hit && begin < 0)
            begin = x;
        if (!hit && begin >= 0) {
            runs.append({begin, x});
            begin = -1;
        }
    }
    if (begin >= 0)
        runs.append({begin, last});
    return runs;
}

bool usable(const PetPlayback::SpriteHitSnapshot &snapshot)
{
    return snapshot.valid && PetPlayback::isSpriteMask(snapshot.mask) && !snapshot.paintedRect.isEmpty();
}

} // namespace

QList<QRect> spriteInputRects(const PetPlayback::SpriteHitSnapshot &snapshot, QPointF spriteOrigin,
                              QSize windowPixels, qreal ratio)
{
    QList<QRect> rects;
    if (!usable(snapshot) || windowPixels.isEmpty() || !(ratio > 0))
        return rects;
    const QRectF &painted = snapshot.paintedRect;
    const QImage &mask = snapshot.mask;
    const std::vector<Sample> columns = sampleWindowAxis(windowPixels.width(), spriteOrigin.x(), ratio,
                                                         snapshot.itemSize.width(), painted.left(),
                                                         painted.width(), mask.width(), snapshot.smooth);
    const std::vector<Sample> rows = sampleWindowAxis(windowPixels.height(), spriteOrigin.y(), ratio,
                                                      snapshot.itemSize.height(), painted.top(),
                                                      painted.height(), mask.height(), snapshot.smooth);

    QHash<QPair<int, int>, qsizetype> open; // run of the previous row -> its rectangle
    Runs runs;
    const Sample *previous = nullptr;
    for (int y = 0; y < windowPixels.height(); ++y) {
        const Sample &row = rows[size_t(y)];
        if (!row.inside) {
            runs.clear();
            previous = nullptr;
        } else if (!previous || previous->first != row.first || previous->second != row.second) {
            // Window rows that sample the same mask rows have the same runs.
            runs = rowRuns(mask, row, columns);
            previous = &row;
        }
        QHash<QPair<int, int>, qsizetype> next;
        for (const auto &run : std::as_const(runs)) {
            const auto found = open.constFind(run);
            if (found != open.constEnd()) {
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

} // namespace TobrinDesktopPet
