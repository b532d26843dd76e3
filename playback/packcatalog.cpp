/*
 * Turns a pack's manifest JSON into a PackCatalog or a short error text. parsePackCatalog() wraps
 * parse(), whose helpers throw CatalogFailure at the first failed check, so a caller gets a
 * complete catalog or none. The order of steps matters: groups are read before the clips that name
 * them, whole-atlas and sound names are reserved before pages are checked against them, and
 * triggers come after the clips they refer to. One NameSets value runs through the clip and page
 * parsers to catch reused page files and count resources.
 */
#include "playback/packcatalog.h"

#include "core/filesafety.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace PetPlayback {

namespace {

constexpr qsizetype kManifestLimit = 262'144;
constexpr int kMaxFrames = 720;
constexpr int kMaxColumns = 64;
constexpr int kMaxPageFrames = 64;
constexpr int kMaxPageSide = 4096;
// Stricter than the side limit alone: a page of 4096 by 1024 just fits, while 4096 by 4096 is four
// times too large.
constexpr qint64 kMaxPagePixels = 4'194'304;
constexpr qint64 kMaxAtlasPixels = 32'000'000;
constexpr qint64 kMaxSchema1Pixels = 80'000'000;

// Carries the first failed check's text out of the nested parse.
struct CatalogFailure
{
    // Points at a string literal, so it stays valid after the throwing function has been left.
    const char *message;
};

[[noreturn]] void fail(const char *message)
{
    throw CatalogFailure{message};
}

// Each pattern is compiled once per process: a catalog is parsed at every
// start, and compiling a pattern for every page cost more than the parse.
QRegularExpression anchored(const char *pattern,
                            QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption)
{
    // Anchoring makes the pattern cover the whole name. Without it x/a.png would pass the PNG
    // check, because a.png inside it matches.
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)), options);
}

bool isPngName(const QString &name)
{
    // The first character must be a letter or digit and no slash is allowed, so ../a.png fails.
    // The extension must be lower case here, whereas sound names match in any case.
    static const QRegularExpression png = anchored("[A-Za-z0-9][A-Za-z0-9_.-]*\\.png");
    return png.match(name).hasMatch();
}

bool isAudioName(const QString &name)
{
    static const QRegularExpression audio = anchored("[A-Za-z0-9][A-Za-z0-9_.-]*\\.(m4a|wav|caf|aiff)",
                                                     QRegularExpression::CaseInsensitiveOption);
    return audio.match(name).hasMatch();
}

bool isActionId(const QString &id)
{
    static const QRegularExpression action = anchored("[a-z][a-z0-9_-]{0,63}");
    return action.match(id).hasMatch();
}

bool isGroupId(const QString &id)
{
    static const QRegularExpression group = anchored("[a-z][a-z0-9_-]{0,31}");
    return group.match(id).hasMatch();
}

QStringList sortedKeys(const QJsonObject &object)
{
    // A fixed order means that a manifest with several errors reports the same one each time.
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Returns the fallback only when the key is missing; null or text fails. JSON numbers arrive as
// doubles, so 12.0 is read as 12 and 12.5 is refused. The range is tested before the cast because
// converting a double that does not fit an int is undefined.
int readInteger(const QJsonObject &object, const QString &key, int fallback)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return fallback;
    const QJsonValue value = *it;
    if (!value.isDouble())
        fail("Non-integral metadata");
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < -2147483647.0
        || number > 2147483647.0)
        fail("Non-integral metadata");
    return static_cast<int>(number);
}

// Null counts as missing here, unlike in readInteger() and readBoolean(), where it is a wrong type
// and fails.
QString readText(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd() || it->isNull())
        return fallback;
    if (!it->isString())
        fail("Invalid text metadata");
    return it->toString();
}

bool readBoolean(const QJsonObject &object, const QString &key, bool fallback)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        return fallback;
    if (!it->isBool())
        fail("Invalid boolean metadata");
    return it->toBool();
}

