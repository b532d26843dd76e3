/*
 * Checks that a bundle loads only when its index digest, its index and its files on disk agree,
 * and that a loaded snapshot hands out exact bytes until it is revoked. Tests write a small
 * fixture bundle into a temporary folder, or read or copy the generated one, then load it against
 * an index digest. Broken bundles come from one table whose edits change the folder and return the
 * digest to load with next, so a refusal can come from checks behind the digest comparison. The
 * tests share the fixture contents, built once, and the process working directory, which one test
 * moves.
 */
#include "bundlefixture.h"
#include "resources/modulevalidation.h"
#include "packbuilder.h"
#include "playback/packcatalog.h"
#include "resources/protectedsnapshot_p.h"
#include "resources/releaseconstants.h"
#include "snapshotcontract.h"
#include "temproot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/types.h>

using TobrinResources::ProtectedSnapshot;
using TobrinResources::ReleaseConstants;
using TobrinResources::Internal::loadProtectedSnapshot;
namespace BundleFolder = TobrinTest::BundleFolder;
namespace SnapshotContract = TobrinTest::SnapshotContract;

namespace {

// Four characters plus 60 zeros give 64 lower-case hex digits, the form the identity pattern
// further down expects of a revision. The letters in it matter too: a revision of digits alone
// would look the same in upper and lower case.
const QString kRevision = QStringLiteral("5eed") + QString(60, QLatin1Char('0'));

// The files of a small but complete bundle: both packs with 16-pixel frames
// and the room with full-size pictures.
const QMap<QString, QByteArray> &fixtureFiles()
{
    // Built on the first call and shared afterwards, so the tests that write the fixture bundle
    // start from the same bytes and the packs are generated once. Callers get a const reference
    // and must change copies on disk, not this map.
    static const QMap<QString, QByteArray> files = [] {
        QMap<QString, QByteArray> all;
        for (const QString &module : {QStringLiteral("H3"), QStringLiteral("OriginalVideo")}) {
            // The 16 is the frame size in pixels, which keeps the pack pictures small. Each pack
            // is keyed below its module folder, so its manifest becomes "H3/manifest.json", the
            // same form as the keys of the index.
            const TobrinTest::BuiltPack pack = TobrinTest::PackBuilder::tobrinPack(module, 16).build();
            for (auto it = pack.files.constBegin(); it != pack.files.constEnd(); ++it)
                all.insert(module + QLatin1Char('/') + it.key(), it.value());
        }
        const QMap<QString, QByteArray> rooms = TobrinTest::roomFiles();
        for (auto it = rooms.constBegin(); it != rooms.constEnd(); ++it)
            all.insert(QStringLiteral("Rooms/") + it.key(), it.value());
        return all;
    }();
    return files;
}

SnapshotContract::Probe sceneProbe()
{
    // The module, the name, a read limit of 65'536 bytes and the bytes a good read must return.
    // The expected bytes come from the fixture map, so the probe fits only a bundle written from
    // that map.
    return {QStringLiteral("Rooms"), QStringLiteral("scene.json"), 65'536,
            fixtureFiles().value(QStringLiteral("Rooms/scene.json"))};
}

QString sha256Of(const QByteArray &bytes)
{
    // Returns 64 lower-case digits, because toHex writes lower case. That matters where the result
    // is compared as text with the compiled digest.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray readAll(const QString &path)
{
    // A file that cannot be opened reads as empty bytes, the same as an empty file. Callers that
    // need to tell the two apart have to check in another way.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are made first, because opening a file for writing does not create
    // them. Existing content is truncated, so a shorter text leaves no tail of the old one. The
    // result is false when the open fails or fewer bytes are accepted than were given.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Edits of a bundle folder; each returns the index digest to load against.
QByteArray editIndex(const QString &root, const std::function<void(QJsonObject &)> &edit)
{
    // The index is read, changed in memory and written back, and the digest of the new text goes
    // to the caller. Loading with that digest passes the comparison with the index bytes, so the
    // edited content itself gets checked.
    QJsonObject top = BundleFolder::readIndex(root);
    edit(top);
    // Compact, so that an index of 1025 entries still fits its size bound.
    return BundleFolder::writeIndex(root, TobrinTest::compactJson(top));
}

QByteArray editFiles(const QString &root, const std::function<void(QJsonObject &)> &edit)
{
    // JSON values are copies, so changing the nested object alone would leave the index as it was.
    // The object is taken out, edited and put back under the same key before editIndex writes the
    // file.
    return editIndex(root, [&](QJsonObject &top) {
        QJsonObject files = top.value(QLatin1String("files")).toObject();
        edit(files);
        top.insert(QStringLiteral("files"), files);
    });
}

QByteArray editEntry(const QString &root, const QString &key, const std::function<void(QJsonObject &)> &edit)
{
    // The same take out, edit and put back, one level deeper. A key that is not in the index
    // starts as an empty object and is then added, so a misspelt key creates a broken new entry
    // instead of editing an existing one.
    return editFiles(root, [&](QJsonObject &files) {
        QJsonObject entry = files.value(key).toObject();
        edit(entry);
        files.insert(key, entry);
    });
}

QJsonObject readJson(const QString &root, const QString &key)
{
    // A missing or unparsable file gives an empty object, not an error, so edits on top of it
    // would write a file with nothing but the edited keys.
    return QJsonDocument::fromJson(readAll(root + QLatin1Char('/') + key)).object();
}

QByteArray editJson(const QString &root, const QString &key, const std::function<void(QJsonObject &)> &edit)
{
    // Rewrites a listed JSON file through replaceListed and returns the digest that gives back.
    // The manifest and scene rows below expect errors about the content, not about a stale digest,
    // so the index entry has to follow the new bytes.
    QJsonObject object = readJson(root, key);
    edit(object);
    return BundleFolder::replaceListed(root, key, TobrinTest::compactJson(object));
}

QByteArray editClip(const QString &root, const QString &module, const QString &clipId,
                    const std::function<void(QJsonObject &)> &edit)
{
    // A clip sits two levels down in the manifest, so both levels are put back in turn: the clip
    // into the clips, then the clips into the manifest. Leaving out either insert would drop the
    // edit without any error, and the row would then load cleanly.
    return editJson(root, module + QStringLiteral("/manifest.json"), [&](QJsonObject &manifest) {
        QJsonObject clips = manifest.value(QLatin1String("clips")).toObject();
        QJsonObject clip = clips.value(clipId).toObject();
        edit(clip);
        clips.insert(clipId, clip);
        manifest.insert(QStringLiteral("clips"), clips);
    });
}

QJsonArray pagesOf(const QString &root, const QString &module, const QString &clipId)
{
    // Each missing level on the way turns into an empty object or array, so an unknown clip gives
    // no pages.
    return readJson(root, module + QStringLiteral("/manifest.json"))
        .value(QLatin1String("clips"))
        .toObject()
        .value(clipId)
        .toObject()
        .value(QLatin1String("pages"))
        .toArray();
}

QString pageFile(const QString &root, const QString &module, const QString &clipId, int index)
{
    // The name has no module folder in front, and callers add it to form an index key. An index
    // past the last page gives an empty string, since at returns an undefined value there.
    return pagesOf(root, module, clipId).at(index).toObject().value(QLatin1String("file")).toString();
}

QJsonObject entryFor(int bytes, const QString &digest)
{
    // An entry that is well formed in itself: the stored and plain sizes are equal and so are the
    // two digests. Rows that add a bad name or too many entries use it so that nothing else in the
    // entry is wrong. No file has to exist for it, because those rows expect to fail before the
    // folder is compared.
    return QJsonObject{{QStringLiteral("encoding"), QStringLiteral("plain-metadata")},
                       {QStringLiteral("bytes"), bytes},
                       {QStringLiteral("sha256"), digest},
                       {QStringLiteral("plainBytes"), bytes},
                       {QStringLiteral("plainSHA256"), digest}};
}

using Mutation = std::function<QByteArray(const QString &root, const QByteArray &digest)>;

// One way to break a bundle and the exact error it must cause. A mutation gets the folder and the
// current index digest and returns the digest to load with: the new one if it rewrote the index,
// the old one if it changed other files or wants a mismatch. Where an edit breaks more than one
// rule, the expected text also fixes which check speaks first.
struct MutationRow
{
    // Used for the test row's name, where it is joined to the kind of bundle.
    const char *name;
    // Compared with the snapshot's error as a whole, so a change of wording in the loader must be
    // made here too.
    const char *expected;
    Mutation mutate;
};

// Builds the table of broken bundles. It is called once to name the rows and again by each run,
// which picks its row by position, so the order must not vary between calls. The lambdas at the
// top turn a small edit into a full mutation.
QList<MutationRow> mutationRows()
{
    // The edit is captured by value here and in the helpers below, because the returned lambda
    // runs long after the helper has ended and a reference would dangle.
    const auto index = [](std::function<void(QJsonObject &)> edit) {
        return [edit](const QString &root, const QByteArray &) { return editIndex(root, edit); };
    };
    const auto files = [](std::function<void(QJsonObject &)> edit) {
        return [edit](const QString &root, const QByteArray &) { return editFiles(root, edit); };
    };
    const auto entry = [](const char *key, std::function<void(QJsonObject &)> edit) {
        // The key is turned into a QString once, as the lambda is made, and the lambda owns that
        // copy.
        return [key = QString::fromLatin1(key), edit](const QString &root, const QByteArray &) {
            return editEntry(root, key, edit);
        };
    };
    // Goes through editJson, so the changed manifest is listed again and the loader gets as far as
    // the catalog rules.
    const auto manifest = [](const char *module, std::function<void(QJsonObject &)> edit) {
        return [module = QString::fromLatin1(module), edit](const QString &root, const QByteArray &) {
            return editJson(root, module + QStringLiteral("/manifest.json"), edit);
        };
    };
    const auto clip = [](const char *module, const char *id, std::function<void(QJsonObject &)> edit) {
        return [module = QString::fromLatin1(module), id = QString::fromLatin1(id),
                edit](const QString &root, const QByteArray &) { return editClip(root, module, id, edit); };
    };
    const auto scene = [](std::function<void(QJsonObject &)> edit) {
        return [edit](const QString &root, const QByteArray &) {
            return editJson(root, QStringLiteral("Rooms/scene.json"), edit);
        };
    };
    // A file or folder put into the bundle without touching the index.
    const auto place = [](const char *path, bool folder) {
        // The index is left alone and the old digest returned, so the index still matches and only
        // the comparison with the folder can object.
        return [path = QString::fromLatin1(path), folder](const QString &root, const QByteArray &digest) {
            const QString target = root + QLatin1Char('/') + path;
            if (folder)
                QDir().mkpath(target);
            else
                writeAll(target, QByteArrayLiteral("stray"));
            // The path is relative to the bundle, and the index says nothing about it.
            return digest;
        };
    };
    const auto link = [](const char *path, const char *target) {
        return [path = QString::fromLatin1(path),
                target = QString::fromLatin1(target)](const QString &root, const QByteArray &digest) {
            // QFile::link takes the existing file first and the new link second, the reverse of
            // this helper's arguments: link("shortcut", "Rooms") makes "shortcut" point at
            // "Rooms". The link holds an absolute path inside the same bundle, so it is refused
            // for being a link, not for where it leads.
            QFile::link(root + QLatin1Char('/') + target, root + QLatin1Char('/') + path);
            return digest;
        };
    };
    const auto badName = [](const char *key) {
        return [key = QString::fromLatin1(key)](const QString &root, const QByteArray &) {
            // Adds one entry whose only defect is its key. The value is a complete entry with 64
            // hex digits and a size of 5, and the other entries stay as they were.
            return editFiles(root, [&](QJsonObject &files) {
                files.insert(key, entryFor(5, QString(64, QLatin1Char('a'))));
            });
        };
    };

    return {
        {"index differs by one space", "resource index does not match compiled release",
         [](const QString &root, const QByteArray &digest) {
             // A space after the last brace leaves the JSON's meaning unchanged, so only a digest
             // over the raw bytes can notice it. The old digest is returned on purpose.
             const QString path = root + QStringLiteral("/protected-index.json");
             writeAll(path, readAll(path) + ' ');
             return digest;
         }},
        {"index missing", "resource unavailable",
         [](const QString &root, const QByteArray &digest) {
             QFile::remove(root + QStringLiteral("/protected-index.json"));
             return digest;
         }},
        {"index not JSON", "invalid resource JSON",
         [](const QString &root, const QByteArray &) {
             // The digest returned belongs to the broken text, so the bytes match and the failure
             // comes from parsing.
             return BundleFolder::writeIndex(root, QByteArrayLiteral("{\"format\":"));
         }},
        {"index is an array", "invalid resource JSON",
         [](const QString &root, const QByteArray &) { return BundleFolder::writeIndex(root, "[]"); }},
        {"index with an extra key", "unknown or missing resource fields",
         index([](QJsonObject &top) { top.insert(QStringLiteral("signature"), 1); })},
        {"index without product", "unknown or missing resource fields",
         index([](QJsonObject &top) { top.remove(QStringLiteral("product")); })},
        {"other format", "resource index scope invalid", index([](QJsonObject &top) {
             // Inserting under an existing key replaces its value, so the set of keys stays right
             // and the row tests the value alone.
             top.insert(QStringLiteral("format"), QStringLiteral("pet-tobrin.bundle"));
         })},
        {"schema version 2", "resource index scope invalid",
         index([](QJsonObject &top) { top.insert(QStringLiteral("schemaVersion"), 2); })},
        {"schema version as text", "resource index scope invalid",
         index([](QJsonObject &top) { top.insert(QStringLiteral("schemaVersion"), QStringLiteral("1")); })},
        {"other product", "resource index scope invalid",
         index([](QJsonObject &top) { top.insert(QStringLiteral("product"), QStringLiteral("pet-other")); })},
        {"revision in upper case", "resource index scope invalid", index([](QJsonObject &top) {
             // Upper case alone would leave a revision made only of digits unchanged, so the first
             // character is also replaced by "A". The fixture's "5eed00…" becomes "AEED00…": still
             // 64 characters, and now certain to hold an upper-case letter.
             top.insert(QStringLiteral("contentRevision"),
                        top.value(QLatin1String("contentRevision"))
                            .toString()
                            .toUpper()
                            .replace(0, 1, QLatin1Char('A')));
         })},
        {"modules reordered", "resource index scope invalid", index([](QJsonObject &top) {
             // The same three names in another order. The list has to match by position, not just
             // by membership.
             top.insert(
                 QStringLiteral("modules"),
                 QJsonArray{QStringLiteral("OriginalVideo"), QStringLiteral("H3"), QStringLiteral("Rooms")});
         })},
        {"files as an array", "resource index scope invalid",
         index([](QJsonObject &top) { top.insert(QStringLiteral("files"), QJsonArray{}); })},
        {"nine files", "resource entry count invalid", files([](QJsonObject &files) {
             // The old entries are dropped first, so exactly nine remain whatever the bundle held
             // before. Nine is too few, and the count is reported before anyone misses the
             // manifests.
             files = QJsonObject();
             for (int i = 0; i < 9; ++i)
                 files.insert(QStringLiteral("H3/f%1.png").arg(i),
                              entryFor(5, QString(64, QLatin1Char('a'))));
         })},
        {"1024 files pass the count", "extra or missing resource entries", files([](QJsonObject &files) {
             // The loop watches the size of the object, not i, because the two bundles start with
             // different numbers of entries: it adds as many as are needed to reach 1024. The
             // count passes, and the load then stops because nothing refers to the added entries.
             for (int i = 0; files.size() < 1024; ++i)
                 files.insert(QStringLiteral("Rooms/pad%1.png").arg(i),
                              entryFor(5, QString(64, QLatin1Char('a'))));
         })},
        {"1025 files", "resource entry count invalid", files([](QJsonObject &files) {
             // One entry more than the row above and the count itself is refused, which puts the
             // upper limit at 1024. The names differ by number, so each insert adds an entry.
             for (int i = 0; files.size() < 1025; ++i)
                 files.insert(QStringLiteral("Rooms/pad%1.png").arg(i),
                              entryFor(5, QString(64, QLatin1Char('a'))));
         })},
        {"name with two slashes", "invalid indexed resource name", badName("H3/a/b.png")},
        {"unknown module", "invalid indexed resource name", badName("Other/x.png")},
        {"name with two dots", "invalid indexed resource name", badName("H3/..x.png")},
        {"name starting with a dot", "invalid indexed resource name", badName("H3/.x.png")},
        {"empty name", "invalid indexed resource name", badName("H3/")},
        {"module in lower case", "invalid indexed resource name", badName("h3/x.png")},
        {"name of 122 characters", "invalid indexed resource name",
         [](const QString &root, const QByteArray &) {
             // 118 letters and the four characters of ".png" make a name of 122. The module and
             // the slash are not counted, so the whole key has 125.
             return editFiles(root, [](QJsonObject &files) {
                 // The letters themselves are allowed, which leaves the length as the only reason
                 // to refuse the name.
                 files.insert(QStringLiteral("H3/") + QString(118, QLatin1Char('a')) + QStringLiteral(".png"),
                              entryFor(5, QString(64, QLatin1Char('a'))));
             });
         }},
        {"entry not an object", "invalid indexed resource name",
         files([](QJsonObject &files) { files.insert(QStringLiteral("Rooms/farm-rain.png"), 5); })},
        {"entry with an extra key", "unknown or missing resource fields",
         entry("Rooms/farm-rain.png", [](QJsonObject &e) { e.insert(QStringLiteral("mode"), 1); })},
        {"other encoding", "resource encoding or digest invalid",
         entry("Rooms/farm-rain.png",
               [](QJsonObject &e) { e.insert(QStringLiteral("encoding"), QStringLiteral("aes-gcm")); })},
        {"digest in upper case", "resource encoding or digest invalid",
         entry("Rooms/farm-rain.png",
               [](QJsonObject &e) { e.insert(QStringLiteral("sha256"), QString(64, QLatin1Char('A'))); })},
        {"zero bytes", "invalid resource byte count",
         entry("Rooms/farm-rain.png",
               [](QJsonObject &e) {
                   // Both sizes go to zero together. Were only one changed, the entry would also
                   // break the rule that the stored and plain sizes agree.
                   e.insert(QStringLiteral("bytes"), 0);
                   e.insert(QStringLiteral("plainBytes"), 0);
               })},
        {"fractional bytes", "invalid resource byte count",
         entry("Rooms/farm-rain.png", [](QJsonObject &e) { e.insert(QStringLiteral("bytes"), 1.5); })},
        {"picture over 32 MiB", "invalid resource byte count",
         entry("Rooms/farm-rain.png",
               [](QJsonObject &e) {
                   // 32 MiB is 33'554'432 bytes, so this is one byte over. The index alone claims
                   // the size and no such file is written, which means the limit is applied to the
                   // entry.
                   e.insert(QStringLiteral("bytes"), 33'554'433);
                   e.insert(QStringLiteral("plainBytes"), 33'554'433);
               })},
        {"manifest over 256 KiB", "invalid resource byte count",
         entry("H3/manifest.json",
               [](QJsonObject &e) {
                   // 256 KiB is 262'144 bytes, so this is one over the limit for a manifest. It is
                   // far below the 32 MiB for pictures, which shows that the limit depends on the
                   // kind of file.
                   e.insert(QStringLiteral("bytes"), 262'145);
                   e.insert(QStringLiteral("plainBytes"), 262'145);
               })},
        {"plain size differs", "resource size/encoding mismatch",
         entry("Rooms/farm-rain.png",
               [](QJsonObject &e) {
                   // Both sizes stay valid counts and differ by one, so the entry passes the range
                   // check and fails the comparison.
                   e.insert(QStringLiteral("plainBytes"), e.value(QLatin1String("bytes")).toInt() + 1);
               })},
        {"plain digest differs", "resource size/encoding mismatch",
         entry(
             "Rooms/farm-rain.png",
             [](QJsonObject &e) { e.insert(QStringLiteral("plainSHA256"), QString(64, QLatin1Char('b'))); })},
        {"manifest digest wrong", "action metadata unavailable",
         entry("OriginalVideo/manifest.json",
               [](QJsonObject &e) {
                   // Both digests change together, as two different ones would already be refused
                   // as a mismatch within the entry. The entry now looks right and fails only when
                   // the manifest's real bytes are hashed.
                   e.insert(QStringLiteral("sha256"), QString(64, QLatin1Char('b')));
                   e.insert(QStringLiteral("plainSHA256"), QString(64, QLatin1Char('b')));
               })},
        {"manifest not listed", "action metadata unavailable",
         files([](QJsonObject &files) { files.remove(QStringLiteral("H3/manifest.json")); })},
        {"other pack id", "invalid Tobrin paged catalog",
         manifest(
             "H3",
             [](QJsonObject &m) { m.insert(QStringLiteral("pack_id"), QStringLiteral("tobrin-3d-h3-v1")); })},
        {"manifest that does not parse", "invalid Tobrin paged catalog",
         manifest("H3", [](QJsonObject &m) { m.insert(QStringLiteral("runtimeSchema"), 2); })},
        {"seven actions", "invalid Tobrin paged catalog",
         manifest("OriginalVideo",
                  [](QJsonObject &m) {
                      // Removing one clip also lowers the number of frames, yet the row expects
                      // the catalog error, so the set of actions is checked before the frame
                      // total.
                      QJsonObject clips = m.value(QLatin1String("clips")).toObject();
                      clips.remove(QStringLiteral("dance"));
                      m.insert(QStringLiteral("clips"), clips);
                  })},
        {"766 frames in H3", "Tobrin frame coverage changed",
         clip("H3", "drink",
              [](QJsonObject &c) {
                  // Takes one frame off the last page and one off the clip's own total. The two
                  // still add up, so the manifest parses and only the total over the pack is
                  // wrong.
                  QJsonArray pages = c.value(QLatin1String("pages")).toArray();
                  QJsonObject last = pages.last().toObject();
                  last.insert(QStringLiteral("frameCount"),
                              last.value(QLatin1String("frameCount")).toInt() - 1);
                  // The changed page goes back into the array, and the array into the clip below,
                  // since both are copies.
                  pages.replace(pages.size() - 1, last);
                  c.insert(QStringLiteral("pages"), pages);
                  c.insert(QStringLiteral("frameCount"), c.value(QLatin1String("frameCount")).toInt() - 1);
              })},
        {"page of 33 frames", "catalog page mismatch",
         clip("H3", "idle",
              [](QJsonObject &c) {
                  // Re-page the clip in runs of 33 frames over its own page files.
                  const QJsonArray pages = c.value(QLatin1String("pages")).toArray();
                  // The frames are split again without a gap: 70 frames would give pages starting
                  // at 0, 33 and 66 with 33, 33 and 4 frames. The pages need to stay contiguous so
                  // that the error comes from their length.
                  const int frames = c.value(QLatin1String("frameCount")).toInt();
                  QJsonArray repaged;
                  // The variable n walks the old pages to reuse their file names and digests. The
                  // clip needs at least as many old pages as new ones, since a page past the end
                  // would be an object without a file.
                  for (int start = 0, n = 0; start < frames; start += 33, ++n) {
                      QJsonObject page = pages.at(n).toObject();
                      page.insert(QStringLiteral("startFrame"), start);
                      page.insert(QStringLiteral("frameCount"), qMin(33, frames - start));
                      // Eleven columns hold 33 frames in three full rows.
                      page.insert(QStringLiteral("columns"), 11); // a page the parser still takes
                      repaged.append(page);
                  }
                  c.insert(QStringLiteral("pages"), repaged);
              })},
        {"clip as a whole atlas", "catalog page mismatch",
         clip("OriginalVideo", "drink",
              [](QJsonObject &c) {
                  // The page list is replaced by a file and a column count on the clip itself,
                  // both taken from the first page. The file is one that is listed, so the refusal
                  // is about the form of the clip.
                  const QJsonObject first = c.value(QLatin1String("pages")).toArray().at(0).toObject();
                  c.remove(QStringLiteral("pages"));
                  c.insert(QStringLiteral("file"), first.value(QLatin1String("file")));
                  c.insert(QStringLiteral("columns"), first.value(QLatin1String("columns")));
              })},
        {"page digest differs from the index", "catalog page mismatch",
         clip("H3", "water",
              [](QJsonObject &c) {
                  // Only the digest within the manifest changes. The manifest is listed again with
                  // its new bytes and the index still has the right digest for the page, so the
                  // two now disagree about the same file.
                  QJsonArray pages = c.value(QLatin1String("pages")).toArray();
                  QJsonObject page = pages.at(0).toObject();
                  page.insert(QStringLiteral("sha256"), QString(64, QLatin1Char('c')));
                  pages.replace(0, page);
                  c.insert(QStringLiteral("pages"), pages);
              })},
        {"page not listed", "catalog page mismatch",
         [](const QString &root, const QByteArray &) {
             // Page names come from the manifest, which differs between the fixture and the
             // generated bundle, so the name is looked up instead of written out. The file stays
             // on disk, and the catalog check reports the missing entry before the folder is
             // compared.
             const QString page = pageFile(root, QStringLiteral("H3"), QStringLiteral("sow"), 0);
             return editFiles(root, [&](QJsonObject &files) { files.remove(QStringLiteral("H3/") + page); });
         }},
        {"sound not listed", "catalog audio missing",
         files([](QJsonObject &files) { files.remove(QStringLiteral("OriginalVideo/dance_tobrin.m4a")); })},
        {"scene not JSON", "invalid resource JSON",
         [](const QString &root, const QByteArray &) {
             // The broken text is listed properly, so its digest matches and the parser is what
             // refuses it.
             return BundleFolder::replaceListed(root, QStringLiteral("Rooms/scene.json"), "{\"title\"");
         }},
        {"scene not listed", "room metadata unavailable",
         files([](QJsonObject &files) { files.remove(QStringLiteral("Rooms/scene.json")); })},
        {"scene with an extra key", "unknown or missing resource fields",
         scene([](QJsonObject &s) { s.insert(QStringLiteral("ground"), 1); })},
        {"scene without lamp", "unknown or missing resource fields",
         scene([](QJsonObject &s) { s.remove(QStringLiteral("lamp")); })},
        {"room width 1085", "Tobrin room dimensions invalid",
         scene([](QJsonObject &s) { s.insert(QStringLiteral("width"), 1085); })},
        {"room schema 2", "Tobrin room dimensions invalid",
         scene([](QJsonObject &s) { s.insert(QStringLiteral("schemaVersion"), 2); })},
        {"room title of 101 characters", "Tobrin room dimensions invalid",
         scene([](QJsonObject &s) { s.insert(QStringLiteral("title"), QString(101, QLatin1Char('t'))); })},
        {"sunny base", "Tobrin base room invalid",
         scene([](QJsonObject &s) { s.insert(QStringLiteral("base"), QStringLiteral("farm-sunny.png")); })},
        {"night in upper case", "Tobrin room variant missing",
         scene([](QJsonObject &s) { s.insert(QStringLiteral("night"), QStringLiteral("farm-night.PNG")); })},
        {"picture not listed", "Tobrin room variant missing",
         files([](QJsonObject &files) { files.remove(QStringLiteral("Rooms/farm-storm.png")); })},
        {"listed file nobody uses", "extra or missing resource entries",
         [](const QString &root, const QByteArray &) {
             // This file is both on disk and in the index, so the folder agrees with the index. It
             // is refused because neither a manifest nor the scene refers to it, unlike the stray
             // files below, which the index does not know.
             return BundleFolder::replaceListed(root, QStringLiteral("H3/extra.m4a"), "sound");
         }},
        {"unlisted file in a module", "bundle members or authorization changed",
         place("H3/stray.png", false)},
        {"hidden file in a module", "bundle members or authorization changed", place("Rooms/.thumbs", false)},
        {"listed file deleted", "bundle members or authorization changed",
         [](const QString &root, const QByteArray &digest) {
             // The index still lists the picture, so the folder has one file too few. The returned
             // digest is still right because the index was not written again.
             QFile::remove(root + QStringLiteral("/Rooms/farm-rain.png"));
             return digest;
         }},
        {"stray file in the root", "unlisted bundle file", place("readme.txt", false)},
        {"index name in other case", "unlisted bundle file", place("Protected-Index.json", false)},
        {"other folder in the root", "unlisted bundle module", place("Extra", true)},
        {"hidden folder in the root", "unlisted bundle module", place(".cache", true)},
        {"module folder in lower case", "unlisted bundle module", place("h3", true)},
        {"folder inside a module", "nonregular bundle member", place("Rooms/old", true)},
        {"link in the root", "linked bundle member", link("shortcut", "Rooms")},
        {"link inside a module", "nonregular bundle member", link("H3/alias.png", "Rooms/farm-rain.png")},
        {"pipe in the root", "unlisted bundle module",
         [](const QString &root, const QByteArray &digest) {
             ::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe")).constData(), 0600);
             // A pipe is neither a regular file nor a folder, and the loader is expected to report
             // it with the same words as an unknown folder. Opening a pipe for reading can wait
             // for a writer without end, so the loader must judge it by its type; otherwise this
             // row could hang instead of failing.
             return digest;
         }},
    };
}

} // namespace

// Qt Test finds the tests through the private slots and runs them in the order of their
// declaration. A slot ending in _data fills the table for the test of the same name, so the two
// must be renamed together.
class TestBundle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fixtureLoads();
    void generatedBundleLoads();
    void generatedPacksValidate();
    void invalidRoot_data();
    void invalidRoot();
    void mutations_data();
    void mutations();
    void readRequests_data();
    void readRequests();
    void changedAfterLoad_data();
    void changedAfterLoad();
    void revokedReaders();
    void readerOutlivesSnapshot();

private:
    // A fresh fixture bundle below the temporary root; returns its index digest.
    QByteArray writeFixture(const QString &root) const;
};

void TestBundle::initTestCase()
{
    // Qt Test runs this slot first and skips the tests if it fails, so an empty fixture is
    // reported once here instead of as a failure in each of them.
    QVERIFY(!fixtureFiles().isEmpty());
}

QByteArray TestBundle::writeFixture(const QString &root) const
{
    // Writes the same contents each time with the fixed revision. A test can damage its own folder
    // without affecting the next one.
    return BundleFolder::write(root, fixtureFiles(), kRevision);
}

void TestBundle::fixtureLoads()
{
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("EncryptedAssets"));
    const QByteArray digest = writeFixture(root);
    // The digest is hex text of 64 characters, not the 32 raw bytes.
    QCOMPARE(digest.size(), 64);

    const auto snapshot = loadProtectedSnapshot(root, digest);
    QVERIFY2(snapshot->available(), qPrintable(snapshot->error()));
    QCOMPARE(snapshot->error(), QString());
    // Four parts joined by colons: the product, a fixed release name, the content revision and the
    // index digest. A change of either the revision or the index bytes thus gives another
    // identity.
    QCOMPARE(snapshot->identity(),
             QStringLiteral("pet-tobrin:qt-release-pet-tobrin-v1:") + kRevision + QLatin1Char(':')
                 + QString::fromLatin1(digest));
    QCOMPARE(snapshot->modules(),
             QStringList({QStringLiteral("H3"), QStringLiteral("OriginalVideo"), QStringLiteral("Rooms")}));

    // Every listed file reads back exactly, through read and through readers.
    const QMap<QString, QByteArray> &files = fixtureFiles();
    // Splits each key at its first slash: "Rooms/scene.json" gives the module "Rooms" and the name
    // "scene.json".
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString module = it.key().section(QLatin1Char('/'), 0, 0);
        const QString name = it.key().section(QLatin1Char('/'), 1);
        // The limit is exactly the file's size, so a file that just fits must be accepted. The
        // reader further down gets the largest limit that requests may carry.
        const PetPlayback::ReadResult read = snapshot->read(module, name, it.value().size());
        QCOMPARE(read.error, QString());
        QCOMPARE(read.bytes, it.value());
        QCOMPARE(snapshot->reader(module)(name, 33'554'432).bytes, it.value());
    }

    // The same bundle under the compiled digest is another build's bundle.
    const auto compiled = ProtectedSnapshot::load(root);
    // A refused snapshot is still an object that can be asked. It has an error but no identity and
    // no modules, and reads from it fail with the same text as reads after a revocation.
    QVERIFY(!compiled->available());
    QCOMPARE(compiled->error(), QStringLiteral("resource index does not match compiled release"));
    QCOMPARE(compiled->identity(), QString());
    QCOMPARE(compiled->modules(), QStringList());
    QCOMPARE(compiled->read(QStringLiteral("Rooms"), QStringLiteral("scene.json"), 65'536).error,
             QStringLiteral("resource authorization expired"));
}

void TestBundle::generatedBundleLoads()
{
    if (!TobrinTest::generatedBundleBuilt())
        QSKIP("The generated bundle build/bin/EncryptedAssets is not part of this build");
    // Loads against the digest compiled into the program, so it passes only if the bundle and the
    // program come from the same build.
    const auto snapshot = ProtectedSnapshot::load(TobrinTest::generatedBundlePath());
    QVERIFY2(snapshot->available(), qPrintable(snapshot->error()));
    const QByteArray indexBytes = readAll(TobrinTest::generatedBundlePath()
                                          + QStringLiteral("/protected-index.json"));
    // Hashes the index apart from the loader, which confirms that the compiled constant is the
    // digest of the raw file as hex text.
    QCOMPARE(sha256Of(indexBytes).toLatin1(), ReleaseConstants::instance().bundleIndexDigest());
    // The anchors \A and \z bind the pattern to the whole text, so nothing may stand before or
    // after it, not even a line break.
    static const QRegularExpression form(
        QStringLiteral("\\Apet-tobrin:qt-release-pet-tobrin-v1:[0-9a-f]{64}:[0-9a-f]{64}\\z"));
    QVERIFY2(form.match(snapshot->identity()).hasMatch(), qPrintable(snapshot->identity()));
    const QString revision
        = QJsonDocument::fromJson(indexBytes).object().value(QLatin1String("contentRevision")).toString();
    // Counting from 0, part 2 is the revision and part 3 the digest. The pattern above proves only
    // their form; these two comparisons tie them to the index that was loaded.
    QCOMPARE(snapshot->identity().section(QLatin1Char(':'), 2, 2), revision);
    QCOMPARE(snapshot->identity().section(QLatin1Char(':'), 3, 3),
             QString::fromLatin1(ReleaseConstants::instance().bundleIndexDigest()));
}

void TestBundle::generatedPacksValidate()
{
    if (!TobrinTest::generatedBundleBuilt())
        QSKIP("The generated bundle build/bin/EncryptedAssets is not part of this build");
    const auto snapshot = ProtectedSnapshot::load(TobrinTest::generatedBundlePath());
    QVERIFY2(snapshot->available(), qPrintable(snapshot->error()));
    // The index is read directly from the folder here to describe the modules for the validators,
    // while their file contents come through the snapshot's readers.
    const QJsonObject files
        = BundleFolder::readIndex(TobrinTest::generatedBundlePath()).value(QLatin1String("files")).toObject();

    // Builds a module description from the index entries whose key starts with the given module.
    // Names lose the folder, so "H3/manifest.json" becomes "manifest.json", the form in which
    // readers take them.
    const auto moduleOf = [&](const QString &id, const QString &kind, int schema) {
        TobrinUpdates::ContentModule module{id, kind, schema, {}};
        for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
            if (it.key().section(QLatin1Char('/'), 0, 0) != id)
                continue;
            const QJsonObject entry = it.value().toObject();
            // JSON numbers are doubles, which hold whole sizes of up to 32 MiB exactly, so the
            // conversion to qint64 loses nothing.
            module.files.append({it.key().section(QLatin1Char('/'), 1),
                                 entry.value(QLatin1String("sha256")).toString(),
                                 qint64(entry.value(QLatin1String("bytes")).toDouble())});
        }
        return module;
    };

    // Matched by position with the list of folders below: the first id belongs to H3 and the
    // second to OriginalVideo. The two lists must be kept in the same order.
    const QStringList packIds = {QStringLiteral("tobrin-2d-h3-v1"),
                                 QStringLiteral("tobrin-2d-originalvideo-v1")};
    const QStringList packs = {QStringLiteral("H3"), QStringLiteral("OriginalVideo")};
    for (qsizetype i = 0; i < packs.size(); ++i) {
        // 262'144 bytes is 256 KiB, the largest manifest the index may list, so the limit cannot
        // refuse a manifest that has loaded.
        const PetPlayback::ReadResult manifest = snapshot->read(packs.at(i), QStringLiteral("manifest.json"),
                                                                262'144);
        QCOMPARE(manifest.error, QString());
        QString error;
        const auto catalog = PetPlayback::parsePackCatalog(manifest.bytes, &error);
        // Checked before the catalog is used, because the lines below reach into the optional and
        // an empty one must not be dereferenced.
        QVERIFY2(catalog.has_value(), qPrintable(error));
        QCOMPARE(catalog->packId, packIds.at(i));
        QCOMPARE(catalog->frameWidth, 320);
        QVERIFY(catalog->clips.value(QStringLiteral("idle")).loop);
        // The validators report a refusal by throwing, so a plain return means success. The
        // exception is caught here to put the pack's name and the reason into the test's failure
        // message.
        try {
            TobrinResources::validateActionModule(moduleOf(packs.at(i), QStringLiteral("pet.actions"), 4),
                                                  snapshot->reader(packs.at(i)));
        } catch (const std::runtime_error &e) {
            QFAIL(qPrintable(packs.at(i) + QStringLiteral(": ") + QString::fromUtf8(e.what())));
        }
    }
    try {
        // The room goes through its own validator, with schema 1 where the packs use 4.
        TobrinResources::validateRoomModule(
            moduleOf(QStringLiteral("Rooms"), QStringLiteral("room.scene"), 1),
            snapshot->reader(QStringLiteral("Rooms")));
    } catch (const std::runtime_error &e) {
        QFAIL(e.what());
    }
}

void TestBundle::invalidRoot_data()
{
    // A row carries just a word, because the paths depend on a temporary folder that exists only
    // once the test runs.
    QTest::addColumn<QString>("kind");
    QTest::addRow("relative") << QStringLiteral("relative");
    QTest::addRow("empty") << QStringLiteral("empty");
    QTest::addRow("missing") << QStringLiteral("missing");
    QTest::addRow("a file") << QStringLiteral("file");
    QTest::addRow("a link to the bundle") << QStringLiteral("link");
    QTest::addRow("below a linked folder") << QStringLiteral("linked parent");
}

void TestBundle::invalidRoot()
{
    QFETCH(QString, kind);
    TobrinTest::TempRoot temp;
    const QString real = temp.filePath(QStringLiteral("real/EncryptedAssets"));
    // A complete bundle is written for each kind, so a root is refused for the way it is given and
    // not for what lies behind it.
    const QByteArray digest = writeFixture(real);
    // Stays empty for the kind "empty", which is why no branch below names it.
    QString root;
    if (kind == QLatin1String("relative")) {
        // The working directory is moved so that this relative path does lead to the real bundle.
        // Without that the row would be the same as a missing folder.
        root = QStringLiteral("real/EncryptedAssets");
        QDir::setCurrent(temp.path());
    } else if (kind == QLatin1String("missing")) {
        root = temp.filePath(QStringLiteral("absent"));
    } else if (kind == QLatin1String("file")) {
        // An existing regular file where a folder is needed.
        root = real + QStringLiteral("/protected-index.json");
    } else if (kind == QLatin1String("link")) {
        root = temp.filePath(QStringLiteral("EncryptedAssets"));
        QVERIFY(QFile::link(real, root));
    } else if (kind == QLatin1String("linked parent")) {
        // The last folder of this path is real and only its parent is a link, so looking at the
        // last part alone would not find it.
        QVERIFY(QFile::link(temp.filePath(QStringLiteral("real")), temp.filePath(QStringLiteral("alias"))));
        root = temp.filePath(QStringLiteral("alias/EncryptedAssets"));
    }
    const auto snapshot = loadProtectedSnapshot(root, digest);
    // The working directory belongs to the whole process and may now lie in a temporary folder. It
    // is moved before the first comparison, because a failing QCOMPARE returns at once and would
    // leave later tests in that folder.
    QDir::setCurrent(QDir::rootPath());
    QCOMPARE(snapshot->error(), QStringLiteral("invalid resource root"));
    QVERIFY(!snapshot->available());
    QCOMPARE(snapshot->identity(), QString());
    // The plain absolute path to the same files loads, so the refusal above was about the path. It
    // also needs the temporary root to have no link among its parents.
    QVERIFY(loadProtectedSnapshot(real, digest)->available());
}

void TestBundle::mutations_data()
{
    QTest::addColumn<bool>("generated");
    // Rows carry a position in mutationRows, since a plain int goes into a test column without
    // registering a type for the function.
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("expected");
    const QList<MutationRow> rows = mutationRows();
    // Every mutation is listed for both bundles, the fixture ones first. The prefix keeps the
    // names apart, as in "fixture: index missing" and "generated: index missing".
    for (const bool generated : {false, true}) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QTest::addRow("%s: %s", generated ? "generated" : "fixture", rows.at(i).name)
                << generated << int(i) << QString::fromUtf8(rows.at(i).expected);
        }
    }
}

