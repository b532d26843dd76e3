/*
 * Turns an image id of the form "generation/weather" into a picture decoded from the slot's
 * current snapshot. The id must name the slot's present generation; the PNG is then read, checked
 * for its size and decoded, scaled down if the request asks for less. The slot is asked again at
 * the end, so a picture whose snapshot was replaced meanwhile is dropped. Each refusal returns a
 * null image.
 */
#include "tobrin/farm/farmimages.h"
#include "playback/pngreader.h"
#include "resources/contentcontract.h"

#include <QBuffer>

namespace TobrinResources {

namespace {

constexpr qint64 kPictureLimit = 33'554'432;
const QSize kPictureSize(ContentContract::kRoomWidth, ContentContract::kRoomHeight);

} // namespace

FarmImages::FarmImages(std::shared_ptr<FarmResourceSlot> slot)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_slot(std::move(slot))
{ }

QImage FarmImages::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Cleared first, so the early returns below leave no stale size with the caller.
    if (size)
        *size = QSize();
    const QStringList parts = id.split(QLatin1Char('/'));
    // The weather becomes part of a file name below, so it has to pass isWeather first.
    if (parts.size() != 2 || !ContentContract::isWeather(parts.at(1)) || !m_slot)
        return {};

    quint64 generation = 0;
    const std::shared_ptr<ResourceSnapshot> snapshot = m_slot->snapshot(&generation);
    if (parts.at(0) != QString::number(generation) || !snapshot || !snapshot->available())
        return {};

    PetPlayback::ReadResult picture = snapshot->read(
        ContentContract::kRoomModule, QStringLiteral("farm-%1.png").arg(parts.at(1)), kPictureLimit);
    if (!picture.error.isEmpty())
        return {};

    QBuffer buffer(&picture.bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    PetPlayback::PngReader reader(&buffer);
    if (reader.size() != kPictureSize)
        return {};
    // A request of 0 x 0 counts as valid: both sides are then bounded by the picture itself, which
    // keeps its full size.
    if (requestedSize.isValid()) {
        // Fit within the request, never larger than the picture; a zero side
        // leaves that side unconstrained.
        const QSize bound(requestedSize.width() > 0 ? qMin(requestedSize.width(), kPictureSize.width())
                                                    : kPictureSize.width(),
                          requestedSize.height() > 0 ? qMin(requestedSize.height(), kPictureSize.height())
                                                     : kPictureSize.height());
        // A box thinner than the picture's aspect would round one side to
        // zero, which the reader refuses: keep at least one pixel.
        reader.setScaledSize(kPictureSize.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    const QImage image = reader.read();

    quint64 currentGeneration = 0;
    const std::shared_ptr<ResourceSnapshot> current = m_slot->snapshot(&currentGeneration);
    // Comparing with snapshot, known not to be null, comes before the call through current and so
    // covers a slot that has become empty.
    if (currentGeneration != generation || current != snapshot || !current->available())
        return {};
    if (size && !image.isNull())
        *size = image.size();
    return image;
}

} // namespace TobrinResources
