/*
 * Limits mouse input on the pet's X11 window to the pixels the sprite has painted, and clips
 * drawing to the same pixels while no compositing manager runs. Attaching starts with an empty
 * shape; after that, rendered frames turn the sprite's hit snapshot into rectangles, through a
 * cache, and send them without waiting, and the replies are collected later. A compositor change
 * switches the bounding shape on at once or off after a delay. The first error stops further shape
 * updates and hides the window, and detaching resets the shapes while the native window still
 * exists.
 */
#include "desktoppet/x11/windowalphainput.h"

#include "core/fail.h"
#include "desktoppet/desktoppetlog.h"
#include "desktoppet/inputdiagnostics.h"
#include "desktoppet/x11/alphainputshape.h"
#include "desktoppet/x11/x11desktop.h"
#include "playback/petspriteitem.h"

#include <QDataStream>
#include <QEvent>
#include <QPlatformSurfaceEvent>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>

#include <stdexcept>
#include <utility>

namespace TobrinDesktopPet {

namespace {

// Shapes of the frames seen last, by bytes: a few hundred bytes to a few
// kilobytes a frame, so every clip of a pack fits and a loop never misses.
constexpr qsizetype kShapeCacheBytes = 4 * 1024 * 1024;

// A compositing manager announces itself before it has redirected the
// windows; until then the unshaped ARGB window would be drawn with black
// surroundings, so the bounding shape stays this long.
constexpr int kCompositorSettleMs = 300;

// A shape sent with a frame is checked with the next frame, when the server
// has long answered, so that no frame waits for the server; a still pet has
// its last shape checked after this long.
constexpr int kCollectShapesMs = 250;

// Callers use this both for X calls, passing the error code, and for plain preconditions, where
// the code stays 0. The failure leaves as an exception: attach lets it reach its caller, while
// firstFlush and detach catch it.
void requireX11(bool ok, const char *what, int code = 0)
{
    if (!ok)
        TobrinCore::fail(QStringLiteral("%1 failed (X11 %2)").arg(QLatin1String(what)).arg(code));
}

// Everything that can change the rectangles has to be in the key, or a cached shape would be
// reused for a different picture. Pixels and ratio are both needed: a 400 by 400 pixel window may
// be 320 units at ratio 1.25 or 400 units at ratio 1, and the sprite then covers different pixels.
QByteArray shapeKey(const PetPlayback::SpriteHitSnapshot &snapshot, QPointF origin, QSize pixels, qreal ratio)
{
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    // The frame's name when the sprite knows it, else its pixels.
    const QImage &mask = snapshot.mask;
    if (snapshot.frameKey.isEmpty())
        out << quint64(qHashBits(mask.constBits(), size_t(mask.sizeInBytes())));
    else
        out << snapshot.frameKey;
    // The mask size goes in beside the pixel hash because equal bytes can belong to images of
    // different width and height.
    out << mask.size() << snapshot.paintedRect << snapshot.itemSize << snapshot.smooth << origin << pixels
        << ratio;
    return key;
}

} // namespace

WindowAlphaInput::WindowAlphaInput(InputDiagnostics *diagnostics, QObject *parent)
    : QObject(parent)
    , m_diagnostics(diagnostics)
    , m_shapeCache(kShapeCacheBytes)
{
    m_unshapeTimer.setSingleShot(true);
    m_unshapeTimer.setInterval(kCompositorSettleMs);
    // Runs only if the compositing manager is still there after the delay; compositorChanged stops
    // the timer when it leaves.
    connect(&m_unshapeTimer, &QTimer::timeout, this, [this] { dropBoundingShape(); });
    m_collectTimer.setSingleShot(true);
    m_collectTimer.setInterval(kCollectShapesMs);
    connect(&m_collectTimer, &QTimer::timeout, this, [this] { collectSentShapes(); });
}

WindowAlphaInput::~WindowAlphaInput()
{
    detach();
}

bool WindowAlphaInput::supported()
{
    return X11::available();
}

// Throws when a precondition or the first shape request fails. The order matters: the window id
// comes before any X request, the compositor state before the first shape, and m_shaped before
// verifyInputStyle, which returns without checking while it is false.
void WindowAlphaInput::attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite)
{
    m_window = window;
    m_sprite = sprite;
    m_wid = window->winId(); // creates the native window
    m_inputTransparent = window->flags().testFlag(Qt::WindowTransparentForInput);
    // That flag would make the whole window ignore the mouse, the pet's own pixels included.
    requireX11(!m_inputTransparent, "Unexpected whole-window input transparency");
    m_rasterSurface = window->surfaceType() == QSurface::RasterSurface;
    m_alphaBufferBits = window->format().alphaBufferSize();
    requireX11(m_rasterSurface && m_alphaBufferBits > 0, "Raster alpha surface configuration");
    requireX11(X11::shapeExtensionPresent(), "XShape input shape");
    m_compositor = std::make_unique<X11::SelectionOwnerWatch>(QByteArrayLiteral("_NET_WM_CM_S"));
    connect(m_compositor.get(), &X11::SelectionOwnerWatch::ownerChanged, this,
            [this](bool running) { compositorChanged(running); });
    connect(m_compositor.get(), &X11::SelectionOwnerWatch::taken, this, [this] {
        if (compositorTaken)
            compositorTaken();
    });
    // A manager found at this point counts as settled, so the window starts without a bounding
    // shape and no delay applies.
    m_composited = m_compositor->owned();
    m_bounded = !m_composited;
    // Nothing is painted yet, so every click passes through and, without a
    // compositing manager, nothing is drawn.
    m_shape.clear();
    const int code = applyShape({});
    requireX11(code == 0, "XShape input shape", code);
    m_shaped = true;
    // Without a compositing manager the shape must be on the window before
    // the frame reaches the screen: it is made from the painted snapshot
    // before the software renderer flushes.
    connect(
        window, &QQuickWindow::beforeRendering, this,
        [this] {
            // This is a direct connection, so it runs on whichever thread renders; the shape state
            // belongs to this object's thread and is left alone from another one. When
            // frameSwapped follows for the same snapshot, the unchanged serial ends that second
            // update early.
            if (m_bounded && QThread::currentThread() == thread())
                updateInputShape();
        },
        Qt::DirectConnection);
    verifyInputStyle();
    m_preShowLayered = m_layered;
    window->installEventFilter(this);
    write("alphaInput.attached",
          {{QStringLiteral("rasterSurface"), m_rasterSurface},
           {QStringLiteral("alphaBufferBits"), m_alphaBufferBits},
           {QStringLiteral("preShowLayered"), m_preShowLayered}});
}

