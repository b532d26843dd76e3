/*
 * Finds, stages and publishes a newer signed release, and leaves activating it to a separate call.
 * An update takes the store's mutex and then the cache's update lock, fetches and parses the
 * release document, and compares its sequence with the saved state. A new release is built in a
 * stage folder beside the published ones, filled from retained releases, from files staged moments
 * before or from the network, then checked in full and renamed into place. The state read at the
 * start travels along and must still be unchanged just before that rename. The helpers that delete
 * stages or damaged releases rely on the caller holding the update lock.
 */
#include "content/contentupdatestore.h"
#include "content/contentupdatestore_p.h"

#include "content/contentcache.h"
#include "content/contentlog.h"
#include "core/fail.h"
#include "core/filelock.h"
#include "core/filesafety.h"
#include "core/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace TobrinUpdates {

namespace {

const QString kReleasePath = QStringLiteral("content/protected-v1.json");

using TobrinCore::fail;

// Accepts "stage-" followed by a canonical UUID, so a name such as "stage-old" is left alone by
// the sweep. The prefix test must come first: slicing a name shorter than six characters is
// undefined.
bool isStageName(const QString &name)
{
    const QStringView prefix = u"stage-";
    return name.startsWith(prefix)
        && TobrinCore::isCanonicalUuid(name.sliced(prefix.size()), TobrinCore::NilUuid::Accepted);
}

// exists() follows links and is false for a dangling one, so the link test is needed to see that
// the name is still taken.
bool entryPresent(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || isLinkOrJunction(info);
}

// Removes a cache entry without following links: a link goes, its target stays.
void removeCacheEntry(const QString &path)
{
    // Checks the parent alone, since the entry itself may be a link that has to go. Nothing is
    // returned: callers learn whether the removal worked by asking entryPresent afterwards.
    requireSafeCachePath(QFileInfo(path).absolutePath());
    const QFileInfo info(path);
    if (isLinkOrJunction(info) || !info.isDir()) {
        if (info.exists() || isLinkOrJunction(info))
            QFile::remove(path);
        return;
    }
    QDir(requireSafeCachePath(path)).removeRecursively();
    // A stage that comes back after a power cut is swept again: a failed
    // sync here is only worth a line.
    if (!entryPresent(path) && TobrinCore::syncFolderAt(QFileInfo(path).absolutePath()) != 0)
        qCWarning(lcContent) << "Cannot sync the folder of a removed cache entry:" << path;
}

// A link at a release's name is never that release: the link itself goes,
// never what it points at, so that the release can be staged again. Called
// under the update lock.
void removePlantedLink(const QString &path)
{
    // An entry that is already gone counts as success. Any other failure stops the update before
    // it tries to rename a stage onto this name.
    requireSafeCachePath(QFileInfo(path).absolutePath());
    qCWarning(lcContent) << "Removing a link planted at a release name";
    // unlink never follows a link and never removes a directory.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw CacheIoError("Cannot remove planted link");
}

// The first of the retained releases holding this file whole, else empty.
QByteArray reusedFile(const QString &releases, const QStringList &candidates, const QString &moduleId,
                      const ContentFile &file)
{
    // Looks under the same module id only. Any failure, be it a missing file, a wrong digest or a
    // read error, just moves on to the next candidate, because the file can still be downloaded.
    for (const QString &candidate : candidates) {
        try {
            return verifyStoredFile(releases + candidate + QLatin1Char('/') + moduleId, file);
        } catch (const std::exception &) {
            continue;
        }
    }
    return {};
}

// A file staged earlier in this update with the same digest: identical pages
// of two clips are downloaded once.
struct StagedFile
{
    QString moduleDir;
    ContentFile file;
};

QByteArray stagedTwin(const QHash<QString, StagedFile> &staged, const ContentFile &file)
{
    // The size must agree as well as the digest. The copy is read back from disk and verified
    // under the twin's own folder and name, which may differ from those of the file being staged.
    const auto twin = staged.constFind(file.sha256);
    if (twin == staged.constEnd() || twin->file.bytes != file.bytes)
        return {};
    try {
        return verifyStoredFile(twin->moduleDir, twin->file);
    } catch (const std::exception &) {
        return {};
    }
}

} // namespace