// A wrong type gives the fallback instead of a failure, so the caller should pass a fallback that
// its own range check refuses. For fps that is -1.0: the text "12" becomes -1.0 and the clip is
// rejected.
double readNumber(const QJsonObject &object, const QString &key, double fallback)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd() || !it->isDouble())
        return fallback;
    return it->toDouble();
}

bool isPresentNotNull(const QJsonObject &object, const QString &key)
{
    const auto it = object.constFind(key);
    return it != object.constEnd() && !it->isNull();
}

struct NameSets
{
    // Names that no further page may take, in lower case, so Walk.png and walk.png count as one.
    QSet<QString> lowerInUse;
    // Distinct file names in their exact spelling, for the resource limit. A sound shared by two
    // clips counts once, and the manifest itself counts as one.
    QSet<QString> resources{QStringLiteral("manifest.json")};
};

CatalogPresentation parsePresentation(const QJsonObject &clip)
{
    CatalogPresentation presentation;
    // Left out or null, the presentation keeps its default values.
    if (!isPresentNotNull(clip, QStringLiteral("presentation")))
        return presentation;
    const QJsonValue value = clip.value(QStringLiteral("presentation"));
    if (!value.isObject())
        fail("Presentation invalid");
    const QJsonObject object = value.toObject();
    const QJsonValue scale = object.value(QStringLiteral("scale"));
    const QJsonValue offsetX = object.value(QStringLiteral("offsetX"));
    const QJsonValue offsetY = object.value(QStringLiteral("offsetY"));
    // A missing key reads as undefined, which is no double, so a presentation has to give all
    // three numbers.
    if (!scale.isDouble() || !offsetX.isDouble() || !offsetY.isDouble())
        fail("Presentation bounds invalid");
    presentation.scale = scale.toDouble();
    presentation.offsetX = offsetX.toDouble();
    presentation.offsetY = offsetY.toDouble();
    const auto offsetOk = [](double offset) { return std::isfinite(offset) && std::abs(offset) <= 0.5; };
    if (!std::isfinite(presentation.scale) || presentation.scale < 0.5 || presentation.scale > 1.5
        || !offsetOk(presentation.offsetX) || !offsetOk(presentation.offsetY))
        fail("Presentation bounds invalid");
    return presentation;
}

QList<CatalogPage> parsePages(const QJsonValue &value, int frameWidth, int clipFrames, NameSets &names)
{
    const QJsonArray array = value.toArray();
    if (array.isEmpty() || array.size() > kMaxFrames)
        fail("Page count invalid");
    QList<CatalogPage> pages;
    // The frame at which the next page must start. With 100 frames, a page of 64 from 0 must be
    // followed by one starting at 64; a start at 60 would overlap, one at 70 would leave a gap,
    // and both fail. Pages therefore have to be listed in frame order.
    int covered = 0;
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            fail("Page metadata invalid");
        const QJsonObject object = element.toObject();
        CatalogPage page;
        page.file = readText(object, QStringLiteral("file"), QString());
        page.sha256 = readText(object, QStringLiteral("sha256"), QString());
        // The -1 fallbacks lie outside the ranges checked below, so a missing number fails like a
        // wrong one.
        page.startFrame = readInteger(object, QStringLiteral("startFrame"), -1);
        page.frameCount = readInteger(object, QStringLiteral("frameCount"), -1);
        page.columns = readInteger(object, QStringLiteral("columns"), -1);
        const QString lowerFile = page.file.toLower();
        if (!isPngName(page.file) || !TobrinCore::isSha256Hex(page.sha256) || page.startFrame != covered
            || page.frameCount < 1 || page.frameCount > kMaxPageFrames
            || page.frameCount > clipFrames - page.startFrame || page.columns < 1
            || page.columns > kMaxColumns || names.lowerInUse.contains(lowerFile))
            fail("Page coverage, path or digest invalid");
        // The set is shared by the pages of every clip, so a page file can be used once in the
        // whole catalog. Whole atlases are not tested against it and may be shared between clips.
        names.lowerInUse.insert(lowerFile);
        names.resources.insert(page.file);
        page.width = page.columns * frameWidth;
        // Rounds up to full rows: 10 frames in 4 columns need (10 + 3) / 4 = 3 rows, so with 128
        // pixel frames the page is 512 by 384. The frames are square, hence frameWidth for the
        // height.
        page.height = ((page.frameCount + page.columns - 1) / page.columns) * frameWidth;
        if (page.width > kMaxPageSide || page.height > kMaxPageSide
            || qint64(page.width) * page.height > kMaxPagePixels)
            fail("Page pixel budget exceeded");
        page.paged = true;
        covered += page.frameCount;
        pages.append(page);
    }
    // No page may reach past the last frame, so a mismatch here means that frames at the end have
    // no page.
    if (covered != clipFrames)
        fail("Pages do not cover all frames");
    return pages;
}

