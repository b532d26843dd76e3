/*
 * Keeps the social session record on disk in encrypted form and hands it back on the next run. A
 * write gets or creates the key, seals the bytes together with a hash of the storage path, and
 * replaces the record file; a read goes the same way back but needs an existing key. A missing or
 * empty record file means signed out and needs no key, and writing empty bytes removes the file.
 * Disk and cipher failures share one message, so a caller learns that storage failed but not at
 * which step.
 */
#include "social/credentialvault.h"

#include "core/fail.h"
#include "core/handle.h"
#include "core/savefile.h"
#include "social/socialchecks.h"
#include "social/sociallog.h"
#include "core/privatefolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace PetSocial {

namespace {

// Sealing adds 32 bytes, so the largest plaintext of 65536 bytes makes a file of 65568, well
// inside this limit.
constexpr qint64 recordFileLimit = 131072;
constexpr qint64 plaintextLimit = 65536;
constexpr int keySize = 32;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
const QByteArray blobMagic("TQS1");

constexpr char storageUnavailable[] = "social storage unavailable";

// Zeroes its bytes when it goes out of scope.
struct SecretBytes
{
    QByteArray bytes;
    // Runs on a throw as well as on a return. Non-const data() detaches a shared array, so the
    // wipe reaches the original buffer only if nobody else still shares it.
    ~SecretBytes()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

// Reads to the end of the file and adds up short reads. The buffer holds one byte more than
// allowed: with a limit of 32, a 33rd byte takes total past the limit, and the file is refused
// instead of being cut.
QByteArray readAll(int fd, qint64 limit)
{
    QByteArray bytes;
    bytes.resize(limit + 1);
    qint64 total = 0;
    while (total <= limit) {
        const ssize_t got = ::read(fd, bytes.data() + total, size_t(limit + 1 - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            TobrinCore::fail(storageUnavailable);
        if (got == 0)
            break;
        total += got;
    }
    if (total > limit)
        TobrinCore::fail(storageUnavailable);
    bytes.truncate(total);
    return bytes;
}

// The group and other bits must all be clear: 0600 passes, while 0640 fails because 0640 & 077
// leaves 040.
bool isPrivateRegularFile(const struct stat &info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// lstat does not follow a link, so a link in place of the folder fails the S_ISDIR test. Others
// may be able to list the folder, as with 0755, but not to write to it, as with 0775; the key file
// itself is held to the stricter 077 mask.
void checkKeyFolder(const QString &folder, bool create)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info
    { };
    if (::lstat(path.constData(), &info) != 0) {
        if (errno != ENOENT || !create || !TobrinCore::makePrivateFolders(folder))
            TobrinCore::fail(storageUnavailable);
        // Sets the mode whatever the umask was, then fills info, which the failed lstat above left
        // without anything to check.
        if (::chmod(path.constData(), 0700) != 0 || ::lstat(path.constData(), &info) != 0)
            TobrinCore::fail(storageUnavailable);
    }
    // Anyone else able to write here could swap the key.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0)
        TobrinCore::fail(storageUnavailable);
}

// O_EXCL lets one process win when two start together, and the other goes on to read the winner's
// key. Overwriting it instead would make records sealed under the first key unreadable.
void createKey(const QString &keyFolder, const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return; // another copy made it first; it is checked on read
        TobrinCore::fail(storageUnavailable);
    }
    const TobrinCore::HandleHolder closer{fd};
    SecretBytes key{QByteArray(keySize, '\0')};
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.bytes.data()), keySize) != 1)
        TobrinCore::fail(storageUnavailable);
    // The folder too: a key lost to a power cut would leave every record
    // written with it unreadable.
    const TobrinCore::HandleHolder folder{
        ::open(QFile::encodeName(keyFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // A key that is short or not synced is removed again. Left in place, it would send later calls
    // down the EEXIST path and could then fail the size check in loadKey.
    if (::write(fd, key.bytes.constData(), keySize) != keySize || ::fsync(fd) != 0 || !folder
        || TobrinCore::syncFolder(folder.get()) != 0) {
        ::unlink(path.constData());
        TobrinCore::fail(storageUnavailable);
    }
}

// The 32-byte key; `create` makes it when missing (writes only).
QByteArray loadKey(const QString &folder, bool create)
{
    checkKeyFolder(folder, create);
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/social-session.key"));
    int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A read passes create as false: a new key could not open a record sealed earlier, so a
    // missing key has to be an error there.
    if (fd < 0 && errno == ENOENT && create) {
        createKey(folder, path);
        fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0)
        TobrinCore::fail(storageUnavailable);
    const TobrinCore::HandleHolder closer{fd};
    struct stat info
    { };
    // Checked on the open descriptor and not on the path, so the file tested is the file read.
    if (::fstat(fd, &info) != 0 || !isPrivateRegularFile(info) || info.st_size != keySize)
        TobrinCore::fail(storageUnavailable);
    QByteArray key = readAll(fd, keySize);
    // The file can shrink between fstat and the read; what was read of the key is wiped before the
    // throw.
    if (key.size() != keySize) {
        OPENSSL_cleanse(key.data(), size_t(key.size()));
        TobrinCore::fail(storageUnavailable);
    }
    return key;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

// Lays out the blob as magic, nonce, ciphertext and tag. GCM keeps the text length, so 100 bytes
// become 4 + 12 + 100 + 16 = 132. The nonce is drawn anew for each call, because using one twice
// under the same key breaks GCM.
QByteArray seal(const QByteArray &key, const QByteArray &aad, const QByteArray &plain)
{
    QByteArray nonce(nonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), nonceSize) != 1)
        TobrinCore::fail(storageUnavailable);
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray cipher(plain.size(), '\0');
    QByteArray tag(tagSize, '\0');
    int length = 0;
    int finalLength = 0;
    auto *out = reinterpret_cast<unsigned char *>(cipher.data());
    // GCM fixes this order: first the bound data, with a null output so that it is authenticated
    // but not stored, then the text, and the tag last, as it exists only after the final step.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key), bytesOf(nonce)) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytesOf(aad), int(aad.size())) != 1
        || EVP_EncryptUpdate(ctx.get(), out, &length, bytesOf(plain), int(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), out + length, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()) != 1)
        TobrinCore::fail(storageUnavailable);
    return blobMagic + nonce + cipher + tag;
}

QByteArray unseal(const QByteArray &key, const QByteArray &aad, const QByteArray &blob)
{
    // Guards the lengths computed below: the shortest blob is 32 bytes with an empty ciphertext,
    // and a shorter one would make the ciphertext length negative.
    if (blob.size() < blobMagic.size() + nonceSize + tagSize || !blob.startsWith(blobMagic))
        TobrinCore::fail(storageUnavailable);
    const QByteArray nonce = blob.mid(blobMagic.size(), nonceSize);
    const QByteArray cipher = blob.mid(blobMagic.size() + nonceSize,
                                       blob.size() - blobMagic.size() - nonceSize - tagSize);
    QByteArray tag = blob.right(tagSize);
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    SecretBytes plain{QByteArray(cipher.size(), '\0')};
    int length = 0;
    int finalLength = 0;
    auto *out = reinterpret_cast<unsigned char *>(plain.bytes.data());
    // The final step compares the tag set just before it. A wrong key, different bound data or a
    // changed byte fails there, so unverified plaintext is not returned.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key), bytesOf(nonce)) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytesOf(aad), int(aad.size())) != 1
        || EVP_DecryptUpdate(ctx.get(), out, &length, bytesOf(cipher), int(cipher.size())) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), out + length, &finalLength) != 1)
        TobrinCore::fail(storageUnavailable);
    QByteArray result = plain.bytes;
    // Copies of a QByteArray share one buffer. Detaching gives the result its own, so the wipe of
    // plain reaches the decrypted original and leaves the result intact.
    result.detach();
    return result;
}

} // namespace

