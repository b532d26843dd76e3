#pragma once

#include <QMetaProperty>
#include <QVariant>

#include <initializer_list>
#include <vector>

class QObject;

namespace TobrinCore {

// Emits a property's NOTIFY signal only when its value really changed.
// The owner keeps its state as it likes and calls publish() after each change;
// every property whose NOTIFY signal takes no argument is compared with the
// value last published. Those signals must not be emitted by hand as well,
// except the ones the owner keeps (`keptSignals`), which it emits itself.
class PropertyNotifier
{
public:
    explicit PropertyNotifier(QObject &owner, std::initializer_list<QMetaMethod> keptSignals = {})
        : m_owner(owner)
        , m_keptSignals(keptSignals)
    { }

    // Records the current values; call it once the owner is fully built.
    void start();
    // Emits the NOTIFY signal of every property whose value changed since the last call.
    void publish();

private:
    struct Watched
    {
        QMetaProperty property;
        QVariant value;
    };

    QObject &m_owner;
    std::vector<QMetaMethod> m_keptSignals;
    std::vector<Watched> m_watched;
    bool m_started = false;
};

} // namespace TobrinCore
