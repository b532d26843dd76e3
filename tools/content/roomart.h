#pragma once

#include <QByteArray>
#include <QImage>
#include <QStringList>

#include "resources/contentcontract.h"

// The farm room in its six weathers, and the scene description that goes with it.
namespace TobrinContent {

using TobrinResources::ContentContract::kRoomHeight;
using TobrinResources::ContentContract::kRoomWidth;
using TobrinResources::ContentContract::weatherNames;

QImage renderRoom(const QString &weather);

QByteArray sceneJson();

} // namespace TobrinContent