// The hashed path goes into the bound data, so a record opens only under the same storageDir
// string it was written with, even when the key is the same.
CredentialVault::CredentialVault(const QString &storageDir, const QString &keyFolder)
    : m_dir(storageDir)
    , m_scope(sha256Hex(storageDir))
    , m_keyFolder(keyFolder.isEmpty() ? defaultKeyFolder() : keyFolder)
{ }

QString CredentialVault::defaultKeyFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/keys");
}

QString CredentialVault::filePath() const
{
    return m_dir + QStringLiteral("/session-v1.dpapi");
}

QByteArray CredentialVault::read()
{
    // A write cut off before its rename leaves a full copy of the older
    // record beside it, token and all, which the key beside it still opens.
    TobrinCore::removeSaveLeftovers(m_dir, QFileInfo(filePath()).fileName());
    // No record and an empty one both mean signed out: our writer never
    // leaves one empty, and the next sign-in writes a new one over it.
    const QByteArray blob = readBoundedFile(filePath(), recordFileLimit);
    if (blob.isEmpty())
        return {};
    // Loaded only once there is a record to open, so a signed-out start does not fail for want of
    // a key.
    SecretBytes key{loadKey(m_keyFolder, false)};
    const QByteArray aad = "tobrin-social-session-v1|" + m_scope.toLatin1();
    QByteArray plain = unseal(key.bytes, aad, blob);
    if (plain.size() > plaintextLimit) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        TobrinCore::fail(storageUnavailable);
    }
    return plain;
}

