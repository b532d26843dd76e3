/*
 * Tests parsePackCatalog, which turns the bytes of a pack manifest into a PackCatalog or refuses
 * them with an error text. Small helpers build one valid manifest and change a single member, so
 * that a row fails for one chosen reason. Because the exact message is compared, the refusal rows
 * also fix the order of the parser's checks. Later tests read back parsed values, compare catalogs
 * with packs made by PackBuilder, and check the derived action list, drawing rectangle and content
 * identity. The test functions share no state and can run in any order.
 */
#include "jsonfiles.h"
#include "packbuilder.h"
#include "packcatalog.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace PetPlayback;
using TobrinTest::PackBuilder;
using TobrinTest::PackClip;

namespace {

using TobrinTest::compactJson;

// Undefined serves as the removal mark because a default QJsonValue is null, and null is a real
// manifest value that several rows must be able to write.
const QJsonValue kRemove(QJsonValue::Undefined);
// Has the form of a SHA-256 digest, 64 lower-case hex characters, but belongs to no file. That is
// enough here, since the parser is given only the manifest bytes.
const QString kDigest(64, QLatin1Char('a'));

// Sets a member, or removes it for kRemove.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// The smallest clip the rows build on: it loops, as the parser demands of idle, and its two frames
// fill one row of two columns. At the default frame size of 16 the atlas is 32 x 16.
QJsonObject idleClip()
{
    return {{"frameCount", 2}, {"fps", 12}, {"loop", true}, {"file", "idle.png"}, {"columns", 2}};
}

// One frame argument sets both width and height, because the parser refuses frames that are not
// square. With no arguments the result parses without error, which is what lets a changed member
// be blamed for a refusal.
QJsonObject base(const QJsonObject &clips = {{"idle", idleClip()}}, int schema = 4, int frame = 16)
{
    return {{"runtimeSchema", schema}, {"frameWidth", frame}, {"frameHeight", frame}, {"clips", clips}};
}

// Changes one member at the top level of the valid manifest. Pass kRemove to leave the member out
// and QJsonValue() to write null; the parser often treats the two differently.
QByteArray top(const QString &key, const QJsonValue &value)
{
    return compactJson(with(base(), key, value));
}

// As top(), but for a member of the idle clip.
QByteArray idleWith(const QString &key, const QJsonValue &value)
{
    return compactJson(base({{"idle", with(idleClip(), key, value)}}));
}

// Sets start and count separately and does not check them against each other, so rows can describe
// gaps, overlaps and pages larger than their clip.
QJsonObject page(const QString &file, int start, int count, int columns = 2, const QString &sha = kDigest)
{
    return {
        {"file", file}, {"sha256", sha}, {"startFrame", start}, {"frameCount", count}, {"columns", columns}};
}

// Takes any JSON value for the pages, so rows can also pass an object or an empty array. File and
// columns have to go, since a clip that has them beside pages is refused as a storage conflict.
QJsonObject pagedIdle(const QJsonValue &pages, int frames = 2)
{
    QJsonObject clip = idleClip();
    clip.remove("file");
    clip.remove("columns");
    clip.insert("frameCount", frames);
    clip.insert("pages", pages);
    return clip;
}

// Uses schema 4 because the parser refuses pages in schema 2.
QByteArray paged(const QJsonValue &pages, int frames = 2, int frame = 16)
{
    return compactJson(base({{"idle", pagedIdle(pages, frames)}}, 4, frame));
}

// A schema-1 pack of `count` clips, each with its own atlas and sound.
QByteArray manyClips(int schema, int count, int frames = 1, int frame = 16, bool audio = false)
{
    // The idle clip is part of the count and keeps its two frames whatever the frames argument
    // says; it must be there or the pack is refused for lacking a looping idle.
    QJsonObject clips{{"idle", audio ? with(idleClip(), "audio", "idle.wav") : idleClip()}};
    for (int i = 0; i < count - 1; ++i) {
        // Three padded digits give a000, a001 and so on, ids that stay distinct and valid for the
        // largest pack used here, 257 clips.
        const QString id = QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0'));
        // Loop is left out, which the parser reads as false. The 11 columns shape the atlas: 100
        // frames need 10 rows, so at frame size 512 it is 5632 x 5120 pixels.
        QJsonObject clip{
            {"frameCount", frames}, {"fps", 12}, {"file", QString(id + ".png")}, {"columns", 11}};
        if (audio)
            clip.insert("audio", QString(id + ".wav"));
        clips.insert(id, clip);
    }
    return compactJson(base(clips, schema, frame));
}

// Makes g0, g1 and so on, each with a valid id and title, so that only the number of groups can be
// refused.
QJsonObject groups(int count)
{
    QJsonObject object;
    for (int i = 0; i < count; ++i)
        object.insert(QStringLiteral("g%1").arg(i), QJsonObject{{"title", "组"}});
    return object;
}

// The result is exactly size bytes long, provided the manifest starts with a brace and is not
// already longer than that.
QByteArray padTo(QByteArray manifest, qsizetype size)
{
    // White space after the opening brace keeps the JSON valid.
    manifest.insert(1, QByteArray(size - manifest.size(), ' '));
    return manifest;
}

} // namespace

