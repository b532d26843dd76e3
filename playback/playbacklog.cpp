/*
 * Defines the logging category through which playback code reports failures.
 */
#include "playback/playbacklog.h"

Q_LOGGING_CATEGORY(lcPlayback, "tobrin.playback")
