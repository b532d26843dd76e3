#pragma once

#include <QImage>
#include <QString>
#include <QList>

// The pet's two looks and the frames of every action, drawn in code.
namespace TobrinContent {

inline constexpr int kFrameSide = 320;

enum class Look {
    Lively,
    Breezy
};

struct ActionSpec
{
    QString id;
    QString title;
    QString group;
    int frameCount = 0;
    double fps = 0;
    bool loop = false;
    int sortOrder = 0;
    bool hasSound = false;
    int breathRest = -1;
    int breathPeak = -1;
};

struct PackSpec
{
    QString module; // "H3" or "OriginalVideo"
    QString packId;
    Look look;
    QList<ActionSpec> actions; // ascending id order
};

QList<PackSpec> packSpecs();

// One 320 x 320 premultiplied ARGB frame; everything that is not the pet or
// what it holds keeps alpha 0.
QImage renderFrame(Look look, const QString &action, int frame, int frameCount);

} // namespace TobrinContent
