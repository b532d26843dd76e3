/*
 * Sets up an owner and a friend who accept each other's items, and offers helpers to create an
 * invitation, sign the friend in and read back what was queued or sent. The constructor finishes
 * the friendship and both permissions before a test builds a client. The remaining helpers flatten
 * records, requests and signal arguments into short values that tests can compare.
 */
#include "socialdesktopfixture.h"

namespace TobrinTest {

SocialDesktopFixture::SocialDesktopFixture()
{
    befriend();
    const QString ownerAddress = QLatin1String(ownerEmail);
    const QString friendAddress = QLatin1String(friendEmail);
    service.setAccepts(friendAddress, ownerAddress, true, true);
    service.setAccepts(ownerAddress, friendAddress, true, true);
}

QJsonObject SocialDesktopFixture::publicProfile(const QJsonObject &account)
{
    // Works on a copy, so the caller's account keeps its e-mail address.
    QJsonObject profile = account;
    profile.remove(QStringLiteral("email"));
    return profile;
}

QJsonObject SocialDesktopFixture::invitationFromPeer(qint64 createdAt)
{
    const QJsonObject record = SocialRecords::activity(publicProfile(peer), publicProfile(owner),
                                                       QStringLiteral("invited"), createdAt);
    service.addActivity(record);
    return record;
}

std::unique_ptr<PetSocial::SocialClient> SocialDesktopFixture::friendClient()
{
    auto client = secondClient(QStringLiteral("friend-data"), SocialRecords::uuid());
    if (!client || !signInAndSync(*client, QLatin1String(friendEmail)))
        return {};
    return client;
}

QStringList SocialDesktopFixture::queued(const PetSocial::SocialClient &client)
{
    QStringList kinds;
    for (const QVariant &operation : client.operations()) {
        const QVariantMap map = operation.toMap();
        // An operation without a messageID still gets the separator, so a kind of "send" then
        // reads "send " with a trailing space.
        kinds.append(map.value(QStringLiteral("kind")).toString() + QLatin1Char(' ')
                     + map.value(QStringLiteral("messageID")).toString());
    }
    return kinds;
}

QList<QByteArray> SocialDesktopFixture::activityPaths() const
{
    QList<QByteArray> paths;
    for (const HttpRequest &request : requests()) {
        // The prefix is 15 characters long, so "/v1/activities/abc/accept" is listed as
        // "abc/accept".
        if (request.path.startsWith("/v1/activities/"))
            paths.append(request.path.mid(15));
    }
    return paths;
}

Reasons reasonsOf(const QSignalSpy &spy)
{
    Reasons reasons;
    // The spied signal must carry at least two arguments, as both positions are read unchecked.
    for (const QList<QVariant> &arguments : spy)
        reasons.append({arguments.at(0).toString(), arguments.at(1).toString()});
    return reasons;
}

QString idOf(const QJsonObject &record)
{
    return record.value(QLatin1String("id")).toString();
}

} // namespace TobrinTest
