/*
 * Defines the logging category that filter rules address as tobrin.desktoppet.
 */
#include "desktoppet/desktoppetlog.h"

namespace TobrinDesktopPet {

Q_LOGGING_CATEGORY(lcDesktopPet, "tobrin.desktoppet")

} // namespace TobrinDesktopPet
