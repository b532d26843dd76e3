#include "mediabackend.h"

#include <QByteArray>
#include <QtGlobal>

namespace PetPlayback {

void selectMediaBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("ffmpeg"));
}

} // namespace PetPlayback
