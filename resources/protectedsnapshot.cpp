/*
 * Opens a resource folder, proves that it matches a known index digest, and then serves its files
 * while it is not revoked. Loading checks the index first, then the action catalogs and the room
 * scene against the index entries, and last the folder's contents by name. Pages, sounds and
 * pictures are not opened at load time; each read compares size and digest with the index entry.
 * The snapshot and the readers it hands out share one State, whose fields other than the revoked
 * flag stay unchanged once loading ends. Failures inside become exceptions, which the load and
 * read functions turn into error texts.
 */
#include "resources/protectedsnapshot.h"
#include "resources/protectedsnapshot_p.h"

#include "core/fail.h"
#include "core/filesafety.h"
#include "playback/packcatalog.h"
#include "resources/contentcontract.h"
#include "resources/modulevalidation.h"
#include "resources/releaseconstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <stdexcept>

namespace TobrinResources {

// Shared by a snapshot and its readers. Everything but the flag is filled in before the snapshot
// object exists, so later reads from several threads need no lock.
struct ProtectedSnapshot::State
{
    struct Entry
    {
        // The exact byte count from the index; a stored file of another length is refused.
        qint64 size = 0;
        QString sha256;
    };

    // Absolute and cleaned, so that paths can be built by appending "/" and a key.
    QString root;
    QString error;
    // Set as the last step of a successful check, and empty after a failed load.
    QString identity;
    QHash<QString, Entry> entries; // keyed "<module>/<name>"
    // Goes from false to true and never back. It is atomic because it may change while another
    // thread is inside a read.
    std::atomic<bool> revoked{false};
};

namespace {

using State = ProtectedSnapshot::State;

constexpr qint64 kMetadataLimit = 262'144;
// The limit for one file, 32 MiB, and also the largest maxBytes that a caller may ask for.
constexpr qint64 kFileLimit = 33'554'432;

const QString kIndexName = QStringLiteral("protected-index.json");
const QString kExpired = QStringLiteral("resource authorization expired");

using TobrinCore::fail;

bool isBundleFileName(const QString &name)
{
    // Allows 1 to 121 characters, starting with a letter or digit, so no separators and no leading
    // dot. "a..b" matches the pattern but is refused by the second test. \z, unlike $, does not
    // accept a trailing newline.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9_.-]{0,120}\\z"));
    return pattern.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

bool isMetadataKey(const QString &key)
{
    return key == QLatin1String("H3/manifest.json") || key == QLatin1String("OriginalVideo/manifest.json")
        || key == QLatin1String("Rooms/scene.json");
}

// Rejected bytes are wiped before they are released.
void scrub(QByteArray &bytes)
{
    // The bytes are overwritten in place only while this array is their sole owner; on a shared
    // one, fill() would detach and wipe a new copy.
    if (!bytes.isEmpty())
        bytes.fill('\0');
    bytes.clear();
}

// Reads a whole file whose size must stay what it was when opened; an
// expectedSize below 0 means any size within the limit.
QByteArray readExactSize(const QString &path, qint64 limit, qint64 expectedSize)
{
    // A relative path would depend on the current directory, and a link could lead out of the
    // bundle folder.
    if (QFileInfo(path).isRelative() || !TobrinCore::pathFreeOfLinks(path))
        fail("linked or relative resource path");
    if (!QFileInfo(path).isFile())
        fail("resource unavailable");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("resource unavailable");
    const qint64 size = file.size();
    if (size < 1 || size > limit || (expectedSize >= 0 && size != expectedSize))
        fail("resource size changed");
    // Asking for one byte more than the limit exposes growth after size() was taken. For a listed
    // file of 500 bytes the limit is also 500, so if it has grown to 600 the read returns 501
    // bytes and the sizes differ.
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() != size || !file.atEnd()) {
        scrub(bytes);
        fail("resource changed during read");
    }
    return bytes;
}

bool stateAvailable(const State &state)
{
    return !state.revoked.load() && state.error.isEmpty();
}

// Throws on refusal. The request is checked against the index before the disk is touched, and the
// bytes are returned only after their digest has matched.
QByteArray readListedFile(const State &state, const QString &module, const QString &name, qint64 maxBytes)
{
    if (!stateAvailable(state))
        fail(kExpired);
    if (!resourceModuleNames().contains(module) || !isBundleFileName(name) || maxBytes < 1
        || maxBytes > kFileLimit)
        fail("invalid resource request");
    const auto entry = state.entries.constFind(module + QLatin1Char('/') + name);
    // The caller's budget is held against the listed size, so an entry too large for it is refused
    // without being opened.
    if (entry == state.entries.constEnd() || entry->size > maxBytes)
        fail("resource not listed or exceeds budget");
    QByteArray bytes = readExactSize(state.root + QLatin1Char('/') + module + QLatin1Char('/') + name,
                                     entry->size, entry->size);
    if (TobrinCore::sha256Hex(bytes) != entry->sha256) {
        scrub(bytes);
        fail("stored resource digest mismatch");
    }
    // Revocation may have come during the read or the hashing, so the flag is tested again. Bytes
    // already returned to a caller are not affected by a later revocation.
    if (state.revoked.load()) {
        scrub(bytes);
        fail("resource authorization changed during read");
    }
    return bytes;
}

PetPlayback::ReadResult readResource(const State &state, const QString &module, const QString &name,
                                     qint64 maxBytes)
{
    PetPlayback::ReadResult result;
    try {
        result.bytes = readListedFile(state, module, name, maxBytes);
        // The digest from the index equals the one just computed from the bytes. Passing it on
        // lets validateActionModule() skip a second hash.
        result.sha256 = state.entries.value(module + QLatin1Char('/') + name).sha256;
    } catch (const std::exception &e) {
        // Callers such as ResourceReader users test the error field, so a refusal ends up there.
        // Bytes stay empty, because the assignment above never took place.
        result.error = QString::fromUtf8(e.what());
    } catch (...) { }
    // Covers an exception not derived from std::exception, which leaves no text behind. Without
    // this, an empty result would look like a success.
    if (result.bytes.isEmpty() && result.error.isEmpty())
        result.error = QStringLiteral("resource read refused");
    return result;
}

bool isNumber(const QJsonValue &value, double expected)
{
    return value.isDouble() && value.toDouble() == expected;
}

bool isDigest(const QJsonValue &value)
{
    return value.isString() && TobrinCore::isSha256Hex(value.toString());
}

void readIndex(State &state, const QByteArray &expectedDigest, QString *contentRevision)
{
    const QByteArray index = readExactSize(state.root + QLatin1Char('/') + kIndexName, kMetadataLimit, -1);
    // The digest is compared before the JSON is parsed, so nothing in an index with other bytes is
    // interpreted. Both sides are hex text, and the expected digest must be in the form
    // sha256Hex() produces.
    if (TobrinCore::sha256Hex(index) != QString::fromLatin1(expectedDigest))
        fail("resource index does not match compiled release");

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(index, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        fail("invalid resource JSON");
    const QJsonObject top = document.object();
    if (!TobrinCore::hasExactKeys(top,
                                  {QStringLiteral("format"), QStringLiteral("schemaVersion"),
                                   QStringLiteral("product"), QStringLiteral("contentRevision"),
                                   QStringLiteral("modules"), QStringLiteral("files")}))
        fail("unknown or missing resource fields");

    // Arrays compare element by element, so the index must list the modules in the same order as
    // resourceModuleNames().
    const QJsonArray expectedModules = QJsonArray::fromStringList(resourceModuleNames());
    if (top.value(QLatin1String("format")).toString() != QLatin1String("pet-tobrin.qt-protected-bundle")
        || !top.value(QLatin1String("format")).isString()
        || !isNumber(top.value(QLatin1String("schemaVersion")), 1)
        || !top.value(QLatin1String("product")).isString()
        || top.value(QLatin1String("product")).toString() != ReleaseConstants::instance().productId()
        || !isDigest(top.value(QLatin1String("contentRevision")))
        || !top.value(QLatin1String("modules")).isArray()
        || top.value(QLatin1String("modules")).toArray() != expectedModules
        || !top.value(QLatin1String("files")).isObject())
        fail("resource index scope invalid");
    *contentRevision = top.value(QLatin1String("contentRevision")).toString();

    const QJsonObject files = top.value(QLatin1String("files")).toObject();
    if (files.size() < 10 || files.size() > 1024)
        fail("resource entry count invalid");

    const QStringList entryKeys = {QStringLiteral("encoding"), QStringLiteral("bytes"),
                                   QStringLiteral("sha256"), QStringLiteral("plainBytes"),
                                   QStringLiteral("plainSHA256")};
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString key = it.key();
        // A key has exactly one slash: "Rooms/scene.json" splits into two parts and passes, while
        // "Rooms/a/b.png" gives three and is refused.
        const QStringList parts = key.split(QLatin1Char('/'));
        if (parts.size() != 2 || !resourceModuleNames().contains(parts.at(0))
            || !isBundleFileName(parts.at(1)) || !it.value().isObject())
            fail("invalid indexed resource name");
        const QJsonObject entry = it.value().toObject();
        if (!TobrinCore::hasExactKeyList(entry, entryKeys))
            fail("unknown or missing resource fields");
        if (!entry.value(QLatin1String("encoding")).isString()
            || entry.value(QLatin1String("encoding")).toString() != QLatin1String("plain-metadata")
            || !isDigest(entry.value(QLatin1String("sha256")))
            || !isDigest(entry.value(QLatin1String("plainSHA256"))))
            fail("resource encoding or digest invalid");
        // The two limits differ widely: 256 KiB for the manifests and the scene, 32 MiB for the
        // rest.
        const qint64 limit = isMetadataKey(key) ? kMetadataLimit : kFileLimit;
        if (!TobrinCore::jsonIntegerInRange(entry.value(QLatin1String("bytes")), 1, limit)
            || !TobrinCore::jsonIntegerInRange(entry.value(QLatin1String("plainBytes")), 1, limit))
            fail("invalid resource byte count");
        // The range check above has already bounded the number, so the conversion from double
        // cannot overflow.
        const qint64 bytes = qint64(entry.value(QLatin1String("bytes")).toDouble());
        const QString sha256 = entry.value(QLatin1String("sha256")).toString();
        // Files are stored as they are, so the stored and plain values must agree. That is why
        // Entry needs only one size and one digest.
        if (qint64(entry.value(QLatin1String("plainBytes")).toDouble()) != bytes
            || entry.value(QLatin1String("plainSHA256")).toString() != sha256)
            fail("resource size/encoding mismatch");
        state.entries.insert(key, State::Entry{bytes, sha256});
    }
}

// Needs the entries from readIndex(), and adds each key the catalog uses to the referenced set. It
// compares the pack's total frame count, whereas validateActionModule() compares the count of each
// clip.
void checkActionModule(const State &state, std::size_t pack, QSet<QString> *referenced)
{
    const QString module = ContentContract::kActionPacks[pack].module;
    // Reading through readResource() applies the same size and digest checks that later callers
    // get. It works during loading because the state is neither revoked nor marked with an error
    // yet.
    const PetPlayback::ReadResult manifest = readResource(state, module, QStringLiteral("manifest.json"),
                                                          kMetadataLimit);
    if (!manifest.error.isEmpty())
        fail("action metadata unavailable");
    QString parseError;
    const auto catalog = PetPlayback::parsePackCatalog(manifest.bytes, &parseError);
    if (!catalog || catalog->runtimeSchema != 4 || !catalog->packId.startsWith(QLatin1String("tobrin-2d-"))
        || catalog->clips.size() != ContentContract::actionCount(pack))
        fail("invalid Tobrin paged catalog");
    referenced->insert(module + QLatin1String("/manifest.json"));

    qint64 frames = 0;
    for (const PetPlayback::CatalogClip &clip : catalog->clips) {
        for (const PetPlayback::CatalogPage &page : clip.pages) {
            const QString key = module + QLatin1Char('/') + page.file;
            const auto entry = state.entries.constFind(key);
            // The catalog and the index each record a digest for the page, and they must agree.
            // The page itself is not opened here.
            if (!page.paged || page.frameCount > 32 || entry == state.entries.constEnd()
                || entry->sha256 != page.sha256)
                fail("catalog page mismatch");
            referenced->insert(key);
        }
        if (!clip.audio.isEmpty()) {
            const QString key = module + QLatin1Char('/') + clip.audio;
            if (!state.entries.contains(key))
                fail("catalog audio missing");
            referenced->insert(key);
        }
        frames += clip.frameCount;
    }
    if (frames != ContentContract::totalFrames(pack))
        fail("Tobrin frame coverage changed");
}

// Checks the scene's keys, size and file names, and that each weather picture is in the index.
// Window polygons and lamp values are examined in validateRoomModule(), not here.
void checkRooms(const State &state, QSet<QString> *referenced)
{
    const PetPlayback::ReadResult scene = readResource(state, ContentContract::kRoomModule,
                                                       QStringLiteral("scene.json"), kMetadataLimit);
    if (!scene.error.isEmpty())
        fail("room metadata unavailable");
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(scene.bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        fail("invalid resource JSON");
    const QJsonObject object = document.object();

    if (!TobrinCore::hasExactKeyList(object, roomSceneKeys()))
        fail("unknown or missing resource fields");
    const QJsonValue title = object.value(QLatin1String("title"));
    if (!isNumber(object.value(QLatin1String("schemaVersion")), 1)
        || !isNumber(object.value(QLatin1String("width")), ContentContract::kRoomWidth)
        || !isNumber(object.value(QLatin1String("height")), ContentContract::kRoomHeight) || !title.isString()
        || title.toString().size() > 100)
        fail("Tobrin room dimensions invalid");
    // toString() gives an empty string for a missing or non-string value, so those fail this
    // comparison too.
    if (object.value(QLatin1String("base")).toString() != QLatin1String("farm-cloudy.png"))
        fail("Tobrin base room invalid");
    referenced->insert(QStringLiteral("Rooms/scene.json"));
    for (const QString &weather : roomWeathers()) {
        const QString file = QStringLiteral("farm-%1.png").arg(weather);
        const QJsonValue value = object.value(weather);
        const QString key = ContentContract::kRoomModule + QLatin1Char('/') + file;
        if (!value.isString() || value.toString() != file || !state.entries.contains(key))
            fail("Tobrin room variant missing");
        referenced->insert(key);
    }
}

// Everything in the folder must be exactly what the index references. The
// root and the folders above it were checked for links once; each member
// here is checked itself.
void scanFolder(const State &state, const QSet<QString> &referenced)
{
    // Hidden and system entries are included, since otherwise an additional file with such an
    // attribute would go unnoticed.
    const QDir::Filters filters = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QSet<QString> members;
    const QFileInfoList entries = QDir(state.root).entryInfoList(filters, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        // On Windows a junction is not reported by isSymLink(), so it needs a test of its own.
        if (entry.isSymLink() || entry.isJunction())
            fail("linked bundle member");
        if (entry.isFile()) {
            // The index is the only plain file allowed at the top level. It has no entry in
            // itself, so it stays out of the member set.
            if (entry.fileName() != kIndexName)
                fail("unlisted bundle file");
            continue;
        }
        if (!entry.isDir() || !resourceModuleNames().contains(entry.fileName()))
            fail("unlisted bundle module");
        const QFileInfoList files = QDir(entry.absoluteFilePath()).entryInfoList(filters, QDir::Unsorted);
        for (const QFileInfo &file : files) {
            // Modules are flat: a folder inside a module folder is not a file and is refused.
            if (file.isSymLink() || file.isJunction() || !file.isFile())
                fail("nonregular bundle member");
            members.insert(entry.fileName() + QLatin1Char('/') + file.fileName());
        }
    }
    // An absent file or a whole absent module folder shows up here as missing keys. Only names are
    // compared.
    if (members != referenced)
        fail("bundle members or authorization changed");
}

// The order matters: the root is needed to read the index, the index entries to check the catalogs
// and scene, and the complete referenced set for the two comparisons that follow.
void verifyBundle(State &state, const QString &root, const QByteArray &expectedDigest)
{
    const QFileInfo rootInfo(root);
    if (root.isEmpty() || rootInfo.isRelative() || !TobrinCore::pathFreeOfLinks(root) || !rootInfo.isDir())
        fail("invalid resource root");
    state.root = QDir::cleanPath(rootInfo.absoluteFilePath());

    QString contentRevision;
    readIndex(state, expectedDigest, &contentRevision);

    QSet<QString> referenced;
    for (std::size_t pack = 0; pack < ContentContract::kActionPacks.size(); ++pack)
        checkActionModule(state, pack, &referenced);
    checkRooms(state, &referenced);

    const QList<QString> listedKeys = state.entries.keys();
    // Together with scanFolder() this makes three sets equal: the keys in the index, the keys the
    // metadata refers to and the files on disk.
    if (QSet<QString>(listedKeys.cbegin(), listedKeys.cend()) != referenced)
        fail("extra or missing resource entries");

    scanFolder(state, referenced);

    const ReleaseConstants &constants = ReleaseConstants::instance();
    // Contains both the content revision and the index digest, so bundles with different indexes
    // get different identities.
    state.identity = constants.productId() + QLatin1Char(':') + constants.storageNamespace()
        + QLatin1Char(':') + contentRevision + QLatin1Char(':') + QString::fromLatin1(expectedDigest);
}

} // namespace

namespace Internal {

// Turns a failed check into an unavailable snapshot that carries the reason, so callers get an
// object to query instead of an exception.
std::shared_ptr<ProtectedSnapshot> loadProtectedSnapshot(const QString &root,
                                                         const QByteArray &expectedIndexDigest)
{
    auto state = std::make_shared<State>();
    QString failure;
    try {
        verifyBundle(*state, root, expectedIndexDigest);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        // An empty text means success further down, so an exception without a message must be
        // given one.
        if (failure.isEmpty())
            failure = QStringLiteral("protected bundle rejected");
    } catch (...) {
        failure = QStringLiteral("protected bundle rejected");
    }
    if (!failure.isEmpty()) {
        // Entries may already have been filled in when a later check failed. They are dropped, and
        // the flag and the error each make the state unavailable.
        state->revoked.store(true);
        state->error = failure;
        state->identity.clear();
        state->entries.clear();
    }
    return std::make_shared<ProtectedSnapshot>(std::move(state));
}

} // namespace Internal

std::shared_ptr<ProtectedSnapshot> ProtectedSnapshot::load(const QString &root)
{
    try {
        return Internal::loadProtectedSnapshot(root, ReleaseConstants::instance().bundleIndexDigest());
    } catch (...) {
        // Only allocation can fail here; still hand back an unavailable snapshot.
        auto state = std::make_shared<State>();
        state->revoked.store(true);
        state->error = QStringLiteral("protected bundle rejected");
        return std::make_shared<ProtectedSnapshot>(std::move(state));
    }
}

// The state must not be null, as the methods use it without a test.
ProtectedSnapshot::ProtectedSnapshot(std::shared_ptr<State> state)
    : m_state(std::move(state))
{ }

ProtectedSnapshot::~ProtectedSnapshot() = default;

bool ProtectedSnapshot::available() const
{
    return stateAvailable(*m_state);
}

QString ProtectedSnapshot::error() const
{
    // A failed load also sets the revoked flag, so its own reason has to be looked at first;
    // otherwise the error would read as an expired authorization.
    if (!m_state->error.isEmpty())
        return m_state->error;
    return m_state->revoked.load() ? kExpired : QString();
}

QString ProtectedSnapshot::identity() const
{
    // Revoking does not clear this, so a non-empty identity does not mean that the snapshot is
    // available.
    return m_state->identity;
}

QStringList ProtectedSnapshot::modules() const
{
    return available() ? resourceModuleNames() : QStringList();
}

PetPlayback::ReadResult ProtectedSnapshot::read(const QString &module, const QString &name,
                                                qint64 maxBytes) const
{
    return readResource(*m_state, module, name, maxBytes);
}

PetPlayback::ResourceReader ProtectedSnapshot::reader(const QString &module) const
{
    // The reader holds the State, not the snapshot, so it still works after the snapshot object is
    // destroyed. A revocation reaches it all the same, because the flag lies in the shared State.
    std::shared_ptr<const State> state = m_state;
    return [state, module](const QString &name, qint64 maxBytes) {
        return readResource(*state, module, name, maxBytes);
    };
}

bool ProtectedSnapshot::revoke()
{
    // Returns whether it was revoked before: false on the first call after a successful load, and
    // true on later calls or after a failed load.
    return m_state->revoked.exchange(true);
}

} // namespace TobrinResources
