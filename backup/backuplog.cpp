/*
 * Defines the logging category that the backup's warnings go through.
 */
#include "backup/backuplog.h"

Q_LOGGING_CATEGORY(lcBackup, "tobrin.backup")
