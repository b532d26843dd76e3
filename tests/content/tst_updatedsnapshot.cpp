/*
 * Runs UpdatedSnapshot against a signed release that is written into a temporary cache and opened
 * through a ContentUpdateStore. initTestCase builds the release, the cache layout, the store and
 * one opened content object; the tests share these and rely on them being ready. Each test then
 * wraps the shared content, or opens the release again, in a snapshot of its own. Reads are
 * compared with the bytes the release builder holds, and the files in the cache's ".readers"
 * folder show how many openings are still held.
 */
#include "bundlefixture.h"
#include "cachelayout.h"
#include "contentfixture.h"
#include "failureof.h"
#include "releasebuilder.h"
#include "snapshotcontract.h"
#include "temproot.h"
#include "content/updatedsnapshot.h"

#include <QDir>
#include <QtTest>

#include <optional>

using namespace TobrinUpdates;
using TobrinTest::CacheLayout;
using TobrinTest::ReleaseBuilder;
namespace Content = TobrinTest::Content;
namespace SnapshotContract = TobrinTest::SnapshotContract;
using TobrinTest::failureOf;

class TestUpdatedSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void revocation();
    void readerOutlivesSnapshot();
    void construction_data();
    void construction();
    void identity();
    void reads_data();
    void reads();

private:
    QStringList leases() const;
    SnapshotContract::Probe sceneProbe() const;

    TobrinTest::TestSigner m_signer;
    // Members are destroyed in reverse order, so this class lets go of its content, session and
    // store before the directory under them goes.
    TobrinTest::TempRoot m_temp;
    std::optional<ReleaseBuilder> m_release;
    std::optional<CacheLayout> m_layout;
    std::shared_ptr<ContentUpdateStore> m_store;
    std::shared_ptr<const ResourceSession> m_session = Content::session();
    // Stays open for the whole run and so accounts for one lease in every count that leases()
    // gives.
    std::shared_ptr<ContentSnapshot> m_content;
};

void TestUpdatedSnapshot::initTestCase()
{
    // A skip in initTestCase skips the test functions too, so none of them meets an empty
    // m_release or a null m_store.
    if (!TobrinTest::generatedBundleBuilt())
        QSKIP("the generated bundle is not built");
    m_release = TobrinTest::generatedRelease(m_signer, 3);
    m_layout.emplace(m_temp.filePath(QStringLiteral("p")), Content::scope(), m_signer.publicKey());
    QVERIFY(m_layout->create());
    QVERIFY(!m_layout->writeRelease(*m_release).isEmpty());
    m_store = Content::store(m_signer, m_layout->root());
    m_content = m_store->openRelease(m_release->releaseId(), m_session);
}

QStringList TestUpdatedSnapshot::leases() const
{
    // Read from disk at each call, so a test sees the leases as they are now.
    return QDir(m_layout->path(QStringLiteral(".readers"))).entryList(QDir::Files);
}

SnapshotContract::Probe TestUpdatedSnapshot::sceneProbe() const
{
    return {QStringLiteral("Rooms"), QStringLiteral("scene.json"), 65'536,
            m_release->file(QStringLiteral("Rooms"), QStringLiteral("scene.json"))};
}

void TestUpdatedSnapshot::revocation()
{
    UpdatedSnapshot snapshot(m_content, m_session);
    // The second text is also what reads_data expects for a module that is not available.
    SnapshotContract::checkRevocation(snapshot, sceneProbe(),
                                      {QStringLiteral("Resource authorization expired"),
                                       QStringLiteral("Resource snapshot expired or module unavailable")});
}

void TestUpdatedSnapshot::readerOutlivesSnapshot()
{
    // A second opening, apart from m_content, so that its lease can be followed on its own.
    auto content = m_store->openRelease(m_release->releaseId(), m_session);
    auto snapshot = std::make_shared<UpdatedSnapshot>(content, m_session);
    content.reset();
    const PetPlayback::ResourceReader reader = snapshot->reader(QStringLiteral("H3"));
    // One lease is m_content's, the other belongs to the opening above, whose local pointer is
    // already gone.
    QCOMPARE(leases().size(), 2);
    // The move gives away this test's only pointer to the snapshot, so the check can destroy it
    // while the reader lives on.
    SnapshotContract::checkReaderOutlivesSnapshot(std::move(snapshot), sceneProbe());
    // A failed check inside a called function returns only from that function, so the test has to
    // stop itself.
    if (QTest::currentTestFailed())
        return;
    // The reader alone keeps the release's lease.
    QCOMPARE(leases().size(), 2);
    QCOMPARE(reader(QStringLiteral("manifest.json"), 262'144).error, QString());
}

void TestUpdatedSnapshot::construction_data()
{
    QTest::addColumn<bool>("withContent");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("error");
    QTest::addRow("no content") << false << "session-1"
                                << "Verified update snapshot required";
    // The empty identity makes construction() pass a null session.
    QTest::addRow("no session") << true << ""
                                << "Verified update snapshot required";
    // m_content was opened with a session whose identity is "session-1", so both arguments are
    // present and only their mismatch can fail.
    QTest::addRow("another session") << true << "session-2"
                                     << "Snapshot session mismatch";
}

void TestUpdatedSnapshot::construction()
{
    QFETCH(bool, withContent);
    QFETCH(QString, identity);
    QFETCH(QString, error);
    const auto session = identity.isEmpty() ? nullptr : Content::session(identity);
    QCOMPARE(failureOf([&] { UpdatedSnapshot(withContent ? m_content : nullptr, session); }), error);
}

void TestUpdatedSnapshot::identity()
{
    const UpdatedSnapshot first(m_content, m_session);
    // Opened separately, so equal identities show that the identity comes from scope, session and
    // release id and not from the opened object.
    const UpdatedSnapshot second(m_store->openRelease(m_release->releaseId(), m_session), m_session);
    QCOMPARE(first.identity(), second.identity());
    QCOMPARE(first.identity(),
             QStringLiteral("pet-tobrin:qt-release-pet-tobrin-v1:") + Content::scope()
                 + QStringLiteral(":session-1:") + m_release->releaseId());
}

void TestUpdatedSnapshot::reads_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QString>("error");
    QTest::addRow("listed") << "Rooms"
                            << "farm-rain.png" << qint64(33'554'432) << "";
    // Lower case on purpose: readerOutlivesSnapshot reads the same file name from "H3", so module
    // names are matched by case.
    QTest::addRow("module h3") << "h3"
                               << "manifest.json" << qint64(262'144)
                               << "Resource snapshot expired or module unavailable";
    QTest::addRow("unlisted room file")
        << "Rooms"
        << "farm-fog.png" << qint64(33'554'432) << "Resource is not signed-listed";
    // A file longer than the bound is refused whole; reads() expects no bytes, not the first 16.
    QTest::addRow("bound too small") << "Rooms"
                                     << "scene.json" << qint64(16) << "Resource session changed";
}

void TestUpdatedSnapshot::reads()
{
    QFETCH(QString, module);
    QFETCH(QString, name);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, error);
    const UpdatedSnapshot snapshot(m_content, m_session);
    // A direct read and a reader made for the module must agree, both in the error and in giving
    // no bytes along with one.
    for (const PetPlayback::ReadResult &result :
         {snapshot.read(module, name, maxBytes), snapshot.reader(module)(name, maxBytes)}) {
        QCOMPARE(result.error, error);
        QCOMPARE(result.bytes, error.isEmpty() ? m_release->file(module, name) : QByteArray());
    }
}

QTEST_GUILESS_MAIN(TestUpdatedSnapshot)
#include "tst_updatedsnapshot.moc"