// Stores what it measured before it throws, so a later diagnostic line shows which condition
// failed. Depth 32 means the visual has an alpha channel. An unknown depth counts as 0 and an
// unknown focus answer differs from false, so a failed query fails the check too.
void WindowAlphaInput::verifyInputStyle()
{
    if (!m_shaped || !m_wid)
        return;
    m_layered = X11::windowDepth(m_wid).value_or(0) == 32;
    m_inputTransparent = m_window && m_window->flags().testFlag(Qt::WindowTransparentForInput);
    m_noActivate = X11::takesFocus(m_wid) == std::optional<bool>(false);
    ++m_styleChecks;
    requireX11(m_layered && !m_inputTransparent && m_noActivate,
               "Layered pixel-alpha nonactivating input style");
}

// If the first-flush check fails it sets m_error, and the shape update then returns at its first
// test.
void WindowAlphaInput::frameSwapped()
{
    firstFlush();
    updateInputShape();
}

// Counts every flush, but checks the renderer and the window style only on the first one, when the
// scene graph has chosen its backend.
void WindowAlphaInput::firstFlush()
{
    if (m_detached || !m_shaped || !m_window || !m_error.isEmpty())
        return;
    try {
        requireX11(QThread::currentThread() == thread(), "Software flush must run on GUI thread");
        ++m_flushedFrames;
        if (m_flushedFrames == 1) {
            m_softwareBackend = m_window->rendererInterface()->graphicsApi()
                == QSGRendererInterface::Software;
            requireX11(m_softwareBackend, "Software scene graph backend");
            verifyInputStyle();
            write("alphaInput.firstFlush", stateObject());
        }
    } catch (const std::exception &failure) {
        markUnhealthy(QString::fromUtf8(failure.what()));
    }
}

