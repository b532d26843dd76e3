/*
 * Deletes old releases from the content cache while keeping those still needed. maintain takes the
 * store's mutex and the partition's update lock, then verifies the current and previous releases
 * before it deletes anything. sweepLeases collects the releases that readers still hold, and
 * removeHistorical tries up to eight of the rest per call. A release goes only after its signed
 * document and listed files are verified and the state, read again, is unchanged.
 */
#include "content/contentupdatestore.h"
#include "content/contentupdatestore_p.h"

#include "content/contentcache.h"
#include "content/contentlog.h"
#include "core/fail.h"
#include "core/filelock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <mutex>
#include <sys/stat.h>

namespace TobrinUpdates {

namespace {

constexpr qsizetype kInventoryBound = 4'096;
// Counts attempts, not successes: of 12 candidates, 8 are tried and the other 4 are reported as
// kept.
constexpr int kRemovalsPerCall = 8;

using TobrinCore::fail;

// A lease is named by a release id, a UUID and ".lock". The first capture is the id, so a name
// starting "12-0123456789abcdef-" protects release "12-0123456789abcdef".
const QRegularExpression &leasePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A([1-9][0-9]{0,15}-[a-f0-9]{16})-[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-"
                       "[a-f0-9]{12}\\.lock\\z"));
    return pattern;
}

// Every entry, broken links included, in name order without regard to case.
// A listing cut short by the system fails: a lease it missed would leave its
// release unprotected.
QList<CacheEntry> inventory(const QString &directory, const char *missingMessage)
{
    QList<CacheEntry> entries = listCacheDirectory(directory, missingMessage);
    if (entries.size() > kInventoryBound)
        fail("Maintenance inventory exceeds bound; preserved");
    // Names equal but for case fall back to an exact compare, which fixes their order. Ids compare
    // as text, so "10-..." is tried before "9-...".
    std::sort(entries.begin(), entries.end(), [](const CacheEntry &a, const CacheEntry &b) {
        const int folded = a.name.compare(b.name, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a.name < b.name;
    });
    return entries;
}

struct StoredRelease
{
    QByteArray releaseJson;
    ContentRelease release;
    QString releaseId;
};

// The id comes from the bytes just read, not from the folder's name, so callers must compare the
// two. Parsing also applies the options' sequence floor and client build, so even an intact
// release can throw here.
StoredRelease readStoredRelease(const QString &directory, const ContentUpdateStore::Options &options,
                                const QByteArray &trustKey)
{
    StoredRelease stored;
    stored.releaseJson = readCacheFile(directory + QStringLiteral("/release.json"), kReleaseDocumentBytes);
    stored.release = Internal::parseRelease(stored.releaseJson, options, trustKey);
    stored.releaseId = releaseIdFor(stored.releaseJson, stored.release);
    return stored;
}

// The directory's shape and every listed file's size and SHA-256.
void verifyStoredTree(const QString &directory, const ContentRelease &release)
{
    verifyReleaseTree(directory, release);
    for (const ContentModule &module : release.modules) {
        const CacheFolder folder(directory + QLatin1Char('/') + module.id);
        for (const ContentFile &file : module.files)
            verifyStoredFile(folder, file);
    }
}

void removeListedFile(const QString &path)
{
    if (!QFile::remove(requireSafeCachePath(path)))
        fail("Cannot remove release file");
}

void removeEmptyDirectory(const QString &path)
{
    // rmdir refuses a folder that still holds something, so an unlisted file that turned up after
    // verification stops the removal instead of being lost.
    if (!QDir().rmdir(requireSafeCachePath(path)))
        fail("Cannot remove release directory");
}

} // namespace

