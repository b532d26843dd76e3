/*
 * Checks the validators for action and room modules by taking a valid module, changing it in one
 * respect and comparing the text of the resulting failure. A table row carries the expected text,
 * while its change is kept in a map under the row's name, to be looked up when the row runs. The
 * changed case is then loaded into an in-memory store, listed with digests and sizes of the
 * changed bytes, and passed to the validator through a reader. An empty text means the module was
 * accepted. Further tests check single PNGs and a session that ends between two reads.
 */
#include "bundlefixture.h"
#include "failureof.h"
#include "mapresourcereader.h"
#include "resources/modulevalidation.h"
#include "packbuilder.h"
#include "content/resourcegateway_p.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <functional>
#include <stdexcept>

using TobrinResources::inspectPng;
using TobrinResources::validateActionModule;
using TobrinResources::validateRoomModule;
using TobrinTest::failureOf;
using TobrinUpdates::ContentFile;
using TobrinUpdates::ContentModule;

namespace {

// The module under test: its metadata, its files and the names it lists.
struct ModuleCase
{
    // Its file list starts empty; loadCase fills it, so a change to the files is made in the
    // members below.
    ContentModule module;
    QJsonObject metadata; // manifest.json or scene.json, serialized unless rawMetadata is set
    // Takes the place of metadata when it is not null, for bytes a QJsonObject cannot express,
    // such as a repeated key or padding.
    QByteArray rawMetadata;
    // Holds everything but the metadata file, which loadCase adds under its own name.
    QMap<QString, QByteArray> files;
    QStringList unlisted;              // files present but left out of the listing
    QStringList extraListed;           // names listed besides the files
    QMap<QString, QString> readErrors; // name -> error text of the reader
};

// Gives 64 lower-case hex digits, used both for the module listing and for the page digests in the
// manifest.
QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray png(const QImage &image)
{
    // The buffer writes straight into this array, so it holds the whole picture once the writer is
    // done.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

QByteArray transparentPng(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage has undefined pixels; filling it makes the encoded bytes, and so their digest,
    // repeatable.
    image.fill(Qt::transparent);
    return png(image);
}

// Puts the case's files in the store and returns the module listing them.
ContentModule loadCase(const ModuleCase &c, const QString &metadataName, TobrinTest::MapResourceReader &store)
{
    ContentModule module = c.module;
    QMap<QString, QByteArray> files = c.files;
    // The test is for null, not empty, so a case may also supply an empty metadata file on
    // purpose.
    files.insert(metadataName, c.rawMetadata.isNull() ? TobrinTest::compactJson(c.metadata) : c.rawMetadata);
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        store.setFile(it.key(), it.value());
        // Digest and size are taken from the bytes after the change, so the listing agrees with
        // the store and the failure comes from the check the row is about. An unlisted file stays
        // readable in the store and is absent from the listing alone.
        if (!c.unlisted.contains(it.key()))
            module.files.append(ContentFile{it.key(), sha256Of(it.value()), it.value().size()});
    }
    // These names get an empty digest and a size of 1, and nothing is stored under them.
    for (const QString &name : c.extraListed)
        module.files.append(ContentFile{name, QString(), 1});
    for (auto it = c.readErrors.constBegin(); it != c.readErrors.constEnd(); ++it)
        store.setError(it.key(), it.value());
    return module;
}

QString runCase(const ModuleCase &c, bool actions, const QString &metadataName)
{
    // The reader draws on this store, which therefore has to live until validation has ended.
    TobrinTest::MapResourceReader store;
    const ContentModule module = loadCase(c, metadataName, store);
    const PetPlayback::ResourceReader reader = store.reader();
    return failureOf([&] {
        if (actions)
            validateActionModule(module, reader);
        else
            validateRoomModule(module, reader);
    });
}

QJsonObject clipOf(const QJsonObject &manifest, const QString &id)
{
    // Yields a copy, and an empty object for an unknown id. Edits take effect only after setClip
    // writes the clip back.
    return manifest.value(QLatin1String("clips")).toObject().value(id).toObject();
}

void setClip(QJsonObject &manifest, const QString &id, const QJsonObject &clip)
{
    QJsonObject clips = manifest.value(QLatin1String("clips")).toObject();
    clips.insert(id, clip);
    manifest.insert(QStringLiteral("clips"), clips);
}

// Replaces one page's PNG and points the manifest's digest at the new bytes.
void replacePage(ModuleCase &c, const QString &clipId, int pageIndex, const QByteArray &bytes)
{
    // Json values are copies, so the change is carried back outwards: page into pages, pages into
    // clip, clip into manifest. With the digest renewed, the picture itself is the one thing left
    // for the validator to object to.
    QJsonObject clip = clipOf(c.metadata, clipId);
    QJsonArray pages = clip.value(QLatin1String("pages")).toArray();
    QJsonObject page = pages.at(pageIndex).toObject();
    c.files.insert(page.value(QLatin1String("file")).toString(), bytes);
    page.insert(QStringLiteral("sha256"), sha256Of(bytes));
    pages.replace(pageIndex, page);
    clip.insert(QStringLiteral("pages"), pages);
    setClip(c.metadata, clipId, clip);
}

// Built once: encoding a full pack of 320-pixel pages takes a while.
const TobrinTest::BuiltPack &builtPack(const QString &module)
{
    // The first call builds both packs, whichever one is asked for, and later calls reuse them. A
    // name other than H3 selects the OriginalVideo pack.
    static const TobrinTest::BuiltPack h3 = TobrinTest::PackBuilder::tobrinPack(QStringLiteral("H3")).build();
    static const TobrinTest::BuiltPack originalVideo
        = TobrinTest::PackBuilder::tobrinPack(QStringLiteral("OriginalVideo")).build();
    return module == QLatin1String("H3") ? h3 : originalVideo;
}

ModuleCase actionCase(const QString &module)
{
    const TobrinTest::BuiltPack &pack = builtPack(module);
    ModuleCase c;
    c.module = ContentModule{module, QStringLiteral("pet.actions"), 4, {}};
    c.metadata = QJsonDocument::fromJson(pack.manifest).object();
    // The manifest is kept as an editable object and taken out of the files, so loadCase writes it
    // from one source. Changing the copied file map leaves the shared pack as it was for the next
    // row.
    c.files = pack.files;
    c.files.remove(QStringLiteral("manifest.json"));
    return c;
}

ModuleCase roomCase()
{
    // Built like the action case, with scene.json as the metadata file and schema version 1.
    ModuleCase c;
    c.module = ContentModule{QStringLiteral("Rooms"), QStringLiteral("room.scene"), 1, {}};
    c.metadata = TobrinTest::roomScene();
    c.files = TobrinTest::roomFiles();
    c.files.remove(QStringLiteral("scene.json"));
    return c;
}

QJsonArray square()
{
    QJsonArray points;
    // The corners follow the outline in order, with coordinates as fractions of the picture.
    for (const auto &[x, y] : {std::pair{0.1, 0.1}, {0.2, 0.1}, {0.2, 0.2}, {0.1, 0.2}})
        points.append(QJsonObject{{QStringLiteral("x"), x}, {QStringLiteral("y"), y}});
    return points;
}

QJsonArray polygonOf(int points)
{
    QJsonArray polygon;
    // Dividing by 64 keeps y in range even for 33 points, where the last one is 32 / 64 = 0.5, so
    // the count alone is wrong. All points lie on one vertical line, and 32 of them are accepted,
    // so the area plays no part.
    for (int i = 0; i < points; ++i)
        polygon.append(QJsonObject{{QStringLiteral("x"), 0.5}, {QStringLiteral("y"), i / 64.0}});
    return polygon;
}

using Mutation = std::function<void(ModuleCase &)>;

} // namespace

