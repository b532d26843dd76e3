#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// JSON as the stores write it and as tests read it back.
namespace TobrinTest {

// One line without spaces, as the stores write their files.
QByteArray compactJson(const QJsonObject &object);

// The top object of a JSON file; empty when the file is missing or holds
// anything else.
QJsonObject readJsonObject(const QString &path);

} // namespace TobrinTest