CatalogClip parseClip(const QString &id, const QJsonObject &object, int schema, int frameWidth,
                      const QSet<QString> &groups, NameSets &names)
{
    CatalogClip clip;
    if (!isActionId(id))
        fail("Action identity invalid");
    clip.id = id;
    if (isPresentNotNull(object, QStringLiteral("protection")))
        fail("Legacy J6 protection unsupported");

    clip.frameCount = readInteger(object, QStringLiteral("frameCount"), -1);
    clip.fps = readNumber(object, QStringLiteral("fps"), -1.0);
    if (clip.frameCount < 1 || clip.frameCount > kMaxFrames || !std::isfinite(clip.fps) || clip.fps <= 0.0
        || clip.fps > 120.0)
        fail("Clip frame count or fps invalid");

    // A duration of the wrong type is refused rather than replaced by the
    // computed one, so a broken manifest cannot pass as a valid one.
    const auto duration = object.constFind(QStringLiteral("duration"));
    // Without the key, 24 frames at 12 fps last 2 seconds, and 720 frames at 5 fps come to 144
    // seconds, which the limit below refuses. A given duration is not compared with frameCount /
    // fps.
    if (duration == object.constEnd())
        clip.duration = clip.frameCount / clip.fps;
    else if (duration->isDouble())
        clip.duration = duration->toDouble();
    else
        fail("Clip duration invalid");
    if (!std::isfinite(clip.duration) || clip.duration <= 0.0 || clip.duration > 120.0)
        fail("Clip duration invalid");

    clip.loop = readBoolean(object, QStringLiteral("loop"), false);
    clip.previewable = readBoolean(object, QStringLiteral("previewable"), true);
    // The id stands in for a missing title, but ids may have 64 characters and titles only 30, so
    // a clip with a longer id needs a title of its own.
    clip.title = readText(object, QStringLiteral("title"), id);
    clip.group = readText(object, QStringLiteral("group"), QString());
    clip.sortOrder = readInteger(object, QStringLiteral("sortOrder"), 0);
    // An empty group means that the clip belongs to none; any other value must be a key of
    // actionGroups.
    if (clip.title.trimmed().isEmpty() || clip.title.size() > 30
        || (!clip.group.isEmpty() && !groups.contains(clip.group)))
        fail("Clip display metadata invalid");

    clip.audio = readText(object, QStringLiteral("audio"), QString());
    if (!clip.audio.isEmpty()) {
        if (!isAudioName(clip.audio))
            fail("Audio basename invalid");
        names.resources.insert(clip.audio);
    }

    // Presence is looked up separately because -1 stands for a missing key after the read. A
    // manifest that writes -1 itself must fail, which the value alone could not show.
    const bool hasRest = object.contains(QStringLiteral("breathRestFrame"));
    const bool hasPeak = object.contains(QStringLiteral("breathPeakFrame"));
    clip.breathRestFrame = readInteger(object, QStringLiteral("breathRestFrame"), -1);
    clip.breathPeakFrame = readInteger(object, QStringLiteral("breathPeakFrame"), -1);
    const auto frameOk = [&clip](int frame) { return frame >= 0 && frame < clip.frameCount; };
    if ((hasRest && !frameOk(clip.breathRestFrame)) || (hasPeak && !frameOk(clip.breathPeakFrame)))
        fail("Breathing frame invalid");

    clip.presentation = parsePresentation(object);

    // A null here counts as no pages, so the clip is read as a whole atlas.
    if (isPresentNotNull(object, QStringLiteral("pages"))) {
        const QJsonValue pages = object.value(QStringLiteral("pages"));
        // A clip has one form of storage: pages, in schema 4 only, or file with columns. Even an
        // empty file text next to pages is a conflict.
        if (schema != 4 || !pages.isArray() || isPresentNotNull(object, QStringLiteral("file"))
            || isPresentNotNull(object, QStringLiteral("columns")))
            fail("Paged and whole atlas storage conflict");
        clip.pages = parsePages(pages, frameWidth, clip.frameCount, names);
    } else {
        // A whole atlas is stored as a single page from frame 0 over all frames, so frame lookup
        // works alike for both forms. The paged flag tells them apart, and sha256 is not filled
        // in.
        CatalogPage page;
        page.file = readText(object, QStringLiteral("file"), QString());
        page.columns = readInteger(object, QStringLiteral("columns"), -1);
        if (!isPngName(page.file) || page.columns < 1 || page.columns > kMaxColumns)
            fail("Whole atlas basename or columns invalid");
        page.startFrame = 0;
        page.frameCount = clip.frameCount;
        page.width = page.columns * frameWidth;
        page.height = ((clip.frameCount + page.columns - 1) / page.columns) * frameWidth;
        // Only the area is limited here, not the sides: 100 frames of 512 pixels in 10 columns
        // make 5120 by 5120, or 26,214,400 pixels, and pass although a page may not be that wide.
        if (qint64(page.width) * page.height > kMaxAtlasPixels)
            fail("Whole atlas pixel budget exceeded");
        names.resources.insert(page.file);
        page.paged = false;
        clip.pages.append(page);
    }
    return clip;
}

