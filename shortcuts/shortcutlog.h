#pragma once

#include <QLoggingCategory>

// Unexpected failures of the shortcut library; never a binding or a key.
Q_DECLARE_LOGGING_CATEGORY(lcShortcuts)
