#pragma once

#include <QString>

namespace TobrinTest {

// Puts something that is no plain file at the path, as a user or another
// program may: kind "FIFO", "folder", "socket" (a bound Unix socket whose
// descriptor is closed again) or "link" (to linkTarget, which need not
// exist). True when it is there.
bool plantEntry(const QString &path, const QString &kind, const QString &linkTarget = {});

} // namespace TobrinTest
