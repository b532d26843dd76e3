#pragma once

#include "resources/farmresourceslot.h"

#include <QQuickImageProvider>

#include <memory>

namespace TobrinResources {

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