// The action groups a clip may name; none without the map.
QSet<QString> parseGroups(const QJsonObject &root)
{
    QSet<QString> groups;
    // A missing key is fine, but a null one goes on to the object check and fails.
    if (!root.contains(QStringLiteral("actionGroups")))
        return groups;
    const QJsonValue groupsValue = root.value(QStringLiteral("actionGroups"));
    if (!groupsValue.isObject())
        fail("Action groups invalid");
    const QJsonObject groupObject = groupsValue.toObject();
    if (groupObject.size() > 16)
        fail("Too many action groups");
    for (const QString &groupId : sortedKeys(groupObject)) {
        const QJsonValue group = groupObject.value(groupId);
        if (!isGroupId(groupId) || !group.isObject())
            fail("Action group identity invalid");
        const QString title = readText(group.toObject(), QStringLiteral("title"), QString());
        if (title.trimmed().isEmpty() || title.size() > 30)
            fail("Action group title invalid");
        groups.insert(groupId);
    }
    return groups;
}

// The whole atlases and sounds the clips name, reserved before any page is
// read: no page may use one of them, in any case.
void reserveClipNames(const QJsonObject &clips, NameSets &names)
{
    for (const QString &id : sortedKeys(clips)) {
        const QJsonValue value = clips.value(id);
        // Covers every clip before the first is parsed; parse() relies on it when it calls
        // toObject() without a check of its own.
        if (!value.isObject())
            fail("Clip must be object");
        const QJsonObject object = value.toObject();
        for (const QString &key : {QStringLiteral("file"), QStringLiteral("audio")}) {
            const QString name = readText(object, key, QString());
            if (!name.isEmpty())
                names.lowerInUse.insert(name.toLower());
        }
    }
}

