#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

// The one strict reader for metadata the content code trusts. Unlike
// QJsonDocument it refuses duplicate keys, deep nesting, invalid UTF-8 and
// anything after the object. Failures throw std::runtime_error with a short
// English text that callers pass on unchanged.
namespace TobrinCore {

QJsonObject readStrictObject(const QByteArray &bytes, qint64 maxBytes);

void requireExactKeys(const QJsonObject &object, const QStringList &required,
                      const QStringList &optional = {});

qint64 requireIntegerField(const QJsonValue &value, qint64 min, qint64 max);

} // namespace TobrinCore
