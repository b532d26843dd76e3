#pragma once

#include "core/handle.h"
#include "software/installstate.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The file checks of the install hand-off: every path, file and folder it
// touches must be ours, private and free of links. Every refusal throws
// std::runtime_error with kHandoffRejected and releases what it took.
namespace TobrinSoftware {

// The path when it is absolute, clean, shorter than 30000 characters, without
// NUL, and no existing component below "/" is a symbolic link (a link is
// refused as a HandoffRefusal naming it).
QString validateLocalPath(const QString &path);

// The user's data folder + "/Programs/Quorvale/TobrinQt", validated.
QString installRoot();

// True while the install root holds the recovery marker (as anything), and
// when that cannot be told; refused when the install root is.
bool recoveryMarkerExists();

// Refused while the recovery marker exists (a HandoffRefusal naming it);
// otherwise the parsed "install-state.ini" (parse failures keep
// kMetadataRejected).
InstallState readInstallState();

// installRoot() + "/versions/<versionDir>/TobrinQt", validated.
QString installedExecutablePath(const InstallState &state);

// Opens an existing regular file (one link, at most maximumBytes) or folder
// for reading without following a final link and without blocking on a FIFO.
TobrinCore::HandleHolder openGuardedFile(const QString &path, qint64 maximumBytes, bool directory);

// The whole content of a guarded file, read through its held descriptor.
QByteArray readGuardedFile(const QString &path, qint64 maximumBytes);

// The whole content behind an open file, read from offset 0; refused above
// maximumBytes.
QByteArray readOpenFile(const TobrinCore::HandleHolder &file, qint64 maximumBytes);

// The system calls that make a copy to run from; each answers a descriptor,
// or -1 with errno set. Empty ones are the system's own; tests replace them
// to play a kernel that refuses.
struct CopyCalls
{
    std::function<int(const char *name, unsigned flags)> memfdCreate;
    // An unnamed file that can never be linked, readable and writable, in
    // the open folder.
    std::function<int(int folder)> unnamedFile;
};

// A copy of exactly `bytes` bytes of the open file that nobody can change
// any more, so that what is checked on the copy is what runs from it: an
// anonymous in-memory file, sealed. Where the kernel refuses executable
// in-memory files (vm.memfd_noexec=2 answers EACCES), an unnamed file in the
// held private folder instead, mode 0500, on a file system that runs
// programs, with no writer left; without a folder, or when that fails too,
// refused.
TobrinCore::HandleHolder sealedCopy(const TobrinCore::HandleHolder &file, qint64 bytes,
                                    const TobrinCore::HandleHolder &folder = {}, const CopyCalls &calls = {});

// Lower-case hexadecimal SHA-256 of the whole file behind the descriptor,
// read from offset 0 in 1 MiB chunks.
QString hashOpenFile(const TobrinCore::HandleHolder &file);

// The item (not a link) is owned by this user and grants nobody else access.
void requireOwnedAcl(const QString &path);

// The open item is owned by this user and grants nobody else access.
void requireOwnedHandle(const TobrinCore::HandleHolder &item);

// The path still names the held folder (same device and inode, no link), and
// that folder is ours with mode 0700.
void requireHeldFolder(const QString &path, const TobrinCore::HandleHolder &folder);

enum class FileRole {
    Data,
    Program
};

// Makes a file the program just wrote into a private folder private: the
// folder must be ours, the file regular, ours and singly linked; its mode
// becomes 0600, or 0700 for a program.
void hardenFile(const QString &path, FileRole role = FileRole::Data);

// Every folder below "/" down to the path, which must exist, without a link:
// ours, or root's, and writable by nobody else; root's may be open to all
// only with the sticky bit (as /tmp). The rule for the state folder, held to
// the install root, the folders the installer makes and the runtime folder.
// A folder that breaks it is refused as a HandoffRefusal naming it.
void requirePrivateFolders(const QString &path);

// The same walk; the last folder stays open, so that what lies in it is
// reached through the folder that was checked.
TobrinCore::HandleHolder openPrivateFolders(const QString &path);

// Opens an existing regular file (one link, at most maximumBytes) through
// its checked folder (requirePrivateFolders) without following a link; the
// file itself must be ours or root's and writable by nobody else. The rule for
// every program the hand-off copies, hashes or starts from the installation.
TobrinCore::HandleHolder openPrivateFile(const QString &path, qint64 maximumBytes);

// Creates a new folder with mode 0700 whatever the umask; an existing item
// at the path is refused and left untouched.
void createPrivateDirectory(const QString &path);

// Makes every missing folder of the path with mode 0700 whatever the umask,
// walking down from "/" without following links. A folder of the program's
// own that an earlier run left open is closed to 0700 first. Any other
// existing folder must be ours and writable by nobody else; root's folders above ours are trusted,
// and may be open to all only with the sticky bit (as /tmp), where nobody can
// move what is ours. A folder that breaks it is refused as a HandoffRefusal.
void createPrivatePath(const QString &path);

} // namespace TobrinSoftware
