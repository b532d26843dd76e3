#include "content/contentupdatestore.h"
#include "content/contentupdatestore_p.h"

#include "content/contentcache.h"
#include "content/contentlog.h"
#include "core/fail.h"
#include "core/filesafety.h"
#include "core/handle.h"
#include "core/savefile.h"
#include "resources/modulevalidation.h"
#include "resources/releaseconstants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonValue>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace TobrinUpdates {

namespace {

constexpr qint64 kStateLimit = 4'096;
// The verified files of one module kept for its validator; the built-in
// content's largest module is about 21 MiB.
constexpr qint64 kVerifiedBytesKept = 48 * 1024 * 1024;

using TobrinCore::fail;

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool optionsValid(const ContentUpdateStore::Options &options, const QByteArray &trustKey)
{
    static const QRegularExpression scope(QStringLiteral("\\A[a-f0-9]{64}\\z"));
    return trustKey.size() == 32 && options.clientBuild >= 1 && options.clientBuild <= 999'999'999
        && options.sequenceFloor >= 1 && scope.match(options.deviceScope).hasMatch();
}

// Moves a directory onto a name that must not exist; false when it does.
bool renameNoReplace(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                    QFile::encodeName(to).constData(), RENAME_NOREPLACE)
        == 0)
        return true;
    if (errno == EEXIST || errno == ENOTEMPTY)
        return false;
    fail("Cannot create new directory");
}

// "." + scope + ".new-" + a UUID: a partition being put together beside
// the folder it becomes.
QString assemblyPrefix(const QString &scope)
{
    return u'.' + scope + QStringLiteral(".new-");
}

