#pragma once

#include <QByteArray>
#include <QImage>
#include <QStringList>

// The farm room in its six weathers, and the scene description that goes with it.
namespace TobrinContent {

inline constexpr int kRoomWidth = 1086;
inline constexpr int kRoomHeight = 1448;

QStringList weathers(); // sunny, night, cloudy, rain, storm, snow

QImage renderRoom(const QString &weather);

QByteArray sceneJson();

} // namespace TobrinContent
