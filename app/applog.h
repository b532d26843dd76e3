#pragma once

#include <QLoggingCategory>

namespace TobrinApp {

// Unexpected failures of the application shell and the desktop pet.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace TobrinApp
