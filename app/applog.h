#pragma once

#include <QLoggingCategory>

namespace TobrinApp {

// Unexpected failures of the application shell.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace TobrinApp
