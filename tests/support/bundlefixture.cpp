/*
 * Builds the inputs for bundle tests: room content made in memory, signed releases derived from
 * the generated bundle, and bundle folders on disk with a matching index. The room helpers share
 * one list of weathers, which names the pictures, fills the scene and selects each picture's
 * colour. In a bundle folder the index carries the size and SHA-256 of each listed file, so
 * content and index have to change together. The folder writers therefore store content first and
 * finish with the index, whose digest they return; an empty result means a write failed.
 */
#include "bundlefixture.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

namespace TobrinTest {

QString generatedBundlePath()
{
    // The macro must expand to a string literal, because QStringLiteral builds its data at compile
    // time.
    return QStringLiteral(TOBRIN_GENERATED_BUNDLE);
}

bool generatedBundleBuilt()
{
    // Only the index is looked for; the files it lists are not checked.
    return QFileInfo::exists(generatedBundlePath() + QStringLiteral("/protected-index.json"));
}

namespace {

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    // A short write counts as failure, but the truncated file stays on disk.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QJsonArray polygon(std::initializer_list<std::pair<double, double>> points)
{
    QJsonArray array;
    for (const auto &[x, y] : points)
        array.append(QJsonObject{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}});
    return array;
}

} // namespace

// The order matters: a weather's position here determines the hue of its picture.
QStringList roomWeathers()
{
    return {QStringLiteral("sunny"), QStringLiteral("night"), QStringLiteral("cloudy"),
            QStringLiteral("rain"),  QStringLiteral("storm"), QStringLiteral("snow")};
}

QJsonObject roomScene()
{
    QJsonObject scene{
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("title"), QStringLiteral("小院")},
        {QStringLiteral("width"), 1086},
        {QStringLiteral("height"), 1448},
        {QStringLiteral("base"), QStringLiteral("farm-cloudy.png")},
        {QStringLiteral("windows"), QJsonArray{polygon({{0.1, 0.1}, {0.3, 0.1}, {0.3, 0.25}, {0.1, 0.25}})}},
        {QStringLiteral("sunPatches"), QJsonArray{}},
        {QStringLiteral("lamp"), QJsonObject{{QStringLiteral("x"), 0.8}, {QStringLiteral("y"), 0.2}}},
        {QStringLiteral("lampRadius"), 0.1},
    };
    // Each weather becomes a key of its own, so "rain" maps to "farm-rain.png". These names must
    // match the keys made in roomFiles.
    for (const QString &weather : roomWeathers())
        scene.insert(weather, QStringLiteral("farm-%1.png").arg(weather));
    return scene;
}

