#pragma once

#include <QList>
#include <QString>

// A signed content release as its metadata lists it: modules and their files.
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

struct ContentRelease
{
    qint64 sequence = 0;
    int minClientBuild = 0;
    QList<ContentModule> modules; // in document order
};

} // namespace TobrinUpdates
