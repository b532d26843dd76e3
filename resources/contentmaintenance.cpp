/*
 * Removes old releases from the content cache, sparing the current one, the previous one and those
 * a reader still holds. Under a mutex and a lock file, maintain verifies the retained releases,
 * has sweepLeases find the ones in use and passes the remaining candidates to removeHistorical,
 * which verifies each in full before deleting it. Doubt about a retained release or a lease ends
 * the run with an exception, while a doubtful candidate is merely kept.
 */
#include "contentupdatestore.h"
#include "contentupdatestore_p.h"

#include "contentcache.h"
#include "contentlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>

#include <algorithm>
#include <mutex>

namespace TobrinUpdates {

namespace {

// Applies to the releases folder and the lease folder separately; a longer list stops the run
// instead of being cut short.
constexpr qsizetype kInventoryBound = 4'096;
constexpr int kRemovalsPerCall = 8;

// Thrown from maintain or sweepLeases this reaches the caller; inside removeHistorical it is
// caught and the release is reported as kept.
[[noreturn]] void fail(const char *message)
{
    throw std::runtime_error(message);
}

// Matches a whole lease name: release id, dash, UUID, ".lock". Group 1 is the release id, so
// "12-0123456789abcdef-<uuid>.lock" yields "12-0123456789abcdef".
const QRegularExpression &leasePattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\A([1-9][0-9]{0,15}-[a-f0-9]{16})-[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-"
        "[a-f0-9]{12}\\.lock\\z"));
    return pattern;
}

// Every entry, broken links included, in name order without regard to case.
QStringList inventory(const QString &directory)
{
    QStringList names = QDir(directory).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (names.size() > kInventoryBound)
        fail("Maintenance inventory exceeds bound; preserved");
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        // Names that differ only in case are ordered by exact comparison, so the result doesn't
        // depend on the order the file system lists them in.
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

struct StoredRelease
{
    QByteArray releaseJson;
    ContentRelease release;
    QString releaseId;
};

// The id is derived from the document, not from the folder name, so callers must compare the two
// before relying on either.
StoredRelease readStoredRelease(const QString &directory,
                                const ContentUpdateStore::Options &options,
                                const QByteArray &trustKey)
{
    StoredRelease stored;
    stored.releaseJson =
        readCacheFile(directory + QStringLiteral("/release.json"), kReleaseDocumentBytes);
    stored.release = Internal::parseRelease(stored.releaseJson, options, trustKey);
    stored.releaseId = releaseIdFor(stored.releaseJson, stored.release);
    return stored;
}

// The directory's shape and every listed file's size and SHA-256.
void verifyStoredTree(const QString &directory, const ContentRelease &release)
{
    verifyReleaseTree(directory, release);
    for (const ContentModule &module : release.modules) {
        for (const ContentFile &file : module.files)
            verifyStoredFile(directory + QLatin1Char('/') + module.id, file);
    }
}

void removeListedFile(const QString &path)
{
    if (!QFile::remove(requireSafeCachePath(path)))
        fail("Cannot remove release file");
}

// rmdir refuses a folder that isn't empty, so a file that is not in the release's list makes the
// removal fail instead of vanishing with the folder.
void removeEmptyDirectory(const QString &path)
{
    if (!QDir().rmdir(requireSafeCachePath(path)))
        fail("Cannot remove release directory");
}

} // namespace

