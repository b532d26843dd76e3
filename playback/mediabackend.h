#pragma once

namespace PetPlayback {

// Chooses Qt's ffmpeg media back end, which plays in-memory sounds without
// extra plugins, unless the user picked a back end in QT_MEDIA_BACKEND.
// Call it before the application object is created.
void selectMediaBackend();

// In a Wayland session that also offers X11 (XWayland), chooses the xcb
// platform, since Wayland lets no client place or raise its own windows and
// the desktop pet must do both; a platform the user set in QT_QPA_PLATFORM
// stays. Call it before the application object is created.
void preferX11Platform();

} // namespace PetPlayback