// Qt Test pairs a slot with its table by name: the rows from invalidManifests_data feed
// invalidManifests, which runs once for each row. Renaming one without the other breaks the pair.
class CatalogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void invalidManifests_data();
    void invalidManifests();
    void acceptedEdges_data();
    void acceptedEdges();
    void wholeAtlasSchema1();
    void pagedSchema4();
    void builderWholeAtlasSchema1();
    void fullPackIsValid();
    void actionList();
    void presentationRect();
    void contentIdentity();
};

// Rows follow the order in which the parser checks things. When adding one, keep everything an
// earlier check looks at valid, or that check's message will appear instead.
void CatalogTest::invalidManifests_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("message");

    QTest::addRow("empty") << QByteArray() << "Manifest size invalid";
    // The padded text is still valid JSON, so only the size limit of 262144 bytes can refuse it.
    QTest::addRow("one byte too long") << padTo(compactJson(base()), 262'145) << "Manifest size invalid";
    QTest::addRow("syntax error") << QByteArray("{\"clips\":") << "Manifest JSON invalid";
    // This parses as JSON, but its root is not an object; it shares the message of a real syntax
    // error.
    QTest::addRow("array") << QByteArray("[1]") << "Manifest JSON invalid";

    const QString schema = "Unsupported catalog schema (legacy J6 pilot is not migrated)";
    QTest::addRow("schema 3") << top("runtimeSchema", 3) << schema;
    QTest::addRow("schema 0") << top("runtimeSchema", 0) << schema;
    // A wrong number type is reported before the parser asks whether the schema is supported. Null
    // belongs here too, while a missing schema is accepted and read as 1.
    QTest::addRow("schema 2.5") << top("runtimeSchema", 2.5) << "Non-integral metadata";
    QTest::addRow("schema as text") << top("runtimeSchema", "2") << "Non-integral metadata";
    QTest::addRow("schema null") << top("runtimeSchema", QJsonValue()) << "Non-integral metadata";
    // 2147483648 is 2^31, one more than the largest 32-bit int, so a plain conversion would
    // overflow.
    QTest::addRow("schema beyond int") << top("runtimeSchema", 2147483648.0) << "Non-integral metadata";

    // Both sides are changed together here and in the next row, so the range is tested and not the
    // rule that width and height must match.
    QTest::addRow("width 0") << compactJson(with(with(base(), "frameWidth", 0), "frameHeight", 0))
                             << "Frame dimensions invalid";
    QTest::addRow("width 513") << compactJson(with(with(base(), "frameWidth", 513), "frameHeight", 513))
                               << "Frame dimensions invalid";
    QTest::addRow("height missing") << top("frameHeight", kRemove) << "Frame dimensions invalid";
    QTest::addRow("height differs") << top("frameHeight", 17) << "Frame dimensions invalid";

    // The limit counts UTF-8 bytes, not characters: 43 x 3 = 129, one more than the 128 bytes
    // accepted in acceptedEdges.
    QTest::addRow("pack id 129 bytes") << top("pack_id", QString(43, QChar(0x4e00))) // 3 bytes each
                                       << "Pack identity too long";
    QTest::addRow("pack id number") << top("pack_id", 7) << "Invalid text metadata";

    QTest::addRow("clips missing") << top("clips", kRemove) << "Clip map missing";
    QTest::addRow("clips array") << top("clips", QJsonArray()) << "Clip map missing";
    QTest::addRow("clips empty") << top("clips", QJsonObject()) << "Clip count invalid";
    // The largest clip count depends on the schema. Schema 1 refuses 33 clips, while 256 are
    // accepted in schema 2 and 257 refused in schema 4.
    QTest::addRow("33 clips in schema 1") << manyClips(1, 33) << "Clip count invalid";
    QTest::addRow("257 clips in schema 4") << manyClips(4, 257) << "Clip count invalid";

    QTest::addRow("groups null") << top("actionGroups", QJsonValue()) << "Action groups invalid";
    QTest::addRow("groups array") << top("actionGroups", QJsonArray()) << "Action groups invalid";
    QTest::addRow("17 groups") << top("actionGroups", groups(17)) << "Too many action groups";
    QTest::addRow("group id upper case")
        << top("actionGroups", QJsonObject{{"Farm", QJsonObject{{"title", "农场"}}}})
        << "Action group identity invalid";
    QTest::addRow("group id 33 chars")
        << top("actionGroups", QJsonObject{{QString(33, 'g'), QJsonObject{{"title", "农场"}}}})
        << "Action group identity invalid";
    QTest::addRow("group not object")
        << top("actionGroups", QJsonObject{{"farm", "农场"}}) << "Action group identity invalid";
    QTest::addRow("group title missing")
        << top("actionGroups", QJsonObject{{"farm", QJsonObject()}}) << "Action group title invalid";
    QTest::addRow("group title blank")
        << top("actionGroups", QJsonObject{{"farm", QJsonObject{{"title", " \t"}}}})
        << "Action group title invalid";
    QTest::addRow("group title 31") << top("actionGroups",
                                           QJsonObject{{"farm", QJsonObject{{"title", QString(31, 'x')}}}})
                                    << "Action group title invalid";
    QTest::addRow("group title number")
        << top("actionGroups", QJsonObject{{"farm", QJsonObject{{"title", 1}}}}) << "Invalid text metadata";

    QTest::addRow("clip not object") << compactJson(base({{"idle", idleClip()}, {"wave", 1}}))
                                     << "Clip must be object";
    // The first pass reads every clip's file names before any clip is checked.
    QTest::addRow("file names read before ids")
        << compactJson(base({{"Bad", idleClip()}, {"idle", with(idleClip(), "audio", 5)}}))
        << "Invalid text metadata";
    QTest::addRow("action id upper case")
        << compactJson(base({{"Bad", idleClip()}, {"idle", idleClip()}})) << "Action identity invalid";
    QTest::addRow("action id 65 chars")
        << compactJson(base({{"idle", idleClip()}, {"w" + QString(64, 'a'), idleClip()}}))
        << "Action identity invalid";
    // Even an empty object is refused; a null value is accepted as if the member were not there.
    QTest::addRow("protection") << idleWith("protection", QJsonObject())
                                << "Legacy J6 protection unsupported";

    const QString countFps = "Clip frame count or fps invalid";
    QTest::addRow("frame count 0") << idleWith("frameCount", 0) << countFps;
    QTest::addRow("frame count 721") << idleWith("frameCount", 721) << countFps;
    QTest::addRow("frame count missing") << idleWith("frameCount", kRemove) << countFps;
    // A fraction is a type error, while a missing count falls through to the range check above.
    // For fps, text and a missing value both end in the range message.
    QTest::addRow("frame count 1.5") << idleWith("frameCount", 1.5) << "Non-integral metadata";
    QTest::addRow("fps 0") << idleWith("fps", 0) << countFps;
    QTest::addRow("fps 121") << idleWith("fps", 121) << countFps;
    QTest::addRow("fps text") << idleWith("fps", "12") << countFps;
    QTest::addRow("fps missing") << idleWith("fps", kRemove) << countFps;

    QTest::addRow("duration 0") << idleWith("duration", 0) << "Clip duration invalid";
    QTest::addRow("duration 120.5") << idleWith("duration", 120.5) << "Clip duration invalid";
    QTest::addRow("duration text") << idleWith("duration", "1") << "Clip duration invalid";
    QTest::addRow("duration null") << idleWith("duration", QJsonValue()) << "Clip duration invalid";
    // With no duration given, the parser divides frames by fps: 720 / 1 = 720 seconds. Both
    // numbers are allowed by themselves, so the limit on duration must also cover the computed
    // value.
    QTest::addRow("computed duration 720 s") << compactJson(
        base({{"idle",
               QJsonObject{
                   {"frameCount", 720}, {"fps", 1}, {"loop", true}, {"file", "idle.png"}, {"columns", 64}}}}))
                                             << "Clip duration invalid";

    QTest::addRow("loop null") << idleWith("loop", QJsonValue()) << "Invalid boolean metadata";
    QTest::addRow("previewable text") << idleWith("previewable", "yes") << "Invalid boolean metadata";
    QTest::addRow("title 31") << idleWith("title", QString(31, 'x')) << "Clip display metadata invalid";
    QTest::addRow("title blank") << idleWith("title", "   ") << "Clip display metadata invalid";
    QTest::addRow("title number") << idleWith("title", 3) << "Invalid text metadata";
    // The manifest has no actionGroups, so no group name can be resolved.
    QTest::addRow("group unknown") << idleWith("group", "farm") << "Clip display metadata invalid";
    // Both members are wrong. The message about the number shows that sortOrder is read before the
    // title is judged.
    QTest::addRow("sort order read before title check")
        << compactJson(base({{"idle", with(with(idleClip(), "title", " "), "sortOrder", "1")}}))
        << "Non-integral metadata";

    QTest::addRow("audio ogg") << idleWith("audio", "idle.ogg") << "Audio basename invalid";
    QTest::addRow("audio leading dot") << idleWith("audio", ".idle.wav") << "Audio basename invalid";
    // A pattern ending in a plain $ can match just before a final line break, so this row makes
    // sure that the whole name is checked.
    QTest::addRow("audio trailing line break") << idleWith("audio", "idle.wav\n") << "Audio basename invalid";
    QTest::addRow("audio with folder") << idleWith("audio", "a/idle.wav") << "Audio basename invalid";

    // The clip has two frames, so the valid indexes are 0 and 1.
    QTest::addRow("rest frame past end") << idleWith("breathRestFrame", 2) << "Breathing frame invalid";
    // A missing frame is stored as -1, yet -1 written in the manifest is an error. The parser must
    // therefore test whether the member is present, not just look at the number.
    QTest::addRow("peak frame -1 given") << idleWith("breathPeakFrame", -1) << "Breathing frame invalid";
    QTest::addRow("peak frame null") << idleWith("breathPeakFrame", QJsonValue()) << "Non-integral metadata";

    QTest::addRow("presentation number") << idleWith("presentation", 1) << "Presentation invalid";
    // Once a presentation object is given, its offsets are required too; they do not fall back to
    // a default.
    QTest::addRow("presentation scale only")
        << idleWith("presentation", QJsonObject{{"scale", 1}}) << "Presentation bounds invalid";
    QTest::addRow("presentation scale 0.4")
        << idleWith("presentation", QJsonObject{{"scale", 0.4}, {"offsetX", 0}, {"offsetY", 0}})
        << "Presentation bounds invalid";
    QTest::addRow("presentation offset 0.6")
        << idleWith("presentation", QJsonObject{{"scale", 1}, {"offsetX", 0}, {"offsetY", -0.6}})
        << "Presentation bounds invalid";
    QTest::addRow("presentation scale text")
        << idleWith("presentation", QJsonObject{{"scale", "1"}, {"offsetX", 0}, {"offsetY", 0}})
        << "Presentation bounds invalid";

    const QString conflict = "Paged and whole atlas storage conflict";
    const QJsonArray onePage{page("idle-0.png", 0, 2)};
    QTest::addRow("pages in schema 2") << compactJson(base({{"idle", pagedIdle(onePage)}}, 2)) << conflict;
    QTest::addRow("pages with file") << compactJson(
        base({{"idle", with(pagedIdle(onePage), "file", "idle.png")}}))
                                     << conflict;
    QTest::addRow("pages with columns")
        << compactJson(base({{"idle", with(pagedIdle(onePage), "columns", 2)}})) << conflict;
    QTest::addRow("pages object") << paged(QJsonObject()) << conflict;
    QTest::addRow("no pages") << paged(QJsonArray()) << "Page count invalid";
    // 721 pages of one frame each cannot fit a clip of 720 frames, so coverage is wrong as well.
    // The expected message requires the page count to be checked first.
    QJsonArray tooMany;
    for (int i = 0; i < 721; ++i)
        tooMany.append(page(QStringLiteral("p%1.png").arg(i), i, 1));
    QTest::addRow("721 pages") << paged(tooMany, 720) << "Page count invalid";
    QTest::addRow("page not object") << paged(QJsonArray{1}) << "Page metadata invalid";

    const QString coverage = "Page coverage, path or digest invalid";
    // The first page ends after frame 0, so the second must start at 1. It starts at 2 and leaves
    // a gap.
    QTest::addRow("start not running sum")
        << paged(QJsonArray{page("a.png", 0, 1), page("b.png", 2, 1)}) << coverage;
    // Names that differ only in case count as the same file, so a pack cannot depend on a
    // case-sensitive file system.
    QTest::addRow("same file other case")
        << paged(QJsonArray{page("a.png", 0, 1), page("A.png", 1, 1)}) << coverage;
    // Idle is visited before wave, because QJsonObject keeps its keys sorted. The clash can be
    // seen at that point only against the names collected in the first pass.
    QTest::addRow("file of another clip's atlas")
        << compactJson(base({{"idle", pagedIdle(QJsonArray{page("Wave.png", 0, 2)})},
                             {"wave", with(idleClip(), "file", "wave.png")}}))
        << coverage;
    QTest::addRow("upper-case digest")
        << paged(QJsonArray{page("a.png", 0, 2, 2, QString(64, 'A'))}) << coverage;
    QTest::addRow("short digest") << paged(QJsonArray{page("a.png", 0, 2, 2, QString(63, 'a'))}) << coverage;
    QTest::addRow("file PNG upper case") << paged(QJsonArray{page("a.PNG", 0, 2)}) << coverage;
    // The clip has 65 frames as well, so the page fits it and what is refused is the page's own
    // frame count.
    QTest::addRow("65 frames") << paged(QJsonArray{page("a.png", 0, 65)}, 65) << coverage;
    QTest::addRow("more than the clip") << paged(QJsonArray{page("a.png", 0, 3)}) << coverage;
    QTest::addRow("columns 0") << paged(QJsonArray{page("a.png", 0, 2, 0)}) << coverage;
    QTest::addRow("digest number") << paged(QJsonArray{with(page("a.png", 0, 2), "sha256", 1)})
                                   << "Invalid text metadata";
    // Nine cells of 512 make 4608 pixels, here across and in the next row down. Eight cells, 4096
    // pixels, are accepted in acceptedEdges.
    QTest::addRow("9 columns of 512")
        << paged(QJsonArray{page("a.png", 0, 9, 9)}, 9, 512) << "Page pixel budget exceeded";
    QTest::addRow("9 rows of 512") << paged(QJsonArray{page("a.png", 0, 9, 1)}, 9, 512)
                                   << "Page pixel budget exceeded";
    // The single page is valid by itself; the fault shows only after the last page, when the sum
    // is 1 frame out of 2.
    QTest::addRow("pages short") << paged(QJsonArray{page("a.png", 0, 1)}) << "Pages do not cover all frames";

    const QString whole = "Whole atlas basename or columns invalid";
    QTest::addRow("atlas file missing") << idleWith("file", kRemove) << whole;
    QTest::addRow("atlas jpg") << idleWith("file", "idle.jpg") << whole;
    QTest::addRow("atlas with folder") << idleWith("file", "../idle.png") << whole;
    QTest::addRow("atlas columns 65") << idleWith("columns", 65) << whole;
    QTest::addRow("atlas columns missing") << idleWith("columns", kRemove) << whole;
    // One column of 123 frames is 512 x 62976 = 32,243,712 pixels. With 122 frames it would be
    // 31,981,568, still below 32 million.
    QTest::addRow("atlas over 32M pixels") << compactJson(
        base({{"idle",
               QJsonObject{
                   {"frameCount", 123}, {"fps", 12}, {"loop", true}, {"file", "idle.png"}, {"columns", 1}}}},
             1, 512)) << "Whole atlas pixel budget exceeded";

    // The clip loops, but its id is wave. The id idle and the loop flag are both needed.
    QTest::addRow("no idle") << compactJson(base({{"wave", idleClip()}})) << "Looping idle required";
    QTest::addRow("idle not looping") << idleWith("loop", false) << "Looping idle required";

    // The 32 clips name 32 atlases and 32 sounds, 64 files; manifest.json makes it 65. One clip
    // more would be refused for the clip count instead.
    QTest::addRow("65 names in schema 1")
        << manyClips(1, 32, 1, 16, true) << "Catalog resource budget exceeded";
    // Each of the four large atlases has 5632 x 5120 = 28,835,840 pixels, which is allowed for one
    // atlas. Together with idle they come to about 116 million, so only the sum over the pack can
    // refuse them.
    QTest::addRow("80M pixels in schema 1")
        << manyClips(1, 5, 100, 512) << "Catalog resource budget exceeded";

    QTest::addRow("triggers null") << top("triggers", QJsonValue()) << "Triggers invalid";
    QTest::addRow("triggers array") << top("triggers", QJsonArray()) << "Triggers invalid";
    QTest::addRow("trigger key lower case")
        << top("triggers", QJsonObject{{"petclick", "idle"}}) << "Trigger reference invalid";
    // The key is valid, but the pack holds only idle, so the action it names does not exist.
    QTest::addRow("trigger unknown action")
        << top("triggers", QJsonObject{{"petClick", "wave"}}) << "Trigger reference invalid";
    QTest::addRow("trigger number") << top("triggers", QJsonObject{{"petClick", 1}})
                                    << "Trigger reference invalid";
}

