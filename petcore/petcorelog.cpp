/*
 * Defines the log category shared by the pet core's sources.
 */
#include "petcore/petcorelog.h"

namespace TobrinPetCore {

Q_LOGGING_CATEGORY(lcPetCore, "tobrin.petcore")

} // namespace TobrinPetCore
