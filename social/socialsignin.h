/*
 * Declares the state of one sign-in and its steps: requestCode fills emailChallenge, verifyCode
 * uses it, and verified passes replies from an earlier transport generation to lateSignIn.
 */
#pragma once

#include "social/socialchecks.h"
#include "social/socialclient.h"

#include <QJsonObject>
#include <QString>

namespace PetSocial {

// Sign-in by e-mail code, and sign-out of this device.
class SocialSignIn
{
public:
    explicit SocialSignIn(SocialClient::State &hub)
        : hub(hub)
    { }

    void requestCode(const QString &email, const QString &invite);
    void verifyCode(const QString &code);
    void verified(const Result &result, const QString &sentGeneration);
    void lateSignIn(const Result &result);
    void logout();
    void resetChallenge();

    SocialClient::State &hub;
    bool authBusy = false;
    // Set by a registration_closed refusal, cleared by an accepted request or another address.
    bool registrationInviteRequired = false;
    QString challengeEmail;
    QJsonObject emailChallenge;
};

} // namespace PetSocial