ContentUpdateStore::UpdateResult ContentUpdateStore::update(std::shared_ptr<const ResourceSession> session)
{
    // Neither lock is waited for: a default result already says Busy and has no snapshot. The
    // mutex keeps out other threads using this store, the update lock other stores on the same
    // cache.
    const std::unique_lock<QMutex> guard(m_mutex, std::try_to_lock);
    if (!guard.owns_lock())
        return {};
    const auto lock = tryUpdateLock(m_options.cacheRoot);
    if (!lock)
        return {};
    requireSession(session, "Resource authorization required");
    // Kept unchanged to the end: it picks the releases to reuse files from, and is compared with
    // the state on disk before publishing.
    const QJsonObject start = readCacheState();

    const QByteArray releaseJson = session->fetch(kReleasePath, kReleaseDocumentBytes, m_options.clientBuild);
    const ContentRelease release = Internal::parseRelease(releaseJson, m_options, m_trustKey);
    const QString releaseId = releaseIdFor(releaseJson, release);
    // With release 7 current and highest, an offer of 8 goes on to staging, 7 with the same id is
    // current, and 7 with another id or 6 is rejected.
    if (release.sequence <= start.value(QLatin1String("highestSequence")).toInteger()) {
        if (statePointer(start, "current") != releaseId)
            fail("Release replay/equivocation rejected");
        // The current release lost to a power cut is staged again; the state
        // names it already.
        if (examineCacheEntry(path(QStringLiteral("releases/")) + releaseId) == 0) {
            qCWarning(lcContent) << "Staging the missing current release" << releaseId << "again";
            sweepStages();
            return {UpdateCode::Current, stageAndPublish(releaseJson, release, start, session)};
        }
        // A current release that is present but fails its checks makes this throw; it is not
        // removed or staged again here.
        return {UpdateCode::Current, openRelease(releaseId, session)};
    }
    // The lock is ours: a stage still present was left by a crash.
    sweepStages();
    const QString published = path(QStringLiteral("releases/")) + releaseId;
    requireSafeCachePath(path(QStringLiteral("releases")));
    // Zero means that nothing is at the name. A real entry is tried as it stands, which saves the
    // downloads when an earlier update published this release but it was not activated.
    const mode_t kind = examineCacheEntry(published);
    if (S_ISLNK(kind)) {
        removePlantedLink(published);
    } else if (kind != 0) {
        if (auto existing = openPublished(releaseId, session))
            return {UpdateCode::Published, existing};
    }
    return {UpdateCode::Published, stageAndPublish(releaseJson, release, start, session)};
}

// A release published earlier; empty when it was damaged, never activated
// and unread, and has been removed so that it can be staged afresh.
std::shared_ptr<ContentSnapshot>
ContentUpdateStore::openPublished(const QString &releaseId,
                                  const std::shared_ptr<const ResourceSession> &session)
{
    // Read errors, a changed session and lack of memory do not prove the files are damaged, so
    // they are rethrown before the general handler, which deletes.
    try {
        return openRelease(releaseId, session);
    } catch (const CacheIoError &) {
        throw;
    } catch (const ResourceSessionChanged &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &e) {
        // A reader still using the release keeps it from being deleted; the original error goes to
        // the caller instead.
        if (leaseHeld(releaseId))
            throw;
        qCWarning(lcContent) << "Replacing a damaged unactivated release:" << e.what();
        removeCacheEntry(path(QStringLiteral("releases/")) + releaseId);
        // The name must be free for the later rename, so a removal that did not work also ends in
        // the original error.
        if (entryPresent(path(QStringLiteral("releases/")) + releaseId))
            throw;
        return {};
    }
}

bool ContentUpdateStore::leaseHeld(const QString &releaseId) const
{
    const QString readers = requireSafeCachePath(path(QStringLiteral(".readers")));
    for (const CacheEntry &entry : listCacheDirectory(readers, "Reader leases must be a directory")) {
        const QString &name = entry.name;
        if (!S_ISREG(entry.kind) || !name.startsWith(releaseId + QLatin1Char('-'))
            || !name.endsWith(QLatin1String(".lock")))
            continue;
        // Getting the lock shows that no reader holds this lease, as with one left by a crash. It
        // is released at once, since this is only a test.
        const auto lease = tryCacheLock(readers + QLatin1Char('/') + name);
        if (!lease)
            return true;
        lease->unlock();
    }
    return false;
}

