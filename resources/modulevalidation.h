#pragma once

#include "contentmodule.h"
#include "resourcereader.h"

#include <QByteArray>
#include <QSize>
#include <QStringList>

// Checks that downloaded modules carry exactly the content the program was
// built for. Each function reads through the module's reader and throws
// std::runtime_error with the first failure's text.
namespace TobrinResources {

// A "pet.actions" module ("H3" or "OriginalVideo"): the fixed action set,
// frame counts, sounds and page geometry; every page is hashed and decoded.
void validateActionModule(const TobrinUpdates::ContentModule &module,
                          const PetPlayback::ResourceReader &reader);

// The "room.scene" module "Rooms": scene.json and its six weather pictures.
void validateRoomModule(const TobrinUpdates::ContentModule &module,
                        const PetPlayback::ResourceReader &reader);

// The six weathers of a room module, each with its own farm picture.
const QStringList &roomWeathers();

// The exact key set of a room module's "scene.json".
const QStringList &roomSceneKeys();

// One PNG image of exactly the expected size that decodes in full.
void inspectPng(const QByteArray &bytes, QSize expected);

} // namespace TobrinResources
