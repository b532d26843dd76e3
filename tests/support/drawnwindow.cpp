/*
 * Takes screenshots by two routes, each of which waits for a drawing first. One follows a Qt Quick
 * window of this process through exposure, popups, polish and a new frame, then grabs the window
 * itself. The other looks only at the pixels of the primary screen and waits until an area is no
 * longer one colour. A wait that runs out gives a null image, which saveShot() refuses.
 */
#include "drawnwindow.h"

#include "quickdriver.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace TobrinTest {

namespace {

// A popup between opening and opened, or between closing and hidden, is
// still moving: its transition draws several frames.
bool popupsSettled(QQuickWindow *window)
{
    for (QObject *object : quickObjects(window)) {
        if (object->inherits("QQuickPopup") && object->property("visible").toBool()
            && !object->property("opened").toBool())
            return false;
    }
    return true;
}

bool uniform(const QImage &image)
{
    // RGB32 gives each pixel four bytes with a fixed alpha, so whole values can be compared
    // through the QRgb pointer below.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // A failed grab counts as uniform, so callers go on waiting instead of taking it for a
    // drawing.
    if (rgb.isNull())
        return true;
    const QRgb first = rgb.pixel(0, 0);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if (line[x] != first)
                return false;
        }
    }
    return true;
}

QImage grabScreen(const QRect &area = QRect())
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return area.isNull() ? screen->grabWindow(0).toImage()
                         : screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

} // namespace

bool waitUntilDrawn(QQuickWindow *window, int timeoutMs)
{
    // Each wait gets the full timeout, so the four together can take up to 120 s at the default 30
    // s.
    if (!window || !QTest::qWaitForWindowExposed(window, timeoutMs)
        || !QTest::qWaitFor([window] { return popupsSettled(window); }, timeoutMs)
        || !QQuickTest::qWaitForPolish(window, timeoutMs))
        return false;
    // The spy starts after the other waits, so only a later frame counts. update() asks for that
    // frame, as an idle window may draw none.
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    return QTest::qWaitFor([&swapped] { return !swapped.isEmpty(); }, timeoutMs);
}

QImage grabDrawn(QQuickWindow *window, int timeoutMs)
{
    return waitUntilDrawn(window, timeoutMs) ? window->grabWindow() : QImage();
}

QRgb screenPixel(QPoint global)
{
    const QImage pixel = grabScreen(QRect(global, QSize(1, 1)));
    // Opaque red 0xffff0000 becomes 0xff0000. A failed grab gives 0, the same as black.
    return pixel.isNull() ? 0 : pixel.pixel(0, 0) & 0xffffff;
}

bool drawnOnScreen(const QRect &area)
{
    // The validity check comes first because grabScreen() takes a null area to mean the whole
    // screen.
    return area.isValid() && !uniform(grabScreen(area));
}

QImage grabScreenDrawn(const QRect &area, int timeoutMs)
{
    return QTest::qWaitFor([&area] { return drawnOnScreen(area); }, timeoutMs) ? grabScreen() : QImage();
}

bool saveShot(const QImage &shot, const QString &dir, const QString &name)
{
    return !shot.isNull() && QDir().mkpath(dir) && shot.save(dir + u'/' + name + QStringLiteral(".png"));
}

} // namespace TobrinTest
