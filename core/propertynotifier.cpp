#include "core/propertynotifier.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>

namespace TobrinCore {

void PropertyNotifier::start()
{
    m_watched.clear();
    const QMetaObject *meta = m_owner.metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.hasNotifySignal() || property.notifySignal().parameterCount() != 0)
            continue;
        if (std::find(m_keptSignals.begin(), m_keptSignals.end(), property.notifySignal())
            == m_keptSignals.end())
            m_watched.push_back({property, property.read(&m_owner)});
    }
    m_started = true;
}

void PropertyNotifier::publish()
{
    if (!m_started)
        return; // still being built: nobody can have read a value yet
    // Read every value first, so a slot that changes the owner again sees a consistent record.
    std::vector<QMetaMethod> due;
    for (Watched &watched : m_watched) {
        QVariant value = watched.property.read(&m_owner);
        if (value == watched.value)
            continue;
        watched.value = std::move(value);
        const QMetaMethod signal = watched.property.notifySignal();
        if (std::find(due.begin(), due.end(), signal) == due.end())
            due.push_back(signal);
    }
    for (const QMetaMethod &signal : due)
        signal.invoke(&m_owner, Qt::DirectConnection);
}

} // namespace TobrinCore
