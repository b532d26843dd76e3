#pragma once

#include <QImage>
#include <QString>
#include <QList>

#include "resources/contentcontract.h"

// The pet's two looks and the frames of every action, drawn in code.
namespace TobrinContent {

using TobrinResources::ContentContract::kFrameSide;

enum class Look {
    Lively,
    Breezy
};

struct ActionSpec
{
    QString id;
    QString title;
    QString group;
    double fps = 0;
    bool loop = false;
    int sortOrder = 0;
    int breathRest = -1;
    int breathPeak = -1;
    // From the content contract.
    int frameCount = 0;
    bool hasSound = false;
};

struct PackSpec
{
    QString module; // from the content contract
    QString packId;
    Look look;
    QList<ActionSpec> actions; // ascending id order
};

QList<PackSpec> packSpecs();

// One 320 x 320 premultiplied ARGB frame; everything that is not the pet or
// what it holds keeps alpha 0.
QImage renderFrame(Look look, const QString &action, int frame, int frameCount);

} // namespace TobrinContent
