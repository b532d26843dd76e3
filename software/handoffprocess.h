#pragma once

#include "core/handle.h"

#include <QString>
#include <QStringList>

#include <optional>

// Processes of the install hand-off, held by process descriptors (pidfd) so
// that a reused process id can never stand in for the one we checked.
// Every refusal throws std::runtime_error with kHandoffRejected.
namespace TobrinSoftware {

// The argument in double quotes as a Windows command line carries it;
// refuses a text with a double quote or NUL, or one ending in a backslash.
// Programs here get their arguments as an argv and need none of this.
QString quoteArgument(const QString &argument);

// Starts the program with exactly these arguments in its own session, the
// working directory set, /dev/null as descriptors 0 to 2, nothing above them
// and only the desktop-session part of the environment. The child outlives
// the holder.
TobrinCore::HandleHolder startProcess(const QString &program, const QStringList &arguments,
                                      const QString &workingDirectory);

// As startProcess, but runs the very file behind `program` (a checked
// descriptor: a sealed copy, or the held file that was hashed), named `name`
// in its argument list, in the held working folder; no path is looked up
// again. The child has the program as descriptor 3 besides.
TobrinCore::HandleHolder startProcessFromFile(const TobrinCore::HandleHolder &program, const QString &name,
                                              const QStringList &arguments,
                                              const TobrinCore::HandleHolder &workingFolder);

// A descriptor of a running process by id.
TobrinCore::HandleHolder openProcess(qint64 processId);

// The id of the process behind the descriptor; refused once it was reaped.
qint64 processId(const TobrinCore::HandleHolder &process);

// True until the process has exited (a zero-time poll is not readable).
bool isProcessRunning(const TobrinCore::HandleHolder &process);

// Reaps a child started by startProcess once it has exited: its exit code,
// or 128 + the signal that ended it; empty while it still runs.
std::optional<int> reapProcess(const TobrinCore::HandleHolder &process);

// The user the process runs as: its real and effective user id, which must
// agree, in decimal.
QString tokenUserSid(const TobrinCore::HandleHolder &process);

// The process's start time (clock ticks since boot).
qint64 processCreationTime(const TobrinCore::HandleHolder &process);

// The process's program path, validated; refused when that program was
// deleted or replaced since it started.
QString processImagePath(const TobrinCore::HandleHolder &process);

// True when the process runs the very file behind the open descriptor.
bool runsFile(const TobrinCore::HandleHolder &process, const TobrinCore::HandleHolder &file);

} // namespace TobrinSoftware
