// The restore at start: brings every store file to the state the restore
// intent describes before any store opens it. Each step can be repeated: a
// file is either in its before or its after state, a file already after is
// not written again, and the intent is the last thing removed.

#include "backup/backupdocument.h"
#include "backup/backupsession.h"
#include "core/clocks.h"
#include "core/fail.h"
#include "core/filelock.h"
#include "core/filesafety.h"
#include "core/savefile.h"
#include "core/storefiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace TobrinBackup {

using TobrinCore::entryExists;
using TobrinCore::isCanonicalUuid;
using TobrinCore::isSha256Hex;
using TobrinCore::pathFreeOfLinks;
using TobrinCore::readFileLimited;
using TobrinCore::sha256Hex;

namespace {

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

// One restore at start, in the order that keeps every step repeatable: the
// intent is checked, the stores are locked, every file is checked against
// the intent, the previous backup is saved, then each file is written and
// the intent removed. The stores' locks are held until the object ends.
class Recovery
{
public:
    Recovery(const Session &session, const Session::InterruptHook &hook)
        : m_session(session)
        , m_hook(hook)
        , m_pending(pendingIntentPath(session.m_root))
    { }

    void run();

private:
    void readIntent();
    void lockStores();
    void checkReceivingStores() const;
    void readEntries();
    Entry readEntry(const QJsonObject &e) const;
    void checkMembership() const;
    void savePrevious() const;
    void writeEntries() const;
    void finish() const;

    QString path(const Module &m) const { return m_session.filePath(m.fileName); }
    QString digestOf(const Module &m) const { return sha256Hex(readFileLimited(path(m), m.maxBytes)); }
    bool journalUnchanged() const { return readFileLimited(m_pending, kMaxDocumentBytes) == m_journal; }
    bool hasEntry(const Module *m) const;
    void interruptUnless(const QString &stage, int count, const char *text) const;