void WindowAlphaInput::updateInputShape()
{
    // Collecting comes last in this chain because it consumes the pending replies and may itself
    // mark the window unhealthy; a refused earlier shape ends the update here.
    if (m_detached || !m_shaped || !m_window || !m_error.isEmpty() || !collectSentShapes())
        return;
    PetPlayback::SpriteHitSnapshot snapshot;
    QPointF origin;
    // A hidden or fully transparent sprite leaves the snapshot invalid, which gives an empty
    // shape, so clicks pass through the whole window.
    if (m_sprite && m_sprite->isVisible() && m_sprite->opacity() > 0) {
        snapshot = m_sprite->hitSnapshot();
        origin = m_sprite->mapToScene(QPointF(0, 0));
        // A resized sprite that has not painted again hits nothing, as its own test says.
        if (snapshot.itemSize != QSizeF(m_sprite->width(), m_sprite->height()))
            snapshot = {};
    }
    const qreal ratio = m_window->devicePixelRatio();
    // Shapes are in device pixels: a 320 by 320 window at ratio 1.5 gives 480 by 480.
    const QSize pixels = (QSizeF(m_window->size()) * ratio).toSize();
    // All invalid snapshots share the serial -1, so a sprite that stays hidden causes no repeated
    // work.
    const qint64 serial = snapshot.valid ? snapshot.serial : -1;
    if (serial == m_shapeSerial && pixels == m_shapePixels)
        return;
    m_shapeSerial = serial;
    m_shapePixels = pixels;

    QList<QRect> rects;
    if (snapshot.valid) {
        const QByteArray key = shapeKey(snapshot, origin, pixels, ratio);
        if (const QList<QRect> *cached = m_shapeCache.object(key)) {
            // Copied, since a later insert may evict and delete the cached list.
            rects = *cached;
        } else {
            rects = spriteInputRects(snapshot, origin, pixels, ratio);
            // Approximate bytes: a QRect takes 16, so 100 rectangles cost 1600 plus the key and 64
            // for overhead.
            const qsizetype cost = key.size() + rects.size() * qsizetype(sizeof(QRect)) + 64;
            // The cache owns the new list and may delete it at once if it is too large, so the
            // code below keeps using its own copy.
            m_shapeCache.insert(key, new QList<QRect>(rects), cost);
        }
    }
    // Different frames can have the same outline; the server then needs no request.
    if (rects == m_shape)
        return;
    sendShape(rects);
    // Kept as the last shape sent, both for the comparison above and for compositorChanged, which
    // bounds the window with it.
    m_shape = rects;
    ++m_shapeUpdates;
}

void WindowAlphaInput::sendShape(const QList<QRect> &rects)
{
    m_sentShapes.append(X11::sendShape(m_wid, X11::ShapeKind::Input, rects));
    if (m_bounded)
        m_sentShapes.append(X11::sendShape(m_wid, X11::ShapeKind::Bounding, rects));
    // Restarts the wait with each shape, so the timer fires only when no later update has
    // collected the replies first.
    m_collectTimer.start();
}