// The triggers that start an action on their own; each names a clip.
QMap<QString, QString> parseTriggers(const QJsonObject &root, const QMap<QString, CatalogClip> &clips)
{
    QMap<QString, QString> result;
    if (!root.contains(QStringLiteral("triggers")))
        return result;
    const QJsonValue triggersValue = root.value(QStringLiteral("triggers"));
    if (!triggersValue.isObject())
        fail("Triggers invalid");
    const QJsonObject triggers = triggersValue.toObject();
    // The set is closed: an unknown trigger name rejects the whole catalog instead of being
    // ignored.
    static const QSet<QString> kTriggerNames{QStringLiteral("petClick"), QStringLiteral("waterReminder"),
                                             QStringLiteral("movementReminder")};
    for (const QString &name : sortedKeys(triggers)) {
        const QJsonValue target = triggers.value(name);
        if (!kTriggerNames.contains(name) || !target.isString() || !clips.contains(target.toString()))
            fail("Trigger reference invalid");
        result.insert(name, target.toString());
    }
    return result;
}

PackCatalog parse(const QByteArray &manifest, const QString &manifestSha256)
{
    // The size is checked first, so an oversized manifest is never handed to the JSON parser.
    if (manifest.isEmpty() || manifest.size() > kManifestLimit)
        fail("Manifest size invalid");
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(manifest, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        fail("Manifest JSON invalid");
    const QJsonObject root = document.object();

    PackCatalog catalog;
    // A manifest without the key is treated as schema 1, which has the tighter limits on clips,
    // resources and pixels.
    catalog.runtimeSchema = readInteger(root, QStringLiteral("runtimeSchema"), 1);
    if (catalog.runtimeSchema != 1 && catalog.runtimeSchema != 2 && catalog.runtimeSchema != 4)
        fail("Unsupported catalog schema (legacy J6 pilot is not migrated)");
    catalog.frameWidth = readInteger(root, QStringLiteral("frameWidth"), -1);
    if (catalog.frameWidth < 1 || catalog.frameWidth > 512)
        fail("Frame dimensions invalid");
    // A missing height reads as -1 and cannot equal a width of at least 1. From here on frameWidth
    // stands for both sides.
    if (readInteger(root, QStringLiteral("frameHeight"), -1) != catalog.frameWidth)
        fail("Frame dimensions invalid");
    catalog.packId = readText(root, QStringLiteral("pack_id"), QString());
    // Counts UTF-8 bytes, not characters, so an identity outside ASCII reaches the limit sooner.
    // An empty one is accepted.
    if (catalog.packId.toUtf8().size() > 128)
        fail("Pack identity too long");
    // A digest from the caller is used as given; otherwise the manifest bytes are hashed here.
    catalog.contentIdentity = manifestSha256.isEmpty() ? TobrinCore::sha256Hex(manifest) : manifestSha256;

    const QJsonValue clipsValue = root.value(QStringLiteral("clips"));
    if (!clipsValue.isObject())
        fail("Clip map missing");
    const QJsonObject clips = clipsValue.toObject();
    const qsizetype clipLimit = catalog.runtimeSchema == 1 ? 32 : 256;
    if (clips.isEmpty() || clips.size() > clipLimit)
        fail("Clip count invalid");

    const QSet<QString> groups = parseGroups(root);
    NameSets names;
    const QStringList clipIds = sortedKeys(clips);
    reserveClipNames(clips, names);

    qint64 pixelTotal = 0;
    for (const QString &id : clipIds) {
        CatalogClip clip = parseClip(id, clips.value(id).toObject(), catalog.runtimeSchema,
                                     catalog.frameWidth, groups, names);
        // Counts the frames' own pixels, not empty atlas cells, and only schema 1 is held to the
        // sum. At 512 pixels a frame has 262,144, so 305 frames over all clips fit in 80,000,000
        // and 306 do not. Larger schemas can pass the range of int, hence qint64.
        pixelTotal += qint64(catalog.frameWidth) * catalog.frameWidth * clip.frameCount;
        catalog.clips.insert(id, clip);
    }

    const auto idle = catalog.clips.constFind(QStringLiteral("idle"));
    if (idle == catalog.clips.constEnd() || !idle->loop)
        fail("Looping idle required");

    // The manifest is already in the set, so schema 1 leaves room for 63 other files.
    const qsizetype resourceLimit = catalog.runtimeSchema == 1 ? 64 : 1024;
    if (names.resources.size() > resourceLimit
        || (catalog.runtimeSchema == 1 && pixelTotal > kMaxSchema1Pixels))
        fail("Catalog resource budget exceeded");

    catalog.triggers = parseTriggers(root, catalog.clips);
    return catalog;
}

} // namespace

