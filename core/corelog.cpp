/*
 * Defines the logging category that the header only declares.
 */
#include "core/corelog.h"

Q_LOGGING_CATEGORY(lcCore, "tobrin.core")
