#pragma once

#include <QString>

#include <memory>

namespace PetSocial {
class SocialClient;
}

namespace TobrinApp {

// The social client of a normal run, over the data root's "social" folder:
// desktop events stay off, and it shuts down on the application's quit (so
// connect it right after the quitting flag). None in the interface check.
std::unique_ptr<PetSocial::SocialClient> startSocialClient(bool checkUi, const QString &dataRoot,
                                                           const QString &profileID,
                                                           const QString &petInstanceID);

} // namespace TobrinApp