void TestBundle::mutations()
{
    QFETCH(bool, generated);
    QFETCH(int, row);
    QFETCH(QString, expected);

    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("EncryptedAssets"));
    QByteArray digest;
    if (generated) {
        // Checked when the row runs, so a build without the generated bundle shows these rows as
        // skipped instead of leaving them out.
        if (!TobrinTest::generatedBundleBuilt())
            QSKIP("The generated bundle build/bin/EncryptedAssets is not part of this build");
        // The mutation works on a copy, as the built bundle is read by other tests. The copy must
        // have the same index bytes, because it is loaded with the compiled digest.
        QVERIFY(BundleFolder::copy(TobrinTest::generatedBundlePath(), root));
        digest = ReleaseConstants::instance().bundleIndexDigest();
    } else {
        digest = writeFixture(root);
    }
    // The untouched copy loads, so the failure below is the mutation's alone.
    const auto untouched = loadProtectedSnapshot(root, digest);
    QVERIFY2(untouched->available(), qPrintable(untouched->error()));

    const QByteArray expectedDigest = mutationRows().at(row).mutate(root, digest);
    // Each mutation must return a digest in full. A helper that failed and returned something
    // shorter would otherwise look like an ordinary refusal.
    QCOMPARE(expectedDigest.size(), 64);
    const auto snapshot = loadProtectedSnapshot(root, expectedDigest);
    // The error must match word for word, so a row cannot pass because some other check happened
    // to fail.
    QCOMPARE(snapshot->error(), expected);
    QVERIFY(!snapshot->available());
    QCOMPARE(snapshot->identity(), QString());
    QCOMPARE(snapshot->modules(), QStringList());
    QCOMPARE(snapshot->read(QStringLiteral("H3"), QStringLiteral("manifest.json"), 262'144).error,
             QStringLiteral("resource authorization expired"));
    // Revoking a snapshot that never became available must also report success.
    QVERIFY(snapshot->revoke());
}

