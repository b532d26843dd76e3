// The restore at start: brings every store file to the state the restore
// intent describes before any store opens it. Each step can be repeated: a
// file is either in its before or its after state, a file already after is
// not written again, and the intent is the last thing removed.

#include "backup/backupdocument.h"
#include "backup/backupsession.h"
#include "core/filelock.h"
#include "core/filesafety.h"
#include "core/clocks.h"
#include "core/fail.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <memory>
#include <stdexcept>
#include <vector>

namespace TobrinBackup {

using TobrinCore::isCanonicalUuid;
using TobrinCore::isSha256Hex;
using TobrinCore::pathFreeOfLinks;
using TobrinCore::readFileLimited;
using TobrinCore::sha256Hex;

namespace {

bool exists(const QString &path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

const QStringList &intentKeys()
{
    static const QStringList keys{
        QStringLiteral("schemaVersion"), QStringLiteral("product"),       QStringLiteral("scope"),
        QStringLiteral("profileID"),     QStringLiteral("petInstanceID"), QStringLiteral("device"),
        QStringLiteral("transactionID"), QStringLiteral("createdAt"),     QStringLiteral("sourceSHA256"),
        QStringLiteral("mode"),          QStringLiteral("entries"),       QStringLiteral("previous")};
    return keys;
}

bool intentHeaderValid(const QJsonObject &intent, const QString &device)
{
    const QString mode = intent.value(QLatin1String("mode")).toString();
    return intent.value(QLatin1String("schemaVersion")) == QJsonValue(1)
        && intent.value(QLatin1String("product")) == QJsonValue(QStringLiteral("pet-tobrin"))
        && intent.value(QLatin1String("scope")) == QJsonValue(QStringLiteral("guest-device-local"))
        && intent.value(QLatin1String("device")) == QJsonValue(device)
        && isCanonicalUuid(intent.value(QLatin1String("transactionID")).toString())
        && TobrinCore::jsonIntegerInRange(intent.value(QLatin1String("createdAt")), 1,
                                          TobrinCore::kLatestInstantMs)
        && isSha256Hex(intent.value(QLatin1String("sourceSHA256")).toString())
        && intent.value(QLatin1String("mode")).isString()
        && (mode == QLatin1String("restore") || mode == QLatin1String("copy"))
        && intent.value(QLatin1String("entries")).isArray()
        && intent.value(QLatin1String("previous")).isObject();
}

// The file's document passes the module's stored check for the owner; a
// missing, oversized or noncanonical file does not.
bool storedValid(const Module &m, const QByteArray &bytes, const Owner &owner)
{
    try {
        return m.validateStored(parseCanonicalObject(bytes), owner);
    } catch (const std::exception &) {
        return false;
    }
}

// One checked entry of the intent, bound to its registered module.
struct Entry
{
    const Module *module = nullptr;
    QString before;
    QString after;
    QByteArray afterBytes;
};

} // namespace

bool Session::recoverPending(const InterruptHook &interruptHook)
{
    try {
        recoverSteps(interruptHook);
        return true;
    } catch (const std::exception &e) {
        m_healthy = false;
        return rejectWith(e);
    }
}

void Session::recoverSteps(const InterruptHook &hook)
{
    if (!usable())
        TobrinCore::fail("backup session unavailable");
    const QString pending = pendingIntentPath(m_root);
    // A dangling link does not exist, but it is no free path either.
    if (!QFileInfo::exists(pending)) {
        if (!pathFreeOfLinks(pending))
            TobrinCore::fail("pending path is linked");
        return;
    }
    const QByteArray journal = readFileLimited(pending, kMaxDocumentBytes);
    const QJsonObject intent = parseCanonicalObject(journal);
    if (!TobrinCore::hasExactKeyList(intent, intentKeys()))
        TobrinCore::fail(kFieldsRefused);
    const Owner owner{intent.value(QLatin1String("profileID")).toString(),
                      intent.value(QLatin1String("petInstanceID")).toString(),
                      intent.value(QLatin1String("device")).toString()};
    checkOwner(owner);
    if (!intentHeaderValid(intent, m_device))
        TobrinCore::fail("restore intent invalid");
    const QJsonObject previous = intent.value(QLatin1String("previous")).toObject();
    validateBackup(previous);
    if (previous.value(QLatin1String("profileID")).toString() != owner.profileID
        || previous.value(QLatin1String("petInstanceID")).toString() != owner.petInstanceID)
        TobrinCore::fail("previous snapshot owner differs");

    // Step 7: the stores' own locks, held until this function returns.
    std::vector<std::unique_ptr<TobrinCore::FileLock>> locks;
    for (const Module &m : m_modules) {
        const QString lockPath = filePath(m.lockFileName);
        if (!pathFreeOfLinks(lockPath))
            TobrinCore::fail("module lock is linked");
        auto lock = std::make_unique<TobrinCore::FileLock>(lockPath);
        const auto result = lock->tryLock();
        if (result == TobrinCore::FileLock::Result::NotRegular)
            TobrinCore::fail("module lock is linked");
        if (result != TobrinCore::FileLock::Result::Taken)
            throw SessionError(SessionFailure::LockHeld, "module still open in another application");
        locks.push_back(std::move(lock));
    }

    if (!moduleFor(QStringLiteral("schedule")) && exists(filePath(QStringLiteral("schedule-local-v1.json"))))
        TobrinCore::fail("unregistered schedule storage present");
    for (const Module &m : m_modules) {
        const QString path = filePath(m.fileName);
        if (!m.required && !exists(path))
            continue;
        if (!storedValid(m, readFileLimited(path, m.maxBytes), owner))
            TobrinCore::fail("a receiving module or owner is invalid");
    }

    const QJsonArray rawEntries = intent.value(QLatin1String("entries")).toArray();
    if (rawEntries.isEmpty() || rawEntries.size() > m_modules.size())
        TobrinCore::fail("intent entry count invalid");
    QList<Entry> entries;
    for (const QJsonValue &value : rawEntries) {
        if (!value.isObject())
            TobrinCore::fail("invalid intent entry");
        const QJsonObject e = value.toObject();
        if (!TobrinCore::hasExactKeys(e, {u"key", u"file", u"beforeSHA256", u"afterSHA256", u"after"}))
            TobrinCore::fail(kFieldsRefused);
        const Module *m = moduleFor(e.value(QLatin1String("key")).toString());
        bool named = false;
        for (const Entry &earlier : entries)
            named = named || earlier.module == m;
        Entry entry{m,
                    e.value(QLatin1String("beforeSHA256")).toString(),
                    e.value(QLatin1String("afterSHA256")).toString(),
                    {}};
        // The file name is compared with the registry's, never used as a path.
        if (!m || named || e.value(QLatin1String("file")) != QJsonValue(m->fileName)
            || !isSha256Hex(entry.before) || !isSha256Hex(entry.after)
            || !e.value(QLatin1String("after")).isObject())
            TobrinCore::fail("intent module identity invalid");
        const QJsonObject after = e.value(QLatin1String("after")).toObject();
        entry.afterBytes = compactBytes(after);
        if (!m->validateRestored(after, owner) || entry.afterBytes.size() > m->maxBytes
            || sha256Hex(entry.afterBytes) != entry.after)
            TobrinCore::fail("intent payload invalid");
        const QByteArray currentBytes = readFileLimited(filePath(m->fileName), m->maxBytes);
        if (!storedValid(*m, currentBytes, owner))
            TobrinCore::fail("current module owner invalid");
        const QString digest = sha256Hex(currentBytes);
        if (digest != entry.before && digest != entry.after)
            TobrinCore::fail("current file differs from both transaction states");
        entries.append(entry);
    }

    const QJsonObject previousModules = previous.value(QLatin1String("modules")).toObject();
    for (const Module &m : m_modules) {
        bool hasEntry = false;
        for (const Entry &entry : entries)
            hasEntry = hasEntry || entry.module == &m;
        if (m.required && !hasEntry)
            TobrinCore::fail("core transaction module missing");
        if (previousModules.contains(m.key) != hasEntry)
            TobrinCore::fail("previous module membership differs");
        if (exists(filePath(m.fileName)) != hasEntry)
            TobrinCore::fail("receiving module membership differs");
    }

    const auto journalUnchanged = [&] { return readFileLimited(pending, kMaxDocumentBytes) == journal; };
    if (!journalUnchanged() || !write(previousBackupPath(m_root), compactBytes(previous)))
        TobrinCore::fail("cannot save previous safe backup");
    if (hook && !hook(QStringLiteral("prepared"), 0))
        TobrinCore::fail("restore interrupted before module writes");

    int count = 0;
    for (const Entry &entry : entries) {
        ++count;
        if (!journalUnchanged())
            TobrinCore::fail("restore journal changed");
        const QString path = filePath(entry.module->fileName);
        const QString digest = sha256Hex(readFileLimited(path, entry.module->maxBytes));
        if (digest != entry.before && digest != entry.after)
            TobrinCore::fail("module changed during restore");
        if (digest != entry.after && !write(path, entry.afterBytes))
            TobrinCore::fail("module write failed; intent retained");
        if (sha256Hex(readFileLimited(path, entry.module->maxBytes)) != entry.after)
            TobrinCore::fail("module readback differs");
        if (hook && !hook(QStringLiteral("module"), count))
            TobrinCore::fail("restore interrupted after a module write");
    }
    for (const Entry &entry : entries) {
        if (sha256Hex(readFileLimited(filePath(entry.module->fileName), entry.module->maxBytes))
            != entry.after)
            TobrinCore::fail("a restored module changed before completion");
    }
    if (!journalUnchanged() || !QFile::remove(pending))
        TobrinCore::fail("cannot finish restore journal");
}

} // namespace TobrinBackup
