#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the update helper leaves for the program when a hand-off did not
// install: "update-notice.json" in its stage, read and removed by the next
// program that starts, which tells the user why.
namespace TobrinSoftware {

struct UpdateNotice
{
    enum class Step {
        BeforeInstaller, // refused after the program quit, before the installer ran
        InstallerFailed, // the installer reported a failure
        AfterInstaller,  // the installer exited 0, the new installation was refused
    };
    // What the refused check found; None for a failed installer.
    enum class Cause {
        None,
        OpenToOthers,
        NotOurs,
        SymbolicLink,
        UnusableFile,
        RecoveryPending,
        StateChanged,    // the install state changed after the program quit
        StateMismatch,   // the install state is not the verified release's
        ProgramMismatch, // the new program is not the verified release's
        ReleaseChanged,  // the release or installer changed after its check
        Other,
    };

    Step step = Step::BeforeInstaller;
    Cause cause = Cause::Other;
    QString item; // the file or folder at fault, when there is one
    int installerExit = 0;
    bool oldProgramStarted = false;
};

QByteArray encodeUpdateNotice(const UpdateNotice &notice);
std::optional<UpdateNotice> parseUpdateNotice(const QByteArray &bytes);

// The status text that tells the user what happened to the last update.
QString updateNoticeText(const UpdateNotice &notice);

// Reads the notices left in the stages below the state folder, removes them
// and answers the text of the newest; empty when there is none. Never throws.
QString takeUpdateNotice(const QString &stateDirectory);

} // namespace TobrinSoftware
