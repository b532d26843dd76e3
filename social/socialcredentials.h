#pragma once

#include "social/credentialvault.h"
#include "social/socialclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <memory>

class QThread;

namespace PetSocial {

struct CredentialReadResult
{
    QByteArray bytes;
    QString error;
};

// The stored credential record: the active session and the queue of sessions
// still to be revoked at the service. Read once in the background at start.
class SocialCredentials
{
public:
    explicit SocialCredentials(SocialClient::State &hub)
        : hub(hub)
    { }

    void restoreCredentials();
    void completeRestore(const std::shared_ptr<CredentialReadResult> &result,
                         const QString &capturedGeneration, const QString &capturedToken);
    // Writes the hub's session as the active one; false (status set) when it cannot.
    bool persistCredentials();
    QJsonArray revocations() const;
    void flushRevocations();
    void revokeAtOnce(const QString &token, bool survive);

    SocialClient::State &hub;
    std::shared_ptr<CredentialStore> store;
    bool restoringCredentials = false;
    bool credentialsReady = false;
    bool pendingLogout = false;
    bool revocationBusy = false;
    QString credentialError;
    QJsonObject credentialDocument;
    QPointer<QThread> restoreThread;
};

} // namespace PetSocial
