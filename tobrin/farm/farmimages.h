#pragma once

#include "resources/resourcesnapshot.h"

#include <QMutex>
#include <QObject>
#include <QQuickImageProvider>

#include <memory>

namespace TobrinResources {

// Holds the snapshot whose room pictures the farm shows. The image prefix
// changes with every snapshot change, so the scene reloads every picture.
class FarmResourceSlot : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString imagePrefix READ imagePrefix NOTIFY changed)

public:
    FarmResourceSlot();

    QString imagePrefix() const;
    // Revokes the snapshot it replaces. An unavailable snapshot empties the slot.
    void setSnapshot(std::shared_ptr<ResourceSnapshot> next);

signals:
    void changed();

private:
    friend class FarmImages;
    // The snapshot and its generation, read together.
    std::shared_ptr<ResourceSnapshot> snapshot(quint64 *generation) const;

    mutable QMutex m_mutex;
    std::shared_ptr<ResourceSnapshot> m_snapshot;
    quint64 m_generation = 0;
};

// Serves image://farm/<generation>/<weather> from the slot's "Rooms" module.
// May run on the scene's image-loading thread.
class FarmImages : public QQuickImageProvider
{
public:
    explicit FarmImages(std::shared_ptr<FarmResourceSlot> slot);

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

private:
    std::shared_ptr<FarmResourceSlot> m_slot;
};

} // namespace TobrinResources