// False when the server refused one of them; the pet is then hidden.
bool WindowAlphaInput::collectSentShapes()
{
    m_collectTimer.stop();
    // The list is emptied before any reply is read: hiding the window below can run callbacks that
    // come back into this object, and they must not find requests already consumed.
    const QList<X11::ShapeRequest> sent = std::exchange(m_sentShapes, {});
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const int code = X11::shapeResult(sent[i]);
        if (code == 0)
            continue;
        // Each request is either read or discarded. If the input shape is refused, the bounding
        // request sent with it is discarded here.
        for (qsizetype rest = i + 1; rest < sent.size(); ++rest)
            X11::discardShapeResult(sent[rest]);
        const bool input = sent[i].kind == X11::ShapeKind::Input;
        markUnhealthy(QStringLiteral("XShape %1 shape failed (X11 %2)")
                          .arg(input ? QStringLiteral("input") : QStringLiteral("bounding"))
                          .arg(code));
        return false;
    }
    return true;
}

// The window went away: what the server says about it no longer matters.
void WindowAlphaInput::forgetSentShapes()
{
    m_collectTimer.stop();
    for (const X11::ShapeRequest &request : std::exchange(m_sentShapes, {}))
        X11::discardShapeResult(request);
}

// Sets the shape and returns the server's result at once, unlike sendShape. The first nonzero code
// wins, and 0 means that all requested shapes were accepted.
int WindowAlphaInput::applyShape(const QList<QRect> &rects)
{
    const int code = X11::setInputShape(m_wid, rects);
    if (code != 0 || !m_bounded)
        return code;
    return X11::setShape(m_wid, X11::ShapeKind::Bounding, rects);
}

// A repeated report of the same state is ignored. On a start, m_bounded stays true until the timer
// fires, so frames in between still send both shapes. On a stop, the last shape bounds the window
// immediately, without waiting for a new frame.
void WindowAlphaInput::compositorChanged(bool running)
{
    if (m_detached || running == m_composited)
        return;
    m_composited = running;
    if (running) {
        m_unshapeTimer.start();
    } else {
        m_unshapeTimer.stop();
        m_bounded = true;
        if (m_shaped && m_wid && m_error.isEmpty()) {
            const int code = X11::setShape(m_wid, X11::ShapeKind::Bounding, m_shape);
            if (code != 0)
                markUnhealthy(QStringLiteral("XShape bounding shape failed (X11 %1)").arg(code));
        }
    }
    write("alphaInput.compositor", {{QStringLiteral("running"), running}});
    if (modeChanged)
        modeChanged();
}

// Checks the state again because only a bounded window with a running manager may lose its
// bounding shape. Resetting it gives the window back its full rectangle; the input shape stays as
// it was.
void WindowAlphaInput::dropBoundingShape()
{
    if (!m_composited || !m_bounded)
        return;
    m_bounded = false;
    if (m_shaped && m_wid) {
        const int code = X11::resetShape(m_wid, X11::ShapeKind::Bounding);
        if (code != 0 && m_error.isEmpty())
            markUnhealthy(QStringLiteral("XShape bounding shape failed (X11 %1)").arg(code));
    }
}

// Nothing here clears m_error again, so the pet's shape is no longer updated after this. It is set
// before hide(), whose Hide event reaches eventFilter and the inputEnded callback while this
// function is still running.
void WindowAlphaInput::markUnhealthy(const QString &text)
{
    m_error = text;
    qCWarning(lcDesktopPet, "Desktop pet input policy lost, pet hidden: %s", qPrintable(text));
    write("alphaInput.error", {{QStringLiteral("error"), m_error}});
    if (m_window)
        m_window->hide();
}

// Watches without consuming: the window still gets each event. Closing can bring both Close and
// Hide, so inputEnded has to tolerate being called twice.
bool WindowAlphaInput::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Hide:
        case QEvent::Close:
            if (inputEnded)
                inputEnded();
            break;
        case QEvent::PlatformSurface:
            // The native window goes away and takes its shape with it.
            if (static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
                forgetSentShapes();
                // With the id and the flag cleared, later frames, compositor changes and detach
                // send nothing to a window that no longer exists.
                m_shaped = false;
                m_wid = 0;
            }
            break;
        default:
            break;
        }
    }
    return false;
}

