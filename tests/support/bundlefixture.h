#pragma once

#include "jsonfiles.h"
#include "releasebuilder.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace TobrinTest {

// The built-in bundle the content tool generated for this build.
QString generatedBundlePath();
// Whether that bundle exists, so tests of it can skip cleanly when it does not.
bool generatedBundleBuilt();

// The six weathers of the farm room, in their fixed order.
QStringList roomWeathers();

// A valid "scene.json" object of the room module.
QJsonObject roomScene();

// A PNG picture of the given size in a colour of its own per weather.
QByteArray roomPicture(const QString &weather, QSize size = QSize(1086, 1448));

// The room module: "scene.json" (compact JSON of the scene) and the six pictures.
QMap<QString, QByteArray> roomFiles(const QJsonObject &scene = roomScene());

// The three modules of the generated bundle, as a valid signed release.
ReleaseBuilder generatedRelease(const TestSigner &signer, qint64 sequence = 1);
// The release with a different valid farm picture: a second valid release of
// the bundle.
ReleaseBuilder withRoomPicture(ReleaseBuilder release, const QString &weather = QStringLiteral("sunny"));

// Built-in bundle folders as the program ships them: one sub-folder per module
// and "protected-index.json" listing every file.
namespace BundleFolder {

// The index listing the files ("<module>/<name>" -> bytes).
QJsonObject index(const QMap<QString, QByteArray> &files, const QString &contentRevision);

// Writes the files and their index below root; returns the index digest as
// 64 lower-case hex characters.
QByteArray write(const QString &root, const QMap<QString, QByteArray> &files, const QString &contentRevision);

// Replaces the index of the folder at root; returns its digest.
QByteArray writeIndex(const QString &root, const QByteArray &indexBytes);
QJsonObject readIndex(const QString &root);

// Rewrites one file and its index entry ("<module>/<name>"); returns the new
// index digest. A name not yet listed is added.
QByteArray replaceListed(const QString &root, const QString &key, const QByteArray &bytes);

// Copies a whole bundle folder; false on any failure.
bool copy(const QString &from, const QString &to);

} // namespace BundleFolder

} // namespace TobrinTest
