#pragma once

#include "resources/resourcesnapshot.h"

#include <QMutex>
#include <QObject>

#include <memory>

namespace TobrinResources {

// Holds the snapshot whose room pictures the farm shows. The image prefix
// changes with every snapshot change, so the scene reloads every picture.
class FarmResourceSlot : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString imagePrefix READ imagePrefix NOTIFY imagePrefixChanged)

public:
    FarmResourceSlot();

    QString imagePrefix() const;
    // Revokes the snapshot it replaces. An unavailable snapshot empties the slot.
    void setSnapshot(std::shared_ptr<ResourceSnapshot> next);
    // The snapshot and its generation, read together (from any thread).
    std::shared_ptr<ResourceSnapshot> snapshot(quint64 *generation) const;

signals:
    void imagePrefixChanged();

private:
    mutable QMutex m_mutex;
    std::shared_ptr<ResourceSnapshot> m_snapshot;
    quint64 m_generation = 0;
};

} // namespace TobrinResources
