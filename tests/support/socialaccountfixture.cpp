/*
 * Drives social clients through sign-in and sync rounds against the fixture's service, and reads
 * or writes the owner's account cache file. ready() starts the service and yields a client whose
 * stored credentials have been read; the signedIn variants build on it, with the cache file
 * written before sign-in when one is given. signInAndSync() and sync() recognise a round by the
 * growing number of /v1/sync requests and then wait for the client to settle. Helpers that build a
 * client return null when a step fails or a 10-second wait runs out.
 */
#include "socialaccountfixture.h"

#include "jsonfiles.h"
#include "social/socialchecks.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

namespace TobrinTest {

SocialAccountFixture::SocialAccountFixture()
{
    owner = service.addAccount(QLatin1String(ownerEmail), QStringLiteral("主人"));
    peer = service.addAccount(QLatin1String(friendEmail), QStringLiteral("好友"));
}

std::unique_ptr<PetSocial::SocialClient> SocialAccountFixture::ready()
{
    // m_listening keeps the result of listen(), so later calls reuse the running service, while a
    // failed attempt is repeated on the next call.
    if (!m_listening && !(m_listening = listen()))
        return {};
    return readyClient();
}

std::unique_ptr<PetSocial::SocialClient> SocialAccountFixture::secondClient(const QString &folder,
                                                                            const QString &localProfile) const
{
    // The separate folder and fresh uuid keep this client's data apart from the main client's,
    // though seam() still gives both the same service, clocks and key folder.
    auto client = std::make_unique<PetSocial::SocialClient>(seam(), root.filePath(folder), localProfile,
                                                            SocialRecords::uuid(), QUrl());
    PetSocial::SocialClient *raw = client.get();
    if (!QTest::qWaitFor([raw] { return !raw->restoringCredentials(); }, 10000))
        return {};
    return client;
}

bool SocialAccountFixture::signInAndSync(PetSocial::SocialClient &client, const QString &email)
{
    // Counted before sign-in because the sync request may arrive while signIn() is still waiting.
    // With 2 earlier requests the wait ends at the third, and waitIdle() then covers the handling
    // of the reply.
    const qsizetype syncs = requests({"/v1/sync"}).size();
    return signIn(client, email)
        && QTest::qWaitFor([&] { return requests({"/v1/sync"}).size() > syncs; }, 10000) && waitIdle(client);
}

bool SocialAccountFixture::sync(PetSocial::SocialClient &client)
{
    // The request log is shared by all clients of the service, so only one client should be
    // syncing while this count is compared.
    const qsizetype syncs = requests({"/v1/sync"}).size();
    client.refresh();
    return QTest::qWaitFor([&] { return requests({"/v1/sync"}).size() > syncs; }, 10000) && waitIdle(client);
}

std::unique_ptr<PetSocial::SocialClient> SocialAccountFixture::signedInWith(const QJsonObject &cache)
{
    return signedInWith(compactJson(cache));
}

std::unique_ptr<PetSocial::SocialClient> SocialAccountFixture::signedInWith(const QByteArray &cache)
{
    // The client comes first because its storage folder must exist before writeCache() can create
    // a file in it.
    auto client = ready();
    if (!client || !writeCache(cache) || !signInAndSync(*client, QLatin1String(ownerEmail)))
        return {};
    return client;
}

std::unique_ptr<PetSocial::SocialClient> SocialAccountFixture::signedIn(const QString &email)
{
    auto client = ready();
    if (!client || !signInAndSync(*client, email))
        return {};
    return client;
}

// The file name is built from the SHA-256 of the owner's id. Call this once a client exists, since
// storageDir() is empty until then.
QString SocialAccountFixture::cachePath() const
{
    return storageDir() + QStringLiteral("/account-") + PetSocial::sha256Hex(ownerIdText())
        + QStringLiteral(".json");
}

bool SocialAccountFixture::writeCache(const QByteArray &bytes) const
{
    QFile file(cachePath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool SocialAccountFixture::writeCache(const QJsonObject &document) const
{
    return writeCache(compactJson(document));
}

QByteArray SocialAccountFixture::cacheBytes() const
{
    QFile file(cachePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An absent file and one that does not parse both give an empty object; cacheBytes() shows the raw
// content.
QJsonObject SocialAccountFixture::readCache() const
{
    return QJsonDocument::fromJson(cacheBytes()).object();
}

QJsonObject SocialAccountFixture::cacheDocument(const QJsonArray &operations,
                                                const QJsonArray &messages) const
{
    return {{QStringLiteral("version"), 1},
            {QStringLiteral("ownerID"), ownerIdText()},
            {QStringLiteral("messages"), messages},
            {QStringLiteral("performances"), QJsonArray()},
            {QStringLiteral("activities"), QJsonArray()},
            {QStringLiteral("operations"), operations},
            {QStringLiteral("seen"), QJsonArray()}};
}

QJsonObject SocialAccountFixture::operation(const QString &kind, qint64 createdAt,
                                            const QJsonObject &fields) const
{
    QJsonObject record{{QStringLiteral("id"), SocialRecords::uuid()},
                       {QStringLiteral("ownerID"), ownerIdText()},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("createdAt"), double(createdAt)}};
    // Given fields go in last and replace a default with the same key, so passing an id overrides
    // the random one.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

QJsonObject SocialAccountFixture::sendOperation(qint64 createdAt, const QString &body) const
{
    return operation(QStringLiteral("send"), createdAt,
                     {{QStringLiteral("recipientID"), peerIdText()}, {QStringLiteral("body"), body}});
}

QJsonArray SocialAccountFixture::failedSends(int count) const
{
    QJsonArray operations;
    for (int i = 0; i < count; ++i) {
        QJsonObject operation = sendOperation(wall.ms());
        operation.insert(QStringLiteral("failure"), QStringLiteral("好友关系或捎话授权已变更"));
        operations.append(operation);
    }
    return operations;
}

bool waitIdle(PetSocial::SocialClient &client)
{
    PetSocial::SocialClient::State &state = stateOf(client);
    return QTest::qWaitFor([&state] { return !state.sync.syncBusy && !state.changes.mutationBusy; }, 10000);
}

std::shared_ptr<QStringList> statusLog(PetSocial::SocialClient &client)
{
    // The connection shares ownership of the list, so it stays valid even if the caller drops its
    // pointer. Repeats in a row are stored once: A, A, B, A is logged as A, B, A.
    auto log = std::make_shared<QStringList>();
    QObject::connect(&client, &PetSocial::SocialClient::statusChanged, &client, [log, &client] {
        if (log->isEmpty() || log->last() != client.status())
            log->append(client.status());
    });
    return log;
}

} // namespace TobrinTest
