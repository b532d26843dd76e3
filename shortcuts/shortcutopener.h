#pragma once

#include <QUrl>

namespace TobrinShortcuts {

// The store's default opener for a resolved target. A program starts
// directly, with no arguments and no shell, in its own folder; folders,
// documents and web pages go to the desktop. True when it was accepted.
bool openShortcutTarget(const QUrl &url);

} // namespace TobrinShortcuts
