#pragma once

#include "socialfixture.h"
#include "testing/socialrecordbuilder.h"

#include <QJsonArray>
#include <QStringList>

namespace TobrinTest {

// A signed-in owner against the reference service, with access to the
// account cache file and the requests the service received.
class SocialAccountFixture : public SocialFixture
{
public:
    static constexpr const char *ownerEmail = "owner@example.com";
    static constexpr const char *friendEmail = "friend@example.com";

    SocialAccountFixture();

    // Owner and friend are accounts from the start; befriend() makes them friends.
    QJsonObject owner;
    QJsonObject peer;
    QString ownerIdText() const { return owner.value(QLatin1String("id")).toString(); }
    QString peerIdText() const { return peer.value(QLatin1String("id")).toString(); }
    void befriend() { service.befriend(QLatin1String(ownerEmail), QLatin1String(friendEmail)); }

    // A ready client signed in as the owner whose first round has ended.
    std::unique_ptr<PetSocial::SocialClient> signedIn(const QString &email = QLatin1String(ownerEmail));
    // Another ready client on its own data folder and local profile.
    std::unique_ptr<PetSocial::SocialClient> secondClient(const QString &folder,
                                                          const QString &localProfile) const;
    bool signInAndSync(PetSocial::SocialClient &client, const QString &email);
    // One round through `refresh` that reached the snapshot request, ended.
    bool sync(PetSocial::SocialClient &client);
    // Signed in with this cache file written beforehand.
    std::unique_ptr<PetSocial::SocialClient> signedInWith(const QJsonObject &cache);
    std::unique_ptr<PetSocial::SocialClient> signedInWith(const QByteArray &cache);
    // A ready client, before sign-in (the storage folder exists then).
    std::unique_ptr<PetSocial::SocialClient> ready();

    // The owner's account cache file.
    QString cachePath() const;
    bool writeCache(const QByteArray &bytes) const;
    bool writeCache(const QJsonObject &document) const;
    QJsonObject readCache() const;
    QByteArray cacheBytes() const;
    // A valid cache document of the owner.
    QJsonObject cacheDocument(const QJsonArray &operations = {}, const QJsonArray &messages = {}) const;
    // A pending operation of the owner, queued at `createdAt`.
    QJsonObject operation(const QString &kind, qint64 createdAt, const QJsonObject &fields = {}) const;
    QJsonObject sendOperation(qint64 createdAt, const QString &body = QStringLiteral("你好")) const;
    // Sends the service refused for good: kept, never sent again.
    QJsonArray failedSends(int count) const;

private:
    bool m_listening = false;
};

// True once no round and no account change is under way.
bool waitIdle(PetSocial::SocialClient &client);
// Every status text the client shows from now on, in order.
std::shared_ptr<QStringList> statusLog(PetSocial::SocialClient &client);

} // namespace TobrinTest
