#pragma once

// Internal to the software-update library and its tests: a launcher and a
// driver with given surroundings. Never reachable from the command line or
// the environment; TLS errors are never ignored.

#include "core/clocks.h"
#include "software/installlauncher.h"
#include "software/softwaredriver.h"

#include <QUrl>

#include <functional>

namespace TobrinSoftware::Internal {

struct LauncherSeam
{
    QString runningExecutable;              // the running program, as the install names it
    QString applicationFolder;              // where the update helper lies
    std::function<QString()> newUuid;       // lower-case, without braces
    TobrinCore::WallSecondsClock wallClock; // empty: the system clock
};

std::shared_ptr<WindowsInstallLauncher> makeLauncher(const SoftwareDriverOptions &options,
                                                     const LauncherSeam &seam);

struct DriverLimits
{
    int transferTimeoutMs = 15000; // no data moving
    int documentMs = 30000;
    int installerMs = 600000;
    int handoffMs = 15000;
    int pollMs = 100;
};

struct DriverSeam
{
    QUrl origin; // http(s)://127.0.0.1:<port>
    DriverLimits limits;
    TobrinCore::WallSecondsClock wallClock; // empty: the system clock
};

// A driver on a loopback origin; empty when the origin is not loopback or the
// options are bad.
std::unique_ptr<SoftwareDriver> makeDriver(const SoftwareDriverOptions &options, const StatusCallback &status,
                                           std::shared_ptr<WindowsInstallLauncher> launcher,
                                           const QuitCallback &quit, const DriverSeam &seam);

// The address rules against a given configured origin.
bool validateSoftwareEndpoint(const QUrl &origin, const QUrl &configured);
QUrl softwareEndpointUrl(const QUrl &origin, const QUrl &configured);
QUrl metadataUrl(const QUrl &address, const QUrl &configured);
QUrl installerUrl(const QUrl &documentAddress, const ReleaseMetadata &release, const QUrl &configured);

} // namespace TobrinSoftware::Internal