// The folder that holds the partitions, locked without waiting: shared while
// a partition is put together in it, exclusive to clear what a killed
// assembly left. Empty while the other kind is held.
TobrinCore::HandleHolder lockPartitionsFolder(const QString &folder, int mode)
{
    TobrinCore::HandleHolder held(::open(QFile::encodeName(requireSafeCachePath(folder)).constData(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held)
        fail("Cannot create new directory");
    if (::flock(held.get(), mode | LOCK_NB) != 0)
        return {};
    return held;
}

bool ownedByUs(const QString &path)
{
    struct stat info
    { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && info.st_uid == ::geteuid();
}

// A kill while the first partition of the scope was put together leaves its
// assembly behind, whole or in part; nobody else ever makes that name. One
// of another user's (a shared updates folder) is theirs to clear.
void removeAssemblyLeftovers(const QString &folder, const QString &scope)
{
    const TobrinCore::HandleHolder sweeping = lockPartitionsFolder(folder, LOCK_EX);
    if (!sweeping)
        return; // a partition is being put together: the next open clears them
    const QString prefix = assemblyPrefix(scope);
    bool removed = false;
    for (const CacheEntry &entry : listCacheDirectory(folder, "Cache root is not directory")) {
        if (!S_ISDIR(entry.kind) || !entry.name.startsWith(prefix)
            || !TobrinCore::isCanonicalUuid(entry.name.sliced(prefix.size())))
            continue;
        const QString path = requireSafeCachePath(folder + u'/' + entry.name);
        if (!ownedByUs(path))
            continue;
        if (QDir(path).removeRecursively())
            removed = true;
        else
            qCWarning(lcContent) << "Cannot remove an unfinished partition:" << entry.name;
    }
    if (removed)
        syncCacheFolder(folder, "Cannot remove an unfinished partition");
}

} // namespace

ContentUpdateStore::ContentUpdateStore(Options options)
    : ContentUpdateStore(std::move(options),
                         TobrinResources::ReleaseConstants::instance().releaseSigningKey(),
                         std::make_shared<const Internal::StoreHooks>())
{ }

ContentUpdateStore::ContentUpdateStore(Options options, QByteArray trustKey)
    : ContentUpdateStore(std::move(options), std::move(trustKey),
                         std::make_shared<const Internal::StoreHooks>())
{ }

ContentUpdateStore::ContentUpdateStore(Options options, QByteArray trustKey,
                                       std::shared_ptr<const Internal::StoreHooks> hooks)
    : m_options(std::move(options))
    , m_trustKey(std::move(trustKey))
    , m_hooks(std::move(hooks))
{
    construct();
}

ContentUpdateStore::~ContentUpdateStore() = default;

QString ContentUpdateStore::path(const QString &relative) const
{
    return m_options.cacheRoot + QLatin1Char('/') + relative;
}

void ContentUpdateStore::construct()
{
    if (!optionsValid(m_options, m_trustKey))
        fail("Invalid update options");
    m_instanceId = newUuid();

    const QString root = requireSafeCachePath(m_options.cacheRoot);
    const QFileInfo rootInfo(root);
    if (!rootInfo.exists() && !isLinkOrJunction(rootInfo))
        createPartition();
    if (!QFileInfo(root).isDir())
        fail("Cache root is not directory");

    // Only what earlier runs moved away from the lock goes: what this
    // opening moves stays for this run, for whoever looks.
    const QStringList movedEarlier = locksMovedAside(root);
    const auto lock = tryUpdateLock(m_options.cacheRoot);
    if (!lock)
        fail("Resource cache busy");
    // What killed runs left: a copy of the state cut off before its rename,
    // what an odd lock file was moved to, an unfinished first partition.
    TobrinCore::removeSaveLeftovers(root, QStringLiteral("state.json"));
    try {
        removeLocksMovedAside(root, movedEarlier);
        removeAssemblyLeftovers(rootInfo.absolutePath(), m_options.deviceScope);
    } catch (const std::exception &error) {
        qCWarning(lcContent) << "Leftovers of earlier runs not cleared:" << error.what();
    }
    readCacheState();
    const QFileInfo releases(requireSafeCachePath(path(QStringLiteral("releases"))));
    if (isLinkOrJunction(releases) || !releases.isDir())
        fail("Cache releases missing; preserved");
    const QString readersPath = requireSafeCachePath(path(QStringLiteral(".readers")));
    const QFileInfo readers(readersPath);
    if (!readers.exists() && !isLinkOrJunction(readers))
        createRestrictedDirectory(readersPath);
    if (isLinkOrJunction(QFileInfo(readersPath)) || !QFileInfo(readersPath).isDir())
        fail("Reader leases must be a directory");
}

// A new partition is assembled beside its final name and moved into place
// whole, so a crash never leaves a root without a valid state.
void ContentUpdateStore::createPartition()
{
    const QString folder = QFileInfo(m_options.cacheRoot).absolutePath();
    const TobrinCore::HandleHolder assembling = lockPartitionsFolder(folder, LOCK_SH);
    if (!assembling)
        fail("Resource cache busy");
    const QString assembly = folder + u'/' + assemblyPrefix(m_options.deviceScope) + newUuid();
    createRestrictedDirectory(assembly);
    bool placed = false;
    try {
        createRestrictedDirectory(assembly + QStringLiteral("/releases"));
        createRestrictedDirectory(assembly + QStringLiteral("/.readers"));
        publishState(assembly + QStringLiteral("/state.json"),
                     compactState(Internal::initialCacheState(m_options, m_trustKey)));
        if (m_hooks->beforePartitionPublished)
            m_hooks->beforePartitionPublished(assembly);
        placed = renameNoReplace(requireSafeCachePath(assembly), requireSafeCachePath(m_options.cacheRoot));
    } catch (...) {
        QDir(requireSafeCachePath(assembly)).removeRecursively();
        throw;
    }
    // Another store made the partition first: its copy stands, ours goes.
    if (!placed)
        QDir(requireSafeCachePath(assembly)).removeRecursively();
    // The new partition's name outlives a power cut only once its folder is synced.
    else if (TobrinCore::syncFolder(assembling.get()) != 0)
        throw CacheIoError("Cannot create new directory");
}

QJsonObject ContentUpdateStore::readCacheState() const
{
    return Internal::parseCacheState(readCacheFile(path(QStringLiteral("state.json")), kStateLimit),
                                     m_options, m_trustKey);
}

void ContentUpdateStore::requireSession(const std::shared_ptr<const ResourceSession> &session,
                                        const char *message) const
{
    if (!session || session->scope() != m_options.deviceScope)
        fail(message);
}

std::shared_ptr<ContentSnapshot>
ContentUpdateStore::openReleaseDirectory(const QString &directory, const QByteArray &releaseJson,
                                         std::shared_ptr<const ResourceSession> session)
{
    return openDirectory(directory, releaseJson, std::move(session), TobrinResources::PictureCheck::Decode);
}

std::shared_ptr<ContentSnapshot>
ContentUpdateStore::openDirectory(const QString &directory, const QByteArray &releaseJson,
                                  std::shared_ptr<const ResourceSession> session,
                                  TobrinResources::PictureCheck pictures)
{
    requireSession(session, "Resource authorization required");
    auto data = std::make_shared<ContentSnapshot::Data>();
    data->release = Internal::parseRelease(releaseJson, m_options, m_trustKey);
    verifyReleaseTree(directory, data->release);
    for (const ContentModule &module : data->release.modules)
        verifyModule(directory + QLatin1Char('/') + module.id, module, session, pictures);
    data->releaseDir = directory;
    data->releaseId = releaseIdFor(releaseJson, data->release);
    data->storeInstanceId = m_instanceId;
    data->sessionIdentity = session->identity();
    data->releaseJson = releaseJson;
    if (directory == path(QStringLiteral("releases/")) + data->releaseId) {
        const QString leasePath = requireSafeCachePath(path(QStringLiteral(".readers/")) + data->releaseId
                                                       + QLatin1Char('-') + newUuid()
                                                       + QStringLiteral(".lock"));
        const QFileInfo leaseInfo(leasePath);
        if (leaseInfo.exists() || isLinkOrJunction(leaseInfo))
            throw CacheIoError("Reader lease collision");
        data->lease = tryCacheLock(leasePath);
        if (!data->lease)
            throw CacheIoError("Cannot protect resource reader");
    }
    return std::make_shared<ContentSnapshot>(std::move(data));
}

// Each file is read and hashed once: the validator is served the verified
// bytes, and reads from disk again only what did not fit the budget.
void ContentUpdateStore::verifyModule(const QString &moduleDir, const ContentModule &module,
                                      const std::shared_ptr<const ResourceSession> &session,
                                      TobrinResources::PictureCheck pictures) const
{
    QHash<QString, PetPlayback::ReadResult> verified;
    qint64 kept = 0;
    const CacheFolder folder(moduleDir);
    for (const ContentFile &file : module.files) {
        // Long checks stop at once when the gateway is invalidated.
        session->requireCurrent();
        QByteArray bytes = verifyStoredFile(folder, file);
        if (kept + bytes.size() > kVerifiedBytesKept)
            continue;
        kept += bytes.size();
        verified.insert(file.name, PetPlayback::ReadResult{std::move(bytes), QString(), file.sha256});
    }
    const PetPlayback::ResourceReader fromDisk = moduleReader(moduleDir, module, session,
                                                              session->identity());
    const PetPlayback::ResourceReader reader = [&verified, &fromDisk](const QString &name, qint64 maxBytes) {
        const auto found = verified.constFind(name);
        if (found == verified.constEnd() || maxBytes < 1 || maxBytes > kModuleReadLimit
            || found->bytes.size() > maxBytes)
            return fromDisk(name, maxBytes);
        return *found;
    };
    // Checking every picture takes long on a large release: a quit stops it.
    const auto checkpoint = [&session] { session->requireCurrent(); };
    if (module.kind == QLatin1String("pet.actions"))
        TobrinResources::validateActionModule(module, reader, checkpoint, pictures);
    else
        TobrinResources::validateRoomModule(module, reader, checkpoint, pictures);
}

std::shared_ptr<ContentSnapshot>
ContentUpdateStore::openRelease(const QString &releaseId, std::shared_ptr<const ResourceSession> session)
{
    if (!isReleaseId(releaseId))
        fail("Unsafe release ID");
    const QString directory = path(QStringLiteral("releases/")) + releaseId;
    const QByteArray releaseJson = readCacheFile(directory + QStringLiteral("/release.json"),
                                                 kReleaseDocumentBytes);
    // A published release passed the full check when it was staged, and
    // its files still match the digests it passed with.
    auto snapshot = openDirectory(directory, releaseJson, std::move(session),
                                  TobrinResources::PictureCheck::Header);
    if (snapshot->releaseId() != releaseId)
        fail("Release path identity mismatch");
    return snapshot;
}

void ContentUpdateStore::activate(std::shared_ptr<ContentSnapshot> snapshot,
                                  std::shared_ptr<const ResourceSession> session)
{
    const QMutexLocker locker(&m_mutex);
    if (!snapshot || !snapshot->data() || snapshot->data()->storeInstanceId != m_instanceId || !session
        || session->scope() != m_options.deviceScope
        || session->identity() != snapshot->data()->sessionIdentity)
        fail("Foreign/stale resource snapshot");
    const ContentSnapshot::Data &data = *snapshot->data();
    const auto lock = tryUpdateLock(m_options.cacheRoot);
    if (!lock)
        fail("Resource cache busy");
    QJsonObject state = readCacheState();
    if (statePointer(state, "current") == data.releaseId) {
        openRelease(data.releaseId, session);
        return;
    }
    if (data.release.sequence <= state.value(QLatin1String("highestSequence")).toInteger())
        fail("Resource activation replay rejected");
    const auto reopened = openRelease(data.releaseId, session);
    if (reopened->data()->releaseJson != data.releaseJson)
        fail("Snapshot changed before activation");
    // A release published by an update whose folder sync failed is made
    // durable here, before the state names it.
    syncCacheFolder(path(QStringLiteral("releases")), "Cannot atomically publish state");
    state.insert(QStringLiteral("previous"), state.value(QLatin1String("current")));
    state.insert(QStringLiteral("current"), data.releaseId);
    state.insert(QStringLiteral("highestSequence"), data.release.sequence);
    publishState(path(QStringLiteral("state.json")), compactState(state));
}

std::shared_ptr<ContentSnapshot>
ContentUpdateStore::openForCurrent(const QString &releaseId,
                                   const std::shared_ptr<const ResourceSession> &session)
{
    if (m_hooks->beforeOpenForCurrent)
        m_hooks->beforeOpenForCurrent(releaseId);
    return openRelease(releaseId, session);
}

bool ContentUpdateStore::currentMissing(const QString &releaseId) const
{
    try {
        if (examineCacheEntry(requireSafeCachePath(path(QStringLiteral("releases/")) + releaseId)) != 0)
            return false;
    } catch (const std::exception &) {
        return false; // opening it tells what is wrong
    }
    qCWarning(lcContent) << "Current release" << releaseId << "is missing; the next update stages it again";
    return true;
}

std::shared_ptr<ContentSnapshot>
ContentUpdateStore::openCurrent(std::shared_ptr<const ResourceSession> session)
{
    const QMutexLocker locker(&m_mutex);
    const auto lock = tryUpdateLock(m_options.cacheRoot);
    if (!lock)
        fail("Resource cache busy");
    QJsonObject state = readCacheState();

    // Only a current release that fails its checks gives way for good; one
    // that could not be read this time keeps its place for the next run, and
    // so does one that is missing (a power cut took its name): the next
    // update stages it again.
    bool currentUnreadable = false;
    const QString current = statePointer(state, "current");
    if (!current.isEmpty() && currentMissing(current)) {
        currentUnreadable = true;
    } else if (!current.isEmpty()) {
        try {
            return openForCurrent(current, session);
        } catch (const ResourceSessionChanged &) {
            throw;
        } catch (const CacheIoError &e) {
            qCWarning(lcContent) << "Current release unreadable this run:" << e.what();
            currentUnreadable = true;
        } catch (const std::bad_alloc &) {
            qCWarning(lcContent) << "Current release unreadable this run: out of memory";
            currentUnreadable = true;
        } catch (const std::exception &e) {
            qCWarning(lcContent) << "Current release failed its checks:" << e.what();
        }
    }
    const QString previous = statePointer(state, "previous");
    if (previous.isEmpty()) {
        if (currentUnreadable)
            qCWarning(lcContent) << "Using the built-in content until the current release is back";
        return {};
    }
    try {
        auto snapshot = openForCurrent(previous, session);
        if (!currentUnreadable) {
            state.insert(QStringLiteral("current"), previous);
            state.insert(QStringLiteral("previous"), QJsonValue::Null);
            publishState(path(QStringLiteral("state.json")), compactState(state));
        } else {
            qCWarning(lcContent) << "Using the previous release" << previous << "for this run";
        }
        return snapshot;
    } catch (const ResourceSessionChanged &) {
        throw;
    } catch (...) {
        if (currentUnreadable)
            qCWarning(lcContent) << "Using the built-in content until the current release is back";
        return {};
    }
}

} // namespace TobrinUpdates
