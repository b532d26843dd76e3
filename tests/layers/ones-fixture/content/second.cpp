// Examples for layers.ones.examples: each function is a second way to do
// what core does once, which CheckOnes.cmake must find.
#include <QJsonObject>
#include <QSaveFile>

#include <stdexcept>

bool isCanonicalUuid(const QString &text)
{
    return text.size() == 36;
}

bool hasExactKeysOf(const QJsonObject &object)
{
    return object.size() == 2;
}

void stop()
{
    throw std::runtime_error("stopped");
}
