/*
 * Runs the social account client against a fixture service and checks what it sends, what it
 * refuses by itself and what remains locally afterwards. A typical test prepares the service,
 * signs a client in, calls one operation and waits until the client is idle, then compares the
 * recorded request bodies with the client's status and lists. A request count of zero shows that
 * bad input was stopped before the network. The later tests end the session by revocation, a 401
 * answer or account deletion, and check that the client falls back to the guest owner.
 */
#include "failingsync.h"
#include "socialaccountfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

using namespace PetSocial;
using namespace TobrinTest;

namespace {

// The status for input the client refuses by itself, before a request is made.
const QString invalidText = QStringLiteral("输入内容无效或超过限制");

// Mutation requests the service received, as bodies.
QList<QJsonObject> mutations(const SocialAccountFixture &fixture, const QByteArray &path)
{
    QList<QJsonObject> bodies;
    for (const HttpRequest &request : fixture.requests({path}))
        bodies.append(SocialAccountFixture::bodyOf(request));
    return bodies;
}

} // namespace

class AccountTest : public QObject
{
    Q_OBJECT

private slots:
    // A code is accepted as 16 hexadecimal digits once the ends are trimmed and letters are raised
    // to upper case. The other rows break one of these conditions each.
    void friendCode_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // empty: refused locally
        QTest::addRow("spaces and lower case") << " 0123456789abcdef\t"
                                               << "0123456789ABCDEF";
        QTest::addRow("15 digits") << "0123456789ABCDE"
                                   << "";
        QTest::addRow("17 digits") << "0123456789ABCDEF0"
                                   << "";
        QTest::addRow("G") << "0123456789ABCDEG"
                           << "";
        // Without the space this would be 16 valid digits, so trimming must touch the ends only
        // and not repair the middle.
        QTest::addRow("inner space") << "01234567 89ABCDEF"
                                     << "";
    }

    void friendCode()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        SocialAccountFixture fixture;
        auto client = fixture.signedIn();
        QVERIFY(client);
        client->requestFriend(typed);
        // A local refusal is complete when the call returns: the status is set and the client was
        // not made busy. An accepted code makes it busy until the service answers.
        if (sent.isEmpty()) {
            QCOMPARE(client->status(), invalidText);
            QVERIFY(!client->busy());
        } else {
            QVERIFY(client->busy());
            QTRY_VERIFY(!client->busy());
        }
        QVERIFY(waitIdle(*client));
        const QList<QJsonObject> bodies = mutations(fixture, "/v1/friends/request");
        QCOMPARE(bodies.size(), sent.isEmpty() ? 0 : 1);
        if (!sent.isEmpty()) {
            // Compares the whole body, so an additional field would fail as well as a wrong code.
            QCOMPARE(bodies.first(), (QJsonObject{{"friendCode", sent}}));
            // No account has this code: the service's refusal is the status.
            QCOMPARE(client->status(), QStringLiteral("好友码无效或当前不能添加"));
        }
    }

    void friendRequestShowsAfterTheNextSync()
    {
        SocialAccountFixture fixture;
        auto client = fixture.signedIn();
        QVERIFY(client);
        QVERIFY(client->online());
        // Signing in has already caused syncs, so the test counts from here instead of expecting
        // an absolute number.
        const qsizetype syncs = fixture.requests({"/v1/sync"}).size();
        client->requestFriend(fixture.peer.value("friendCode").toString().toLower());
        // Suspended until the service answered, and nothing applied first.
        QVERIFY(!client->online());
        // The new friend must not be shown from the request alone; the entry arrives with the sync
        // that follows.
        QVERIFY(client->friends().isEmpty());
        QTRY_COMPARE(fixture.requests({"/v1/sync"}).size(), syncs + 1);
        QVERIFY(waitIdle(*client));
        QVERIFY(client->online());
        QCOMPARE(client->friends().size(), 1);
        const QVariantMap record = client->friends().first().toMap();
        QCOMPARE(record.value("status").toString(), QStringLiteral("pending"));
        QCOMPARE(record.value("profile").toMap().value("id").toString(), fixture.peerIdText());
    }

    // Showing texts on the desktop requires receiving texts, so the first row is refused as a
    // combination. The last has valid permissions but an id in the wrong letter case.
    void permissions_data()
    {
        QTest::addColumn<QString>("peer"); // "friend" or a literal id
        QTest::addColumn<bool>("receiveText");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<bool>("receiveActions");
        QTest::addColumn<bool>("sent");
        QTest::addRow("desktop without texts") << "friend" << false << true << false << false;
        QTest::addRow("texts on the desktop") << "friend" << true << true << false << true;
        QTest::addRow("upper-case id") << "upper" << true << false << false << false;
    }

    void permissions()
    {
        QFETCH(QString, peer);
        QFETCH(bool, receiveText);
        QFETCH(bool, desktop);
        QFETCH(bool, receiveActions);
        QFETCH(bool, sent);
        SocialAccountFixture fixture;
        // Done before signing in, so the client already knows the friend when the permissions are
        // changed.
        fixture.befriend();
        auto client = fixture.signedIn();
        QVERIFY(client);
        const QString id = peer == QLatin1String("friend") ? fixture.peerIdText()
                                                           : fixture.peerIdText().toUpper();
        client->setFriendPermissions(id, receiveText, desktop, receiveActions);
        QVERIFY(waitIdle(*client));
        const QList<QJsonObject> bodies = mutations(fixture, "/v1/friends/change");
        QCOMPARE(bodies.size(), int(sent));
        if (sent) {
            // The booleans are written out to match the one row that is sent. Another row with
            // sent set to true would need them taken from its columns.
            QCOMPARE(bodies.first(),
                     (QJsonObject{{"peerID", id},
                                  {"action", "permissions"},
                                  {"receiveText", true},
                                  {"desktop", true},
                                  {"receiveActions", false}}));
            QCOMPARE(client->friends().first().toMap().value("desktop").toBool(), true);
        } else {
            QCOMPARE(client->status(), invalidText);
        }
    }

    void malformedPeerSendsNothing()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        auto client = fixture.signedIn();
        QVERIFY(client);
        // Unlike setFriendPermissions(), which reports invalid input, the calls below must leave
        // the status as it is.
        const QString status = client->status();
        const QString upper = fixture.peerIdText().toUpper();
        client->acceptFriend(upper);
        client->removeFriend(upper);
        client->blockFriend(upper);
        client->unblockFriend(upper);
        client->setActivityPermission(upper, true);
        client->revokeDevice(client->deviceId().toUpper());
        // Checked without waiting first: a refused call must not have started work, not even
        // briefly.
        QVERIFY(!client->busy());
        QCOMPARE(client->status(), status);
        QVERIFY(
            fixture.requests({"/v1/friends/change", "/v1/friends/activity-permission", "/v1/devices/revoke"})
                .isEmpty());
    }

    void blockAndRevoke()
    {
        SocialAccountFixture fixture;
        fixture.befriend();
        auto client = fixture.signedIn();
        QVERIFY(client);
        client->blockFriend(fixture.peerIdText());
        QVERIFY(waitIdle(*client));
        QTRY_VERIFY(client->friends().isEmpty());
        // Blocking moves the peer from the friends list to the blocked list, which holds plain ids
        // instead of records.
        QCOMPARE(client->blocked(), QStringList{fixture.peerIdText()});
        QCOMPARE(client->devices().size(), 1);
        QCOMPARE(client->devices().first().toMap().value("id").toString(), client->deviceId());

        // Revoking this very device ends the session: the next sync answers 401.
        client->revokeDevice(client->deviceId());
        // The guest owner appears only after the rejected sync has been handled, so this has to
        // poll.
        QTRY_COMPARE(client->ownerId(), SocialFixture::guestOwnerId());
        QCOMPARE(client->status(), QStringLiteral("登录已失效，请重新验证邮箱"));
    }

    void mutationUnauthorized()
    {
        SocialAccountFixture fixture;
        auto client = fixture.signedIn();
        QVERIFY(client);
        // Read before the fault, because the session is gone from the client's state once it has
        // signed out.
        const QString token = stateOf(*client).session.value("token").toString();
        // Only the profile path answers 401. The logout request still gets through, which the
        // checks below rely on.
        fixture.service.http().setFault("/v1/profile", {HttpFault::Unauthorized, 401, {}, 0});
        client->updateProfile(QStringLiteral("新名字"));
        QTRY_COMPARE(client->ownerId(), SocialFixture::guestOwnerId());
        // Signed out the ordinary way: the session went to the revocation queue.
        QTRY_COMPARE(fixture.requests({"/v1/logout"}).size(), 1);
        // The queued logout has to carry the old session's token, although the client is already a
        // guest by then.
        QCOMPARE(fixture.requests({"/v1/logout"}).first().headers.value("authorization"),
                 "Bearer " + token.toLatin1());
    }

    // The limit is 40 characters after trimming, counted in characters and not bytes: U+732B takes
    // three bytes in UTF-8, so the accepted name is 120 bytes long.
    void profileName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // empty: refused locally
        QTest::addRow("41 characters") << QString(41, QChar(0x732b)) << "";
        QTest::addRow("only spaces") << "   "
                                     << "";
        // Typed as 2 + 40 + 1 = 43 characters, so this passes only if the spaces are removed
        // before the length is checked.
        QTest::addRow("40 plus spaces")
            << "  " + QString(40, QChar(0x732b)) + " " << QString(40, QChar(0x732b));
    }

    void profileName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        SocialAccountFixture fixture;
        auto client = fixture.signedIn();
        QVERIFY(client);
        client->updateProfile(typed);
        QVERIFY(waitIdle(*client));
        const QList<QJsonObject> bodies = mutations(fixture, "/v1/profile");
        QCOMPARE(bodies.size(), sent.isEmpty() ? 0 : 1);
        if (sent.isEmpty()) {
            QCOMPARE(client->status(), invalidText);
            return;
        }
        QCOMPARE(bodies.first(), (QJsonObject{{"name", sent}}));
        // The new name may reach the profile later than the request is recorded, hence the
        // polling.
        QTRY_COMPARE(client->profile().value("name").toString(), sent);
    }

    void deletion_data()
    {
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QByteArray>("answer"); // empty: the service's own
        QTest::addColumn<bool>("freshLogin");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("deleted");
        // The confirmation is compared exactly, including case, and a mismatch is refused locally.
        QTest::addRow("lower case") << "delete" << QByteArray() << false << invalidText << false;
        // The answer has status 200, but "ok" is a string and not a boolean. The client must not
        // take it as success and delete local data.
        QTest::addRow("ok as text") << "DELETE" << QByteArray(R"({"ok":"true"})") << false
                                    << "服务数据不符合当前协议" << false;
        // The service refuses because the login is not recent enough; the account, cache and
        // session owner all stay.
        QTest::addRow("fresh login") << "DELETE" << QByteArray() << true
                                     << "删除账号前请退出并重新验证邮箱，验证后5分钟内再操作" << false;
        QTest::addRow("deleted") << "DELETE" << QByteArray() << false
                                 << "账号、好友关系、关联消息与授权已由服务端删除，已返回游客模式" << true;
    }

    void deletion()
    {
        QFETCH(QString, confirmation);
        QFETCH(QByteArray, answer);
        QFETCH(bool, freshLogin);
        QFETCH(QString, status);
        QFETCH(bool, deleted);
        SocialAccountFixture fixture;
        fixture.befriend();
        fixture.service.setFreshLoginRequired(freshLogin);
        // A fault answers in place of the service, so the account still exists there even though
        // the client received a 200.
        if (!answer.isEmpty())
            fixture.service.http().setFault("/v1/account/delete", {HttpFault::Status, 200, answer});
        auto client = fixture.signedIn();
        QVERIFY(client);
        QVERIFY(client->sendMessage(fixture.peerIdText(), QStringLiteral("你好")));
        QVERIFY(waitIdle(*client));
        // The cache file has to exist beforehand, or its absence after the deletion would prove
        // nothing.
        QVERIFY(QFile::exists(fixture.cachePath()));
        const QString sessionPath = fixture.storageDir() + QStringLiteral("/session-v1.dpapi");

        client->deleteAccount(confirmation);
        // These checks run before the event loop can deliver an answer, so they see the state in
        // between: busy, offline and showing the progress text.
        if (confirmation == QLatin1String("DELETE")) {
            QCOMPARE(client->status(), QStringLiteral("正在删除账号及关联授权…"));
            QVERIFY(client->busy());
            QVERIFY(!client->online());
        }
        QTRY_VERIFY(!client->busy());
        QCOMPARE(client->status(), status);
        // The owner, the cache file and the service's account must agree: either all three show
        // the deletion or none does.
        QCOMPARE(client->ownerId() == SocialFixture::guestOwnerId(), deleted);
        QCOMPARE(QFile::exists(fixture.cachePath()), !deleted);
        QCOMPARE(fixture.service.account(QLatin1String(SocialAccountFixture::ownerEmail)).isEmpty(), deleted);
        if (deleted) {
            // Nothing left to revoke: no stored session, no sign-out sent.
            QVERIFY(!QFile::exists(sessionPath));
            QVERIFY(fixture.requests({"/v1/logout"}).isEmpty());
            QVERIFY(client->messages().isEmpty() && client->operations().isEmpty());
        }
    }

    // The account's cache file and the session record go for good: the
    // folder that held each is synced after its removal, so a power cut
    // brings back neither the deleted account nor its session.
    void deletionRemovalsAreSynced()
    {
        SocialAccountFixture fixture;
        auto client = fixture.signedIn();
        QVERIFY(client);
        const QString cacheFolder = QFileInfo(fixture.cachePath()).absolutePath();
        const QString sessionPath = fixture.storageDir() + QStringLiteral("/session-v1.dpapi");
        const QString sessionFolder = QFileInfo(sessionPath).absolutePath();
        QVERIFY(QFile::exists(fixture.cachePath()) && QFile::exists(sessionPath));
        // When both files share a folder its counter is read once, since adding it twice would
        // double the result. Separate folders with 3 and 2 syncs give 5, and so does one shared
        // folder with 5.
        const unsigned before = TobrinTest::FailingSync::folderSyncsOf(cacheFolder)
            + (sessionFolder == cacheFolder ? 0 : TobrinTest::FailingSync::folderSyncsOf(sessionFolder));
        client->deleteAccount(QStringLiteral("DELETE"));
        QTRY_VERIFY(!client->busy());
        QCOMPARE(client->ownerId(), SocialFixture::guestOwnerId());
        QVERIFY(!QFile::exists(fixture.cachePath()) && !QFile::exists(sessionPath));
        const unsigned after = TobrinTest::FailingSync::folderSyncsOf(cacheFolder)
            + (sessionFolder == cacheFolder ? 0 : TobrinTest::FailingSync::folderSyncsOf(sessionFolder));
        // Exactly one folder sync for each of the two removals. From 5 the total must reach 7,
        // whether the folders are shared or not.
        QCOMPARE(after, before + 2);
    }

    void deletionRemovesOnlyItsOwnFile()
    {
        SocialAccountFixture fixture;
        auto client = fixture.signedIn();
        QVERIFY(client);
        // A link in the cache file's place: the link goes, its target stays.
        QVERIFY(fixture.root.write(QStringLiteral("elsewhere.json"), "keep"));
        // The real file has to go first, because QFile::link does not replace an existing one.
        QVERIFY(QFile::remove(fixture.cachePath()));
        QVERIFY(QFile::link(fixture.root.filePath(QStringLiteral("elsewhere.json")), fixture.cachePath()));
        client->deleteAccount(QStringLiteral("DELETE"));
        QTRY_VERIFY(!client->busy());
        QCOMPARE(client->ownerId(), SocialFixture::guestOwnerId());
        // Asks about the link itself. QFile::exists would follow it and report on the target
        // instead.
        QVERIFY(!QFileInfo(fixture.cachePath()).isSymLink());
        QCOMPARE(fixture.root.read(QStringLiteral("elsewhere.json")), QByteArray("keep"));

        // A cache path that cannot be removed: the second text, still a guest.
        client.reset();
        auto again = fixture.ready();
        QVERIFY(again);
        // The first account was deleted on the service above, so this part needs another one to
        // sign in with.
        QJsonObject other = fixture.service.addAccount(QStringLiteral("second@example.com"));
        QVERIFY(fixture.signInAndSync(*again, QStringLiteral("second@example.com")));
        const QString path = stateOf(*again).cache.accountCachePath();
        QVERIFY(QFile::remove(path));
        // Puts a folder with a child where the cache file belongs. Neither removing a file nor
        // removing an empty folder works on it, which forces the local cleanup to fail.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        again->deleteAccount(QStringLiteral("DELETE"));
        QTRY_VERIFY(!again->busy());
        // The service has already deleted the account, so the client still becomes a guest. The
        // text reports the deletion together with the local data that could not be cleaned up.
        QCOMPARE(
            again->status(),
            QStringLiteral("服务端已删除账号并退出本机；部分本机缓存或已撤销凭据未能清理，请检查本机存储"));
        QCOMPARE(again->ownerId(), SocialFixture::guestOwnerId());
        Q_UNUSED(other);
    }
};

// These tests need an event loop for the requests but no windows, so a core application without a
// GUI is enough.
QTEST_GUILESS_MAIN(AccountTest)
#include "tst_account.moc"
