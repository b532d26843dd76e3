/*
 * Declares the content cache's logging category for use across source files.
 */
#pragma once

#include <QLoggingCategory>

namespace TobrinUpdates {
Q_DECLARE_LOGGING_CATEGORY(lcContent)
}
