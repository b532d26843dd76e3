/*
 * Hashes data, checks and resolves paths, reads small files under a cap, replaces files whole and
 * validates UUIDs and JSON. Reading goes through the link check before a file is opened, while
 * writing goes through replaceFile, which hands the copy, flush and rename to SaveFile. Cleanup
 * finds copies by the prefix SaveFile gives, then narrows them by UUID form, file type and owner.
 * The state kept between calls is two hashing counters and the compiled patterns.
 */
#include "core/filesafety.h"

#include "core/corelog.h"
#include "core/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace TobrinCore {

namespace {

// Relaxed order is enough for these two: they are plain sums, and no other data is published
// through them. sha256Tally loads them one after the other, so the pair is not one snapshot while
// other threads hash.
std::atomic<quint64> digestsMade{0};
std::atomic<quint64> hashedBytes{0};

} // namespace

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_context);
}

void Sha256::addData(QByteArrayView bytes)
{
    // Counted as data arrives, so bytes later dropped by reset() still count, though no digest is
    // made from them.
    hashedBytes.fetch_add(quint64(bytes.size()), std::memory_order_relaxed);
    if (EVP_DigestUpdate(m_context, bytes.data(), size_t(bytes.size())) != 1)
        throw std::bad_alloc();
}

void Sha256::reset()
{
    if (EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

QByteArray Sha256::result()
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    // The order inside the condition matters: a finalised context takes no more data until it is
    // initialised again, so the last call readies the object for its next use.
    if (EVP_DigestFinal_ex(m_context, reinterpret_cast<unsigned char *>(digest.data()), &length) != 1
        || length != 32 || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
    digestsMade.fetch_add(1, std::memory_order_relaxed);
    return digest;
}

QByteArray sha256(const QByteArray &bytes)
{
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    // One-shot form without a context object. Both counters move only after success, unlike
    // addData, which counts before hashing.
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), reinterpret_cast<unsigned char *>(digest.data()),
                   &length, EVP_sha256(), nullptr)
            != 1
        || length != 32)
        throw std::bad_alloc();
    digestsMade.fetch_add(1, std::memory_order_relaxed);
    hashedBytes.fetch_add(quint64(bytes.size()), std::memory_order_relaxed);
    return digest;
}

Sha256Tally sha256Tally()
{
    return {digestsMade.load(std::memory_order_relaxed), hashedBytes.load(std::memory_order_relaxed)};
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(sha256(bytes).toHex());
}

bool isSha256Hex(const QString &text)
{
    // \z, not $: a trailing line break must not pass.
    static const QRegularExpression digest(QStringLiteral("\\A[a-f0-9]{64}\\z"));
    return digest.match(text).hasMatch();
}

QByteArray readFileLimited(const QString &path, qint32 limit)
{
    if (limit < 0 || QFileInfo(path).isRelative() || !pathFreeOfLinks(path))
        return {};
    // A FIFO or device in place of the file must never block the reader.
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    // A file that reports size 0 is refused even if reading it would yield bytes, as with many
    // entries under /proc.
    if (size <= 0 || size > limit)
        return {};
    // One byte above the limit exposes a file that grew after the size check: with limit 100 and a
    // file grown from 90 to 150, the read returns 101 bytes and is refused. The sum is made in 64
    // bits so that the largest qint32 limit cannot overflow.
    const qint64 budget = qint64(limit) + 1;
    QByteArray bytes = file.read(budget);
    file.close();
    if (bytes.size() > limit)
        return {};
    return bytes;
}

bool pathFreeOfLinks(const QString &path)
{
    if (path.isEmpty())
        return true;
    QString current = path;
    // Climbs one folder per turn: "/data/x/f" tests f, then x, then data, then "/". The root is
    // its own parent, which ends the loop.
    for (;;) {
        const QFileInfo info(current);
        if (info.isSymLink() || info.isJunction())
            return false;
        const QString parent = info.absolutePath();
        if (parent == current || parent.isEmpty())
            return true;
        current = parent;
    }
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, hence the second test.
    return info.exists() || info.isSymLink();
}

