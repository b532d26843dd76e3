/*
 * Holds the checks that every resource snapshot must pass, whatever its kind, with the caller
 * supplying a known file as the probe and the expected error texts. One check follows a snapshot
 * from available to revoked, the other drops the snapshot while a reader is still in use.
 */
#include "snapshotcontract.h"

#include "core/filesafety.h"

#include <QtTest>

namespace TobrinTest::SnapshotContract {

void checkRevocation(TobrinResources::ResourceSnapshot &snapshot, const Probe &probe,
                     const RevokedTexts &texts)
{
    QVERIFY(snapshot.available());
    QCOMPARE(snapshot.error(), QString());
    QCOMPARE(snapshot.modules(), TobrinResources::resourceModuleNames());
    // Obtained before the revocation and used again after it, to show that readers already handed
    // out are cut off too.
    const PetPlayback::ResourceReader before = snapshot.reader(probe.module);
    const PetPlayback::ReadResult first = before(probe.name, probe.maxBytes);
    QCOMPARE(first.bytes, probe.bytes);
    // Both snapshots check a file's digest while reading it and pass it on,
    // so the frame store need not hash the page again.
    QCOMPARE(first.sha256, TobrinCore::sha256Hex(probe.bytes));
    const QString identity = snapshot.identity();

    // revoke() returns whether the snapshot was already revoked, hence false first and true on the
    // repeat.
    QCOMPARE(snapshot.revoke(), false);
    QCOMPARE(snapshot.revoke(), true);
    QVERIFY(!snapshot.available());
    QCOMPARE(snapshot.error(), texts.error);
    QCOMPARE(snapshot.modules(), QStringList());
    // The identity outlasts the revocation, unlike the module list.
    QCOMPARE(snapshot.identity(), identity);
    const PetPlayback::ReadResult old = before(probe.name, probe.maxBytes);
    QCOMPARE(old.error, texts.read);
    QVERIFY(old.bytes.isEmpty());
    QVERIFY(old.sha256.isEmpty());
    QCOMPARE(snapshot.reader(probe.module)(probe.name, probe.maxBytes).error, texts.read);
    QCOMPARE(snapshot.read(probe.module, probe.name, probe.maxBytes).error, texts.read);
    // Even an invalid request answers with the revocation first.
    QCOMPARE(snapshot.read(QStringLiteral("Other"), QStringLiteral("x"), 0).error, texts.read);
}

void checkReaderOutlivesSnapshot(std::shared_ptr<TobrinResources::ResourceSnapshot> snapshot,
                                 const Probe &probe)
{
    QVERIFY(snapshot && snapshot->available());
    const PetPlayback::ResourceReader reader = snapshot->reader(probe.module);
    // Drops only this function's reference, so the caller must move its pointer in for the
    // snapshot to be really gone.
    snapshot.reset();
    const PetPlayback::ReadResult result = reader(probe.name, probe.maxBytes);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.bytes, probe.bytes);
}

} // namespace TobrinTest::SnapshotContract
