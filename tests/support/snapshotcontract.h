#pragma once

#include "resources/resourcesnapshot.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Checks every resource snapshot must pass, whatever holds its files. Each
// reports through QTest; callers return when QTest::currentTestFailed().
namespace TobrinTest::SnapshotContract {

// One listed file of the snapshot and its bytes.
struct Probe
{
    QString module;
    QString name;
    qint64 maxBytes = 0;
    QByteArray bytes;
};

// The implementation's own texts once revoked.
struct RevokedTexts
{
    QString error;
    QString read;
};

// revoke answers false then true; afterwards the snapshot is unavailable,
// lists no module, keeps its identity and fails every read, also through
// readers handed out before.
void checkRevocation(TobrinResources::ResourceSnapshot &snapshot, const Probe &probe,
                     const RevokedTexts &texts);

// A reader still reads after the last snapshot pointer is gone.
void checkReaderOutlivesSnapshot(std::shared_ptr<TobrinResources::ResourceSnapshot> snapshot,
                                 const Probe &probe);

} // namespace TobrinTest::SnapshotContract
