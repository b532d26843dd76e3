#pragma once

#include <QLoggingCategory>

// Unexpected failures of the ground-floor helpers (file safety, stores' file side).
Q_DECLARE_LOGGING_CATEGORY(lcCore)
