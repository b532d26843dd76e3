/*
 * Sets defaults through environment variables that Qt reads at start-up; a variable that already
 * holds text is left alone.
 */
#include "playback/mediabackend.h"

#include <QByteArray>
#include <QtGlobal>

namespace PetPlayback {

void selectMediaBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("ffmpeg"));
}

void preferX11Platform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    const bool wayland = qgetenv("XDG_SESSION_TYPE") == "wayland"
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // xcb needs an X server, so without DISPLAY Qt keeps its own choice.
    if (wayland && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
}

} // namespace PetPlayback
