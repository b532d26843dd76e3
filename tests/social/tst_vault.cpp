/*
 * Checks how the client's session record, its key and its device record are kept on disk, and what
 * happens when reading or writing them fails. Some tests call the CredentialVault directly; others
 * start a client on a prepared folder, destroy it and start another, since a second start shows
 * what was really saved. Failures are produced by damaged files, a store whose read blocks or
 * throws, a full file system and syncs made to fail. A rule runs through the tests: a record that
 * cannot be read or replaced is left as it was, and the client reports an error instead of losing
 * the session.
 */
#include "failingsync.h"
#include "core/filesafety.h"
#include "savecopies.h"
#include "smallfilesystem.h"
#include "socialaccountfixture.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace PetSocial;
using namespace TobrinTest;

namespace {

// Sixty-four equal letters, long enough that finding them in a file cannot be chance.
const QString tokenA = QString(64, QLatin1Char('a'));
const QString tokenB = QString(64, QLatin1Char('b'));

// Gives empty bytes for a missing file as well as for an empty one; a test that must tell them
// apart checks for existence too.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only for a runtime_error with exactly this message. A read that succeeds and one that fails
// with another text both give false.
bool readFails(CredentialVault &vault)
{
    try {
        vault.read();
        return false;
    } catch (const std::runtime_error &error) {
        return QByteArray(error.what()) == "social storage unavailable";
    }
}

// A store whose read waits until the test lets it go; writes are kept.
class GatedStore : public CredentialStore
{
public:
    // The order matters: entered tells the test that the read has begun, then the gate holds the
    // caller, and finished is set before a possible throw so that both ways out are seen.
    QByteArray read() override
    {
        entered.release();
        gate.acquire();
        finished = true;
        if (failKind >= 0)
            throw CredentialError(failKind);
        return bytes;
    }
    void write(const QByteArray &record) override { writes.append(record); }

    // Both semaphores start without a permit. The test acquires entered to know that the read is
    // under way, and releases gate to let it go on; releasing gate beforehand makes the read pass
    // at once.
    QSemaphore entered;
    QSemaphore gate;
    QByteArray bytes;
    // Negative means no failure, because 0 is itself a failure kind.
    int failKind = -1;
    // Atomic because the read may run on a worker thread while the test polls this from its own.
    std::atomic<bool> finished = false;
    QList<QByteArray> writes;
};

} // namespace

class VaultTest : public QObject
{
    Q_OBJECT

private slots:
    // Follows one record through its life: nothing stored, written, read back, removed. In
    // between, the files are searched for the token.
    void roundTripKeepsNoTokenInTheClear()
    {
        SocialFixture fixture;
        const QString dir = fixture.root.filePath(QStringLiteral("store"));
        QVERIFY(QDir().mkpath(dir));
        CredentialVault vault(dir, fixture.keyFolder());
        QCOMPARE(vault.read(), QByteArray()); // nothing stored, no key needed
        // Reading an empty vault must leave no trace; the key is made by the first write.
        QVERIFY(!QFile::exists(fixture.keyFolder()));

        const QByteArray record = QJsonDocument(fixture.session(tokenA)).toJson(QJsonDocument::Compact);
        vault.write(record);
        QCOMPARE(vault.read(), record);
        QVERIFY(QFile(vault.filePath()).open(QIODevice::ReadOnly));
        // Record and key are for their owner alone: 0600 for the files, 0700 for the key's folder.
        QCOMPARE(modeOf(vault.filePath()), mode_t(0600));
        QCOMPARE(modeOf(fixture.keyFolder()), mode_t(0700));
        QCOMPARE(modeOf(fixture.keyFolder() + "/social-session.key"), mode_t(0600));

        // Looks through all files under the fixture's root rather than the record alone, so a
        // leftover copy with the plain token would be caught as well.
        QDirIterator files(fixture.root.path(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(tokenA.toLatin1()), qPrintable(file.fileName()));
        }

        // Writing empty bytes is how a record is removed; reading afterwards gives the same as
        // before the first write.
        vault.write({});
        QVERIFY(!QFile::exists(vault.filePath()));
        QCOMPARE(vault.read(), QByteArray());
    }