void ContentUpdateStore::sweepStages() const
{
    const QString releases = requireSafeCachePath(path(QStringLiteral("releases")));
    for (const CacheEntry &entry : listCacheDirectory(releases, "Cache releases missing; preserved")) {
        const QString &name = entry.name;
        if (!isStageName(name))
            continue;
        // A stage that cannot be removed does not stop the update, because the next one gets a
        // fresh UUID and so another name.
        removeCacheEntry(releases + QLatin1Char('/') + name);
        if (entryPresent(releases + QLatin1Char('/') + name))
            qCWarning(lcContent) << "Cannot remove an old stage:" << name;
    }
}

std::shared_ptr<ContentSnapshot>
ContentUpdateStore::stageAndPublish(const QByteArray &releaseJson, const ContentRelease &release,
                                    const QJsonObject &startState,
                                    const std::shared_ptr<const ResourceSession> &session)
{
    const QString releaseId = releaseIdFor(releaseJson, release);
    // The stage lies in the same folder as the published releases, so publishing is one rename
    // within a directory and sweepStages finds what a crash leaves.
    const QString stage = path(QStringLiteral("releases/stage-"))
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    createRestrictedDirectory(stage);
    try {
        publishResourceFile(stage + QStringLiteral("/release.json"), releaseJson);
        stageFiles(stage, release, startState, session);
        // Runs the full check, decoding pictures, while the files are still under the stage name.
        // The snapshot is dropped, and no lease is taken because this is not the release's final
        // path.
        openReleaseDirectory(stage, releaseJson, session);
        if (readCacheState() != startState)
            fail("Authorization/cache changed before publish");
        if (!QDir().rename(requireSafeCachePath(stage),
                           requireSafeCachePath(path(QStringLiteral("releases/")) + releaseId)))
            fail("Cannot publish resource snapshot");
    } catch (...) {
        if (entryPresent(stage))
            removeCacheEntry(stage);
        throw;
    }
    // Before anything names the release, its name must outlive a power cut.
    syncCacheFolder(path(QStringLiteral("releases")), "Cannot publish resource snapshot");
    // Opened again under the final name, so that the returned snapshot points there and holds a
    // reader lease. Pictures get the lighter header check this time.
    return openRelease(releaseId, session);
}

void ContentUpdateStore::stageFiles(const QString &stage, const ContentRelease &release,
                                    const QJsonObject &startState,
                                    const std::shared_ptr<const ResourceSession> &session) const
{
    // Sources are tried from cheapest to dearest: the current release, the previous one, a twin in
    // this stage, then the network. Whatever the source, the bytes are written as a separate copy,
    // so removing an old release later takes nothing from this one.
    QStringList candidates;
    for (const char *key : {"current", "previous"}) {
        const QString id = statePointer(startState, key);
        if (!id.isEmpty())
            candidates.append(id);
    }
    const QString releases = path(QStringLiteral("releases/"));
    QHash<QString, StagedFile> staged;
    for (const ContentModule &module : release.modules) {
        const QString moduleDir = stage + QLatin1Char('/') + module.id;
        createRestrictedDirectory(moduleDir);
        for (const ContentFile &file : module.files) {
            // Asked for each file, since a run of files reused from disk makes no fetch that could
            // notice an invalidated session.
            session->requireCurrent();
            QByteArray bytes = reusedFile(releases, candidates, module.id, file);
            // Empty means not found, so a file of zero length would go through every source.
            if (bytes.isEmpty())
                bytes = stagedTwin(staged, file);
            if (bytes.isEmpty())
                bytes = session->fetch(QStringLiteral("assets/") + file.sha256, file.bytes,
                                       m_options.clientBuild);
            if (bytes.size() != file.bytes || TobrinCore::sha256Hex(bytes) != file.sha256)
                fail("Downloaded resource integrity/session failure");
            publishResourceFile(moduleDir + QLatin1Char('/') + file.name, bytes);
            // Recorded only after the file is written, because stagedTwin reads it from disk. A
            // later file with the same digest replaces the entry, which is harmless as both copies
            // have the same content.
            staged.insert(file.sha256, {moduleDir, file});
        }
    }
}

} // namespace TobrinUpdates
