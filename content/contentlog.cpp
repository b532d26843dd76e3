/*
 * Defines the logging category the content cache code writes its warnings to.
 */
#include "content/contentlog.h"

namespace TobrinUpdates {
Q_LOGGING_CATEGORY(lcContent, "tobrin.content")
}
