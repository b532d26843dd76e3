#pragma once

#include <QImageReader>

namespace PetPlayback {

// A reader for data that must be PNG, through Qt's own PNG handler. A reader
// left to detect the format first loads every image plugin (GIF, ICO, JPEG)
// only to ask whether it reads PNG, which none does.
class PngReader : public QImageReader
{
public:
    explicit PngReader(QIODevice *device)
        : QImageReader(device, "png")
    {
        setAutoDetectImageFormat(false);
    }

    explicit PngReader(const QString &fileName)
        : QImageReader(fileName, "png")
    {
        setAutoDetectImageFormat(false);
    }
};

} // namespace PetPlayback
