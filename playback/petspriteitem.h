#pragma once

#include "playback/packcatalog.h"
#include "playback/petplaybackcontroller.h"
#include "playback/spritehittest.h"

#include <QImage>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QQuickItem>

namespace PetPlayback {

// Draws a playback controller's current frame and answers whether a point
// lies on the pet, judged by the alpha of exactly what was last painted.
class PetSpriteItem : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(PetPlayback::PetPlaybackController *controller READ controller WRITE setController NOTIFY
                   controllerChanged)

public:
    using HitSnapshot = SpriteHitSnapshot;

    explicit PetSpriteItem(QQuickItem *parent = nullptr);
    ~PetSpriteItem() override;

    PetPlaybackController *controller() const;
    void setController(PetPlaybackController *controller);

    bool contains(const QPointF &point) const override;
    Q_INVOKABLE bool hit(double x, double y) const;

    // A whole copy, safe from any thread.
    HitSnapshot hitSnapshot() const;

Q_SIGNALS:
    void controllerChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void releaseResources() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    // Whether the item can be on screen: it and its window are visible.
    bool rendered() const;
    void syncFrame();
    void syncPending();
    void resetHitSnapshot();
    void storeHitSnapshot(const HitSnapshot &snapshot);

    QPointer<PetPlaybackController> m_controller;
    QImage m_frame;
    // The part of m_frame worth drawing (see PetPlaybackController).
    QRect m_visible;
    QString m_frameKey;
    // A frame arrived while the item was not rendered; it is fetched when it is.
    bool m_syncPending = false;
    CatalogPresentation m_placement;
    quint64 m_serial = 0;
    mutable QMutex m_mutex;
    HitSnapshot m_hitSnapshot;
    QMetaObject::Connection m_frameConnection;
    QMetaObject::Connection m_destroyedConnection;
    QMetaObject::Connection m_windowConnection;
};

} // namespace PetPlayback
