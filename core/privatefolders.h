#pragma once

#include <QString>

namespace TobrinCore {

// The program's own top folder: the generic data location plus the
// organization's name (the application's name when there is none); empty
// when neither is set.
QString ownDataTop();

// Makes the folder and every missing folder on its way with mode 0700,
// whatever the umask. A folder of ours that an earlier run made under a
// loose umask is closed to 0700 as well: one at or below ownDataTop() and
// owned by this user. Every other existing folder is left as it is (links
// above ours are followed, as the system or the user put them there); a link
// or a non-folder at or below ownDataTop() is refused. Each folder made is
// synced with the folder above it. False on any refusal or failed system
// call, a failed sync included.
bool makePrivateFolders(const QString &path);

} // namespace TobrinCore
