#include "playback/petspriteitem.h"

#include <QMutexLocker>
#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <QWindow>

namespace PetPlayback {

namespace {

// Remembers which frame its texture shows, so a still frame is not uploaded again.
class SpriteNode : public QSGSimpleTextureNode
{
public:
    quint64 serial = 0;
    bool hasFrame = false;
    // The device pixels the texture was made for; empty: the frame itself.
    QRect devicePart;
};

// The part of a frame to draw: its visible part and two pixels around it, so
// that a smooth transform samples the same neighbours as with the whole
// frame. Only that part is blended, and only that part of the window is
// repainted when the next frame comes.
QRectF drawnPart(const QRect &frame, const QRect &visible)
{
    if (visible.isEmpty())
        return QRectF(frame);
    return QRectF(visible.adjusted(-2, -2, 2, 2) & frame);
}

// Where `part` of a frame of `frameSize` lands when the whole frame fills `rect`.
QRectF partOf(const QRectF &rect, const QSize &frameSize, const QRectF &part)
{
    const qreal sx = rect.width() / frameSize.width();
    const qreal sy = rect.height() / frameSize.height();
    return QRectF(rect.x() + part.x() * sx, rect.y() + part.y() * sy, part.width() * sx, part.height() * sy);
}

// The window's device pixels `devicePart` of the whole frame drawn on
// `rect` (window coordinates) with bilinear filtering, at `ratio` device
// pixels per window pixel. The software renderer then shows them one to one,
// where it would scale the frame itself by sampling the nearest pixel. The
// hit test's smooth sampling answers for these pixels.
QImage smoothPart(const QImage &frame, const QRectF &rect, const QRect &devicePart, qreal ratio)
{
    QImage part(devicePart.size(), QImage::Format_ARGB32_Premultiplied);
    part.fill(Qt::transparent);
    QPainter painter(&part);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(-devicePart.topLeft());
    painter.drawImage(QRectF(rect.topLeft() * ratio, rect.size() * ratio), frame);
    return part;
}

} // namespace

PetSpriteItem::PetSpriteItem(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(QQuickItem::ItemHasContents);
    setClip(true);
}

PetSpriteItem::~PetSpriteItem() = default;

PetPlaybackController *PetSpriteItem::controller() const
{
    return m_controller.data();
}

void PetSpriteItem::setController(PetPlaybackController *controller)
{
    if (m_controller == controller)
        return;
    disconnect(m_frameConnection);
    disconnect(m_destroyedConnection);
    m_controller = controller;
    resetHitSnapshot();
    if (controller) {
        m_frameConnection = connect(controller, &PetPlaybackController::frameChanged, this,
                                    &PetSpriteItem::syncFrame);
        // By the time destroyed() arrives the guarded pointer is already null.
        m_destroyedConnection = connect(controller, &QObject::destroyed, this, [this] {
            m_controller = nullptr;
            syncFrame();
            Q_EMIT controllerChanged();
        });
    }
    syncFrame();
    Q_EMIT controllerChanged();
}

bool PetSpriteItem::contains(const QPointF &point) const
{
    if (!isVisible() || !(opacity() > 0))
        return false;
    const HitSnapshot snapshot = hitSnapshot();
    if (snapshot.itemSize != QSizeF(width(), height()))
        return false;
    return spriteHitTest(snapshot, point.x(), point.y());
}

bool PetSpriteItem::hit(double x, double y) const
{
    return contains(QPointF(x, y));
}

PetSpriteItem::HitSnapshot PetSpriteItem::hitSnapshot() const
{
    QMutexLocker locker(&m_mutex);
    return m_hitSnapshot;
}

void PetSpriteItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        resetHitSnapshot();
    update();
}

