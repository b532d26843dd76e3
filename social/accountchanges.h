#pragma once

#include "social/socialchecks.h"
#include "social/socialclient.h"

#include <QJsonObject>
#include <QString>

namespace PetSocial {

// Changes of the account at the service: profile, friends, devices, deletion.
// A change shows through the next accepted snapshot, never before.
class AccountChanges
{
public:
    explicit AccountChanges(SocialClient::State &hub)
        : hub(hub)
    { }

    void updateProfile(const QString &name);
    void revokeDevice(const QString &deviceId);
    void requestFriend(const QString &friendCode);
    void changeFriend(const QString &peerId, const char *action);
    void setFriendPermissions(const QString &peerId, bool receiveText, bool desktop, bool receiveActions);
    void setActivityPermission(const QString &peerId, bool enabled);
    void deleteAccount(const QString &confirmation);

    void change(const QString &path, const QJsonObject &body);
    void suspendForChange(const QString &reason);
    void accountDeleted(const Result &result, const QString &cachePath);

    SocialClient::State &hub;
    bool mutationBusy = false;
};

} // namespace PetSocial
