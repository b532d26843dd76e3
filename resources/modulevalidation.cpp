/*
 * Checks one downloaded module at a time against the fixed contract in ContentContract. Both
 * validators follow the same path: match the module's kind, id and schema, read its metadata file
 * through the caller's reader, then read the files that the metadata names. Along the way they
 * collect each name they accept and at the end compare that set with the module's own file list,
 * so neither an extra nor a missing file passes. Nothing is kept between calls, and the first
 * mismatch ends the check by an exception from fail().
 */
#include "resources/modulevalidation.h"
#include "resources/contentcontract.h"

#include "core/fail.h"
#include "core/filesafety.h"
#include "core/strictjson.h"
#include "playback/packcatalog.h"
#include "playback/pngreader.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <cmath>
#include <stdexcept>

using TobrinCore::readStrictObject;
using TobrinCore::requireExactKeys;
using TobrinCore::requireIntegerField;

namespace TobrinResources {

namespace {

// Byte limits per file: 256 KiB for the manifest, 64 KiB for the scene, 32 MiB for a page or sound
// and 16 MiB for a room picture.
constexpr qint64 kManifestLimit = 262'144;
constexpr qint64 kSceneLimit = 65'536;
constexpr qint64 kMediaLimit = 33'554'432;
constexpr qint64 kRoomPictureLimit = 16'777'216;

using TobrinCore::fail;

// A failed, thrown, empty or oversized read is one and the same failure.
PetPlayback::ReadResult readModuleResult(const PetPlayback::ResourceReader &reader, const QString &name,
                                         qint64 limit)
{
    PetPlayback::ReadResult result;
    try {
        result = reader(name, limit);
    } catch (...) {
        fail("Module resource unreadable");
    }
    // The size is compared again here, so the limit holds even if the reader ignores the one it
    // was given. An empty file counts as a failed read.
    if (!result.error.isEmpty() || result.bytes.isEmpty() || result.bytes.size() > limit)
        fail("Module resource unreadable");
    return result;
}

QByteArray readModuleFile(const PetPlayback::ResourceReader &reader, const QString &name, qint64 limit)
{
    return readModuleResult(reader, name, limit).bytes;
}

// Calling an empty std::function would throw, and the default checkpoint is empty. Keep these
// calls outside readModuleResult(), whose catch-all would replace the checkpoint's own exception.
void pass(const ValidationCheckpoint &checkpoint)
{
    if (checkpoint)
        checkpoint();
}

QSet<QString> listedNames(const TobrinUpdates::ContentModule &module)
{
    QSet<QString> names;
    for (const TobrinUpdates::ContentFile &file : module.files)
        names.insert(file.name);
    return names;
}

bool isFiniteIn(const QJsonValue &value, double low, double high)
{
    // Both bounds are inclusive. A missing key gives an undefined value, which is not a double and
    // so fails here.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && number >= low && number <= high;
}

bool isPoint(const QJsonValue &value)
{
    if (!value.isObject())
        return false;
    const QJsonObject point = value.toObject();
    // Coordinates run from 0 to 1. The size test refuses extra keys: {"x": 0.5, "y": 1} passes,
    // but the same object with a "z" does not.
    return point.size() == 2 && isFiniteIn(point.value(QLatin1String("x")), 0.0, 1.0)
        && isFiniteIn(point.value(QLatin1String("y")), 0.0, 1.0);
}

bool isPolygonList(const QJsonValue &value, qsizetype minPolygons)
{
    if (!value.isArray())
        return false;
    const QJsonArray polygons = value.toArray();
    // At most 12 polygons of 3 to 32 points each. With minPolygons 0 an empty array passes, though
    // a missing key still fails as it is no array.
    if (polygons.size() < minPolygons || polygons.size() > 12)
        return false;
    for (const QJsonValue &polygon : polygons) {
        if (!polygon.isArray())
            return false;
        const QJsonArray points = polygon.toArray();
        if (points.size() < 3 || points.size() > 32)
            return false;
        for (const QJsonValue &point : points) {
            if (!isPoint(point))
                return false;
        }
    }
    return true;
}

} // namespace

void inspectPng(const QByteArray &bytes, QSize expected, PictureCheck check)
{
    // QBuffer needs a non-const array, and this shallow copy supplies one. It must outlive the
    // reader, which pulls its bytes through the buffer.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        fail("Cannot inspect PNG");
    PetPlayback::PngReader reader(&buffer);
    reader.setAutoTransform(false);
    if (reader.format() != "png" || !reader.canRead() || reader.size() != expected
        || reader.imageCount() != 1)
        fail("PNG geometry/frame count mismatch");
    // From here on the pixels are decoded, so a picture with a sound header but damaged image data
    // fails only under PictureCheck::Decode.
    if (check == PictureCheck::Header)
        return;
    const QImage image = reader.read();
    if (image.isNull() || image.size() != expected)
        fail("PNG decode failed");
}

void validateActionModule(const TobrinUpdates::ContentModule &module,
                          const PetPlayback::ResourceReader &reader, const ValidationCheckpoint &checkpoint,
                          PictureCheck pictures)
{
    // A negative index means an unknown id. It has to be ruled out before pack is used as an index
    // into kActionPacks below.
    const int pack = ContentContract::packIndex(module.id);
    if (module.kind != ContentContract::kActionKind || pack < 0
        || module.schemaVersion != ContentContract::kActionSchema)
        fail("Unknown Tobrin action module");

    const PetPlayback::ReadResult manifest = readModuleResult(reader, QStringLiteral("manifest.json"),
                                                              kManifestLimit);
    // Called only for its checks; the parsed object is dropped, and the catalog is built from the
    // same bytes below.
    readStrictObject(manifest.bytes, kManifestLimit);
    QString parseError;
    const auto catalog = PetPlayback::parsePackCatalog(manifest.bytes, &parseError, manifest.sha256);
    if (!catalog || catalog->runtimeSchema != 4
        || catalog->packId != ContentContract::kActionPacks[pack].identity
        || catalog->frameWidth != ContentContract::kFrameSide
        || catalog->clips.size() != ContentContract::actionCount(pack))
        fail("Tobrin paged catalog mismatch");

    const QSet<QString> listed = listedNames(module);
    // The manifest is not named by any clip, so it is entered by hand; otherwise the final
    // comparison would report it as extra.
    QSet<QString> referenced = {QStringLiteral("manifest.json")};
    QSet<QString> soundsRead;
    for (const PetPlayback::CatalogClip &clip : catalog->clips) {
        const int frames = ContentContract::frameCount(pack, clip.id);
        if (frames == 0 || clip.frameCount != frames)
            fail("Tobrin action/frame coverage changed");
        if (clip.audio != ContentContract::soundFile(clip.id))
            fail("Tobrin action audio coverage changed");
        if (!clip.audio.isEmpty()) {
            if (!listed.contains(clip.audio))
                fail("Audio missing from signed release");
            referenced.insert(clip.audio);
            // Clips may share a sound file. It is read once, while the checks above still run for
            // each clip.
            if (!soundsRead.contains(clip.audio)) {
                pass(checkpoint);
                readModuleFile(reader, clip.audio, kMediaLimit);
                soundsRead.insert(clip.audio);
            }
        }
        for (const PetPlayback::CatalogPage &page : clip.pages) {
            if (!page.paged || page.frameCount > 32 || !listed.contains(page.file))
                fail("Tobrin page missing or exceeds budget");
            referenced.insert(page.file);
            pass(checkpoint);
            const PetPlayback::ReadResult read = readModuleResult(reader, page.file, kMediaLimit);
            // The reader may hand over a digest with the bytes, which saves hashing a large page
            // again. Without one, the digest is computed here.
            const QString digest = read.sha256.isEmpty() ? TobrinCore::sha256Hex(read.bytes) : read.sha256;
            if (digest != page.sha256)
                fail("Page plaintext digest mismatch");
            inspectPng(read.bytes, QSize(page.width, page.height), pictures);
        }
    }
    if (referenced != listed)
        fail("Extra or missing Tobrin action resources");
}

const QStringList &roomWeathers()
{
    // Built on first use and then shared, so the returned reference stays valid until static
    // destruction at exit. roomSceneKeys() works the same way.
    static const QStringList weathers = ContentContract::weatherNames();
    return weathers;
}

const QStringList &roomSceneKeys()
{
    static const QStringList keys = QStringList{QStringLiteral("schemaVersion"), QStringLiteral("title"),
                                                QStringLiteral("width"), QStringLiteral("height"),
                                                QStringLiteral("base")}
        + roomWeathers()
        + QStringList{QStringLiteral("windows"), QStringLiteral("sunPatches"), QStringLiteral("lamp"),
                      QStringLiteral("lampRadius")};
    return keys;
}

void validateRoomModule(const TobrinUpdates::ContentModule &module, const PetPlayback::ResourceReader &reader,
                        const ValidationCheckpoint &checkpoint, PictureCheck pictures)
{
    if (module.kind != ContentContract::kRoomKind || module.id != ContentContract::kRoomModule
        || module.schemaVersion != ContentContract::kRoomSchema)
        fail("Unknown Tobrin room module");

    const QByteArray scene = readModuleFile(reader, QStringLiteral("scene.json"), kSceneLimit);
    const QJsonObject object = readStrictObject(scene, kSceneLimit);
    requireExactKeys(object, roomSceneKeys());

    // Equal lower and upper bounds allow exactly one value, here and for the width and height.
    requireIntegerField(object.value(QLatin1String("schemaVersion")), 1, 1);
    using ContentContract::kRoomHeight;
    using ContentContract::kRoomWidth;
    requireIntegerField(object.value(QLatin1String("width")), kRoomWidth, kRoomWidth);
    requireIntegerField(object.value(QLatin1String("height")), kRoomHeight, kRoomHeight);

    const QJsonValue title = object.value(QLatin1String("title"));
    if (!title.isString() || title.toString().isEmpty() || title.toString().size() > 100)
        fail("Invalid Tobrin room metadata");

    if (!isPolygonList(object.value(QLatin1String("windows")), 1)
        || !isPolygonList(object.value(QLatin1String("sunPatches")), 0)
        || !isPoint(object.value(QLatin1String("lamp")))
        || !isFiniteIn(object.value(QLatin1String("lampRadius")), 0.02, 0.5))
        fail("Invalid Tobrin room geometry");

    // The base picture is not added to the referenced set here. It gets there only through the
    // weather loop, by the same file name.
    const QJsonValue base = object.value(QLatin1String("base"));
    if (!base.isString() || base.toString() != QLatin1String("farm-cloudy.png"))
        fail("Invalid Tobrin base scene");

    const QSet<QString> listed = listedNames(module);
    QSet<QString> referenced = {QStringLiteral("scene.json")};
    for (const QString &weather : roomWeathers()) {
        // The name is fully determined by the weather: the key "cloudy" must hold
        // "farm-cloudy.png". A scene therefore cannot point a weather at another file.
        const QString file = QStringLiteral("farm-%1.png").arg(weather);
        const QJsonValue value = object.value(weather);
        if (!value.isString() || value.toString() != file || !listed.contains(file))
            fail("Missing Tobrin room variant");
        referenced.insert(file);
        pass(checkpoint);
        const QByteArray bytes = readModuleFile(reader, file, kRoomPictureLimit);
        inspectPng(bytes, QSize(kRoomWidth, kRoomHeight), pictures);
    }
    // A set comparison works in both directions: an unlisted name was refused in the loop, and a
    // listed file that no weather uses is caught here.
    if (referenced != listed)
        fail("Extra or missing Tobrin room resources");
}

} // namespace TobrinResources