// Scale and offsets are fractions of the given size, and offsetY is measured upwards from the
// bottom edge. In 200 by 100 with scale 0.5, offsetX 0.25 and offsetY 0.1 the result starts at 50,
// 40 and measures 100 by 50, so its bottom is at 90, 10 above the edge.
QRectF CatalogPresentation::rectIn(QSizeF size) const
{
    const double w = size.width();
    const double h = size.height();
    return QRectF(w * offsetX, h * (1.0 - offsetY - scale), w * scale, h * scale);
}

// Digest and size are part of the key, so the same file name with other content or another layout
// gets a different one. A whole atlas has no digest from the parser and leaves that field empty,
// as in a.png::512:384.
QString CatalogPage::key() const
{
    return file % QLatin1Char(':') % sha256 % QLatin1Char(':') % QString::number(width) % QLatin1Char(':')
        % QString::number(height);
}

int CatalogClip::pageIndexForFrame(int frame) const
{
    // A frame outside the clip gives -1, which callers must check before using it as an index.
    if (frame < 0 || frame >= frameCount)
        return -1;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const CatalogPage &page = pages.at(i);
        // The end is exclusive: with pages of 64 and 36 frames, frame 63 is on page 0 and frame 64
        // on page 1.
        if (frame >= page.startFrame && frame < page.startFrame + page.frameCount)
            return int(i);
    }
    return -1;
}

QVariantList PackCatalog::actionList() const
{
    QList<CatalogClip> listed;
    for (const CatalogClip &clip : clips) {
        if (clip.previewable && clip.id != QLatin1String("idle"))
            listed.append(clip);
    }
    // std::sort does not keep the order of equal elements, so the id settles ties and the list
    // comes out the same each time.
    std::sort(listed.begin(), listed.end(), [](const CatalogClip &a, const CatalogClip &b) {
        if (a.sortOrder != b.sortOrder)
            return a.sortOrder < b.sortOrder;
        return a.id < b.id;
    });
    QVariantList actions;
    for (const CatalogClip &clip : listed) {
        actions.append(QVariantMap{{QStringLiteral("id"), clip.id},
                                   {QStringLiteral("title"), clip.title},
                                   {QStringLiteral("group"), clip.group},
                                   {QStringLiteral("loop"), clip.loop}});
    }
    return actions;
}

std::optional<PackCatalog> parsePackCatalog(const QByteArray &manifest, QString *error,
                                            const QString &manifestSha256)
{
    // Cleared up front, so after a success the text is empty. The pointer may be null when the
    // caller wants no text.
    if (error)
        error->clear();
    try {
        return parse(manifest, manifestSha256);
    } catch (const CatalogFailure &failure) {
        // Only failed checks are turned into an empty result; any other exception passes through
        // to the caller.
        if (error)
            *error = QString::fromLatin1(failure.message);
    }
    return std::nullopt;
}

} // namespace PetPlayback
