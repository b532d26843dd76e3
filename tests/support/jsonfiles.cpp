/*
 * Writes JSON objects as bytes and reads them back from files, with unreadable or unparsable input
 * ending as an empty object.
 */
#include "jsonfiles.h"

#include <QFile>
#include <QJsonDocument>

namespace TobrinTest {

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject readJsonObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace TobrinTest
