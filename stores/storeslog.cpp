/*
 * Defines the category declared in the header, under the name "tobrin.stores".
 */
#include "storeslog.h"

Q_LOGGING_CATEGORY(lcStores, "tobrin.stores")