QString resolvedPath(const QString &path)
{
    if (path.isEmpty() || QFileInfo(path).isRelative())
        return path;
    const QString clean = QDir::cleanPath(path);
    QString existing = clean;
    struct stat info
    { };
    // lstat does not follow a final link, so the climb stops at a dangling link instead of taking
    // it for a missing name. realpath then fails on it and the cleaned path is returned.
    while (::lstat(QFile::encodeName(existing).constData(), &info) != 0) {
        if (errno != ENOENT)
            return clean;
        // Cuts the last component but keeps at least the leading slash: "/new" has its last slash
        // at 0, and left(1) gives "/".
        existing = existing.left(std::max<qsizetype>(existing.lastIndexOf(u'/'), 1));
    }
    char real[PATH_MAX];
    if (!::realpath(QFile::encodeName(existing).constData(), real))
        return clean;
    // With "/home/u/a/b" where only "/home/u" exists and resolves to "/mnt/u", the missing part is
    // "/a/b" and the result "/mnt/u/a/b". If only "/" exists, the missing part has no leading
    // slash, so one is added; cleanPath removes a doubled or trailing one.
    const QString missing = clean.mid(existing.size());
    return QDir::cleanPath(QFile::decodeName(real) + (missing.startsWith(u'/') ? missing : u'/' + missing));
}

bool onReadOnlyFileSystem(const QString &path)
{
    if (path.isEmpty() || QFileInfo(path).isRelative())
        return false;
    QString existing = QDir::cleanPath(path);
    struct statvfs info
    { };
    while (::statvfs(QFile::encodeName(existing).constData(), &info) != 0) {
        // A missing name, or one below something that is no folder, moves the search up. Other
        // errors leave the mount state unknown and answer false, so they are not told as
        // read-only.
        if ((errno != ENOENT && errno != ENOTDIR) || existing == u"/")
            return false;
        existing = QFileInfo(existing).absolutePath();
    }
    return (info.f_flag & ST_RDONLY) != 0;
}

const char *kindName(unsigned int mode)
{
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISDIR(mode))
        return "folder";
    if (S_ISSOCK(mode))
        return "socket";
    if (S_ISLNK(mode))
        return "link";
    // Whatever is left ends here, a regular file too, so the caller must rule that out first.
    return "device";
}

QString resolvedPickedFile(const QString &path)
{
    if (path.isEmpty() || QFileInfo(path).isRelative())
        return {};
    // Cleaning first drops a trailing slash, so "/data/link/" is tested as the link itself and has
    // a file name. Only the folder is resolved afterwards; whether the file exists is not checked.
    const QFileInfo file(QDir::cleanPath(path));
    if (file.isSymLink() || file.fileName().isEmpty())
        return {};
    return resolvedPath(file.absolutePath()) + u'/' + file.fileName();
}

DiskChange replaceFile(const QString &path, const QByteArray &bytes, WrittenMode mode,
                       const FileWriter &writer, ExistingTarget existing)
{
    SaveFile file(path, mode, existing);
    if (const QString refused = file.open(); !refused.isEmpty())
        return {DiskChange::Kind::NotDone, file.error(),
                QStringLiteral("cannot open a save file: ") + refused};
    // Cleared so that a writer that falls short without a system error reports 0 and not a stale
    // errno.
    errno = 0;
    if ((writer ? writer(file.device(), bytes) : file.device().write(bytes)) != bytes.size()) {
        // Both the errno and the device's text are taken before cancel(), which may change them. A
        // short count is a failure too: 60 of 100 bytes written cancels the copy.
        const int error = errno;
        const QString reason = QStringLiteral("write failed: ") + file.device().errorString();
        file.cancel();
        return {DiskChange::Kind::NotDone, error, reason};
    }
    const QString reason = file.commit();
    if (reason.isEmpty())
        return {DiskChange::Kind::Done, 0, {}};
    // commit() can fail on either side of the rename. placed() tells which: once the new file is
    // at the target, the caller must not treat the old content as still there.
    return {file.placed() ? DiskChange::Kind::DoneUnsynced : DiskChange::Kind::NotDone, file.error(), reason};
}

