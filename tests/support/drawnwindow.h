#pragma once

// Screenshots taken once the window has drawn: a grab right after a window
// shows, resizes or opens a popup can catch it before its first frame, and
// on a busy machine that gap is long.

#include <QImage>
#include <QRect>
#include <QRgb>
#include <QString>

class QQuickWindow;

namespace TobrinTest {

// How long a window may take to draw. A sanitizer build on a busy machine is
// many times slower than a plain one; a passing wait ends as soon as it holds.
inline constexpr int kDrawnWaitMs = 30'000;

// Waits until a window of this process is exposed, its layout is polished,
// no popup is part way through opening or closing, and it has put a frame
// on screen since; false when that does not happen within the bound.
[[nodiscard]] bool waitUntilDrawn(QQuickWindow *window, int timeoutMs = kDrawnWaitMs);

// The window grabbed once it has drawn; null when it did not in time.
QImage grabDrawn(QQuickWindow *window, int timeoutMs = kDrawnWaitMs);

// What the screen shows at a global point, without alpha.
QRgb screenPixel(QPoint global);

// True once the screen shows a drawing in this area: before a window's first
// frame the area is one flat colour (the bare X root, or black).
bool drawnOnScreen(const QRect &area);

// The whole primary screen, grabbed once the area shows a drawing; null when
// it did not in time.
QImage grabScreenDrawn(const QRect &area, int timeoutMs = kDrawnWaitMs);

// Saves a shot as <dir>/<name>.png; false for a null shot or a failed write.
[[nodiscard]] bool saveShot(const QImage &shot, const QString &dir, const QString &name);

} // namespace TobrinTest
