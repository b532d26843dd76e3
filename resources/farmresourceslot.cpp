#include "resources/farmresourceslot.h"

#include <QMutexLocker>

namespace TobrinResources {

FarmResourceSlot::FarmResourceSlot() = default;

QString FarmResourceSlot::imagePrefix() const
{
    QMutexLocker locker(&m_mutex);
    if (!m_snapshot || !m_snapshot->available())
        return {};
    return QStringLiteral("image://farm/%1/").arg(m_generation);
}

void FarmResourceSlot::setSnapshot(std::shared_ptr<ResourceSnapshot> next)
{
    // imagePrefix() takes the same non-recursive mutex, so it runs outside the locked block here
    // and below. The signal also goes out unlocked, which lets a directly connected slot call back
    // into this object.
    const QString before = imagePrefix();
    {
        QMutexLocker locker(&m_mutex);
        const bool nextAvailable = next && next->available();
        if (m_snapshot && m_snapshot->available() && nextAvailable
            && m_snapshot->identity() == next->identity())
            return;
        if (m_snapshot)
            m_snapshot->revoke();
        else if (!next)
            return;
        m_snapshot = nextAvailable ? std::move(next) : nullptr;
        ++m_generation;
    }
    if (imagePrefix() != before)
        emit imagePrefixChanged();
}

std::shared_ptr<ResourceSnapshot> FarmResourceSlot::snapshot(quint64 *generation) const
{
    QMutexLocker locker(&m_mutex);
    if (generation)
        *generation = m_generation;
    return m_snapshot;
}

} // namespace TobrinResources