void CatalogTest::invalidManifests()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, message);

    // Starts with other text so that a parser which fails without writing its message is caught.
    QString error = QStringLiteral("stale text");
    const std::optional<PackCatalog> catalog = parsePackCatalog(manifest, &error);
    QVERIFY(!catalog);
    QCOMPARE(error, message);
    // Callers may pass no error string; each refusal path has to cope with that.
    QVERIFY(!parsePackCatalog(manifest, nullptr));
}

// Values right at a limit, and forms that look odd but are allowed. Many have a partner just past
// the limit in invalidManifests_data.
void CatalogTest::acceptedEdges_data()
{
    QTest::addColumn<QByteArray>("manifest");

    QTest::addRow("exactly 262144 bytes") << padTo(compactJson(base()), 262'144);
    QTest::addRow("schema missing") << top("runtimeSchema", kRemove);
    // Written by hand because Qt's JSON writer would put out the number 2.0 as 2, and the row
    // needs the fraction in the text.
    QTest::addRow("schema 2.0") << QByteArray(R"({"runtimeSchema":2.0,"frameWidth":16,"frameHeight":16,)"
                                              R"("clips":{"idle":{"frameCount":2,"fps":12,"loop":true,)"
                                              R"("file":"idle.png","columns":2}}})");
    QTest::addRow("256 clips in schema 2") << manyClips(2, 256);
    // 42 characters of 3 bytes plus two of 1 byte: 126 + 2 = 128.
    QTest::addRow("pack id 128 bytes") << top("pack_id", QString(QString(42, QChar(0x4e00)) + "ab"));
    QTest::addRow("protection null") << idleWith("protection", QJsonValue());
    QTest::addRow("presentation null") << idleWith("presentation", QJsonValue());
    QTest::addRow("pages null") << idleWith("pages", QJsonValue());
    QTest::addRow("title null") << idleWith("title", QJsonValue());
    // Each character takes 3 bytes in UTF-8, 90 in all. Unlike the pack id, a title is therefore
    // limited by characters and not by bytes.
    QTest::addRow("title 30") << idleWith("title", QString(30, QChar(0x732b)));
    QTest::addRow("audio upper-case extension") << idleWith("audio", "Hello.WAV");
    QTest::addRow("audio aiff") << idleWith("audio", "a_b-c.d.aiff");
    QTest::addRow("page 4096 wide") << paged(QJsonArray{page("a.png", 0, 8, 8)}, 8, 512);
    // A null file counts as absent, so it does not conflict with the pages.
    QTest::addRow("paged with null file") << compactJson(
        base({{"idle", with(pagedIdle(QJsonArray{page("a.png", 0, 2)}), "file", QJsonValue())}}));
    QTest::addRow("trigger names idle") << top("triggers", QJsonObject{{"movementReminder", "idle"}});
    QTest::addRow("other members ignored") << top("comment", QJsonArray{1, 2});
    QTest::addRow("breathing frames at bounds")
        << compactJson(base({{"idle", with(with(idleClip(), "breathRestFrame", 0), "breathPeakFrame", 1)}}));
}

void CatalogTest::acceptedEdges()
{
    QFETCH(QByteArray, manifest);

    // Success must clear the old text, so callers can reuse one string for several calls.
    QString error = QStringLiteral("stale text");
    QVERIFY(parsePackCatalog(manifest, &error));
    QCOMPARE(error, QString());
}

// The manifest names no schema, which makes it schema 1. Idle leaves out the optional members to
// show their defaults, and wave sets them. Both use one image, which whole atlases may do although
// pages may not share a file.
void CatalogTest::wholeAtlasSchema1()
{
    const QByteArray manifest = R"({
        "frameWidth": 32, "frameHeight": 32, "pack_id": "demo",
        "actionGroups": {"farm": {"title": "农场"}},
        "clips": {
            "idle": {"frameCount": 24, "fps": 12, "loop": true, "file": "Shared.png", "columns": 5},
            "wave": {"frameCount": 3, "fps": 10, "duration": 0.5, "file": "Shared.png", "columns": 5,
                     "title": "挥手", "group": "farm", "sortOrder": -2, "audio": "wave.wav",
                     "previewable": false, "breathRestFrame": 0, "breathPeakFrame": 2,
                     "presentation": {"scale": 0.8, "offsetX": -0.1, "offsetY": 0.25}}
        },
        "triggers": {"petClick": "wave", "waterReminder": "idle"}
    })";
    QString error;
    const auto catalog = parsePackCatalog(manifest, &error);
    QVERIFY2(catalog, qPrintable(error));

    QCOMPARE(catalog->runtimeSchema, 1);
    QCOMPARE(catalog->frameWidth, 32);
    QCOMPARE(catalog->packId, QStringLiteral("demo"));
    QCOMPARE(catalog->clips.keys(), (QStringList{"idle", "wave"}));
    QCOMPARE(catalog->triggers, (QMap<QString, QString>{{"petClick", "wave"}, {"waterReminder", "idle"}}));

    const CatalogClip idle = catalog->clips.value("idle");
    QCOMPARE(idle.id, QStringLiteral("idle"));
    QCOMPARE(idle.title, QStringLiteral("idle"));
    // Computed as 24 frames / 12 fps.
    QCOMPARE(idle.duration, 2.0);
    QVERIFY(idle.loop);
    QVERIFY(idle.previewable);
    QCOMPARE(idle.breathRestFrame, -1);
    QCOMPARE(idle.breathPeakFrame, -1);
    QCOMPARE(idle.presentation.scale, 1.0);
    // A whole atlas is stored as a single page that covers all frames, so later code can handle
    // both kinds of storage in one way.
    QCOMPARE(idle.pages.size(), 1);
    const CatalogPage atlas = idle.pages.first();
    QCOMPARE(atlas.file, QStringLiteral("Shared.png"));
    QVERIFY(atlas.sha256.isEmpty());
    QCOMPARE(atlas.startFrame, 0);
    QCOMPARE(atlas.frameCount, 24);
    QCOMPARE(atlas.columns, 5);
    QCOMPARE(atlas.width, 160);
    QCOMPARE(atlas.height, 160); // ceil(24 / 5) rows
    QVERIFY(!atlas.paged);
    // The key joins file, digest, width and height. A whole atlas has no digest, hence the two
    // colons in a row.
    QCOMPARE(atlas.key(), QStringLiteral("Shared.png::160:160"));
    QCOMPARE(idle.pageIndexForFrame(0), 0);
    QCOMPARE(idle.pageIndexForFrame(23), 0);
    // The last frame is 23; an index outside the clip gives -1 and not the nearest page.
    QCOMPARE(idle.pageIndexForFrame(24), -1);
    QCOMPARE(idle.pageIndexForFrame(-1), -1);

    const CatalogClip wave = catalog->clips.value("wave");
    QCOMPARE(wave.title, QStringLiteral("挥手"));
    QCOMPARE(wave.group, QStringLiteral("farm"));
    QCOMPARE(wave.sortOrder, -2);
    QCOMPARE(wave.audio, QStringLiteral("wave.wav"));
    QCOMPARE(wave.fps, 10.0);
    // The given duration wins over the computed one, which would be 3 / 10 = 0.3.
    QCOMPARE(wave.duration, 0.5);
    QVERIFY(!wave.loop);
    QVERIFY(!wave.previewable);
    QCOMPARE(wave.breathRestFrame, 0);
    QCOMPARE(wave.breathPeakFrame, 2);
    QCOMPARE(wave.presentation.scale, 0.8);
    QCOMPARE(wave.presentation.offsetX, -0.1);
    QCOMPARE(wave.presentation.offsetY, 0.25);
    // Three frames in five columns need one row, so this clip sees the shared file as 160 x 32.
    // The size in the key keeps it apart from idle's 160 x 160.
    QCOMPARE(wave.pages.first().key(), QStringLiteral("Shared.png::160:32"));
}

