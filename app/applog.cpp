/*
 * Defines the logging category that the application shell reports failures under.
 */
#include "app/applog.h"

namespace TobrinApp {

Q_LOGGING_CATEGORY(lcApp, "tobrin.app")

} // namespace TobrinApp