QByteArray roomPicture(const QString &weather, QSize size)
{
    // Encoding a full-size picture is the slow part of building a bundle.
    static QMutex mutex;
    static QHash<QString, QByteArray> cache;
    // Size is part of the key, as in "sunny/1086x1448", so one weather can be cached at several
    // sizes.
    const QString key = weather + QLatin1Char('/') + QString::number(size.width()) + QLatin1Char('x')
        + QString::number(size.height());
    // The lock is held through encoding too. Threads asking for the same picture wait, then find
    // it in the cache instead of encoding it again.
    QMutexLocker locker(&mutex);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QImage image(size, QImage::Format_RGB32);
    const int index = int(roomWeathers().indexOf(weather));
    // Hues are 50 degrees apart: sunny has index 0 and hue 30, snow has index 5 and hue 280. The
    // weather must come from roomWeathers(), since an unknown one gives index -1 and a hue outside
    // the valid range.
    image.fill(QColor::fromHsv((index * 50 + 30) % 360, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(80);
    writer.write(image);
    cache.insert(key, bytes);
    return bytes;
}

QMap<QString, QByteArray> roomFiles(const QJsonObject &scene)
{
    QMap<QString, QByteArray> files;
    files.insert(QStringLiteral("scene.json"), compactJson(scene));
    for (const QString &weather : roomWeathers())
        files.insert(QStringLiteral("farm-%1.png").arg(weather), roomPicture(weather));
    return files;
}

ReleaseBuilder generatedRelease(const TestSigner &signer, qint64 sequence)
{
    return ReleaseBuilder::fromBundle(signer, generatedBundlePath(), sequence);
}

ReleaseBuilder withRoomPicture(ReleaseBuilder release, const QString &weather)
{
    // Only the picture is set here; its name stays the one roomScene() refers to, so the scene
    // needs no change.
    release.setFile(QStringLiteral("Rooms"), QStringLiteral("farm-%1.png").arg(weather),
                    roomPicture(weather));
    return release;
}

namespace BundleFolder {

// The module list is fixed and does not depend on which files are passed in.
QJsonObject index(const QMap<QString, QByteArray> &files, const QString &contentRevision)
{
    QJsonObject entries;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString digest = sha256Of(it.value());
        // Content is stored unencoded, so the stored and plain values coincide: a 5-byte file gets
        // 5 for both sizes and the same digest twice.
        entries.insert(it.key(),
                       QJsonObject{{QStringLiteral("encoding"), QStringLiteral("plain-metadata")},
                                   {QStringLiteral("bytes"), it.value().size()},
                                   {QStringLiteral("sha256"), digest},
                                   {QStringLiteral("plainBytes"), it.value().size()},
                                   {QStringLiteral("plainSHA256"), digest}});
    }
    return QJsonObject{
        {QStringLiteral("format"), QStringLiteral("pet-tobrin.qt-protected-bundle")},
        {QStringLiteral("schemaVersion"), 1},
        {QStringLiteral("product"), QStringLiteral("pet-tobrin")},
        {QStringLiteral("contentRevision"), contentRevision},
        {QStringLiteral("modules"),
         QJsonArray{QStringLiteral("H3"), QStringLiteral("OriginalVideo"), QStringLiteral("Rooms")}},
        {QStringLiteral("files"), entries},
    };
}

QByteArray write(const QString &root, const QMap<QString, QByteArray> &files, const QString &contentRevision)
{
    // Stops at the first failure, leaving the files already written but no new index.
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!writeFile(root + QLatin1Char('/') + it.key(), it.value()))
            return {};
    }
    return writeIndex(root, QJsonDocument(index(files, contentRevision)).toJson());
}

// Takes raw bytes and hashes them exactly as given, without parsing, so even a change of
// whitespace alters the digest.
QByteArray writeIndex(const QString &root, const QByteArray &indexBytes)
{
    if (!writeFile(root + QStringLiteral("/protected-index.json"), indexBytes))
        return {};
    return QCryptographicHash::hash(indexBytes, QCryptographicHash::Sha256).toHex();
}

QJsonObject readIndex(const QString &root)
{
    return readJsonObject(root + QStringLiteral("/protected-index.json"));
}

QByteArray replaceListed(const QString &root, const QString &key, const QByteArray &bytes)
{
    if (!writeFile(root + QLatin1Char('/') + key, bytes))
        return {};
    QJsonObject top = readIndex(root);
    // This is a detached copy, so the edited object has to be inserted back into top before
    // saving. Entries for other files keep their old values.
    QJsonObject files = top.value(QLatin1String("files")).toObject();
    const QString digest = sha256Of(bytes);
    files.insert(key,
                 QJsonObject{{QStringLiteral("encoding"), QStringLiteral("plain-metadata")},
                             {QStringLiteral("bytes"), bytes.size()},
                             {QStringLiteral("sha256"), digest},
                             {QStringLiteral("plainBytes"), bytes.size()},
                             {QStringLiteral("plainSHA256"), digest}});
    top.insert(QStringLiteral("files"), files);
    return writeIndex(root, QJsonDocument(top).toJson());
}

bool copy(const QString &from, const QString &to)
{
    const QDir source(from);
    // Listing files only means empty folders are not recreated, while hidden files are included.
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + source.relativeFilePath(path);
        // QFile::copy does not overwrite, so a file already present at the target makes the whole
        // copy fail. Files copied before that point remain.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(path, target))
            return false;
    }
    return true;
}

} // namespace BundleFolder

} // namespace TobrinTest
