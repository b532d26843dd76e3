#pragma once

#include <QLoggingCategory>

// Unexpected failures of pet playback (frames, sound, windows).
Q_DECLARE_LOGGING_CATEGORY(lcPlayback)
