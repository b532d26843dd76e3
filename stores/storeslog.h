#pragma once

#include <QLoggingCategory>

// Unexpected failures of the guest's local stores.
Q_DECLARE_LOGGING_CATEGORY(lcStores)