QString writeFileAtomically(const QString &path, const QByteArray &bytes, WrittenMode mode,
                            const FileWriter &writer, ExistingTarget existing)
{
    return replaceFile(path, bytes, mode, writer, existing).reason;
}

bool isDiskFull(int error)
{
    // A used-up quota counts as full even when the disk itself has free space.
    return error == ENOSPC || error == EDQUOT;
}

void removeSaveLeftovers(const QString &directory, const QString &fileName)
{
    const QString prefix = SaveFile::copyPrefix(fileName);
    // Hidden brings in names that start with a dot, and System brings in special files and broken
    // links, which the lstat test below then rejects.
    const QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                        | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // The whole name, so nothing a person named alike ever matches.
        if (!name.startsWith(prefix) || !isCanonicalUuid(name.sliced(prefix.size())))
            continue;
        const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + name);
        struct stat info;
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        // A failed removal is only logged, and the loop goes on to the remaining names.
        if (const DiskChange removed = removeFileDurably(QFile::decodeName(path)); !removed.done())
            qCWarning(lcCore, "cannot remove a leftover copy %s: %s", path.constData(),
                      qUtf8Printable(removed.reason));
    }
}

bool isCanonicalUuid(const QString &text, NilUuid nil)
{
    static const QRegularExpression form(
        QStringLiteral("\\A[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}\\z"));
    if (!form.match(text).hasMatch())
        return false;
    // The pattern has already settled the written form; parsing serves only to recognise the nil
    // UUID.
    return nil == NilUuid::Accepted || !QUuid::fromString(text).isNull();
}

bool isNonNilUuid(const QString &text)
{
    // Text that QUuid cannot read becomes the nil UUID, which the default argument refuses, so no
    // separate parse check is needed.
    return isCanonicalUuid(QUuid::fromString(text).toString(QUuid::WithoutBraces));
}

bool jsonIntegerInRange(const QJsonValue &value, qint64 low, qint64 high)
{
    if (value.type() != QJsonValue::Double)
        return false;
    const double number = value.toDouble();
    // 5.0 passes and 5.5 does not. The bounds are compared as doubles, which hold integers exactly
    // up to 2^53 in magnitude.
    if (!std::isfinite(number) || number != std::floor(number))
        return false;
    return double(low) <= number && number <= double(high);
}

namespace {

// Decides by counting, since an object holds each key once. With required a, b and optional c, the
// object {a, b, d} lists 2 of its 3 keys and is Unknown, while {a, c} is Missing at b. A key
// repeated in the lists would be counted twice and spoil the result.
template<typename Keys>
KeyCheck compareKeys(const QJsonObject &object, const Keys &required, const Keys &optional)
{
    qsizetype listed = 0;
    for (const auto &key : required) {
        if (!object.contains(QStringView(key)))
            return KeyCheck::Missing;
        ++listed;
    }
    for (const auto &key : optional) {
        if (object.contains(QStringView(key)))
            ++listed;
    }
    return listed == object.size() ? KeyCheck::Exact : KeyCheck::Unknown;
}

} // namespace

KeyCheck checkKeys(const QJsonObject &object, const QStringList &required, const QStringList &optional)
{
    return compareKeys(object, required, optional);
}

bool hasExactKeys(const QJsonObject &object, std::initializer_list<QStringView> required,
                  std::initializer_list<QStringView> optional)
{
    return compareKeys(object, required, optional) == KeyCheck::Exact;
}

bool hasExactKeyList(const QJsonObject &object, const QStringList &required, const QStringList &optional)
{
    return compareKeys(object, required, optional) == KeyCheck::Exact;
}

} // namespace TobrinCore