void CredentialVault::write(const QByteArray &bytes)
{
    // Refused before the disk is touched, and with CredentialError instead of the general storage
    // failure.
    if (bytes.size() > plaintextLimit)
        throw CredentialError(CredentialError::Corrupt);
    const QByteArray path = QFile::encodeName(filePath());
    if (bytes.isEmpty()) {
        struct stat info
        { };
        // With nothing to remove, signing out has already succeeded. Any other error leaves open
        // whether the record is still there, so it is reported.
        if (::lstat(path.constData(), &info) != 0) {
            if (errno == ENOENT)
                return;
            TobrinCore::fail(storageUnavailable);
        }
        if (S_ISLNK(info.st_mode))
            TobrinCore::fail(storageUnavailable);
        // Signed out only once the removal outlives a power cut.
        if (const TobrinCore::DiskChange removed = TobrinCore::removeFileDurably(filePath());
            !removed.done()) {
            qCWarning(lcSocial, "session record not removed: %s", qUtf8Printable(removed.reason));
            TobrinCore::fail(storageUnavailable);
        }
        return;
    }
    SecretBytes key{loadKey(m_keyFolder, true)};
    const QByteArray aad = "tobrin-social-session-v1|" + m_scope.toLatin1();
    writePrivateFile(filePath(), seal(key.bytes, aad, bytes), m_writer);
}

QByteArray readBoundedFile(const QString &path, qint64 limit)
{
    const QByteArray name = QFile::encodeName(path);
    // No-follow and non-blocking: a link or a FIFO put in place of the file
    // must neither redirect nor block the read.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        TobrinCore::fail(storageUnavailable);
    }
    const TobrinCore::HandleHolder closer{fd};
    struct stat info
    { };
    // The size test refuses a large file early; readAll applies the limit again in case the file
    // grows meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit)
        TobrinCore::fail(storageUnavailable);
    return readAll(fd, limit);
}

void writePrivateFile(const QString &path, const QByteArray &bytes, const FileWriter &writer)
{
    struct stat info
    { };
    const QByteArray name = QFile::encodeName(path);
    // An empty file would read back as signed out, so removal has to go through
    // CredentialVault::write instead.
    if (bytes.isEmpty() || (::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode)))
        TobrinCore::fail(storageUnavailable);
    const TobrinCore::DiskChange written = TobrinCore::replaceFile(
        path, bytes, TobrinCore::WrittenMode::OwnerOnly, writer);
    if (written.done())
        return;
    qCWarning(lcSocial, "%s %s: %s", qUtf8Printable(QFileInfo(path).fileName()),
              written.inPlace() ? "written, but not synced" : "not written", qUtf8Printable(written.reason));
    // In place though its folder sync failed: the record the disk shows is
    // the new one, and the caller goes on with it.
    if (!written.inPlace())
        TobrinCore::fail(storageUnavailable);
}

} // namespace PetSocial
