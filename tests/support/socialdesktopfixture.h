#pragma once

#include "socialaccountfixture.h"

#include <QSignalSpy>

namespace TobrinTest {

// An owner and a friend who allow each other's desktop items and activity
// invitations, against the reference service; desktop events on.
class SocialDesktopFixture : public SocialAccountFixture
{
public:
    SocialDesktopFixture();

    // The profile as the service hands it to others (without the e-mail address).
    static QJsonObject publicProfile(const QJsonObject &account);
    // An invitation from the friend to the owner, held by the service.
    QJsonObject invitationFromPeer(qint64 createdAt);
    // The friend's client on its own data folder, signed in and synced.
    std::unique_ptr<PetSocial::SocialClient> friendClient();
    // "kind messageID" of each queued operation of the client.
    static QStringList queued(const PetSocial::SocialClient &client);
    // The paths of the activity commands the service received, in order.
    QList<QByteArray> activityPaths() const;
};

// (event id, reason) of each withdrawal a spy on `desktopCancelled` saw.
using Reasons = QList<QPair<QString, QString>>;
Reasons reasonsOf(const QSignalSpy &spy);
QString idOf(const QJsonObject &record);

} // namespace TobrinTest