class TestModules : public QObject
{
    Q_OBJECT

private slots:
    void actionModule_data();
    void actionModule();
    void roomModule_data();
    void roomModule();
    void inspectPngChecks_data();
    void inspectPngChecks();
    void quitBetweenReads_data();
    void quitBetweenReads();

private:
    // Filled by the data functions and read by the tests under the current row's name. Names must
    // be unique within a table, because a second insert under the same name would replace the
    // first change.
    QHash<QString, Mutation> m_mutations;
};

void TestModules::actionModule_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("expected");

    // The same name serves as map key and row tag, which is what links the two later.
    const auto add = [this](const char *name, const char *module, const char *expected, Mutation mutation) {
        m_mutations.insert(QString::fromLatin1(name), std::move(mutation));
        QTest::addRow("%s", name) << QString::fromLatin1(module) << QString::fromUtf8(expected);
    };
    // Id and edit are captured by value because the returned change runs long after this function
    // has finished. It fetches the clip, edits the copy and stores it again.
    const auto clipEdit = [](const char *id, std::function<void(QJsonObject &)> edit) {
        return [id = QString::fromLatin1(id), edit](ModuleCase &c) {
            QJsonObject clip = clipOf(c.metadata, id);
            edit(clip);
            setClip(c.metadata, id, clip);
        };
    };

    // The unchanged packs must pass; otherwise the failures below would prove nothing about their
    // changes.
    add("H3 valid", "H3", "", [](ModuleCase &) {});
    add("OriginalVideo valid", "OriginalVideo", "", [](ModuleCase &) {});
    add("actions module named Rooms", "H3", "Unknown Tobrin action module",
        [](ModuleCase &c) { c.module.id = QStringLiteral("Rooms"); });
    add("schema 3", "H3", "Unknown Tobrin action module", [](ModuleCase &c) { c.module.schemaVersion = 3; });
    add("room kind", "H3", "Unknown Tobrin action module",
        [](ModuleCase &c) { c.module.kind = QStringLiteral("room.scene"); });
    // One byte more than 256 * 1024. Trailing spaces are legal JSON, so the size is the only thing
    // wrong; the compact manifest has to be shorter than the target for the padding to work.
    add("manifest of 262145 bytes", "H3", "Module resource unreadable", [](ModuleCase &c) {
        QByteArray bytes = TobrinTest::compactJson(c.metadata);
        c.rawMetadata = bytes + QByteArray(262'145 - bytes.size(), ' ');
    });
    // The reader's own error text is replaced by the validator's general one.
    add("manifest read error", "H3", "Module resource unreadable", [](ModuleCase &c) {
        c.readErrors.insert(QStringLiteral("manifest.json"),
                            QStringLiteral("stored resource digest mismatch"));
    });
    // Dropping the opening brace and putting a new start in front gives runtimeSchema twice. Both
    // carry a valid value, so the repetition itself must be noticed, and a parsed QJsonObject no
    // longer shows it.
    add("manifest with a key twice", "H3", "Duplicate JSON key", [](ModuleCase &c) {
        QByteArray bytes = TobrinTest::compactJson(c.metadata);
        c.rawMetadata = "{\"runtimeSchema\":4," + bytes.mid(1);
    });
    // Width and height change together, so the frame stays square and just its size is off.
    add("frame width 256", "H3", "Tobrin paged catalog mismatch", [](ModuleCase &c) {
        c.metadata.insert(QStringLiteral("frameWidth"), 256);
        c.metadata.insert(QStringLiteral("frameHeight"), 256);
    });
    add("pack id of the other pack", "H3", "Tobrin paged catalog mismatch", [](ModuleCase &c) {
        c.metadata.insert(QStringLiteral("pack_id"), QStringLiteral("tobrin-2d-originalvideo-v1"));
    });
    // The JSON is still well formed here; it is the schema number 3 that the catalog does not
    // accept.
    add("manifest that does not parse", "H3", "Tobrin paged catalog mismatch",
        [](ModuleCase &c) { c.metadata.insert(QStringLiteral("runtimeSchema"), 3); });
    // The files of the removed action remain listed, yet the catalog error is reported, so the set
    // of actions is judged before leftover files.
    add("seven actions", "H3", "Tobrin paged catalog mismatch", [](ModuleCase &c) {
        QJsonObject clips = c.metadata.value(QLatin1String("clips")).toObject();
        clips.remove(QStringLiteral("water"));
        c.metadata.insert(QStringLiteral("clips"), clips);
    });
    // Clip and page are both set to one frame and the other pages dropped, so the manifest agrees
    // with itself and fails only against the frames required of H3.
    add("H3 idle of 1 frame", "H3", "Tobrin action/frame coverage changed",
        clipEdit("idle", [](QJsonObject &clip) {
            QJsonObject page = clip.value(QLatin1String("pages")).toArray().at(0).toObject();
            page.insert(QStringLiteral("frameCount"), 1);
            clip.insert(QStringLiteral("frameCount"), 1);
            clip.insert(QStringLiteral("pages"), QJsonArray{page});
        }));
    // The pack id is changed along with the module id; otherwise the case would stop at the
    // catalog check and not reach the coverage one.
    add("H3 pack offered as OriginalVideo", "H3", "Tobrin action/frame coverage changed", [](ModuleCase &c) {
        c.module.id = QStringLiteral("OriginalVideo");
        c.metadata.insert(QStringLiteral("pack_id"), QStringLiteral("tobrin-2d-originalvideo-v1"));
    });
    // The sound is a real, listed file, so what fails is its assignment to this action.
    add("drink with a sound", "H3", "Tobrin action audio coverage changed",
        clipEdit("drink", [](QJsonObject &clip) {
            clip.insert(QStringLiteral("audio"), QStringLiteral("dance_tobrin.m4a"));
        }));
    add("dance without its sound", "H3", "Tobrin action audio coverage changed",
        clipEdit("dance_tobrin", [](QJsonObject &clip) { clip.remove(QStringLiteral("audio")); }));
    // The sound can still be read from the store; being absent from the listing is enough to
    // refuse it.
    add("sound not listed", "H3", "Audio missing from signed release",
        [](ModuleCase &c) { c.unlisted.append(QStringLiteral("dance_tobrin.m4a")); });
    add("sound unreadable", "H3", "Module resource unreadable", [](ModuleCase &c) {
        c.readErrors.insert(QStringLiteral("dance_vesko.m4a"), QStringLiteral("resource size changed"));
    });
    // Replaces the pages with a single file of 8 columns, the form of a clip without paging, which
    // is refused for these modules.
    add("whole atlas", "OriginalVideo", "Tobrin page missing or exceeds budget",
        clipEdit("drink", [](QJsonObject &clip) {
            const QJsonObject page = clip.value(QLatin1String("pages")).toArray().at(0).toObject();
            clip.remove(QStringLiteral("pages"));
            clip.insert(QStringLiteral("file"), page.value(QLatin1String("file")));
            clip.insert(QStringLiteral("columns"), 8);
        }));
    // The second page starts at 33 and holds 31 frames, so the two cover 33 + 31 = 64 frames
    // without a gap and only the size of the first page is at fault.
    add("page of 33 frames", "H3", "Tobrin page missing or exceeds budget",
        clipEdit("idle", [](QJsonObject &clip) {
            QJsonArray pages = clip.value(QLatin1String("pages")).toArray();
            QJsonObject first = pages.at(0).toObject();
            QJsonObject second = pages.at(1).toObject();
            first.insert(QStringLiteral("frameCount"), 33);
            second.insert(QStringLiteral("startFrame"), 33);
            second.insert(QStringLiteral("frameCount"), 31);
            pages.replace(0, first);
            pages.replace(1, second);
            clip.insert(QStringLiteral("pages"), pages);
        }));
    add("page not listed", "H3", "Tobrin page missing or exceeds budget",
        [](ModuleCase &c) { c.unlisted.append(QStringLiteral("sow-p01.png")); });
    add("page unreadable", "H3", "Module resource unreadable", [](ModuleCase &c) {
        c.readErrors.insert(QStringLiteral("water-p00.png"), QStringLiteral("resource unavailable"));
    });
    // The manifest keeps its old page digest while the listing gets the digest of the new bytes,
    // so the two disagree just at the page.
    add("page bytes differ from digest", "H3", "Page plaintext digest mismatch", [](ModuleCase &c) {
        c.files.insert(QStringLiteral("stretch-p00.png"), transparentPng(QSize(2560, 1280)));
    });
    // Goes through replacePage so that the digest fits and the missing pixel column is what gets
    // reported.
    add("page one pixel narrower", "OriginalVideo", "PNG geometry/frame count mismatch",
        [](ModuleCase &c) { replacePage(c, QStringLiteral("dance"), 0, transparentPng(QSize(2559, 1280))); });
    // The first half still contains the PNG header with the right dimensions, so the size check
    // passes and the decoder meets the missing data. The digest is that of the shortened bytes.
    add("page with truncated data", "OriginalVideo", "PNG decode failed", [](ModuleCase &c) {
        const QByteArray whole = c.files.value(QStringLiteral("dance-p01.png"));
        replacePage(c, QStringLiteral("dance"), 1, whole.left(whole.size() / 2));
    });
    add("extra sound listed", "OriginalVideo", "Extra or missing Tobrin action resources",
        [](ModuleCase &c) { c.files.insert(QStringLiteral("extra.m4a"), QByteArray("sound")); });
    // The report is about the extra name and not about an unreadable file, so the listing is
    // compared without reading this entry.
    add("listed name without a file", "H3", "Extra or missing Tobrin action resources",
        [](ModuleCase &c) { c.extraListed.append(QStringLiteral("ghost.png")); });
}