QSGNode *PetSpriteItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<SpriteNode *>(oldNode);
    QQuickWindow *win = window();
    if (m_frame.isNull() || !win || !(width() > 0) || !(height() > 0)) {
        delete node;
        resetHitSnapshot();
        return nullptr;
    }
    if (!node) {
        node = new SpriteNode;
        node->setOwnsTexture(true);
    }
    const QSizeF size(width(), height());
    const QRectF rect = m_placement.rectIn(size);
    const QRectF source = drawnPart(m_frame.rect(), m_visible);
    const QRectF target = partOf(rect, m_frame.size(), source);
    const bool software = win->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    // Only a scaled window needs it; at ratio 1 the frame is drawn as it is.
    // On the window's own pixel grid, as the input shape samples it.
    const qreal ratio = win->effectiveDevicePixelRatio();
    const bool onDeviceGrid = software && ratio != 1;
    // Mapping to the scene walks every parent: only the device grid needs it.
    const QPointF origin = onDeviceGrid ? mapToScene(QPointF(0, 0)) : QPointF();
    const QRect devicePart = onDeviceGrid
        ? QRectF((origin + target.topLeft()) * ratio, target.size() * ratio).toAlignedRect()
        : QRect();
    if (!node->hasFrame || node->serial != m_serial || node->devicePart != devicePart) {
        const QImage image = devicePart.isEmpty()
            ? m_frame
            : smoothPart(m_frame, rect.translated(origin), devicePart, ratio);
        QSGTexture *texture = win->createTextureFromImage(image);
        if (!texture) {
            delete node;
            resetHitSnapshot();
            return nullptr;
        }
        node->setTexture(texture); // the node owns it and deletes the previous one
        node->serial = m_serial;
        node->hasFrame = true;
        node->devicePart = devicePart;
    }
    if (devicePart.isEmpty()) {
        node->setRect(target);
        node->setSourceRect(source);
    } else {
        node->setRect(
            QRectF(QPointF(devicePart.topLeft()) / ratio - origin, QSizeF(devicePart.size()) / ratio));
        node->setSourceRect(QRectF(QPointF(), devicePart.size()));
    }
    node->setFiltering(QSGTexture::Linear);

    HitSnapshot snapshot;
    snapshot.instanceID = m_controller ? m_controller->instanceID() : QString();
    snapshot.mask = m_frame;
    snapshot.paintedRect = rect;
    snapshot.itemSize = size;
    snapshot.serial = qint64(m_serial);
    snapshot.valid = true;
    snapshot.smooth = !software || !devicePart.isEmpty();
    snapshot.frameKey = m_frameKey;
    storeHitSnapshot(snapshot);
    return node;
}

void PetSpriteItem::releaseResources()
{
    resetHitSnapshot();
}

void PetSpriteItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        disconnect(m_windowConnection);
        if (value.window)
            m_windowConnection = connect(value.window, &QWindow::visibleChanged, this,
                                         &PetSpriteItem::syncPending);
        syncPending();
    } else if (change == ItemVisibleHasChanged) {
        syncPending();
    }
}

bool PetSpriteItem::rendered() const
{
    const QQuickWindow *win = window();
    return win && win->isVisible() && isVisible();
}

void PetSpriteItem::syncPending()
{
    if (m_syncPending && rendered())
        syncFrame();
}

void PetSpriteItem::syncFrame()
{
    const QImage frame = m_controller ? m_controller->currentFrame() : QImage();
    // Sprites that cannot be seen (a hidden main window, a tab not shown)
    // leave the frame alone until they can.
    if (!frame.isNull() && !rendered()) {
        if (!m_syncPending)
            resetHitSnapshot();
        m_syncPending = true;
        return;
    }
    m_syncPending = false;
    m_frame = frame;
    m_visible = frame.isNull() ? QRect() : m_controller->currentVisibleRect();
    m_frameKey = frame.isNull() ? QString() : m_controller->currentFrameKey();
    m_placement = m_controller ? m_controller->currentPresentation() : CatalogPresentation{};
    ++m_serial;
    if (m_frame.isNull())
        resetHitSnapshot();
    update();
}

void PetSpriteItem::resetHitSnapshot()
{
    storeHitSnapshot(HitSnapshot{});
}

void PetSpriteItem::storeHitSnapshot(const HitSnapshot &snapshot)
{
    QMutexLocker locker(&m_mutex);
    m_hitSnapshot = snapshot;
}

} // namespace PetPlayback
