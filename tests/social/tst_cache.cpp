#include "jsonfiles.h"
#include "propertysignals.h"
#include "savecopies.h"
#include "socialaccountfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace PetSocial;
using namespace TobrinTest;

namespace {

const QString damagedText = QStringLiteral("本机账号记录损坏，已保留原文件并暂停写入");
const QString storageText = QStringLiteral("本机记录无法保存，操作未加入队列");
const QString queueFullText = QStringLiteral("待处理队列已满");

// The bytes of one damaged cache file of the fixture's owner.
QByteArray damagedBytes(const SocialAccountFixture &fixture, const QString &damage)
{
    QJsonObject document = fixture.cacheDocument();
    const qint64 now = fixture.wall.ms();
    if (damage == QLatin1String("oversized"))
        return QByteArray(4194305, ' ');
    if (damage == QLatin1String("version 2"))
        document.insert(QStringLiteral("version"), 2);
    if (damage == QLatin1String("foreign owner"))
        document.insert(QStringLiteral("ownerID"), fixture.peerIdText());
    if (damage == QLatin1String("shared id")) {
        QJsonObject message = SocialRecords::message(fixture.peer, fixture.ownerIdText(), "嗨", now);
        QJsonObject performance = SocialRecords::performance(fixture.peer, fixture.ownerIdText(), now);
        performance.insert(QStringLiteral("id"), message.value(QLatin1String("id")));
        document.insert(QStringLiteral("messages"), QJsonArray{message});
        document.insert(QStringLiteral("performances"), QJsonArray{performance});
    }
    QJsonArray operations;
    if (damage == QLatin1String("101 operations")) {
        for (int i = 0; i < 101; ++i)
            operations.append(fixture.sendOperation(now));
    }
    QJsonObject operation = fixture.sendOperation(now);
    if (damage == QLatin1String("unknown kind"))
        operation.insert(QStringLiteral("kind"), QStringLiteral("wave"));
    if (damage == QLatin1String("extra key"))
        operation.insert(QStringLiteral("messageID"), SocialRecords::uuid());
    if (damage == QLatin1String("null failure"))
        operation.insert(QStringLiteral("failure"), QJsonValue::Null);
    if (operations.isEmpty())
        operations.append(operation);
    document.insert(QStringLiteral("operations"), operations);
    if (damage == QLatin1String("upper-case seen"))
        document.insert(QStringLiteral("seen"), QJsonArray{SocialRecords::uuid().toUpper()});
    return compactJson(document);
}

} // namespace

class CacheTest : public QObject
{
    Q_OBJECT

private slots:
    void damagedFileIsKept_data()
    {
        QTest::addColumn<QString>("damage");
        for (const char *damage : {"oversized", "version 2", "foreign owner", "shared id", "101 operations",
                                   "unknown kind", "extra key", "null failure", "upper-case seen", "fifo"})
            QTest::addRow("%s", damage) << QString::fromLatin1(damage);
    }