void TestModules::actionModule()
{
    QFETCH(QString, module);
    QFETCH(QString, expected);
    ModuleCase c = actionCase(module);
    // A name missing from the map would give an empty function, and calling that throws
    // std::bad_function_call.
    m_mutations.value(QString::fromLatin1(QTest::currentDataTag()))(c);
    QCOMPARE(runCase(c, true, QStringLiteral("manifest.json")), expected);
}

void TestModules::roomModule_data()
{
    QTest::addColumn<QString>("expected");
    const auto add = [this](const char *name, const char *expected, Mutation mutation) {
        m_mutations.insert(QString::fromLatin1(name), std::move(mutation));
        QTest::addRow("%s", name) << QString::fromUtf8(expected);
    };
    // Insert overwrites an existing key and adds an unknown one, so this helper serves both wrong
    // values and surplus fields.
    const auto set = [](const char *key, QJsonValue value) {
        return [key = QString::fromLatin1(key), value](ModuleCase &c) { c.metadata.insert(key, value); };
    };
    // Works on the compact text for spellings a QJsonObject would not keep. If the searched text
    // does not occur, the scene stays valid, so it must match the compact form without spaces.
    const auto rawReplace = [](const char *from, const char *to) {
        return [from = QByteArray(from), to = QByteArray(to)](ModuleCase &c) {
            c.rawMetadata = TobrinTest::compactJson(c.metadata).replace(from, to);
        };
    };

    add("valid", "", [](ModuleCase &) {});
    // A number with a zero fraction counts as an integer, whereas 1448.5 further down does not.
    add("width written 1086.0", "", rawReplace("\"width\":1086", "\"width\":1086.0"));
    add("sun patch present", "", set("sunPatches", QJsonArray{square()}));
    // Twelve polygons are accepted; the row with thirteen sun patches lies just past that count.
    add("twelve windows", "",
        set("windows",
            QJsonArray{square(), square(), square(), square(), square(), square(), square(), square(),
                       square(), square(), square(), square()}));
    // Both ends of the radius range belong to it, while 0.019 and 0.51 below fall outside.
    add("lamp radius 0.02", "", set("lampRadius", 0.02));
    add("lamp radius 0.5", "", set("lampRadius", 0.5));
    // This character takes three bytes in UTF-8, so 100 of them make 300 bytes. The row passes,
    // which shows that the title limit counts characters.
    add("title of 100 characters", "", set("title", QString(100, QChar(0x623F))));
    add("actions kind", "Unknown Tobrin room module",
        [](ModuleCase &c) { c.module.kind = QStringLiteral("pet.actions"); });
    add("other id", "Unknown Tobrin room module", [](ModuleCase &c) { c.module.id = QStringLiteral("H3"); });
    add("schema 2", "Unknown Tobrin room module", [](ModuleCase &c) { c.module.schemaVersion = 2; });
    // One byte above 64 * 1024, padded with newlines that JSON ignores. The next row, at exactly
    // 65536 bytes, is accepted.
    add("scene of 65537 bytes", "Module resource unreadable", [](ModuleCase &c) {
        const QByteArray bytes = TobrinTest::compactJson(c.metadata);
        c.rawMetadata = bytes + QByteArray(65'537 - bytes.size(), '\n');
    });
    add("scene of 65536 bytes", "", [](ModuleCase &c) {
        const QByteArray bytes = TobrinTest::compactJson(c.metadata);
        c.rawMetadata = bytes + QByteArray(65'536 - bytes.size(), '\n');
    });
    add("scene with a key twice", "Duplicate JSON key", [](ModuleCase &c) {
        c.rawMetadata = "{\"lampRadius\":0.2," + TobrinTest::compactJson(c.metadata).mid(1);
    });
    add("missing key", "Missing metadata field",
        [](ModuleCase &c) { c.metadata.remove(QStringLiteral("lamp")); });
    add("unknown key", "Unknown metadata field", set("ground", 1));
    add("width 1085", "Invalid integer metadata", set("width", 1085));
    // The text holds the right digits but is not converted to a number.
    add("width as a string", "Invalid integer metadata", set("width", QStringLiteral("1086")));
    add("height 1448.5", "Invalid integer metadata", set("height", 1448.5));
    add("schema version 2", "Invalid integer metadata", set("schemaVersion", 2));
    add("empty title", "Invalid Tobrin room metadata", set("title", QString()));
    add("title of 101 characters", "Invalid Tobrin room metadata",
        set("title", QString(101, QLatin1Char('a'))));
    add("title not a string", "Invalid Tobrin room metadata", set("title", 5));
    // At least one window is required, so an empty list is refused.
    add("no windows", "Invalid Tobrin room geometry", set("windows", QJsonArray{}));
    add("thirteen sun patches", "Invalid Tobrin room geometry",
        set("sunPatches",
            QJsonArray{square(), square(), square(), square(), square(), square(), square(), square(),
                       square(), square(), square(), square(), square()}));
    // Two points make no area. Together with the next two rows this pins the upper bound: 33
    // points fail and 32 pass.
    add("polygon of 2 points", "Invalid Tobrin room geometry", set("windows", QJsonArray{polygonOf(2)}));
    add("polygon of 33 points", "Invalid Tobrin room geometry", set("windows", QJsonArray{polygonOf(33)}));
    add("polygon of 32 points", "", set("windows", QJsonArray{polygonOf(32)}));
    add("point with y 1.01", "Invalid Tobrin room geometry",
        set("lamp", QJsonObject{{QStringLiteral("x"), 0.5}, {QStringLiteral("y"), 1.01}}));
    // A point has exactly the members x and y; a third one is refused just like a missing one.
    add("point with a third member", "Invalid Tobrin room geometry",
        set("lamp",
            QJsonObject{{QStringLiteral("x"), 0.5}, {QStringLiteral("y"), 0.5}, {QStringLiteral("z"), 0}}));
    add("point without y", "Invalid Tobrin room geometry",
        set("lamp", QJsonObject{{QStringLiteral("x"), 0.5}}));
    add("lamp radius 0.019", "Invalid Tobrin room geometry", set("lampRadius", 0.019));
    add("lamp radius 0.51", "Invalid Tobrin room geometry", set("lampRadius", 0.51));
    // The named picture exists and is listed, but it is not accepted as the base.
    add("base sunny", "Invalid Tobrin base scene", set("base", QStringLiteral("farm-sunny.png")));
    // File names are compared with regard to case, so the upper-case ending matches no listed
    // picture.
    add("night in upper case", "Missing Tobrin room variant", set("night", QStringLiteral("farm-night.PNG")));
    add("picture not listed", "Missing Tobrin room variant",
        [](ModuleCase &c) { c.unlisted.append(QStringLiteral("farm-storm.png")); });
    add("picture unreadable", "Module resource unreadable", [](ModuleCase &c) {
        c.readErrors.insert(QStringLiteral("farm-rain.png"), QStringLiteral("resource unavailable"));
    });
    // The listing is computed from this shorter picture, so its digest and size agree and the
    // missing row is what fails.
    add("picture one pixel short", "PNG geometry/frame count mismatch", [](ModuleCase &c) {
        c.files.insert(QStringLiteral("farm-snow.png"),
                       TobrinTest::roomPicture(QStringLiteral("snow"), QSize(1086, 1447)));
    });
    // The extra picture is a valid one of the right size; it fails because the scene has no use
    // for it.
    add("seventh picture", "Extra or missing Tobrin room resources", [](ModuleCase &c) {
        c.files.insert(QStringLiteral("farm-fog.png"), TobrinTest::roomPicture(QStringLiteral("sunny")));
    });
}

void TestModules::roomModule()
{
    QFETCH(QString, expected);
    ModuleCase c = roomCase();
    // The change is applied to a fresh room case, so rows do not influence each other.
    m_mutations.value(QString::fromLatin1(QTest::currentDataTag()))(c);
    QCOMPARE(runCase(c, false, QStringLiteral("scene.json")), expected);
}

void TestModules::inspectPngChecks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<QString>("failure");

    const QByteArray good = transparentPng(QSize(40, 20));
    // A plain picture compresses to very little. Varied pixels give a long data part, so cutting
    // the file in half falls well behind the header.
    QImage noise(64, 64, QImage::Format_ARGB32);
    for (int y = 0; y < 64; ++y) {
        // The values depend on the position alone, so the picture is the same in each run. For x 3
        // and y 2, red is 3 * 37 + 2 * 11 = 133, green 3 * 2 = 6 and blue (3 ^ 2) * 5 = 5.
        for (int x = 0; x < 64; ++x)
            noise.setPixel(x, y, qRgba((x * 37 + y * 11) & 0xff, (x * y) & 0xff, (x ^ y) * 5 & 0xff, 0xff));
    }
    const QByteArray noisy = png(noise);
    QTest::addRow("exact size") << good << QSize(40, 20) << QString();
    // Swapping the sides keeps the pixel count at 800, so width and height have to be compared
    // separately.
    QTest::addRow("other size") << good << QSize(20, 40)
                                << QStringLiteral("PNG geometry/frame count mismatch");
    QTest::addRow("not a PNG") << QByteArray("GIF89a not a png") << QSize(40, 20)
                               << QStringLiteral("PNG geometry/frame count mismatch");
    QTest::addRow("empty") << QByteArray() << QSize(40, 20)
                           << QStringLiteral("PNG geometry/frame count mismatch");
    // The PNG signature takes 8 bytes and the IHDR chunk 25, so 33 bytes hold the dimensions and
    // nothing after them. The expected failure is still the geometry one.
    QTest::addRow("header only") << good.left(33) << QSize(40, 20)
                                 << QStringLiteral("PNG geometry/frame count mismatch");
    // The dimensions are correct and pass first; the failure comes from decoding the pixels.
    QTest::addRow("data cut short") << noisy.left(noisy.size() / 2) << QSize(64, 64)
                                    << QStringLiteral("PNG decode failed");
}

void TestModules::inspectPngChecks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, expected);
    QFETCH(QString, failure);
    // An empty failure text stands for a picture that was accepted.
    QCOMPARE(failureOf([&] { inspectPng(bytes, expected); }), failure);
}

