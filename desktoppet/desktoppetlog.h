#pragma once

#include <QLoggingCategory>

namespace TobrinDesktopPet {

// Unexpected failures of the desktop pet's window and input.
Q_DECLARE_LOGGING_CATEGORY(lcDesktopPet)

} // namespace TobrinDesktopPet