    void damagedFileIsKept()
    {
        QFETCH(QString, damage);
        SocialAccountFixture fixture;
        auto client = fixture.ready();
        QVERIFY(client);
        QByteArray bytes;
        if (damage == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(fixture.cachePath()).constData(), 0600), 0);
        } else {
            bytes = damagedBytes(fixture, damage);
            QVERIFY(fixture.writeCache(bytes));
        }
        const auto statuses = statusLog(*client);
        QVERIFY(fixture.signInAndSync(*client, QLatin1String(SocialAccountFixture::ownerEmail)));
        QVERIFY2(statuses->contains(damagedText), qPrintable(statuses->join('|')));
        QVERIFY(client->operations().isEmpty());
        // The round could not save its snapshot: offline, nothing taken over.
        QCOMPARE(client->status(), storageText);
        QVERIFY(!client->online());

        QVERIFY(!client->sendMessage(fixture.peerIdText(), QStringLiteral("你好")));
        QCOMPARE(client->status(), storageText);
        QVERIFY(client->operations().isEmpty());
        if (damage == QLatin1String("fifo")) {
            struct stat info
            { };
            QCOMPARE(::lstat(QFile::encodeName(fixture.cachePath()).constData(), &info), 0);
            QVERIFY(S_ISFIFO(info.st_mode));
        } else {
            QVERIFY(fixture.cacheBytes() == bytes);
        }
    }

    void emptyFileCountsAsNone()
    {
        SocialAccountFixture fixture;
        auto client = fixture.signedInWith(QByteArray());
        QVERIFY(client);
        QCOMPARE(client->status(), QStringLiteral("已连接 · 消息保留30天"));
        // The accepted snapshot wrote the file, owner-only.
        QCOMPARE(fixture.readCache().value("ownerID").toString(), fixture.ownerIdText());
        QCOMPARE(modeOf(fixture.cachePath()) & 0777, mode_t(0600));
    }

    void emptyFailureIsPending()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        QJsonObject operation = fixture.sendOperation(fixture.wall.ms());
        operation.insert(QStringLiteral("failure"), QString());
        auto client = fixture.signedInWith(fixture.cacheDocument({operation}));
        QVERIFY(client);
        const QList<HttpRequest> sent = fixture.requests({"/v1/messages/send"});
        QCOMPARE(sent.size(), 1);
        QCOMPARE(SocialAccountFixture::bodyOf(sent.first()).value("clientID"), operation.value("id"));
        QVERIFY(client->operations().isEmpty());
        QVERIFY(fixture.readCache().value("operations").toArray().isEmpty());
    }

    void fullQueueRefuses()
    {
        SocialAccountFixture fixture;
        auto client = fixture.ready();
        QVERIFY(client);
        // Signed out: there is no queue to add to.
        QVERIFY(!client->sendMessage(fixture.peerIdText(), QStringLiteral("你好")));
        QCOMPARE(client->status(), queueFullText);

        const QJsonArray operations = fixture.failedSends(100);
        QVERIFY(fixture.writeCache(fixture.cacheDocument(operations)));
        QVERIFY(fixture.signInAndSync(*client, QLatin1String(SocialAccountFixture::ownerEmail)));
        QCOMPARE(client->operations().size(), 100);
        const QByteArray before = fixture.cacheBytes();

        QVERIFY(!client->sendMessage(fixture.peerIdText(), QStringLiteral("你好")));
        QCOMPARE(client->status(), queueFullText);
        QCOMPARE(client->operations().size(), 100);
        QCOMPARE(fixture.cacheBytes(), before);

        // One failed operation cancelled: queueing works again.
        client->cancelOperation(operations.first().toObject().value("id").toString());
        QCOMPARE(client->operations().size(), 99);
        QVERIFY(client->sendMessage(fixture.peerIdText(), QStringLiteral("你好")));
        QCOMPARE(client->status(), QStringLiteral("待同步"));
    }

    void cancelKeepsPendingButRewrites()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        auto client = fixture.ready();
        QVERIFY(client);
        QVERIFY(fixture.signInAndSync(*client, QLatin1String(SocialAccountFixture::ownerEmail)));
        // An empty error code still means "try again later": the send stays pending.
        fixture.service.http().setFault("/v1/messages/send", {HttpFault::Status, 503, R"({"error":""})"});
        QVERIFY(client->sendMessage(fixture.peerIdText(), QStringLiteral("你好")));
        QTRY_COMPARE(client->status(), QStringLiteral("暂未连接，消息与待处理记录保留在本机"));
        QVERIFY(waitIdle(*client));
        const QVariantMap pending = client->operations().value(0).toMap();
        QVERIFY(!pending.contains("failure"));

        // Written in another layout: cancelling a pending one keeps it but rewrites the file.
        const QJsonObject document = fixture.readCache();
        QVERIFY(fixture.writeCache(QJsonDocument(document).toJson(QJsonDocument::Indented)));
        const TobrinTest::PropertySignals changes(client.get());
        client->cancelOperation(pending.value("id").toString());
        QCOMPARE(changes.count(), 0); // nothing shown changed

        QCOMPARE(client->operations().size(), 1);
        QCOMPARE(fixture.cacheBytes(), compactJson(document));

        // Refused for good, it can be cancelled.
        fixture.service.http().setFault("/v1/messages/send",
                                        {HttpFault::Status, 409, R"({"error":"conflict"})"});
        QVERIFY(fixture.sync(*client));
        QCOMPARE(client->operations().value(0).toMap().value("failure").toString(),
                 QStringLiteral("操作未完成（conflict）"));
        client->cancelOperation(pending.value("id").toString());
        QVERIFY(client->operations().isEmpty());
        QVERIFY(fixture.readCache().value("operations").toArray().isEmpty());
    }

    void failedSaveUndoes()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        fixture.service.addMessage(
            SocialRecords::message(fixture.peer, fixture.ownerIdText(), "早", fixture.wall.ms()));
        auto client = fixture.ready();
        QVERIFY(client);
        QVERIFY(fixture.signInAndSync(*client, QLatin1String(SocialAccountFixture::ownerEmail)));
        QCOMPARE(client->messages().size(), 1);
        const QVariantList operations = client->operations(); // the receipt waits for the next round
        const QVariantList seen = stateOf(*client).cache.seen.toVariantList();
        QCOMPARE(seen.size(), 1);

        // The file swapped for a link after loading: every save now fails.
        const QString aside = fixture.cachePath() + ".aside";
        QVERIFY(QFile::rename(fixture.cachePath(), aside));
        QVERIFY(QFile::link(aside, fixture.cachePath()));
        const QByteArray kept = fixture.root.read(aside.mid(fixture.root.path().size() + 1));

        QVERIFY(!client->sendMessage(fixture.peerIdText(), QStringLiteral("你好")));
        QCOMPARE(client->status(), storageText);
        QCOMPARE(client->operations(), operations);
        client->clearLocalCache();
        QCOMPARE(client->status(), storageText);
        QCOMPARE(client->messages().size(), 1);
        QCOMPARE(fixture.root.read(aside.mid(fixture.root.path().size() + 1)), kept);

        // Back in place: clearing keeps the queue and the seen list, and the
        // next round brings the message back.
        QVERIFY(QFile::remove(fixture.cachePath()));
        QVERIFY(QFile::rename(aside, fixture.cachePath()));
        client->clearLocalCache();
        QCOMPARE(client->status(), QStringLiteral("本机消息缓存已清除；待发送记录保留，服务器记录仍可同步"));
        QVERIFY(client->messages().isEmpty());
        QCOMPARE(stateOf(*client).cache.seen.toVariantList(), seen);
        QVERIFY(fixture.sync(*client));
        QCOMPARE(client->messages().size(), 1);
        QCOMPARE(stateOf(*client).cache.seen.toVariantList(), seen);
        QCOMPARE(modeOf(fixture.cachePath()) & 0777, mode_t(0600));
    }

    // Copies a kill left beside the cache during a save go at the next load;
    // links, folders, other names and other owners' copies stay.
    void leftoverCopiesRemovedAtLoad()
    {
        SocialAccountFixture fixture;
        auto client = fixture.ready();
        QVERIFY(client);
        const QByteArray bytes = compactJson(fixture.cacheDocument());
        QVERIFY(fixture.writeCache(bytes));
        const QString cache = QFileInfo(fixture.cachePath()).fileName();
        const QString otherOwner = QStringLiteral("account-") + sha256Hex(fixture.peerIdText()) + ".json";
        const QStringList leftovers{TobrinTest::writerCopyName(cache), TobrinTest::writerCopyName(cache)};
        const QStringList others = TobrinTest::foreignCopyNames(cache)
            + QStringList{TobrinTest::writerCopyName(otherOwner)};
        const QDir storage(fixture.storageDir());
        for (const QString &name : leftovers + others) {
            QFile file(storage.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        QVERIFY(fixture.root.write(QStringLiteral("kept.json"), bytes));
        const QString link = TobrinTest::writerCopyName(cache);
        const QString folder = TobrinTest::writerCopyName(cache);
        QVERIFY(QFile::link(fixture.root.filePath(QStringLiteral("kept.json")), storage.filePath(link)));
        QVERIFY(storage.mkdir(folder));

        QVERIFY(fixture.signInAndSync(*client, QLatin1String(SocialAccountFixture::ownerEmail)));
        QVERIFY(stateOf(*client).cache.cacheWritable);
        for (const QString &name : leftovers)
            QVERIFY2(!QFileInfo::exists(storage.filePath(name)), qPrintable(name));
        for (const QString &name : others)
            QVERIFY2(QFileInfo(storage.filePath(name)).isFile(), qPrintable(name));
        QVERIFY(QFileInfo(storage.filePath(link)).isSymLink());
        QVERIFY(QFileInfo(storage.filePath(folder)).isDir());
        QCOMPARE(fixture.root.read(QStringLiteral("kept.json")), bytes);
    }
};

QTEST_GUILESS_MAIN(CacheTest)
#include "tst_cache.moc"
