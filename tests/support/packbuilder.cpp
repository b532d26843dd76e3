/*
 * Turns clip descriptions into a manifest and the PNG and sound files it names. build() draws each
 * page or whole atlas through atlasPng() and stores the bytes under the name written to the
 * manifest; for pages it also records their hash. Each drawn cell carries its frame number in one
 * marker pixel, which frameIndexOf() reads back, so a test can tell which frame it was given.
 */
#include "packbuilder.h"

#include "wavdata.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>

namespace TobrinTest {

namespace {

constexpr QRgb kBody = 0xffc87828;
constexpr int kMarkerBlue = 0x5a;

// Red holds the low byte of the frame number and green the next one: frame 300 is 0x012c, so red
// is 44 and green is 1. Numbers from 0 to 65535 stay distinct. The fixed blue differs from the
// body colour's, so a body pixel is not taken for a marker.
QRgb markerFor(int frame)
{
    return qRgba(frame & 0xff, (frame >> 8) & 0xff, kMarkerBlue, 0xff);
}

// This is the room on a page, not its final count; build() cuts the last page to the frames that
// are left.
int pageFrames(const PackClip &clip, int page)
{
    return page == 0 && clip.leadFrames > 0 ? clip.leadFrames : clip.framesPerPage;
}

} // namespace

PackClip PackClip::paged(const QString &id, int frames, int framesPerPage, int columns)
{
    PackClip clip;
    clip.id = id;
    clip.frames = frames;
    clip.framesPerPage = framesPerPage;
    clip.columns = columns;
    return clip;
}

PackClip PackClip::whole(const QString &id, int frames, int columns, const QString &file)
{
    PackClip clip;
    clip.id = id;
    clip.frames = frames;
    clip.columns = columns;
    clip.atlasFile = file;
    return clip;
}

PackClip &PackClip::looping(bool on)
{
    loop = on;
    return *this;
}

PackClip &PackClip::withFps(double value)
{
    fps = value;
    return *this;
}

PackClip &PackClip::withAudio(const QString &file)
{
    audio = file;
    return *this;
}

PackClip &PackClip::withLeadPage(int frames)
{
    leadFrames = frames;
    return *this;
}

PackClip &PackClip::with(const QString &key, const QJsonValue &value)
{
    extra.insert(key, value);
    return *this;
}

PetPlayback::PackCatalog BuiltPack::catalog() const
{
    QString error;
    return PetPlayback::parsePackCatalog(manifest, &error).value_or(PetPlayback::PackCatalog{});
}

PackBuilder::PackBuilder(int runtimeSchema, int frameWidth)
    : m_schema(runtimeSchema)
    , m_frameWidth(frameWidth)
{ }

PackBuilder &PackBuilder::setPackId(const QString &packId)
{
    m_packId = packId;
    return *this;
}

PackBuilder &PackBuilder::addClip(const PackClip &clip)
{
    m_clips.append(clip);
    return *this;
}

PackBuilder &PackBuilder::setMember(const QString &key, const QJsonValue &value)
{
    m_members.insert(key, value);
    return *this;
}

QImage PackBuilder::atlas(int frameWidth, int first, int count, int columns)
{
    // Rounds up, so 9 frames in 4 columns take (9 + 3) / 4 = 3 rows. The column count must be at
    // least 1, as it is the divisor.
    const int rows = (count + columns - 1) / columns;
    QImage image(columns * frameWidth, rows * frameWidth, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // For a width of 16 the body covers x from 4 to 11 and y from 4 to 15, which leaves the
    // marker's corner transparent around it.
    const int bodyLeft = frameWidth / 4;
    const int bodyRight = frameWidth - frameWidth / 4;
    const int bodyTop = frameWidth / 4;
    for (int i = 0; i < count; ++i) {
        const int x0 = (i % columns) * frameWidth;
        const int y0 = (i / columns) * frameWidth;
        for (int y = bodyTop; y < frameWidth; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y0 + y));
            for (int x = bodyLeft; x < bodyRight; ++x)
                line[x0 + x] = kBody;
        }
        // Numbered from the start of the clip, not of the page: the first cell of a page starting
        // at 32 carries 32. It is set after the body, which reaches this corner in cells narrower
        // than 4 pixels.
        image.setPixel(x0, y0, markerFor(first + i));
    }
    return image;
}

QByteArray PackBuilder::atlasPng(int frameWidth, int first, int count, int columns)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(80); // fast compression; the cells are mostly empty
    writer.write(atlas(frameWidth, first, count, columns));
    return bytes;
}

int PackBuilder::frameIndexOf(const QImage &cell)
{
    if (cell.isNull())
        return -1;
    // PNG is lossless, so the marker comes back exactly; the cell must not have been scaled or
    // blended on the way.
    const QRgb marker = cell.pixel(0, 0);
    if (qAlpha(marker) != 0xff || qBlue(marker) != kMarkerBlue)
        return -1;
    return qRed(marker) | (qGreen(marker) << 8);
}