ContentUpdateStore::MaintenanceReport ContentUpdateStore::maintain(
    std::shared_ptr<const ResourceSession> session)
{
    MaintenanceReport report;
    // Neither lock is waited for: if one is taken, the report comes back with busy set and nothing
    // touched. The mutex covers threads sharing this store, the lock file other users of the
    // cache.
    const std::unique_lock<QMutex> guard(m_mutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        report.busy = true;
        return report;
    }
    const auto lock = tryCacheLock(path(QStringLiteral(".update.lock")));
    if (!lock) {
        report.busy = true;
        return report;
    }
    requireSession(session, "Resource authorization required for maintenance");
    // The snapshot all decisions rest on; removeHistorical compares the state with it again before
    // deleting.
    const QJsonObject start = readCacheState();

    const QString current = statePointer(start, "current");
    const QString previous = statePointer(start, "previous");
    // Both retained releases are verified before anything is deleted, so damage to either one
    // throws while the older releases are still there. An empty pointer means there is no such
    // release.
    for (const QString &retained : {current, previous}) {
        if (retained.isEmpty())
            continue;
        const QString directory = path(QStringLiteral("releases/")) + retained;
        const StoredRelease stored = readStoredRelease(directory, m_options, m_trustKey);
        if (stored.releaseId != retained)
            fail("Retained release identity mismatch");
        verifyStoredTree(directory, stored.release);
    }
    // With no current release nothing is removed, and kept stays empty too.
    if (current.isEmpty())
        return report;

    const QString releases = requireSafeCachePath(path(QStringLiteral("releases")));
    const QString readers = requireSafeCachePath(path(QStringLiteral(".readers")));
    // A missing lease folder must not pass for one without readers, or releases in use would
    // become candidates.
    if (isLinkOrJunction(QFileInfo(readers)) || !QFileInfo(readers).isDir())
        fail("Reader lease directory missing");
    const QStringList releaseNames = inventory(releases);
    const QStringList readerNames = inventory(readers);

    QStringList leased;
    sweepLeases(readerNames, &leased);

    int attempts = 0;
    for (const QString &name : releaseNames) {
        const QFileInfo info(releases + QLatin1Char('/') + name);
        // Entries that are not release folders, such as stray files, links or other names, also
        // fail this test; they are reported as kept and never deleted.
        const bool candidate = name != current && name != previous && !leased.contains(name)
            && isReleaseId(name) && !isLinkOrJunction(info) && info.isDir();
        if (!candidate || attempts >= kRemovalsPerCall) {
            report.kept.append(name);
            continue;
        }
        // Failed attempts count as well: of 12 candidates 8 are tried, and the other 4 are kept
        // until a later call.
        ++attempts;
        if (!removeHistorical(name, start, &report))
            report.kept.append(name);
    }
    return report;
}

// Tells live readers from leftovers by trying each lease's lock. If it can't be taken, the lease's
// release is added to leased; if it can, the lease is stale and is deleted.
void ContentUpdateStore::sweepLeases(const QStringList &names, QStringList *leased) const
{
    const QString readers = path(QStringLiteral(".readers"));
    for (const QString &name : names) {
        const QString leasePath = readers + QLatin1Char('/') + name;
        // exists() follows links, so a broken link looks absent; the extra link test sends it on
        // to the check that rejects it.
        const QFileInfo info(leasePath);
        // Qt's own take-over of an earlier stale lease may have removed it.
        if (!info.exists() && !isLinkOrJunction(info))
            continue;
        if (isLinkOrJunction(info) || !info.isFile())
            fail("Unsafe reader lease; preserved");
        const QRegularExpressionMatch match = leasePattern().match(name);
        // A crash inside Qt's own stale-lock removal leaves "<lease>.rmlock".
        const bool removalLock = !match.hasMatch() && name.endsWith(QLatin1String(".rmlock"))
            && leasePattern().match(name.chopped(7)).hasMatch();
        // An unknown file might belong to a reader whose release can't be told, so the whole run
        // stops.
        if (!match.hasMatch() && !removalLock)
            fail("Unknown reader lease; preserved");
        const auto lock = tryCacheLock(leasePath);
        if (!lock) {
            // A held ".rmlock" adds no release; the lease it belongs to is judged under its own
            // name.
            if (match.hasMatch())
                leased->append(match.captured(1));
            continue;
        }
        lock->unlock(); // nobody reads it any more: unlocking deletes it
    }
}

// Returns true only when the whole release is gone. Up to the first deletion, false means that
// nothing was changed.
bool ContentUpdateStore::removeHistorical(const QString &name, const QJsonObject &startState,
                                          MaintenanceReport *report) const
{
    const QString directory = path(QStringLiteral("releases/")) + name;
    StoredRelease stored;
    try {
        // With a highestSequence of 7, a release of sequence 8 stays. A missing value reads as 0,
        // which keeps every release with a positive sequence.
        stored = readStoredRelease(directory, m_options, m_trustKey);
        // A published release that was never activated stays.
        if (stored.releaseId != name
            || stored.release.sequence
                > startState.value(QLatin1String("highestSequence")).toInteger())
            return false;
        verifyStoredTree(directory, stored.release);
        // Hashing a release can take a while, so the state must still equal the one that current
        // and previous were read from.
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
        // The document goes last of all files, so it describes the release until its modules are
        // gone.
        removeListedFile(directory + QStringLiteral("/release.json"));
        // The module lists don't include the document, so its size is added here.
        report->removedBytes += stored.releaseJson.size();
        removeEmptyDirectory(directory);
    } catch (const std::exception &e) {
        // Files deleted before the failure stay counted in removedBytes, although the release is
        // reported as kept.
        qCWarning(lcContentCache) << "Release removal stopped half way:" << name << e.what();
        return false;
    }
    report->removed.append(name);
    return true;
}

} // namespace TobrinUpdates
