#pragma once

namespace PetPlayback {

// Chooses Qt's ffmpeg media back end, which plays in-memory sounds without
// extra plugins, unless the user picked a back end in QT_MEDIA_BACKEND.
// Call it before the application object is created.
void selectMediaBackend();

} // namespace PetPlayback
