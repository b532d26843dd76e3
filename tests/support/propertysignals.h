#pragma once

#include <QMetaProperty>
#include <QObject>
#include <QSignalSpy>

#include <algorithm>
#include <memory>
#include <vector>

namespace TobrinTest {

// Counts the signals an object sends for its own properties, each notify
// signal once however many properties share it.
class PropertySignals
{
public:
    explicit PropertySignals(const QObject *object)
    {
        const QMetaObject *meta = object->metaObject();
        std::vector<QMetaMethod> seen;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaMethod signal = meta->property(i).notifySignal();
            if (!signal.isValid() || std::find(seen.begin(), seen.end(), signal) != seen.end())
                continue;
            seen.push_back(signal);
            m_spies.push_back(std::make_unique<QSignalSpy>(object, signal));
        }
    }

    int count() const
    {
        int total = 0;
        for (const auto &spy : m_spies)
            total += int(spy->count());
        return total;
    }

private:
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

} // namespace TobrinTest
