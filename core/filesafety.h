#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <initializer_list>

class QIODevice;
struct evp_md_ctx_st;

// Small, stateless helpers used wherever the program touches the guest's own
// files. None of them reports an error: each answers false or empty, and the
// caller chooses its own message.
namespace TobrinCore {

// SHA-256 through libcrypto, which hashes about ten times as fast as Qt 6.4's
// own: pages, releases and installers are hashed on every read.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(QByteArrayView bytes);
    void reset();
    // The 32-byte digest; the object starts again empty afterwards.
    QByteArray result();

private:
    evp_md_ctx_st *m_context;
};

// The 32-byte SHA-256 digest of the bytes.
QByteArray sha256(const QByteArray &bytes);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
QString sha256Hex(const QByteArray &bytes);

// The SHA-256 work of this process so far, in every thread: digests made and
// bytes hashed. Tells how often a file is hashed on its way to being used.
struct Sha256Tally
{
    quint64 digests = 0;
    quint64 bytes = 0;
};
Sha256Tally sha256Tally();

// True when the whole text is a lower-case 64-digit hexadecimal digest.
bool isSha256Hex(const QString &text);

// The whole file when the path is absolute, link-free, names a regular file
// and holds 1..limit bytes; empty on any refusal.
QByteArray readFileLimited(const QString &path, qint32 limit);

// False when the path or any ancestor up to the root is a symbolic link or a
// junction. Components that do not exist yet count as free.
bool pathFreeOfLinks(const QString &path);

// True when anything lies at the path, a dangling link included.
bool entryExists(const QString &path);

// The clean absolute path with its existing part resolved by realpath and the
// part that does not exist yet appended as given. Links that the user or the
// system put above a root of the program (a linked home, a data folder moved
// to another disk) are resolved once at start; everything below the resolved
// root is still checked with pathFreeOfLinks. A relative path, or one whose
// existing part cannot be resolved (a dangling link), comes back cleaned but
// unresolved, so the usual checks judge it.
QString resolvedPath(const QString &path);

// True when the path, or the nearest folder above it that exists, lies on a
// file system mounted read-only, as a failing disk is remounted while the
// program runs. Tells that cause apart from the rest when a write failed.
bool onReadOnlyFileSystem(const QString &path);

// What an entry that is no plain file is, in a short English word for a
// message: "folder", "FIFO", "socket", "link" or "device". The argument is
// the st_mode of lstat.
const char *kindName(unsigned int mode);

// A file picked in a dialog: the resolved path of its folder and its own
// name. Empty when the path is empty or relative, or when the file itself is
// a symbolic link.
QString resolvedPickedFile(const QString &path);

// The one difference between the program's UUID rules: whether the nil UUID
// (all digits zero) passes. Identifiers the program keeps are never nil; the
// social service's records are checked by their written form alone.
enum class NilUuid {
    Refused,
    Accepted
};

// True for a UUID written in lower case without braces (8-4-4-4-12
// hexadecimal digits, any version); the nil UUID only when accepted.
bool isCanonicalUuid(const QString &text, NilUuid nil = NilUuid::Refused);

// True for any text QUuid reads as a UUID whose canonical form passes
// isCanonicalUuid: braces and upper case allowed. Only where that looser form
// is kept on purpose: the owner identity the room, companion-settings and
// desktop-placement stores write back as given, and the id of the older
// edition's configuration package.
bool isNonNilUuid(const QString &text);

// True for an integral, finite JSON number within [low, high].
bool jsonIntegerInRange(const QJsonValue &value, qint64 low, qint64 high);

// How an object's keys compare with distinct required and optional keys: a
// missing required key is found before a key outside both lists.
enum class KeyCheck {
    Exact,
    Missing,
    Unknown
};
KeyCheck checkKeys(const QJsonObject &object, const QStringList &required, const QStringList &optional = {});

// True when the object has every required key and no other than the optional ones.
bool hasExactKeys(const QJsonObject &object, std::initializer_list<QStringView> required,
                  std::initializer_list<QStringView> optional = {});
// The same for key lists built at run time.
bool hasExactKeyList(const QJsonObject &object, const QStringList &required,
                     const QStringList &optional = {});

// Writes the bytes to the device and answers how many were written: the write
// into a save file, replaceable in tests by a failing or short one.
using FileWriter = std::function<qint64(QIODevice &device, const QByteArray &bytes)>;

// The mode of a file writeFileAtomically puts in place: the old file's, or
// 0666 less the umask for a new one, as QSaveFile gives; or owner read and
// write only, set on the copy before any byte is written.
enum class WrittenMode {
    AsSaveFile,
    OwnerOnly
};

// What a save does to a file already at the target: replace it, or refuse
// and leave it as it is. A refusing save puts its copy in place with
// renameat2(RENAME_NOREPLACE) (a hard link where the file system lacks it),
// so a file that appears meanwhile is never overwritten either.
enum class ExistingTarget {
    Replace,
    Refuse
};

// How a change of one name on disk (a file replaced, a file removed) ended.
struct DiskChange
{
    enum class Kind {
        Done,        // in place, and its folder synced
        NotDone,     // nothing changed: the old file is as it was
        DoneUnsynced // in place, but the disk failed the folder's sync after it
    };
    Kind kind = Kind::NotDone;
    // The errno of the failure where the system gave one (ENOSPC, EROFS,
    // ENAMETOOLONG, EIO, ...); otherwise 0.
    int error = 0;
    // Empty when done; otherwise a short English reason for a log.
    QString reason;

    bool done() const { return kind == Kind::Done; }
    // What the disk now shows is the change, synced or not.
    bool inPlace() const { return kind != Kind::NotDone; }
};

// Replaces a whole file through a SaveFile (core/savefile.h): a copy beside
// it that is written, flushed and synced, renamed over the target, and the
// folder synced. Unless it is in place the target keeps its old content (or
// stays absent). The caller turns a failure into its own text. An empty
// writer writes the bytes as they are.
DiskChange replaceFile(const QString &path, const QByteArray &bytes,
                       WrittenMode mode = WrittenMode::AsSaveFile, const FileWriter &writer = {},
                       ExistingTarget existing = ExistingTarget::Replace);

// replaceFile for a caller that needs no more than why it was not done: empty
// when done, otherwise the reason (a failed folder sync included).
QString writeFileAtomically(const QString &path, const QByteArray &bytes,
                            WrittenMode mode = WrittenMode::AsSaveFile, const FileWriter &writer = {},
                            ExistingTarget existing = ExistingTarget::Replace);

// A failed write's errno for a user: the disk is full (ENOSPC, EDQUOT).
bool isDiskFull(int error);

// A kill before a save's rename leaves its copy, "<fileName>.tobrin-saving-"
// and a UUID, beside the file, old secrets and all. Removes the regular files
// of this user with exactly such a name, never through a link, and nothing
// else: every other name may be the user's own. Only the owner of the file
// may call it, when no other writer of the file can run.
void removeSaveLeftovers(const QString &directory, const QString &fileName);

} // namespace TobrinCore
