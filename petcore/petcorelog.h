#pragma once

#include <QLoggingCategory>

namespace TobrinPetCore {

// Unexpected failures of the pet core and its content switches.
Q_DECLARE_LOGGING_CATEGORY(lcPetCore)

} // namespace TobrinPetCore
