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

// The whole content behind an open file, read from offset 0; refused above
// maximumBytes.
QByteArray readOpenFile(const HandleHolder &file, qint64 maximumBytes);

// An anonymous in-memory copy of exactly `bytes` bytes of the open file,
// sealed so that nobody can change it any more: what is checked on the copy
// is what runs from it.
HandleHolder sealedCopy(const HandleHolder &file, qint64 bytes);

// Lower-case hexadecimal SHA-256 of the whole file behind the descriptor,
// read from offset 0 in 1 MiB chunks.
QString hashOpenFile(const HandleHolder &file);

// The item (not a link) is owned by this user and grants nobody else access.
void requireOwnedAcl(const QString &path);

// The open item is owned by this user and grants nobody else access.
void requireOwnedHandle(const HandleHolder &item);

// The path still names the held folder (same device and inode, no link), and
// that folder is ours with mode 0700.
void requireHeldFolder(const QString &path, const HandleHolder &folder);

enum class FileRole {
    Data,
    Program
};

// Makes a file the program just wrote into a private folder private: the
// folder must be ours, the file regular, ours and singly linked; its mode
// becomes 0600, or 0700 for a program.
void hardenFile(const QString &path, FileRole role = FileRole::Data);

// Creates a new folder with mode 0700 whatever the umask; an existing item
// at the path is refused and left untouched.
void createPrivateDirectory(const QString &path);

// Makes every missing folder of the path with mode 0700 whatever the umask,
// walking down from "/" without following links. An existing folder must be
// ours and writable by nobody else; root's folders above ours are trusted,
// and may be open to all only with the sticky bit (as /tmp), where nobody can
// move what is ours.
void createPrivatePath(const QString &path);

} // namespace TobrinSoftware
