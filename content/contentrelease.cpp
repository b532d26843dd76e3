/*
 * Turns the bytes of a release document into a ContentRelease, or throws at the first check that
 * fails. The outer JSON carries only a payload and a signature, both in base64; the payload is
 * parsed once the Ed25519 signature over its decoded bytes holds. parseRelease then walks down
 * through parseModule and parseFile, which share one running byte total across the release. Names
 * and ids are checked for duplicates on the way.
 */
#include "content/contentrelease.h"
#include "content/contentcache.h"
#include "content/contentupdatestore_p.h"

#include "core/ed25519.h"
#include "core/fail.h"
#include "core/strictjson.h"
#include "resources/contentcontract.h"
#include "resources/releaseconstants.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <iterator>

namespace TobrinUpdates {

namespace {

namespace ContentContract = TobrinResources::ContentContract;

// Equals 2^53 - 1, so a double holds each sequence exactly. Its 16 digits are also the most that
// the release id in a lease name may have.
constexpr qint64 kMaxSequence = 9'007'199'254'740'991;
// Fits a 32-bit int, so the cast of minClientBuild loses nothing.
constexpr qint64 kMaxClientBuild = 999'999'999;
// Equal to kModuleReadLimit, so the largest file a release may list can still be read through a
// module reader.
constexpr qint64 kFileLimit = 33'554'432;
// Six files of the largest size, 6 x 33,554,432 bytes, fill this exactly; one more byte fails.
constexpr qint64 kReleaseBudget = 201'326'592;

using TobrinCore::fail;

struct ModuleRule
{
    QLatin1String id;
    QLatin1String kind;
    int schemaVersion;
    int maxFiles;
};

// The only modules a release may hold.
constexpr ModuleRule kModules[] = {
    {ContentContract::kActionPacks[0].module, ContentContract::kActionKind, ContentContract::kActionSchema,
     1'024},
    {ContentContract::kActionPacks[1].module, ContentContract::kActionKind, ContentContract::kActionSchema,
     1'024},
    {ContentContract::kRoomModule, ContentContract::kRoomKind, ContentContract::kRoomSchema, 64},
};
// An action pack added to the contract without a rule here stops the build.
static_assert(std::size(kModules) == ContentContract::kActionPacks.size() + 1);

// Id, kind and schema version must all match the same rule, case included. The pointer leads into
// the static table; null means the module is not permitted.
const ModuleRule *ruleFor(const QString &id, const QString &kind, int schemaVersion)
{
    for (const ModuleRule &rule : kModules) {
        if (id == rule.id && kind == rule.kind && schemaVersion == rule.schemaVersion)
            return &rule;
    }
    return nullptr;
}

bool isDigest(const QJsonValue &value)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[a-f0-9]{64}\\z"));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

ContentFile parseFile(const QJsonValue &value, QSet<QString> *seenNames, qint64 *total)
{
    if (!value.isObject())
        fail("Invalid file descriptor");
    const QJsonObject object = value.toObject();
    TobrinCore::requireExactKeys(object,
                                 {QStringLiteral("name"), QStringLiteral("sha256"), QStringLiteral("bytes")});
    ContentFile file;
    file.bytes = TobrinCore::requireIntegerField(object.value(QLatin1String("bytes")), 1, kFileLimit);
    file.name = object.value(QLatin1String("name")).toString();
    const QJsonValue sha256 = object.value(QLatin1String("sha256"));
    // Folding makes "A.png" and "a.png" duplicates, as they would name one file on a file system
    // that ignores case.
    const QString folded = file.name.toCaseFolded();
    if (!object.value(QLatin1String("name")).isString() || !isSafeResourceName(file.name) || !isDigest(sha256)
        || seenNames->contains(folded))
        fail("Unsafe/duplicate file or digest");
    seenNames->insert(folded);
    file.sha256 = sha256.toString();
    *total += file.bytes;
    // Checked after each addition, so the total never passes the budget by more than one file and
    // cannot overflow.
    if (*total > kReleaseBudget)
        fail("Release byte budget exceeded");
    return file;
}

ContentModule parseModule(const QJsonValue &value, int minClientBuild, QSet<QString> *seenIds, qint64 *total)
{
    if (!value.isObject())
        fail("Invalid module");
    const QJsonObject object = value.toObject();
    TobrinCore::requireExactKeys(object,
                                 {QStringLiteral("id"), QStringLiteral("kind"),
                                  QStringLiteral("schemaVersion"), QStringLiteral("files")});
    ContentModule module;
    module.id = object.value(QLatin1String("id")).toString();
    module.kind = object.value(QLatin1String("kind")).toString();
    module.schemaVersion = int(
        TobrinCore::requireIntegerField(object.value(QLatin1String("schemaVersion")), 1, 4));
    const QString folded = module.id.toCaseFolded();
    if (!isSafeResourceName(module.id) || seenIds->contains(folded))
        fail("Unsupported/duplicate module");
    seenIds->insert(folded);
    const ModuleRule *rule = ruleFor(module.id, module.kind, module.schemaVersion);
    if (!rule)
        fail("Unsupported Tobrin module");
    // The two signed values must agree: with schema version 4, a minClientBuild of 9 fails and 10
    // passes.
    if (module.kind == QLatin1String("pet.actions") && module.schemaVersion == 4 && minClientBuild < 10)
        fail("Module minimum build inconsistent");
    const QJsonValue files = object.value(QLatin1String("files"));
    if (!files.isArray())
        fail("Files required");
    const QJsonArray list = files.toArray();
    if (list.isEmpty() || list.size() > rule->maxFiles)
        fail("Invalid file count");
    // Starts empty for each module, so two modules may use the same file name, while total carries
    // on from the modules before.
    QSet<QString> seenNames;
    for (const QJsonValue &file : list)
        module.files.append(parseFile(file, &seenNames, total));
    return module;
}

} // namespace

QByteArray requireStrictBase64(const QJsonValue &value)
{
    if (!value.isString())
        fail("Expected base64");
    // Characters outside Latin-1 are replaced here, which is why the result is also compared with
    // the original string. As for stray bits, "QR==" stands for the same byte as "QQ==" but would
    // re-encode as "QQ==", so it is refused.
    const QByteArray text = value.toString().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding must give the very same text: no line breaks, no missing
    // padding, no URL-safe alphabet, no stray bits.
    if (!decoded || decoded.decoded.toBase64() != text || QString::fromLatin1(text) != value.toString())
        fail("Invalid canonical base64");
    return decoded.decoded;
}

// Fixes the key to the built-in one; the Internal form takes it as a parameter, as maintenance
// does with the store's key.
ContentRelease parseRelease(const QByteArray &releaseJson, const ContentUpdateStore::Options &options)
{
    return Internal::parseRelease(releaseJson, options,
                                  TobrinResources::ReleaseConstants::instance().releaseSigningKey());
}

namespace Internal {

ContentRelease parseRelease(const QByteArray &releaseJson, const ContentUpdateStore::Options &options,
                            const QByteArray &trustKey)
{
    const QJsonObject document = TobrinCore::readStrictObject(releaseJson, kReleaseDocumentBytes);
    TobrinCore::requireExactKeys(document, {QStringLiteral("payload"), QStringLiteral("signature")});
    // The signature covers these decoded bytes, and the same bytes are parsed below, so what was
    // verified is exactly what is read.
    const QByteArray payload = requireStrictBase64(document.value(QLatin1String("payload")));
    const QByteArray signature = requireStrictBase64(document.value(QLatin1String("signature")));
    if (signature.size() != 64 || trustKey.size() != 32)
        fail("Invalid release signature size");
    // Nothing of the payload is looked at before its signature holds.
    if (!TobrinCore::verifyEd25519(trustKey, payload, signature))
        fail("Release signature invalid");

    const QJsonObject object = TobrinCore::readStrictObject(payload, kReleaseDocumentBytes);
    TobrinCore::requireExactKeys(object,
                                 {QStringLiteral("schemaVersion"), QStringLiteral("sequence"),
                                  QStringLiteral("minClientBuild"), QStringLiteral("modules")});
    TobrinCore::requireIntegerField(object.value(QLatin1String("schemaVersion")), 1, 1);
    ContentRelease release;
    release.sequence = TobrinCore::requireIntegerField(object.value(QLatin1String("sequence")), 1,
                                                       kMaxSequence);
    release.minClientBuild = int(
        TobrinCore::requireIntegerField(object.value(QLatin1String("minClientBuild")), 1, kMaxClientBuild));
    // A sequence equal to the floor passes. A client of build 9 cannot take a release that needs
    // build 10.
    if (release.sequence < options.sequenceFloor || options.clientBuild < release.minClientBuild)
        fail("Release floor/client build incompatible");

    const QJsonValue modules = object.value(QLatin1String("modules"));
    if (!modules.isArray())
        fail("Modules required");
    const QJsonArray list = modules.toArray();
    // Three modules with distinct ids, each matching one of the three rules, mean that an accepted
    // release holds each permitted module exactly once.
    if (list.size() != 3)
        fail("Invalid module count");
    QSet<QString> seenIds;
    qint64 total = 0;
    for (const QJsonValue &module : list)
        release.modules.append(parseModule(module, release.minClientBuild, &seenIds, &total));
    return release;
}

} // namespace Internal

} // namespace TobrinUpdates