// Five frames at two to a page give pages of 2, 2 and 1 frames. This checks the running start
// frames, the digests and the lookup from frame to page.
void CatalogTest::pagedSchema4()
{
    PackBuilder builder(4, 20);
    builder.setPackId("paged-demo")
        .addClip(PackClip::paged("idle", 5, 2, 2).looping())
        .addClip(PackClip::paged("wave", 3, 3, 3).withAudio("Wave.M4A"));
    const TobrinTest::BuiltPack pack = builder.build();
    QString error;
    const auto catalog = parsePackCatalog(pack.manifest, &error);
    QVERIFY2(catalog, qPrintable(error));
    QCOMPARE(catalog->runtimeSchema, 4);
    QCOMPARE(catalog->packId, QStringLiteral("paged-demo"));

    const CatalogClip idle = catalog->clips.value("idle");
    QCOMPARE(idle.pages.size(), 3);
    const QList<int> starts{0, 2, 4};
    const QList<int> counts{2, 2, 1};
    for (int i = 0; i < 3; ++i) {
        const CatalogPage p = idle.pages.at(i);
        QVERIFY(p.paged);
        QCOMPARE(p.startFrame, starts.at(i));
        QCOMPARE(p.frameCount, counts.at(i));
        // Width comes from the column count, 2 x 20, so the last page is 40 wide although it holds
        // one frame.
        QCOMPARE(p.width, 40);
        QCOMPARE(p.height, 20);
        const QByteArray bytes = pack.files.value(p.file);
        // The digest is compared with the bytes the builder really stored, which ties the manifest
        // to its files.
        QCOMPARE(p.sha256,
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(p.key(), QString(p.file + ':' + p.sha256 + ":40:20"));
    }
    QCOMPARE(idle.pageIndexForFrame(0), 0);
    QCOMPARE(idle.pageIndexForFrame(1), 0);
    QCOMPARE(idle.pageIndexForFrame(2), 1);
    QCOMPARE(idle.pageIndexForFrame(4), 2);
    QCOMPARE(idle.pageIndexForFrame(5), -1);
    QCOMPARE(catalog->clips.value("wave").audio, QStringLiteral("Wave.M4A"));
    // A clip without pages must give -1 and not read from the empty list.
    QCOMPARE(CatalogClip().pageIndexForFrame(0), -1);
}

// Checks that the builder draws frames where the catalog says they are. The two clips share one
// image, so the file list holds it only once.
void CatalogTest::builderWholeAtlasSchema1()
{
    PackBuilder builder(1, 12);
    builder.addClip(PackClip::whole("idle", 5, 2, "shared.png").looping())
        .addClip(PackClip::whole("wave", 5, 2, "shared.png").withAudio("wave.wav"));
    const TobrinTest::BuiltPack pack = builder.build();
    QString error;
    const auto catalog = parsePackCatalog(pack.manifest, &error);
    QVERIFY2(catalog, qPrintable(error));
    QCOMPARE(catalog->runtimeSchema, 1);
    QCOMPARE(pack.files.keys(), (QStringList{"manifest.json", "shared.png", "wave.wav"}));
    QCOMPARE(pack.files.value("manifest.json"), pack.manifest);

    const CatalogPage atlas = catalog->clips.value("wave").pages.first();
    QImage image;
    QVERIFY(image.loadFromData(pack.files.value(atlas.file), "png"));
    // Five frames in two columns need three rows: 24 x 36 pixels at frame size 12.
    QCOMPARE(image.size(), QSize(atlas.width, atlas.height));
    for (int frame = 0; frame < 5; ++frame) {
        // Frames run left to right, then down. Frame 3 is column 1, row 1, so its cell starts at
        // (12, 12).
        const QImage cell = image.copy((frame % 2) * 12, (frame / 2) * 12, 12, 12);
        QCOMPARE(PackBuilder::frameIndexOf(cell), frame);
    }
    // Three rows of two make six cells for five frames. The sixth must not read as a frame.
    QCOMPARE(PackBuilder::frameIndexOf(image.copy(12, 24, 12, 12)), -1); // the unused cell
}

// Parses both variants of the builder's full pack, then checks that each page and sound the
// catalog names is among the built files.
void CatalogTest::fullPackIsValid()
{
    // Built at a small frame size to keep the test fast; the layout is the same.
    for (const QString module : {"H3", "OriginalVideo"}) {
        const TobrinTest::BuiltPack pack = PackBuilder::tobrinPack(module, 8).build();
        QString error;
        const auto catalog = parsePackCatalog(pack.manifest, &error);
        QVERIFY2(catalog, qPrintable(error));
        QCOMPARE(catalog->clips.size(), 8);
        int frames = 0;
        for (const CatalogClip &clip : catalog->clips) {
            frames += clip.frameCount;
            for (const CatalogPage &p : clip.pages) {
                QVERIFY(p.paged && p.frameCount <= 32);
                QVERIFY(pack.files.contains(p.file));
            }
            if (!clip.audio.isEmpty())
                QVERIFY(pack.files.contains(clip.audio));
        }
        // The totals are fixed numbers, so changing a clip length in the builder means changing
        // them here as well.
        QCOMPARE(frames, module == "H3" ? 767 : 345);
    }
    // Built again without a frame size, to check the builder's default of 320.
    const PackCatalog h3 = PackBuilder::tobrinPack("H3").build().catalog();
    QCOMPARE(h3.frameWidth, 320);
    QCOMPARE(h3.packId, QStringLiteral("tobrin-2d-h3-v1"));
}

// Idle and the clip marked as not previewable must be left out. Zulu comes first through its sort
// order of -5, although its id is last in the alphabet.
void CatalogTest::actionList()
{
    const QByteArray manifest = R"({"runtimeSchema": 2, "frameWidth": 8, "frameHeight": 8, "clips": {
        "idle":   {"frameCount": 1, "fps": 1, "loop": true, "file": "a.png", "columns": 1},
        "bravo":  {"frameCount": 1, "fps": 1, "file": "a.png", "columns": 1, "sortOrder": 1},
        "alpha":  {"frameCount": 1, "fps": 1, "file": "a.png", "columns": 1, "sortOrder": 1, "loop": true},
        "zulu":   {"frameCount": 1, "fps": 1, "file": "a.png", "columns": 1, "sortOrder": -5, "title": "末"},
        "hidden": {"frameCount": 1, "fps": 1, "file": "a.png", "columns": 1, "previewable": false}
    }})";
    const auto catalog = parsePackCatalog(manifest, nullptr);
    QVERIFY(catalog);
    const QVariantList actions = catalog->actionList();
    QStringList ids;
    for (const QVariant &entry : actions)
        ids.append(entry.toMap().value("id").toString());
    // Alpha and bravo tie at 1 and come out alphabetically. Neither has a title, and a missing
    // title takes the id, so this order would be the same by id or by title.
    QCOMPARE(ids, (QStringList{"zulu", "alpha", "bravo"}));
    const QVariantMap first = actions.first().toMap();
    QCOMPARE(first.keys(), (QStringList{"group", "id", "loop", "title"}));
    QCOMPARE(first.value("title").toString(), QStringLiteral("末"));
    QCOMPARE(actions.at(1).toMap().value("loop").toBool(), true);
}

