#pragma once

#include "software/handoffsecurity.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

// The update helper: started by the program from a private stage for one
// install, it checks the stage, the release, the installer and its parent,
// waits for the commit and the parent's exit, runs the installer, checks the
// new installation and starts the new program (or the intact old one).
namespace TobrinSoftware {

// How long the helper waits for each side of the hand-off.
struct HandoffWaits
{
    int commitMs = 30000;
    int parentExitMs = 60000;
    int installerMs = 900000;
};

struct UpdateHelperOptions
{
    // Base64 of the raw 32-byte Ed25519 key that signs releases.
    QByteArray signingKeyBase64;
    HandoffWaits waits;
    // How the installer's run-only copy is made; empty: the system's way.
    CopyCalls copyCalls;
};

// Result statuses of "handoff-result.json".
inline constexpr QStringView kResultInstalled = u"installed";
inline constexpr QStringView kResultInstallerFailed = u"installer-failed-old-installation-preserved";
inline constexpr QStringView kResultRejected = u"handoff-rejected-or-recovery-required";

// The exit code of every refused hand-off.
inline constexpr int kHandoffRefusedExit = 30;

// Runs one hand-off for the program's arguments ("--handoff", parent id,
// parent start time, hand-off UUID) and returns the exit code: 0 when
// installed, the installer's code when it failed, 30 when refused. Prints
// nothing; the result file in the stage is the only report.
int runUpdateHelper(const QStringList &arguments, const UpdateHelperOptions &options);

// The program's arguments as given, taken before the Qt application object
// removes the options it handles itself (such as "-qmljsdebugger=…").
QStringList rawArguments(int argc, const char *const *argv);

// Writes "handoff-result.json" into the stage, owner-only; never throws and
// ignores every failure.
void writeHandoffResult(const QString &stage, QStringView status, int installerExit, bool installerRemoved);

} // namespace TobrinSoftware
