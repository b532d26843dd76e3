#pragma once

#include <QLoggingCategory>

// Unexpected failures of the local backup.
Q_DECLARE_LOGGING_CATEGORY(lcBackup)
