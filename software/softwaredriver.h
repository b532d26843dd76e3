#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// The platform work of one software update, behind an interface the update
// controller holds: fetch and verify the signed release document, download
// and verify the installer into a private stage, and hand the install over to
// the update helper. Every step reports one Chinese status text.
namespace TobrinSoftware {

struct ReleaseMetadata;
class WindowsInstallLauncher;

struct SoftwareDriverOptions
{
    QByteArray publicKey;   // raw 32-byte Ed25519 release-signing key
    QString stateDirectory; // data root + "/software-update", parent of the stages
    int clientBuild = 0;
};

using StatusCallback = std::function<void(const QString &)>;
using QuitCallback = std::function<void()>;

class SoftwareDriver
{
public:
    virtual ~SoftwareDriver() = default;
    virtual bool busy() const = 0;
    virtual void check(const QUrl &releaseDocument) = 0;
    virtual void cancel() = 0;
    virtual bool canInstall() const = 0;
    virtual void install() = 0;
    virtual bool canShowUpdateWindow() const = 0;
    virtual void showUpdateWindow() = 0;
};

// Empty when the key is not 32 bytes, the build is below 1 or this
// installation cannot be updated (not the installed program, another build,
// unreadable install state, recovery pending). A cause the user can act on
// (a symbolic link on the way to the installation, the recovery marker) is
// first handed to the status callback.
std::unique_ptr<SoftwareDriver> makeSoftwareDriver(const StatusCallback &status,
                                                   const SoftwareDriverOptions &options);

// Empty for a bad key or build or an empty launcher.
std::unique_ptr<SoftwareDriver> makeWindowsDriver(const SoftwareDriverOptions &options,
                                                  const StatusCallback &status,
                                                  std::shared_ptr<WindowsInstallLauncher> launcher,
                                                  const QuitCallback &quit);

// Ends the event loop with a queued exit(0), which no window can refuse.
void quitApplication();

// Address rules of the update service, against the built-in origin.
bool validateSoftwareEndpoint(const QUrl &origin);
QUrl softwareEndpointUrl(const QUrl &origin);
QUrl metadataUrl(const QUrl &address);
QUrl installerUrl(const QUrl &documentAddress, const ReleaseMetadata &release);

} // namespace TobrinSoftware