// Runs once; the destructor calls it again without effect. Timers, compositor watch, event filter
// and signals go first, so nothing can send a new shape while the old ones are being reset.
void WindowAlphaInput::detach()
{
    if (m_detached)
        return;
    m_detached = true;
    forgetSentShapes();
    m_unshapeTimer.stop();
    m_compositor.reset();
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    // Without a live native window there is nothing to reset, and m_styleRestored keeps its value.
    if (m_shaped && m_wid && m_window && m_window->handle()) {
        try {
            verifyInputStyle();
            int code = X11::resetInputShape(m_wid);
            if (code == 0 && m_bounded)
                code = X11::resetShape(m_wid, X11::ShapeKind::Bounding);
            m_styleRestored = code == 0;
            requireX11(m_styleRestored, "Original input policy style restore", code);
        } catch (const std::exception &failure) {
            if (m_error.isEmpty())
                m_error = QString::fromUtf8(failure.what());
        }
    }
    m_wid = 0;
    m_shaped = false;
    m_bounded = false;
    m_window = nullptr;
    m_sprite = nullptr;
    write("alphaInput.detached", stateObject());
}

void WindowAlphaInput::write(const char *stage, const QJsonObject &fields)
{
    if (m_diagnostics)
        m_diagnostics->writeDiagnosticLine(stage, fields, true);
}

// Mixes measured members with fixed values that describe the X11 strategy. It reads no window or
// sprite, so detach can still write it after clearing both. Counters are stored as doubles, exact
// up to 2^53, and an empty error becomes JSON null.
QJsonObject WindowAlphaInput::stateObject() const
{
    return {
        {QStringLiteral("strategy"),
         QStringLiteral("Qt software backing store on an ARGB visual; X11 input shape from the "
                        "painted sprite alpha; cached per frame; the same shape bounds the "
                        "window while no compositing manager runs")},
        {QStringLiteral("windowsPixelAlpha"), false},
        {QStringLiteral("noNativeRegionCalls"), false},
        {QStringLiteral("noCursorInputGate"), true},
        {QStringLiteral("nativeCallScope"),
         QStringLiteral("application call sites only; Qt internals are not intercepted")},
        {QStringLiteral("cursorPollingScope"),
         QStringLiteral("input policy only; optional diagnostics may read cursor position but "
                        "never change input style")},
        {QStringLiteral("preShowLayered"), m_preShowLayered},
        {QStringLiteral("layeredStyleVerified"), m_layered},
        {QStringLiteral("inputTransparent"), m_inputTransparent},
        {QStringLiteral("noActivateStyle"), m_noActivate},
        {QStringLiteral("rasterSurfaceVerified"), m_rasterSurface},
        {QStringLiteral("alphaBufferBits"), m_alphaBufferBits},
        {QStringLiteral("softwareBackendVerified"), m_softwareBackend},
        {QStringLiteral("flushedFrames"), double(m_flushedFrames)},
        {QStringLiteral("styleChecks"), double(m_styleChecks)},
        {QStringLiteral("frameCounterMeaning"),
         QStringLiteral("Qt frameSwapped signals after software backing-store flush; not "
                        "compositor-presented frames; inspect stderr and real desktop")},
        {QStringLiteral("noActivateMessages"), 0},
        {QStringLiteral("captureEndedMessages"), 0},
        {QStringLiteral("detached"), m_detached},
        {QStringLiteral("styleRestored"), m_styleRestored},
        {QStringLiteral("physicalInputAcceptance"),
         QStringLiteral("not established by these counters; requires real cross-application "
                        "input and compositor review")},
        {QStringLiteral("error"), m_error.isEmpty() ? QJsonValue() : QJsonValue(m_error)},
    };
}

} // namespace TobrinDesktopPet