void TestBundle::readRequests_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("sizeDelta"); // maxBytes relative to the listed size of Rooms/scene.json
    QTest::addColumn<qint64>("maxBytes");  // used when not 0
    QTest::addColumn<QString>("error");

    const QString scene = QStringLiteral("scene.json");
    const QString rooms = QStringLiteral("Rooms");
    // Both numbers are 0, which means a limit equal to the size of the scene file.
    QTest::addRow("exact size") << rooms << scene << qint64(0) << qint64(0) << QString();
    QTest::addRow("largest limit") << rooms << scene << qint64(0) << qint64(33'554'432) << QString();
    QTest::addRow("one byte short") << rooms << scene << qint64(-1) << qint64(0)
                                    << QStringLiteral("resource not listed or exceeds budget");
    // The limit 0 is written as -1 here, because 0 in this column already means that the size
    // decides.
    QTest::addRow("limit 0") << rooms << scene << qint64(0) << qint64(-1)
                             << QStringLiteral("invalid resource request");
    QTest::addRow("limit over 32 MiB")
        << rooms << scene << qint64(0) << qint64(33'554'433) << QStringLiteral("invalid resource request");
    QTest::addRow("unknown module") << QStringLiteral("Other") << scene << qint64(0) << qint64(0)
                                    << QStringLiteral("invalid resource request");
    QTest::addRow("module in lower case") << QStringLiteral("rooms") << scene << qint64(0) << qint64(0)
                                          << QStringLiteral("invalid resource request");
    // The target does exist one folder up. The request is refused for its form, before any lookup,
    // which the different text of the "not listed" row shows.
    QTest::addRow("path in the name") << rooms << QStringLiteral("../protected-index.json") << qint64(0)
                                      << qint64(0) << QStringLiteral("invalid resource request");
    QTest::addRow("hidden name") << rooms << QStringLiteral(".scene.json") << qint64(0) << qint64(0)
                                 << QStringLiteral("invalid resource request");
    // A proper name that the index does not have. It shares its error with a limit that is too
    // small, so a caller cannot tell the two apart by the text.
    QTest::addRow("not listed") << rooms << QStringLiteral("farm-fog.png") << qint64(0) << qint64(0)
                                << QStringLiteral("resource not listed or exceeds budget");
    QTest::addRow("listed in another module") << QStringLiteral("H3") << scene << qint64(0) << qint64(0)
                                              << QStringLiteral("resource not listed or exceeds budget");
}

