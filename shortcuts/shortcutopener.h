#pragma once

#include <QProcessEnvironment>
#include <QUrl>

namespace TobrinShortcuts {

// The store's default opener for a resolved target. A program starts
// directly, with no arguments and no shell, in its own folder; folders,
// documents and web pages go to the desktop's opener, xdg-open. Both run
// with `environment`, the one the user started this program with, not the
// settings this program made for itself. Where the environment's PATH has
// no xdg-open, Qt's desktop services open the target. True when it was
// accepted.
bool openShortcutTarget(const QUrl &url, const QProcessEnvironment &environment);

} // namespace TobrinShortcuts