void TestModules::quitBetweenReads_data()
{
    QTest::addColumn<bool>("actions");
    QTest::addColumn<int>("readsBeforeQuit");
    // Reads are counted from 1, and the metadata file is the first, so read 2 is the first
    // picture.
    QTest::addRow("H3, first page") << true << 2;
    QTest::addRow("H3, a page of a later action") << true << 20;
    QTest::addRow("Rooms, first picture") << false << 2;
}

// The program quits while one file is checked: the check stops before the
// next read, with the session's own exception.
void TestModules::quitBetweenReads()
{
    QFETCH(bool, actions);
    QFETCH(int, readsBeforeQuit);
    // The gateway serves just to open a session and to invalidate it; the module's files come from
    // the store in memory.
    const auto gateway = TobrinUpdates::Internal::GatewayFactory::local(
        QUrl(QStringLiteral("http://127.0.0.1:9/")));
    const auto session = gateway->openSession();
    TobrinTest::MapResourceReader store;
    const ContentModule module = actions
        ? loadCase(actionCase(QStringLiteral("H3")), QStringLiteral("manifest.json"), store)
        : loadCase(roomCase(), QStringLiteral("scene.json"), store);
    const PetPlayback::ResourceReader files = store.reader();
    int reads = 0;
    // The read during which the program quits still returns its bytes. The reader therefore
    // reports no error, and stopping is left to the checkpoint.
    const PetPlayback::ResourceReader reader = [&](const QString &name, qint64 maxBytes) {
        if (++reads == readsBeforeQuit)
            gateway->invalidate();
        return files(name, maxBytes);
    };
    // Holds its own copy of the session and throws once the gateway has been invalidated.
    const auto checkpoint = [session] { session->requireCurrent(); };
    // The lambda is called on the spot so that the choice between the two validators fits into the
    // macro as one expression.
    QVERIFY_THROWS_EXCEPTION(TobrinUpdates::ResourceSessionChanged, [&] {
        if (actions)
            validateActionModule(module, reader, checkpoint);
        else
            validateRoomModule(module, reader, checkpoint);
    }());
    // A higher count would mean that another file was read after the session had ended.
    QCOMPARE(reads, readsBeforeQuit);
}

// QImage and its PNG support work without a GUI application, so a core application is enough.
QTEST_GUILESS_MAIN(TestModules)
#include "tst_modules.moc"
