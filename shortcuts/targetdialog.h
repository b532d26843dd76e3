#pragma once

#include <QString>

namespace TobrinShortcuts {

// Asks the user for a local item of the kind ("application", "folder" or
// "file") in a modal dialog without a parent window. Empty when cancelled.
// Needs a QApplication; without one nothing is shown.
QString askForLocalTarget(const QString &kind);

} // namespace TobrinShortcuts
