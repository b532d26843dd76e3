#pragma once

#include "software/installstate.h"

#include <QString>

#include <memory>

// The program's side of the install hand-off: a private stage with a copy of
// the update helper, the sealed release and installer, the helper started
// from there and the three hand-off events. Every refused step throws
// std::runtime_error with kHandoffRejected; handoffState and cleanup never
// throw.
namespace TobrinSoftware {

struct ReleaseMetadata;
struct SoftwareDriverOptions;

class WindowsInstallLauncher
{
public:
    enum HandoffState {
        Waiting = 0,
        Ready = 1,
        NotRunning = 2
    };

    virtual ~WindowsInstallLauncher() = default;
    virtual InstallState currentInstall() = 0;
    virtual QString prepareStage() = 0;
    virtual void sealMetadata(const QString &stage) = 0;
    virtual void sealInstaller(const QString &stage) = 0;
    virtual void startHandoff(const QString &stage, const ReleaseMetadata &release) = 0;
    virtual int handoffState() = 0;
    virtual bool pause() = 0;
    virtual void cleanup() = 0;
    virtual void commit() = 0;
};

// Throws when this program is not the installed one of the same build.
std::shared_ptr<WindowsInstallLauncher> makeWindowsInstallLauncher(const SoftwareDriverOptions &options);

} // namespace TobrinSoftware
