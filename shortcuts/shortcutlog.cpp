/*
 * Defines the logging category, named "tobrin.shortcuts", that the shortcut code shares.
 */
#include "shortcuts/shortcutlog.h"

Q_LOGGING_CATEGORY(lcShortcuts, "tobrin.shortcuts")