// The offsets are fractions of the whole area, not of the scaled picture.
void CatalogTest::presentationRect()
{
    QCOMPARE(CatalogPresentation().rectIn(QSizeF(200, 100)), QRectF(0, 0, 200, 100));
    const CatalogPresentation moved{0.5, 0.25, 0.1};
    // Half of 200 x 100 is 100 x 50. The left edge is 0.25 x 200 = 50. The top is 100 - 50 - 0.1 x
    // 100 = 40, so the vertical offset lifts the picture from the bottom edge.
    QCOMPARE(moved.rectIn(QSizeF(200, 100)), QRectF(50, 40, 100, 50));
}

// The identity is the SHA-256 of the manifest bytes as given, not of their meaning.
void CatalogTest::contentIdentity()
{
    const QByteArray manifest = compactJson(base());
    const auto first = parsePackCatalog(manifest, nullptr);
    QVERIFY(first);
    QCOMPARE(first->contentIdentity,
             QString::fromLatin1(QCryptographicHash::hash(manifest, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(parsePackCatalog(manifest, nullptr)->contentIdentity, first->contentIdentity);
    // One trailing space leaves the JSON the same but changes the bytes, and so the identity.
    QVERIFY(parsePackCatalog(manifest + ' ', nullptr)->contentIdentity != first->contentIdentity);
}

// Starts a QCoreApplication and no GUI application, so the tests run without a display. The moc
// output is included below because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(CatalogTest)
#include "tst_catalog.moc"