void TestBundle::readRequests()
{
    QFETCH(QString, module);
    QFETCH(QString, name);
    QFETCH(qint64, sizeDelta);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, error);

    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("EncryptedAssets"));
    // The fixture is written while the arguments are evaluated, so the folder is complete before
    // the loader starts.
    const auto snapshot = loadProtectedSnapshot(root, writeFixture(root));
    QVERIFY(snapshot->available());
    const QByteArray scene = fixtureFiles().value(QStringLiteral("Rooms/scene.json"));
    // Turns the two columns into one limit: 0 gives the scene's size plus the delta, a negative
    // value gives 0, and anything else is used as it is. With a delta of -1 and a maximum of 0, a
    // scene of 500 bytes would be read with a limit of 499.
    const qint64 limit = maxBytes == 0 ? scene.size() + sizeDelta : (maxBytes < 0 ? 0 : maxBytes);

    const PetPlayback::ReadResult result = snapshot->read(module, name, limit);
    QCOMPARE(result.error, error);
    QCOMPARE(result.bytes, error.isEmpty() ? scene : QByteArray());
    // Making a reader for an unknown module does not fail by itself; the error arrives when the
    // reader is called, with the same text as from read.
    const PetPlayback::ReadResult viaReader = snapshot->reader(module)(name, limit);
    QCOMPARE(viaReader.error, error);
    // A refused request is the caller's problem and leaves the snapshot usable.
    QVERIFY(snapshot->available());
}

