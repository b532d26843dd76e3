/*
 * Creates the social client of a normal run and ties its shutdown to the application's quit. The
 * interface check gets null, so callers must test the pointer.
 */
#include "app/socialstartup.h"

#include "app/shellinfo.h"
#include "social/socialclient.h"

#include <QCoreApplication>

namespace TobrinApp {

std::unique_ptr<PetSocial::SocialClient> startSocialClient(bool checkUi, const QString &dataRoot,
                                                           const QString &profileID,
                                                           const QString &petInstanceID)
{
    if (checkUi)
        return {};
    auto client = std::make_unique<PetSocial::SocialClient>(
        dataRoot + kSocialFolder, profileID, petInstanceID, PetSocial::SocialClient::defaultServiceUrl());
    client->setLocalDesktopPolicy(false);
    // The application object must already exist, as it sends this signal; destroying the client
    // earlier drops the connection.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, client.get(),
                     &PetSocial::SocialClient::shutdown);
    return client;
}

} // namespace TobrinApp