// A lock held elsewhere gives a busy report without waiting. A damaged retained release or an
// unknown lease throws, and no release has been removed by then.
ContentUpdateStore::MaintenanceReport
ContentUpdateStore::maintain(std::shared_ptr<const ResourceSession> session)
{
    MaintenanceReport report;
    const std::unique_lock<QMutex> guard(m_mutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        report.busy = true;
        return report;
    }
    const auto lock = tryUpdateLock(m_options.cacheRoot);
    if (!lock) {
        report.busy = true;
        return report;
    }
    requireSession(session, "Resource authorization required for maintenance");
    const QJsonObject start = readCacheState();

    const QString current = statePointer(start, "current");
    const QString previous = statePointer(start, "previous");
    // Both retained releases must verify first; otherwise older copies could be deleted while the
    // ones meant to be kept are damaged.
    for (const QString &retained : {current, previous}) {
        if (retained.isEmpty())
            continue;
        const QString directory = path(QStringLiteral("releases/")) + retained;
        const StoredRelease stored = readStoredRelease(directory, m_options, m_trustKey);
        if (stored.releaseId != retained)
            fail("Retained release identity mismatch");
        verifyStoredTree(directory, stored.release);
    }
    if (current.isEmpty())
        return report;

    const QString releases = requireSafeCachePath(path(QStringLiteral("releases")));
    const QString readers = requireSafeCachePath(path(QStringLiteral(".readers")));
    // A missing folder gives kind 0 and fails too: without its leases, a release in use would look
    // unused.
    if (!S_ISDIR(examineCacheEntry(readers)))
        fail("Reader lease directory missing");
    const QList<CacheEntry> releaseEntries = inventory(releases, "Cache releases missing; preserved");
    const QList<CacheEntry> readerEntries = inventory(readers, "Reader lease directory missing");

    QStringList leased;
    sweepLeases(readerEntries, &leased);

    int attempts = 0;
    // Each entry ends up in either kept or removed, stray files and links included.
    for (const CacheEntry &entry : releaseEntries) {
        const QString &name = entry.name;
        const bool candidate = name != current && name != previous && !leased.contains(name)
            && isReleaseId(name) && S_ISDIR(entry.kind);
        if (!candidate || attempts >= kRemovalsPerCall) {
            report.kept.append(name);
            continue;
        }
        ++attempts;
        if (!removeHistorical(name, start, &report))
            report.kept.append(name);
    }
    return report;
}

// Taking a lease's lock is the test for use: a held lease puts its release id in leased, a free
// one is deleted. Leases deleted before a failure stay deleted.
void ContentUpdateStore::sweepLeases(const QList<CacheEntry> &entries, QStringList *leased) const
{
    const QString readers = path(QStringLiteral(".readers"));
    for (const CacheEntry &entry : entries) {
        const QString &name = entry.name;
        const QString leasePath = readers + QLatin1Char('/') + name;
        if (!S_ISREG(entry.kind))
            fail("Unsafe reader lease; preserved");
        const QRegularExpressionMatch match = leasePattern().match(name);
        // Earlier versions took leases with QLockFile, whose stale-lock
        // removal, cut off by a crash, leaves "<lease>.rmlock" behind.
        const bool removalLock = !match.hasMatch() && name.endsWith(QLatin1String(".rmlock"))
            && leasePattern().match(name.chopped(7)).hasMatch();
        // Dropping the 7 characters of ".rmlock" must leave a lease name. Any other name fails the
        // sweep, because it could belong to a reader whose release cannot be told.
        if (!match.hasMatch() && !removalLock)
            fail("Unknown reader lease; preserved");
        const auto lock = tryCacheLock(leasePath);
        if (!lock) {
            if (match.hasMatch())
                leased->append(match.captured(1));
            continue;
        }
        lock->unlock(); // nobody reads it any more: unlocking deletes it
    }
}

// Returns false for a release that stays. Failures before the first deletion are silent; later
// ones are logged, and removedBytes keeps what was already counted.
bool ContentUpdateStore::removeHistorical(const QString &name, const QJsonObject &startState,
                                          MaintenanceReport *report) const
{
    const QString directory = path(QStringLiteral("releases/")) + name;
    StoredRelease stored;
    try {
        // With highestSequence 7, a release of sequence 8 stays and one of 7 may go. A missing
        // value reads as 0 and keeps them all, since sequences start at 1.
        stored = readStoredRelease(directory, m_options, m_trustKey);
        // A published release that was never activated stays.
        if (stored.releaseId != name
            || stored.release.sequence > startState.value(QLatin1String("highestSequence")).toInteger())
            return false;
        verifyStoredTree(directory, stored.release);
        // Read again after the hashing: if a pointer moved meanwhile, the choice of candidates no
        // longer holds.
        if (readCacheState() != startState)
            return false;
    } catch (const std::exception &) {
        return false;
    }
    const ContentRelease &release = stored.release;
    // Verified in full: exactly the listed files go, then the emptied folders.
    try {
        for (const ContentModule &module : release.modules) {
            const QString moduleDir = directory + QLatin1Char('/') + module.id;
            for (const ContentFile &file : module.files) {
                removeListedFile(moduleDir + QLatin1Char('/') + file.name);
                report->removedBytes += file.bytes;
            }
            removeEmptyDirectory(moduleDir);
        }
        removeListedFile(directory + QStringLiteral("/release.json"));
        report->removedBytes += stored.releaseJson.size();
        removeEmptyDirectory(directory);
        syncCacheFolder(path(QStringLiteral("releases")), "Cannot remove release directory");
    } catch (const std::exception &e) {
        qCWarning(lcContent) << "Release removal stopped half way:" << name << e.what();
        return false;
    }
    report->removed.append(name);
    return true;
}

} // namespace TobrinUpdates
