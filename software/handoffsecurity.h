#pragma once

#include "software/handle.h"
#include "software/installstate.h"

#include <QByteArray>
#include <QString>

// The file checks of the install hand-off: every path, file and folder it
// touches must be ours, private and free of links. Every refusal throws
// std::runtime_error with kHandoffRejected and releases what it took.
namespace TobrinSoftware {

// The path when it is absolute, clean, shorter than 30000 characters, without
// NUL, and no existing component below "/" is a symbolic link.
QString validateLocalPath(const QString &path);

// The user's data folder + "/Programs/Quorvale/TobrinQt", validated.
QString installRoot();

// True while the install root holds the recovery marker (as anything), and
// when that cannot be told; refused when the install root is.
bool recoveryMarkerExists();

// Refused while the recovery marker exists; otherwise the parsed
// "install-state.ini" (parse failures keep kMetadataRejected).
InstallState readInstallState();

// installRoot() + "/versions/<versionDir>/TobrinQt", validated.
QString installedExecutablePath(const InstallState &state);

// Opens an existing regular file (one link, at most maximumBytes) or folder
// for reading without following a final link and without blocking on a FIFO.
HandleHolder openGuardedFile(const QString &path, qint64 maximumBytes, bool directory);

// The whole content of a guarded file, read through its held descriptor.
QByteArray readGuardedFile(const QString &path, qint64 maximumBytes);

// Lower-case hexadecimal SHA-256 of the whole file behind the descriptor,
// read from offset 0 in 1 MiB chunks.
QString hashOpenFile(const HandleHolder &file);

// The item (not a link) is owned by this user and grants nobody else access.
void requireOwnedAcl(const QString &path);

enum class FileRole { Data, Program };

// Makes a file the program just wrote into a private folder private: the
// folder must be ours, the file regular, ours and singly linked; its mode
// becomes 0600, or 0700 for a program.
void hardenFile(const QString &path, FileRole role = FileRole::Data);

// Creates a new folder with mode 0700 whatever the umask; an existing item
// at the path is refused and left untouched.
void createPrivateDirectory(const QString &path);

} // namespace TobrinSoftware