BuiltPack PackBuilder::build() const
{
    BuiltPack pack;
    QJsonObject clips;
    for (const PackClip &source : m_clips) {
        QJsonObject clip{{QStringLiteral("frameCount"), source.frames},
                         {QStringLiteral("fps"), source.fps},
                         {QStringLiteral("loop"), source.loop}};
        if (!source.audio.isEmpty()) {
            clip.insert(QStringLiteral("audio"), source.audio);
            pack.files.insert(source.audio, wavBytes());
        }
        if (source.framesPerPage > 0) {
            QJsonArray pages;
            // The step adds the size of the page just written, as n grows only afterwards. With
            // 100 frames, 32 per page and a lead page of 10, pages start at 0, 10, 42 and 74 and
            // hold 10, 32, 32 and 26.
            for (int start = 0, n = 0; start < source.frames; start += pageFrames(source, n), ++n) {
                const int count = qMin(pageFrames(source, n), source.frames - start);
                // Only clips with a lead page get narrow pages: 3 frames at 8 columns make an
                // atlas 3 cells wide. Other clips keep all 8 columns and leave the spare cells
                // transparent.
                const int columns = source.leadFrames > 0 ? qMin(source.columns, count) : source.columns;
                const QString file = source.id + QStringLiteral("-p%1.png").arg(n, 2, 10, QLatin1Char('0'));
                const QByteArray png = atlasPng(m_frameWidth, start, count, columns);
                pack.files.insert(file, png);
                pages.append(QJsonObject{
                    {QStringLiteral("file"), file},
                    {QStringLiteral("sha256"),
                     QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex())},
                    {QStringLiteral("startFrame"), start},
                    {QStringLiteral("frameCount"), count},
                    {QStringLiteral("columns"), columns}});
            }
            clip.insert(QStringLiteral("pages"), pages);
        } else {
            const QString file = source.atlasFile.isEmpty() ? source.id + QStringLiteral(".png")
                                                            : source.atlasFile;
            clip.insert(QStringLiteral("file"), file);
            clip.insert(QStringLiteral("columns"), source.columns);
            // Clips naming the same atlas file share the picture drawn for the first of them;
            // later ones only refer to it.
            if (!pack.files.contains(file))
                pack.files.insert(file, atlasPng(m_frameWidth, 0, source.frames, source.columns));
        }
        // Inserted last so that extras replace generated members: an extra "frameCount" changes
        // the manifest but not the picture.
        for (auto it = source.extra.constBegin(); it != source.extra.constEnd(); ++it)
            clip.insert(it.key(), it.value());
        clips.insert(source.id, clip);
    }
    QJsonObject root{{QStringLiteral("runtimeSchema"), m_schema},
                     {QStringLiteral("frameWidth"), m_frameWidth},
                     {QStringLiteral("frameHeight"), m_frameWidth},
                     {QStringLiteral("clips"), clips}};
    if (!m_packId.isEmpty())
        root.insert(QStringLiteral("pack_id"), m_packId);
    // These too can replace generated members, even "clips" as a whole.
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it)
        root.insert(it.key(), it.value());
    pack.manifest = QJsonDocument(root).toJson(QJsonDocument::Indented);
    pack.files.insert(QStringLiteral("manifest.json"), pack.manifest);
    return pack;
}

PackBuilder PackBuilder::tobrinPack(const QString &module, int frameWidth)
{
    const bool h3 = module == QLatin1String("H3");
    PackBuilder builder(4, frameWidth);
    builder.setPackId(h3 ? QStringLiteral("tobrin-2d-h3-v1") : QStringLiteral("tobrin-2d-originalvideo-v1"));
    struct Action
    {
        const char *id;
        int h3Frames;
        int originalFrames; // 0: not in that pack
        bool sound;
    };
    static const Action actions[] = {
        {"dance_tobrin", 72, 72, true}, {"drink", 48, 48, false},      {"idle", 107, 1, false},
        {"loosen_soil", 48, 48, false}, {"sow", 48, 48, false},        {"stretch", 99, 28, false},
        {"water", 48, 48, false},       {"dance_vesko", 297, 0, true}, {"dance", 0, 52, false},
    };
    for (const Action &action : actions) {
        const int frames = h3 ? action.h3Frames : action.originalFrames;
        // Each module lacks one row, "dance" or "dance_vesko", and so ends up with eight clips.
        if (frames == 0)
            continue;
        const QString id = QString::fromLatin1(action.id);
        // The 107 frames of "idle" give pages of 32, 32, 32 and 11, the last one two rows high.
        PackClip clip = PackClip::paged(id, frames, 32, 8).withFps(24.0);
        clip.looping(id == QLatin1String("idle"));
        if (action.sound)
            clip.withAudio(id + QStringLiteral(".m4a"));
        builder.addClip(clip);
    }
    return builder;
}

} // namespace TobrinTest