    const Session &m_session;
    const Session::InterruptHook &m_hook;
    const QString m_pending;
    QByteArray m_journal;
    QJsonObject m_intent;
    Owner m_owner;
    QJsonObject m_previous;
    QList<Entry> m_entries;
    std::vector<std::unique_ptr<TobrinCore::FileLock>> m_locks;
};

void Recovery::run()
{
    // A dangling link does not exist, but it is no free path either.
    if (!QFileInfo::exists(m_pending)) {
        if (!pathFreeOfLinks(m_pending))
            TobrinCore::fail("pending path is linked");
        return;
    }
    readIntent();
    lockStores();
    checkReceivingStores();
    readEntries();
    checkMembership();
    savePrevious();
    writeEntries();
    finish();
}

void Recovery::readIntent()
{
    m_journal = readFileLimited(m_pending, kMaxDocumentBytes);
    m_intent = parseCanonicalObject(m_journal);
    if (!TobrinCore::hasExactKeyList(m_intent, intentKeys()))
        TobrinCore::fail(kFieldsRefused);
    m_owner = Owner{m_intent.value(QLatin1String("profileID")).toString(),
                    m_intent.value(QLatin1String("petInstanceID")).toString(),
                    m_intent.value(QLatin1String("device")).toString()};
    checkOwner(m_owner);
    if (!intentHeaderValid(m_intent, m_session.m_device))
        TobrinCore::fail("restore intent invalid");
    m_previous = m_intent.value(QLatin1String("previous")).toObject();
    m_session.validateBackup(m_previous);
    if (m_previous.value(QLatin1String("profileID")).toString() != m_owner.profileID
        || m_previous.value(QLatin1String("petInstanceID")).toString() != m_owner.petInstanceID)
        TobrinCore::fail("previous snapshot owner differs");
}

// The stores' own locks: no store may have its file open while it changes.
void Recovery::lockStores()
{
    for (const Module &m : m_session.m_modules) {
        const QString lockPath = m_session.filePath(m.lockFileName);
        if (!pathFreeOfLinks(lockPath))
            TobrinCore::fail("module lock is linked");
        auto lock = std::make_unique<TobrinCore::FileLock>(lockPath);
        const auto result = lock->tryLock();
        if (result == TobrinCore::FileLock::Result::NotRegular)
            TobrinCore::fail("module lock is linked");
        if (result != TobrinCore::FileLock::Result::Taken)
            throw SessionError(SessionFailure::LockHeld, "module still open in another application");
        m_locks.push_back(std::move(lock));
    }
}

void Recovery::checkReceivingStores() const
{
    if (!m_session.moduleFor(QStringLiteral("schedule"))
        && entryExists(m_session.filePath(TobrinCore::kScheduleFile.documentName())))
        TobrinCore::fail("unregistered schedule storage present");
    for (const Module &m : m_session.m_modules) {
        if (!m.required && !entryExists(path(m)))
            continue;
        if (!storedValid(m, readFileLimited(path(m), m.maxBytes), m_owner))
            TobrinCore::fail("a receiving module or owner is invalid");
    }
}

void Recovery::readEntries()
{
    const QJsonArray rawEntries = m_intent.value(QLatin1String("entries")).toArray();
    if (rawEntries.isEmpty() || rawEntries.size() > m_session.m_modules.size())
        TobrinCore::fail("intent entry count invalid");
    for (const QJsonValue &value : rawEntries) {
        if (!value.isObject())
            TobrinCore::fail("invalid intent entry");
        m_entries.append(readEntry(value.toObject()));
    }
}

// An entry names a registered module once, carries a valid document for the
// owner, and finds the module's file in one of its two states.
Entry Recovery::readEntry(const QJsonObject &e) const
{
    if (!TobrinCore::hasExactKeys(e, {u"key", u"file", u"beforeSHA256", u"afterSHA256", u"after"}))
        TobrinCore::fail(kFieldsRefused);
    const Module *m = m_session.moduleFor(e.value(QLatin1String("key")).toString());
    Entry entry{m,
                e.value(QLatin1String("beforeSHA256")).toString(),
                e.value(QLatin1String("afterSHA256")).toString(),
                {}};
    // The file name is compared with the registry's, never used as a path.
    if (!m || hasEntry(m) || e.value(QLatin1String("file")) != QJsonValue(m->fileName)
        || !isSha256Hex(entry.before) || !isSha256Hex(entry.after)
        || !e.value(QLatin1String("after")).isObject())
        TobrinCore::fail("intent module identity invalid");
    const QJsonObject after = e.value(QLatin1String("after")).toObject();
    entry.afterBytes = compactBytes(after);
    if (!m->validateRestored(after, m_owner) || entry.afterBytes.size() > m->maxBytes
        || sha256Hex(entry.afterBytes) != entry.after)
        TobrinCore::fail("intent payload invalid");
    const QByteArray currentBytes = readFileLimited(path(*m), m->maxBytes);
    if (!storedValid(*m, currentBytes, m_owner))
        TobrinCore::fail("current module owner invalid");
    const QString digest = sha256Hex(currentBytes);
    if (digest != entry.before && digest != entry.after)
        TobrinCore::fail("current file differs from both transaction states");
    return entry;
}

// The intent, the previous backup and the folder name the same modules.
void Recovery::checkMembership() const
{
    const QJsonObject previousModules = m_previous.value(QLatin1String("modules")).toObject();
    for (const Module &m : m_session.m_modules) {
        const bool named = hasEntry(&m);
        if (m.required && !named)
            TobrinCore::fail("core transaction module missing");
        if (previousModules.contains(m.key) != named)
            TobrinCore::fail("previous module membership differs");
        if (entryExists(path(m)) != named)
            TobrinCore::fail("receiving module membership differs");
    }
}

void Recovery::savePrevious() const
{
    if (!journalUnchanged()
        || !m_session.write(previousBackupPath(m_session.m_root), compactBytes(m_previous)).done())
        TobrinCore::fail("cannot save previous safe backup");
    interruptUnless(QStringLiteral("prepared"), 0, "restore interrupted before module writes");
}

// A file already in its after state is not written again.
void Recovery::writeEntries() const
{
    int count = 0;
    for (const Entry &entry : m_entries) {
        ++count;
        if (!journalUnchanged())
            TobrinCore::fail("restore journal changed");
        const QString digest = digestOf(*entry.module);
        if (digest != entry.before && digest != entry.after)
            TobrinCore::fail("module changed during restore");
        if (digest != entry.after && !m_session.write(path(*entry.module), entry.afterBytes).done())
            TobrinCore::fail("module write failed; intent retained");
        if (digestOf(*entry.module) != entry.after)
            TobrinCore::fail("module readback differs");
        interruptUnless(QStringLiteral("module"), count, "restore interrupted after a module write");
    }
}

// The intent goes last, once every file is in its after state.
void Recovery::finish() const
{
    for (const Entry &entry : m_entries) {
        if (digestOf(*entry.module) != entry.after)
            TobrinCore::fail("a restored module changed before completion");
    }
    // Until its removal outlives a power cut, the next start would apply the
    // restore again over what the user did since.
    if (!journalUnchanged() || !TobrinCore::removeFileDurably(m_pending).done())
        TobrinCore::fail("cannot finish restore journal");
}

bool Recovery::hasEntry(const Module *m) const
{
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [m](const Entry &e) { return e.module == m; });
}

void Recovery::interruptUnless(const QString &stage, int count, const char *text) const
{
    if (m_hook && !m_hook(stage, count))
        TobrinCore::fail(text);
}

bool Session::recoverPending(const InterruptHook &interruptHook)
{
    try {
        if (!usable())
            TobrinCore::fail("backup session unavailable");
        Recovery(*this, interruptHook).run();
        return true;
    } catch (const std::exception &e) {
        m_healthy = false;
        return rejectWith(e);
    }
}

} // namespace TobrinBackup
