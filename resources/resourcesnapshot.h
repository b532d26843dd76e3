#pragma once

#include "playback/resourcereader.h"

#include <QString>
#include <QStringList>

namespace TobrinResources {

// The three modules every snapshot holds, in this order.
QStringList resourceModuleNames();

// A consistent, verified set of pet resource files, read file by file.
// Immutable once made except for a one-way revoked flag; every operation may
// run on any thread. Owned through std::shared_ptr and shared freely.
class ResourceSnapshot
{
public:
    virtual ~ResourceSnapshot() = default;

    virtual bool available() const = 0;
    virtual QString error() const = 0;
    virtual QString identity() const = 0;
    virtual QStringList modules() const = 0;
    // Never throws: failures come back as empty bytes and an error text.
    virtual PetPlayback::ReadResult read(const QString &module, const QString &name,
                                         qint64 maxBytes) const = 0;
    // A callable bound to one module that shares the snapshot's state, so it
    // stays valid after the snapshot object is gone and fails once revoked.
    virtual PetPlayback::ResourceReader reader(const QString &module) const = 0;
    // Returns the flag's previous value: false on the first call only.
    virtual bool revoke() = 0;

protected:
    ResourceSnapshot() = default;
    ResourceSnapshot(const ResourceSnapshot &) = delete;
    ResourceSnapshot &operator=(const ResourceSnapshot &) = delete;
};

} // namespace TobrinResources