void TestBundle::changedAfterLoad_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("error");
    QTest::addRow("same size, other bytes")
        << QStringLiteral("same size") << QStringLiteral("stored resource digest mismatch");
    QTest::addRow("other size") << QStringLiteral("other size") << QStringLiteral("resource size changed");
    QTest::addRow("removed") << QStringLiteral("removed") << QStringLiteral("resource unavailable");
    QTest::addRow("replaced by a link")
        << QStringLiteral("link") << QStringLiteral("linked or relative resource path");
    QTest::addRow("replaced by a folder")
        << QStringLiteral("folder") << QStringLiteral("resource unavailable");
}

void TestBundle::changedAfterLoad()
{
    QFETCH(QString, change);
    QFETCH(QString, error);

    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("EncryptedAssets"));
    const auto snapshot = loadProtectedSnapshot(root, writeFixture(root));
    QVERIFY(snapshot->available());
    const QString picture = root + QStringLiteral("/Rooms/farm-sunny.png");
    const QByteArray original = readAll(picture);
    // The picture is read once while intact. The later read must still notice the change, so an
    // earlier success may not stand in for a new check.
    QCOMPARE(snapshot->read(QStringLiteral("Rooms"), QStringLiteral("farm-sunny.png"), 33'554'432).bytes,
             original);

    // Done for every kind, since neither a link nor a folder can be made where a file still
    // stands. For "removed" this is the whole change, so it has no branch below.
    QFile::remove(picture);
    if (change == QLatin1String("same size")) {
        QByteArray other = original;
        // Flipping one bit in the middle keeps the size and is certain to change the byte, so only
        // the digest can reveal it.
        other[other.size() / 2] = char(other.at(other.size() / 2) ^ 0x40);
        QVERIFY(writeAll(picture, other));
    } else if (change == QLatin1String("other size")) {
        // One extra byte, reported as a change of size and not as a wrong digest.
        QVERIFY(writeAll(picture, original + 'x'));
    } else if (change == QLatin1String("link")) {
        // The link leads to an exact copy of the picture, whose size and digest would both be
        // right. The refusal therefore has to come from the link itself.
        QVERIFY(writeAll(temp.filePath(QStringLiteral("copy.png")), original));
        QVERIFY(QFile::link(temp.filePath(QStringLiteral("copy.png")), picture));
    } else if (change == QLatin1String("folder")) {
        // Creates a folder that bears the picture's name.
        QVERIFY(QDir().mkpath(picture));
    }

    // The limit is the largest that is allowed, so no outcome can be blamed on the budget.
    const PetPlayback::ReadResult result = snapshot->reader(QStringLiteral("Rooms"))(
        QStringLiteral("farm-sunny.png"), 33'554'432);
    QCOMPARE(result.error, error);
    QVERIFY(result.bytes.isEmpty());
    // One bad file does not take the snapshot down; others still read.
    QVERIFY(snapshot->available());
    QCOMPARE(snapshot->read(QStringLiteral("Rooms"), QStringLiteral("farm-rain.png"), 33'554'432).error,
             QString());
}

void TestBundle::revokedReaders()
{
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("EncryptedAssets"));
    const auto snapshot = loadProtectedSnapshot(root, writeFixture(root));
    const QString expired = QStringLiteral("resource authorization expired");
    // The steps are in a shared contract check, which gets the snapshot, the scene as a probe and
    // the error texts to expect. Both texts are the same for this kind of snapshot.
    SnapshotContract::checkRevocation(*snapshot, sceneProbe(), {expired, expired});
}

void TestBundle::readerOutlivesSnapshot()
{
    TobrinTest::TempRoot temp;
    const QString root = temp.filePath(QStringLiteral("EncryptedAssets"));
    // The snapshot is passed on directly and no handle is kept here, so this test does not prolong
    // its life. The temporary folder is declared first and remains until the check has returned.
    SnapshotContract::checkReaderOutlivesSnapshot(loadProtectedSnapshot(root, writeFixture(root)),
                                                  sceneProbe());
}

// Runs without a GUI application, so the tests need no display. The moc file has to be included
// below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestBundle)
#include "tst_bundle.moc"
