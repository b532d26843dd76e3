#pragma once

#include <QList>
#include <QString>

// One module of a signed content release as its metadata lists it.
namespace TobrinUpdates {

struct ContentFile
{
    QString name;
    QString sha256;
    qint64 bytes = 0;
};

struct ContentModule
{
    QString id;
    QString kind;
    int schemaVersion = 0;
    QList<ContentFile> files;
};

} // namespace TobrinUpdates
