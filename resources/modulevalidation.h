#pragma once

#include "resources/contentmodule.h"
#include "playback/resourcereader.h"

#include <QByteArray>
#include <QSize>
#include <QStringList>

#include <functional>

// Checks that downloaded modules carry exactly the content the program was
// built for. Each function reads through the module's reader and throws
// std::runtime_error with the first failure's text.
namespace TobrinResources {

// Called before each page, sound or picture is read; it throws to stop a
// check that must not go on (the program is quitting). Its exception passes
// through unchanged.
using ValidationCheckpoint = std::function<void()>;

// How far each picture is checked. A release fresh from the service is
// decoded in full. One opened again from the cache, whose files match the
// digests they were checked under, has only each picture's header read: the
// frame store and the farm decode a picture when it is first shown.
enum class PictureCheck {
    Decode,
    Header
};

// A "pet.actions" module ("H3" or "OriginalVideo"): the fixed action set,
// frame counts, sounds and page geometry; every page's digest is compared.
void validateActionModule(const TobrinUpdates::ContentModule &module,
                          const PetPlayback::ResourceReader &reader,
                          const ValidationCheckpoint &checkpoint = {},
                          PictureCheck pictures = PictureCheck::Decode);

// The "room.scene" module "Rooms": scene.json and its six weather pictures.
void validateRoomModule(const TobrinUpdates::ContentModule &module, const PetPlayback::ResourceReader &reader,
                        const ValidationCheckpoint &checkpoint = {},
                        PictureCheck pictures = PictureCheck::Decode);

// The six weathers of a room module, each with its own farm picture.
const QStringList &roomWeathers();

// The exact key set of a room module's "scene.json".
const QStringList &roomSceneKeys();

// One PNG image of exactly the expected size that decodes in full, or, for
// PictureCheck::Header, whose header says so.
void inspectPng(const QByteArray &bytes, QSize expected, PictureCheck check = PictureCheck::Decode);

} // namespace TobrinResources