    // Signing out removes the record for good: its folder is synced after
    // the removal, or a power cut would sign the user back in at the next
    // start. A folder the disk fails to sync leaves the vault failing.
    void signOutRemovalIsSynced()
    {
        SocialFixture fixture;
        const QString dir = fixture.root.filePath(QStringLiteral("store"));
        QVERIFY(QDir().mkpath(dir));
        CredentialVault vault(dir, fixture.keyFolder());
        const QByteArray record = QJsonDocument(fixture.session(tokenA)).toJson(QJsonDocument::Compact);
        vault.write(record);
        // The counter is taken after the first write, so the one sync added below belongs to the
        // removal.
        const unsigned before = FailingSync::folderSyncsOf(dir);
        vault.write({});
        QVERIFY(!QFile::exists(vault.filePath()));
        QCOMPARE(FailingSync::folderSyncsOf(dir), before + 1);

        // Puts a record back first, so that the next removal has something to remove. With folder
        // syncs alone failing, the error can only come from the sync that follows it.
        vault.write(record);
        const FailingSync disk(dir, FailingSync::Fails::FoldersOnly);
        QVERIFY_THROWS_EXCEPTION(std::exception, vault.write({}));
    }

    void unreadableRecordsStayUntouched_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addRow("flipped byte") << "flip";
        QTest::addRow("copied to another folder") << "copy";
        QTest::addRow("key missing") << "no-key";
        QTest::addRow("key readable by others") << "key-0644";
        QTest::addRow("key linked") << "key-link";
        QTest::addRow("key of 31 bytes") << "key-short";
    }

    void unreadableRecordsStayUntouched()
    {
        QFETCH(QString, damage);
        SocialFixture fixture;
        const QString dir = fixture.root.filePath(QStringLiteral("store"));
        QVERIFY(QDir().mkpath(dir));
        // The temporary vault is gone at the end of this statement. The vault made further down
        // therefore has to load both record and key from disk and cannot lean on anything kept in
        // memory.
        CredentialVault(dir, fixture.keyFolder()).write("{\"version\":1}");
        const QString keyPath = fixture.keyFolder() + "/social-session.key";
        QString readDir = dir;
        QString readKeys = fixture.keyFolder();

        if (damage == "flip") {
            QByteArray bytes = fixture.root.read("store/session-v1.dpapi");
            // One changed bit must make the read fail; returning slightly altered content would be
            // worse than an error.
            bytes[20] = char(bytes[20] ^ 1);
            QVERIFY(fixture.root.write("store/session-v1.dpapi", bytes));
        } else if (damage == "copy") {
            // The bytes and the key are unchanged and just the folder differs, so this row shows
            // that a record is tied to the folder it was written in.
            QVERIFY(
                fixture.root.write("other/session-v1.dpapi", fixture.root.read("store/session-v1.dpapi")));
            readDir = fixture.root.filePath(QStringLiteral("other"));
        } else if (damage == "no-key") {
            QVERIFY(QFile::remove(keyPath));
        } else if (damage == "key-0644") {
            // The key's content is still right; its mode alone makes the vault refuse it.
            QVERIFY(::chmod(QFile::encodeName(keyPath).constData(), 0644) == 0);
        } else if (damage == "key-link") {
            // The link leads to the genuine key, so the refusal is about the link and not about
            // what it points to.
            QVERIFY(QFile::rename(keyPath, keyPath + ".real"));
            QVERIFY(QFile::link(keyPath + ".real", keyPath));
        } else if (damage == "key-short") {
            // Rewriting the file in place keeps its mode, so its length is the one thing wrong
            // with it.
            QFile key(keyPath);
            QVERIFY(key.open(QIODevice::ReadOnly));
            const QByteArray bytes = key.readAll().left(31);
            key.close();
            QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
            key.write(bytes);
        }
        // The bytes are taken before the failing read and compared after it, so a read that
        // deleted or rewrote a bad record would show.
        const QString file = readDir + "/session-v1.dpapi";
        QFile before(file);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();

        CredentialVault vault(readDir, readKeys);
        QVERIFY(readFails(vault));
        QFile after(file);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), bytes);
    }

    void oversizedWriteIsCorrupt()
    {
        SocialFixture fixture;
        CredentialVault vault(fixture.root.path(), fixture.keyFolder());
        // The largest record allowed is 65536 bytes, or 64 KiB. One byte more is refused with the
        // kind Corrupt.
        vault.write(QByteArray(65536, 'x'));
        try {
            vault.write(QByteArray(65537, 'x'));
            QFAIL("no error");
        } catch (const CredentialError &error) {
            QCOMPARE(error.kind, int(CredentialError::Corrupt));
        }
        // The refused write must not have touched the record already there.
        QCOMPARE(vault.read(), QByteArray(65536, 'x'));
    }

    void restore_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("status");
        // The rows fall in three groups: no record or an empty one is a normal guest start, a file
        // that cannot be read or opened gives "unavailable", and a record that opens but holds the
        // wrong content gives "corrupt".
        QTest::addRow("none") << "none"
                              << ""
                              << "未登录，离线桌宠可正常使用";
        // One byte more than 128 KiB (131072).
        QTest::addRow("131073 bytes") << "big"
                                      << "unavailable" << credentialStatusText("unavailable");
        QTest::addRow("link") << "link"
                              << "unavailable" << credentialStatusText("unavailable");
        // Opening a FIFO for reading normally blocks until a writer comes, so the client must
        // refuse it without waiting on it.
        QTest::addRow("fifo") << "fifo"
                              << "unavailable" << credentialStatusText("unavailable");
        // Our writer never leaves a record empty: an empty one holds nothing
        // to keep, as when there is none.
        QTest::addRow("empty") << "empty"
                               << ""
                               << "未登录，离线桌宠可正常使用";
        QTest::addRow("cut short") << "cut"
                                   << "unavailable" << credentialStatusText("unavailable");
        QTest::addRow("9 revocations") << "nine"
                                       << "corrupt" << credentialStatusText("corrupt");
        // Here the active member is absent. In the row above it is present but null, so leaving it
        // out is an error of its own.
        QTest::addRow("no active") << "no-active"
                                   << "corrupt" << credentialStatusText("corrupt");
        // This record holds nothing but a version, stored as the string "1" instead of the number
        // 1.
        QTest::addRow("not json") << "garbage"
                                  << "corrupt" << credentialStatusText("corrupt");
        // The status is left empty because this row is checked by owner and profile name instead.
        QTest::addRow("active session") << "active"
                                        << ""
                                        << "";
    }

    void restore()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);
        QFETCH(QString, status);
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        // The client is destroyed at once, so no running one interferes while the record is put in
        // place.
        fixture.readyClient().reset(); // makes the folder
        const QString path = fixture.storageDir() + "/session-v1.dpapi";
        // The tokens run from 64 times '0' to 64 times '8'. They all differ, so the list is
        // refused for its length and not for duplicates.
        QJsonArray nine;
        for (int i = 0; i < 9; ++i)
            nine.append(fixture.session(QString(64, QLatin1Char('0' + i))));
        // Each branch prepares the record that the row names; "none" matches no branch and leaves
        // the folder without one. The link points to a file that is not there.
        if (file == "big")
            QVERIFY(QFile(path).open(QIODevice::WriteOnly) && QFile(path).resize(131073));
        else if (file == "link")
            QVERIFY(QFile::link(fixture.root.filePath("elsewhere"), path));
        else if (file == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (file == "empty")
            QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        else if (file == "cut")
            QVERIFY(fixture.storeRecord(
                        {{"version", 1}, {"active", fixture.session(tokenA)}, {"revocations", QJsonArray()}})
                    && QFile(path).resize(20));
        else if (file == "nine")
            QVERIFY(
                fixture.storeRecord({{"version", 1}, {"active", QJsonValue::Null}, {"revocations", nine}}));
        else if (file == "no-active")
            QVERIFY(fixture.storeRecord({{"version", 1}, {"revocations", QJsonArray()}}));
        else if (file == "garbage")
            QVERIFY(fixture.storeRecord({{"version", "1"}}));
        else if (file == "active")
            QVERIFY(fixture.storeRecord(
                {{"version", 1}, {"active", fixture.session(tokenA)}, {"revocations", QJsonArray()}}));
        const QFileInfo before(path);

        auto client = fixture.readyClient();
        QVERIFY(client);
        QCOMPARE(client->credentialError(), error);
        if (file == "active") {
            QCOMPARE(client->ownerId(), QStringLiteral("3a1f0c2d-4b5e-4f60-8a71-9b8c7d6e5f40"));
            QCOMPARE(client->profile().value("name").toString(), QStringLiteral("小白"));
        } else {
            // A refused record leaves the user a guest, with a status that says why.
            QCOMPARE(client->status(), status);
            QCOMPARE(client->ownerId(), SocialFixture::guestOwnerId());
        }
        // The credentials count as ready when there is no error, which includes a start without
        // any record.
        QCOMPARE(stateOf(*client).credentials.credentialsReady, error.isEmpty());
        const QFileInfo after(path);
        // exists() follows a link and is false when its target is missing, so the link itself has
        // to be asked about separately.
        QCOMPARE(after.exists() || after.isSymLink(), before.exists() || before.isSymLink());
        if (before.exists())
            QCOMPARE(after.lastModified(), before.lastModified());
        if (!error.isEmpty()) {
            // Refused records also refuse a sign-in until a retry succeeds.
            client->requestCode("owner@example.com");
            // The sign-in attempt has not replaced the storage message, and no request was sent.
            QCOMPARE(client->status(), status);
            QVERIFY(fixture.service.http().requests().isEmpty());
        }
    }

    void storeFailureKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("error");
        // Kinds 0, 1 and 2 have error codes of their own; 7 stands for the rest, which share
        // "unavailable".
        QTest::addRow("0") << 0 << "interaction-required";
        QTest::addRow("1") << 1 << "access-denied";
        QTest::addRow("2") << 2 << "corrupt";
        QTest::addRow("other") << 7 << "unavailable";
    }

    void storeFailureKinds()
    {
        QFETCH(int, kind);
        QFETCH(QString, error);
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto store = std::make_shared<GatedStore>();
        store->failKind = kind;
        // Opens the gate ahead of time, so the read goes straight on to its throw.
        store->gate.release();
        auto client = fixture.readyClient(store);
        QVERIFY(client);
        QCOMPARE(client->credentialError(), error);
        QCOMPARE(client->status(), credentialStatusText(error));
        // A failed read must not be followed by a write, which could replace a record that is
        // merely unreadable for now.
        QVERIFY(store->writes.isEmpty());
    }

    // The sign-out arrives while the old session is still being read. The client must remember it,
    // not restore that session when the read ends, and still revoke it at the service.
    void logoutDuringBlockedReadRevokesTheStoredSession()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto store = std::make_shared<GatedStore>();
        store->bytes = QJsonDocument(QJsonObject{{"version", 1},
                                                 {"active", fixture.session(tokenA)},
                                                 {"revocations", QJsonArray()}})
                           .toJson(QJsonDocument::Compact);
        auto client = fixture.client(store);
        // The gate has no permit yet, so the restore cannot have ended.
        QVERIFY(client->restoringCredentials());
        // Waits until the read has really begun, which puts the sign-out in the middle of it and
        // not before.
        store->entered.acquire();
        client->logout();
        QCOMPARE(client->status(), QStringLiteral("已返回游客；正在完成原本机登录的退出，不会恢复旧账号"));
        // Only now does the client learn the token that it has to revoke.
        store->gate.release();

        QTRY_VERIFY(!client->restoringCredentials());
        QCOMPARE(client->ownerId(), SocialFixture::guestOwnerId());
        QCOMPARE(client->status(), QStringLiteral("已退出本机，联网后同步撤销此设备会话"));
        QVERIFY(!store->writes.isEmpty());
        // The first write already has no active session and lists the token for revocation. Being
        // stored, that intent would survive a stop before the service has answered.
        const QJsonObject queued = QJsonDocument::fromJson(store->writes.first()).object();
        QCOMPARE(queued.value("active"), QJsonValue(QJsonValue::Null));
        QCOMPARE(queued.value("revocations").toArray().first().toObject().value("token").toString(), tokenA);
        // The service no longer knows the token (401): dequeued and the record removed.
        QTRY_COMPARE(store->writes.size(), 2);
        // Empty bytes, the same value that makes a vault remove its file.
        QCOMPARE(store->writes.last(), QByteArray());
        const QList<HttpRequest> log = fixture.service.http().requests();
        // The revocation is the sole request, so the old account was not used for anything else
        // after the sign-out.
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].path, QByteArray("/v1/logout"));
        QCOMPARE(log[0].headers.value("authorization"), "Bearer " + tokenA.toLatin1());
    }

    void clientDestroyedMidRead()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto store = std::make_shared<GatedStore>();
        // Watches the store without keeping it alive, so the end of the test can tell whether
        // anyone still holds it.
        std::weak_ptr<GatedStore> watch = store;
        auto client = fixture.client(store);
        store->entered.acquire();
        client.reset(); // waits briefly, then leaves the worker to finish alone
        // The read goes on after its client is gone, so the worker must finish without using the
        // client.
        store->gate.release();
        QTRY_VERIFY(store->finished.load());
        // Gives up the test's reference, and not before finished has been read through it.
        store.reset();
        // The worker's own reference goes with it.
        QTRY_VERIFY(watch.expired());
    }

    void signOutOnAFullDisk_data()
    {
        QTest::addColumn<QString>("disk");
        // Three ways for a write to fail: a replaced writer whose flush fails, a file system with
        // no room left, and a sync that reports an error.
        QTest::addRow("failing flush") << "flush";
        QTest::addRow("full tmpfs") << "tmpfs";
        QTest::addRow("failing sync") << "sync";
    }

    // A record that cannot be written whole must not be replaced: committed
    // empty, it would forget the session whose revocation the sign-out queued.
    void signOutOnAFullDisk()
    {
        QFETCH(QString, disk);
        const bool realDisk = disk == "tmpfs";
        SocialFixture fixture;
        // Declared after the fixture and therefore destroyed before it, while the clients made
        // later go earlier still.
        std::optional<SmallFileSystem> small;
        if (realDisk) {
            // Set up over the data folder before any file is written there, so the records of this
            // row lie on the small file system.
            small.emplace(fixture.dataDir(), false);
            if (!small->mounted())
                QSKIP("mounting a small tmpfs needs root");
        }
        QVERIFY(fixture.listen());
        auto first = fixture.readyClient();
        QVERIFY(first);
        QVERIFY(fixture.signIn(*first));
        QVERIFY(waitIdle(*first));
        const QString owner = first->ownerId();
        // The first client must be gone before another one opens the same record.
        first.reset();
        const QString record = fixture.storageDir() + QStringLiteral("/session-v1.dpapi");
        const QByteArray before = fileBytes(record);
        QVERIFY(!before.isEmpty());

        // Made by the test, with the folders the client would use, so that its writer can be
        // replaced while reading stays normal.
        auto vault = std::make_shared<CredentialVault>(fixture.storageDir(), fixture.keyFolder());
        if (disk == "flush")
            vault->setWriterForTesting(&writeThenFailFlush);
        // The service is out of reach: a revocation could only wait in the record.
        fixture.service.http().setFault("/v1/logout",
                                        HttpFault{HttpFault::Status, 503, "{\"error\":\"\"}", 0});
        auto client = fixture.readyClient(vault);
        QVERIFY(client);
        QCOMPARE(client->ownerId(), owner);
        QVERIFY(waitIdle(*client));
        // The disk is filled once the client has restored its session and is idle; sooner, some
        // earlier write would fail in place of the one made by the sign-out.
        if (realDisk)
            QVERIFY(small->fill());
        // Optional so that the failure starts right before the sign-out and can be ended before
        // the function does.
        std::optional<FailingSync> losing;
        if (disk == "sync")
            losing.emplace(fixture.storageDir());
        const unsigned failedBefore = FailingSync::failedSoFar();

        client->logout();
        // The count must rise in the sync row and stay put in the other two, which shows that each
        // row fails for its own reason.
        QCOMPARE(FailingSync::failedSoFar() > failedBefore, disk == "sync");
        losing.reset();
        QCOMPARE(client->credentialError(), QStringLiteral("unavailable"));
        // A sign-out that could not be recorded does not happen: the owner stays signed in and the
        // record keeps its bytes.
        QCOMPARE(client->ownerId(), owner);
        QCOMPARE(fileBytes(record), before);
        client.reset();
        // The next run still holds the session, so a later sign-out can revoke it.
        auto next = fixture.readyClient();
        QVERIFY(next);
        QCOMPARE(next->ownerId(), owner);
    }

    void deviceRecordOnALosingDisk_data()
    {
        QTest::addColumn<bool>("emptyRecord");
        QTest::addRow("no record") << false;
        QTest::addRow("empty record") << true;
    }

    // A device record that did not reach the disk is not used: the client
    // stays off, and the file stays as it was.
    void deviceRecordOnALosingDisk()
    {
        QFETCH(bool, emptyRecord);
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        fixture.readyClient().reset(); // makes the folder and a record
        const QString record = fixture.storageDir() + "/device.json";
        // The folder stays and just the device record goes, so the next client has to make a new
        // one, over an empty file in the second row.
        QVERIFY(QFile::remove(record));
        if (emptyRecord)
            QVERIFY(QFile(record).open(QIODevice::WriteOnly));
        {
            // Fails the syncs within this block only; the client started after it finds a working
            // disk.
            const FailingSync disk(fixture.storageDir());
            auto client = fixture.client();
            QVERIFY(!client->configured());
            QCOMPARE(client->status(), QStringLiteral("系统安全存储不可用，未保存登录凭据"));
        }
        // Existence is checked apart from the bytes because fileBytes() gives empty for both rows:
        // in one there must be no file, in the other the empty file must still be there.
        QCOMPARE(QFileInfo::exists(record), emptyRecord);
        QCOMPARE(fileBytes(record), QByteArray());
        const auto next = fixture.readyClient();
        // The refusal is not permanent: with the disk working again, a new record is written in
        // both rows.
        QVERIFY(next && next->configured());
        QVERIFY(!fileBytes(record).isEmpty());
    }

    // The session key is made with the first record; its folder is synced,
    // or a power cut could keep the record and lose the key that opens it.
    // A folder the disk does not sync leaves no key and no record.
    void keyFolderIsSynced()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto client = fixture.readyClient();
        QVERIFY(client);
        const QString record = fixture.storageDir() + "/session-v1.dpapi";
        const QString key = fixture.keyFolder() + "/social-session.key";
        {
            // File syncs still succeed here, so the sign-in can fail only at the sync of the key's
            // folder.
            const FailingSync disk(fixture.keyFolder(), FailingSync::Fails::FoldersOnly);
            const unsigned failedBefore = FailingSync::failedSoFar();
            QVERIFY(!fixture.signIn(*client));
            // Shows that the sign-in failed by way of the sync made to fail, not for some
            // unrelated reason.
            QVERIFY(FailingSync::failedSoFar() > failedBefore);
        }
        QCOMPARE(client->credentialError(), QStringLiteral("unavailable"));
        // Neither half may stay behind: a record without its key could not be opened again.
        QVERIFY(!QFileInfo::exists(key));
        QVERIFY(!QFileInfo::exists(record));
        client.reset();

        auto next = fixture.readyClient();
        QVERIFY(next);
        // Counted after the client is ready, so the increase belongs to the sign-in.
        const unsigned before = FailingSync::folderSyncsOf(fixture.keyFolder());
        QVERIFY(fixture.signIn(*next));
        QVERIFY(FailingSync::folderSyncsOf(fixture.keyFolder()) > before);
        QVERIFY(QFileInfo(key).isFile());
        QVERIFY(!fileBytes(record).isEmpty());
    }

    // An empty record is no record: the next sign-in writes a new one over
    // it, and the start after that restores the account.
    void emptyRecordSignsInAgain()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        fixture.readyClient().reset(); // makes the folder
        const QString record = fixture.storageDir() + "/session-v1.dpapi";
        QVERIFY(QFile(record).open(QIODevice::WriteOnly));
        auto client = fixture.readyClient();
        QVERIFY(client);
        QCOMPARE(client->credentialError(), QString());
        QVERIFY(fixture.signIn(*client));
        QVERIFY(waitIdle(*client));
        const QString owner = client->ownerId();
        // Without this check the last comparison could pass with two guests, whose ids are equal.
        QVERIFY(owner != SocialFixture::guestOwnerId());
        QVERIFY(!fileBytes(record).isEmpty());
        client.reset();
        const auto next = fixture.readyClient();
        QVERIFY(next);
        QCOMPARE(next->ownerId(), owner);
    }

    // A kill before the rename leaves our writer's copy beside the session
    // record (holding the older token) or the device record: each goes when
    // its owner loads; the user's own copies and near misses stay.
    void leftoverCopiesGoAtLoad()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        fixture.readyClient().reset();
        QVERIFY(fixture.storeRecord(
            {{"version", 1}, {"active", fixture.session(tokenA)}, {"revocations", QJsonArray()}}));
        const QDir storage(fixture.storageDir());
        const QByteArray vaultBytes = fileBytes(storage.filePath("session-v1.dpapi"));
        const QByteArray deviceBytes = fileBytes(storage.filePath("device.json"));
        // These names are ones our writer would give its copies, and they must go at load; the
        // names in kept are similar ones that must stay.
        const QStringList vaultCopies{TobrinTest::writerCopyName("session-v1.dpapi"),
                                      TobrinTest::writerCopyName("session-v1.dpapi")};
        const QStringList deviceCopies{TobrinTest::writerCopyName("device.json")};
        const QStringList kept = TobrinTest::foreignCopyNames("session-v1.dpapi")
            + TobrinTest::foreignCopyNames("device.json");
        // The copies get the full bytes of a valid record, matched by the start of the name.
        // Content therefore cannot decide what is removed, and the name has to.
        for (const QString &name : vaultCopies + deviceCopies + kept) {
            QFile file(storage.filePath(name));
            const QByteArray &bytes = name.startsWith("device") ? deviceBytes : vaultBytes;
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }

        auto client = fixture.readyClient();
        QVERIFY(client);
        QCOMPARE(client->ownerId(), QStringLiteral("3a1f0c2d-4b5e-4f60-8a71-9b8c7d6e5f40"));
        for (const QString &name : vaultCopies + deviceCopies)
            QVERIFY2(!QFileInfo::exists(storage.filePath(name)), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(QFileInfo(storage.filePath(name)).isFile(), qPrintable(name));
        // Clearing the copies must not rewrite or drop the two records themselves.
        QCOMPARE(fileBytes(storage.filePath("session-v1.dpapi")), vaultBytes);
        QCOMPARE(fileBytes(storage.filePath("device.json")), deviceBytes);
    }

    void deviceRecord()
    {
        SocialFixture fixture;
        QVERIFY(fixture.listen());
        auto first = fixture.readyClient();
        QVERIFY(first);
        const QString deviceId = first->deviceId();
        QVERIFY(TobrinCore::isCanonicalUuid(deviceId));
        first.reset();
        QCOMPARE(modeOf(fixture.storageDir()), mode_t(0700));
        QCOMPARE(modeOf(fixture.storageDir() + "/device.json"), mode_t(0600));
        // Compares the exact bytes: compact JSON with sorted keys. The fixture's read() takes a
        // path relative to its root, so the root and the slash after it are cut off: with root /r,
        // /r/a/b becomes a/b.
        QCOMPARE(fixture.root.read(fixture.storageDir().mid(fixture.root.path().size() + 1) + "/device.json"),
                 QByteArray("{\"deviceID\":\"" + deviceId.toLatin1() + "\",\"localProfileID\":\""
                            + SocialFixture::profileId + "\",\"version\":1}"));
        // A second start must read the stored id, not make a new one.
        QCOMPARE(fixture.readyClient()->deviceId(), deviceId);

        // A record made for another local profile leaves the client off.
        const QString relative = fixture.storageDir().mid(fixture.root.path().size() + 1) + "/device.json";
        // The record is well formed and keeps the same device id; the local profile is the one
        // thing that no longer fits.
        QVERIFY(fixture.root.write(
            relative,
            "{\"deviceID\":\"" + deviceId.toLatin1()
                + "\",\"localProfileID\":\"1b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0\",\"version\":1}"));
        auto foreign = fixture.client();
        QVERIFY(!foreign->configured());
        // A client that is off does not start reading the session record either.
        QVERIFY(!foreign->restoringCredentials());
        QCOMPARE(foreign->status(), QStringLiteral("系统安全存储不可用，未保存登录凭据"));
    }
};

QTEST_GUILESS_MAIN(VaultTest)
#include "tst_vault.moc"
