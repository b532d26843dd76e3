/*
 * Puts real files, folders, links and FIFOs into a temporary folder and checks which of them the
 * path, file, folder and install-state calls accept. A data row names the kind of item, its mode
 * or its size; the test builds the item with the helpers at the top, adjusts mode or owner, then
 * makes the call. Most tests reduce the outcome to accepted or refused through passes(), while the
 * private-file tests use refusalOf() to compare a text that names the path at fault. Modes and
 * owners are set on disk with chmod and chown, so some cases depend on the user running the tests.
 */
#include "handoffrefusal.h"
#include "installfixture.h"
#include "refusal.h"
#include "temproot.h"
#include "software/softwareerrors.h"
#include "software/handoffsecurity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace TobrinSoftware;
using TobrinTest::InstallFixture;
using TobrinTest::modeOf;
using TobrinTest::refusalOf;
using TobrinTest::TempRoot;

namespace {

// True when the call returns; a refusal must carry the one refusal text.
bool passes(const std::function<void()> &call)
{
    return TobrinTest::passesOrRefuses(kHandoffRejected, call);
}

// Gives the path as the bytes the POSIX calls expect. The result is a temporary, so constData() on
// it holds only until the end of the full expression; use it directly inside the call, as the
// helpers below do.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The mode is set by a separate chmod because mkpath creates folders under the process umask.
// Missing parents are created too but keep their umask mode, and a folder that already exists is
// accepted and given the new mode.
bool makeFolder(const QString &path, mode_t mode)
{
    return QDir().mkpath(path) && ::chmod(native(path).constData(), mode) == 0;
}

// Creates missing parents, then replaces any earlier content. The chmod makes the final mode
// independent of the umask. It works by path while the file is still open, and the remaining
// buffered bytes are written when the QFile goes out of scope on return.
bool makeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath())
        && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
        && ::chmod(native(path).constData(), mode) == 0;
}

// Puts one kind of item at root/<name>: "file", "folder", "link" (to a
// file), "dangling link", "hard link", "fifo", "linked parent".
bool makeItem(const TempRoot &root, const QString &name, const QString &kind, qint64 size = 10)
{
    // The size counts for "file" alone; both kinds of link that need a target get a one-byte one.
    // An unknown kind gives false, so a misspelt data row fails its QVERIFY instead of testing
    // nothing.
    const QString path = root.filePath(name);
    // Both link kinds share this one name, so a second link item in the same root rewrites the
    // first one's target.
    const QString target = root.filePath(QStringLiteral("target"));
    if (kind == u"file")
        return makeFile(path, QByteArray(size, 'x'), 0600);
    if (kind == u"folder")
        return makeFolder(path, 0700);
    if (kind == u"link")
        return makeFile(target, "x", 0600) && QFile::link(target, path);
    // Nothing is ever created at "nowhere", so a check that follows the link finds nothing while
    // one that looks at the link itself finds an item.
    if (kind == u"dangling link")
        return QFile::link(root.filePath(QStringLiteral("nowhere")), path);
    // The second name raises the link count of the file to two, yet the item still looks like a
    // plain file in every other way.
    if (kind == u"hard link")
        return makeFile(target, "x", 0600)
            && ::link(native(target).constData(), native(path).constData()) == 0;
    if (kind == u"fifo")
        return ::mkfifo(native(path).constData(), 0600) == 0;
    return false;
}

} // namespace

// Qt Test runs a slot ending in _data first and then its namesake once per row. Each run builds
// its own TempRoot, so rows can't see one another's items and may be reordered freely.
class SecurityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void localPaths_data();
    void localPaths();
    void guardedFiles_data();
    void guardedFiles();
    void guardedReadReturnsTheBytes();
    void ownership_data();
    void ownership();
    void foreignOwnerRefused();
    void privateDirectoryUnderOpenUmask();
    void existingDirectoryRefusedUntouched();
    void hardenFile_data();
    void hardenFile();
    void installStateBehindRecoveryMarker_data();
    void installStateBehindRecoveryMarker();
    void privateFiles_data();
    void privateFiles();
    void privateFileKinds_data();
    void privateFileKinds();
};

void SecurityTest::localPaths_data()
{
    QTest::addColumn<QString>("relative"); // below the root; absolute when it starts with "/"
    QTest::addColumn<bool>("accepted");
    QTest::addRow("existing folder") << "folder" << true;
    // Acceptance doesn't depend on the path existing, nor, as the next row shows, on the parent
    // being a folder. Only the spelling and links along the way lead to a refusal in this table.
    QTest::addRow("missing child") << "missing/child" << true;
    QTest::addRow("below a file") << "file/child" << true;
    // This and the next three rows name places that could be reached by a plainer spelling. They
    // are refused rather than normalised, since an accepted path must come back unchanged.
    QTest::addRow("dot dot") << "folder/../file" << false;
    QTest::addRow("dot") << "folder/./file" << false;
    QTest::addRow("double slash") << "folder//file" << false;
    QTest::addRow("trailing slash") << "folder/" << false;
    // The "@" rows are placeholders that the test replaces, because their real value can't be
    // formed by appending to the root.
    QTest::addRow("relative") << "@relative/path" << false;
    QTest::addRow("NUL") << QStringLiteral("folder/a") + QChar(u'\0') << false;
    QTest::addRow("30000 characters") << "@long" << false;
    QTest::addRow("the link itself") << "link" << false;
    // The last part isn't a link here, so the check has to look at the parents as well. The next
    // row adds a missing folder between, which must not end the search for links early.
    QTest::addRow("below a linked parent") << "linked/child" << false;
    QTest::addRow("missing child of a linked parent") << "linked/missing/child" << false;
}

void SecurityTest::localPaths()
{
    QFETCH(QString, relative);
    QFETCH(bool, accepted);
    const TempRoot root;
    QVERIFY(makeItem(root, u"folder"_qs, u"folder"_qs));
    QVERIFY(makeItem(root, u"file"_qs, u"file"_qs));
    QVERIFY(makeItem(root, u"link"_qs, u"link"_qs));
    QVERIFY(QFile::link(root.filePath(u"folder"_qs), root.filePath(u"linked"_qs)));
    QString path = root.filePath(relative);
    // Leaves out the root so that the path stays relative.
    if (relative == u"@relative/path")
        path = u"relative/path"_qs;
    else if (relative == u"@long")
        path = root.filePath(QString(30000 - root.path().size() - 1, u'a'));
    // The inner QCOMPARE leaves only the lambda when it fails. passes() then still reports true,
    // but Qt Test has already recorded the failure.
    QCOMPARE(passes([&] { QCOMPARE(validateLocalPath(path), path); }), accepted);
}

void SecurityTest::guardedFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<bool>("accepted");
    // The limit handed over by the test is 100 bytes and is inclusive, so 100 passes and 101
    // doesn't.
    QTest::addRow("file at the maximum") << "file" << qint64(100) << false << true;
    QTest::addRow("empty file") << "file" << qint64(0) << false << true;
    QTest::addRow("one byte over") << "file" << qint64(101) << false << false;
    QTest::addRow("second hard link") << "hard link" << qint64(1) << false << false;
    QTest::addRow("symbolic link to a file") << "link" << qint64(1) << false << false;
    QTest::addRow("folder as file") << "folder" << qint64(0) << false << false;
    QTest::addRow("file as folder") << "file" << qint64(1) << true << false;
    QTest::addRow("folder as folder") << "folder" << qint64(0) << true << true;
    // Opening a FIFO for reading normally waits for a writer, and there is none here. A blocking
    // open would hang the test instead of failing it.
    QTest::addRow("FIFO, at once") << "fifo" << qint64(0) << false << false;
    QTest::addRow("missing") << "none" << qint64(0) << false << false;
}

void SecurityTest::guardedFiles()
{
    QFETCH(QString, kind);
    QFETCH(qint64, size);
    QFETCH(bool, directory);
    QFETCH(bool, accepted);
    const TempRoot root;
    QVERIFY(kind == u"none" || makeItem(root, u"item"_qs, kind, size));
    QCOMPARE(passes([&] { QVERIFY(openGuardedFile(root.filePath(u"item"_qs), 100, directory)); }), accepted);
}

void SecurityTest::guardedReadReturnsTheBytes()
{
    const TempRoot root;
    // Three MiB plus five bytes is an odd length, so reading in even-sized blocks must end with a
    // short one. The limit passed below equals the size exactly.
    QByteArray bytes(3 * 1048576 + 5, '\0');
    // The bytes run 0, 7, 14 up to 252 and then 3, 10 and so on, passing through all 256 values.
    // Zero bytes therefore occur inside the data, and a read that stopped at one would come back
    // short.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    QVERIFY(makeFile(root.filePath(u"big"_qs), bytes, 0600));
    QCOMPARE(readGuardedFile(root.filePath(u"big"_qs), bytes.size()), bytes);
    // Opened afresh, so the hash covers the whole file and doesn't depend on where the read above
    // left off. The expected text is lower-case hex.
    const TobrinCore::HandleHolder file = openGuardedFile(root.filePath(u"big"_qs), bytes.size(), false);
    QCOMPARE(hashOpenFile(file),
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

void SecurityTest::ownership_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("folder 0700") << "folder" << 0700 << true;
    // A single group or other bit is enough for a refusal, even execute alone as in 0710. Compare
    // privateFiles_data(), where reading by others is allowed.
    QTest::addRow("folder 0750") << "folder" << 0750 << false;
    QTest::addRow("folder 0705") << "folder" << 0705 << false;
    QTest::addRow("folder 0710") << "folder" << 0710 << false;
    QTest::addRow("file 0600") << "file" << 0600 << true;
    QTest::addRow("file 0640") << "file" << 0640 << false;
    // Mode 0 means that the test leaves the mode alone: chmod would follow the link to its target,
    // and it would fail on a missing item.
    QTest::addRow("symbolic link") << "link" << 0 << false;
    QTest::addRow("missing") << "none" << 0 << false;
}

void SecurityTest::ownership()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(bool, accepted);
    const TempRoot root;
    const QString path = root.filePath(u"item"_qs);
    QVERIFY(kind == u"none" || makeItem(root, u"item"_qs, kind));
    if (mode)
        QCOMPARE(::chmod(native(path).constData(), mode_t(mode)), 0);
    QCOMPARE(passes([&] { requireOwnedAcl(path); }), accepted);
}

void SecurityTest::foreignOwnerRefused()
{
    if (::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    const TempRoot root;
    const QString path = root.filePath(u"foreign"_qs);
    // Mode 0700 is one that ownership() accepts, which leaves the owner as the only ground for
    // refusal.
    QVERIFY(makeFolder(path, 0700));
    QCOMPARE(::chown(native(path).constData(), 65534, 65534), 0);
    QVERIFY(!passes([&] { requireOwnedAcl(path); }));
}

void SecurityTest::privateDirectoryUnderOpenUmask()
{
    const TempRoot root;
    const QString path = root.filePath(u"stage"_qs);
    // With a umask of 0 the system takes no permission bits away, so the 0700 checked below must
    // come from createPrivateDirectory itself. The umask belongs to the whole process and is put
    // back before the first QVERIFY, which would return early on failure.
    const mode_t previous = ::umask(0);
    const bool created = passes([&] { createPrivateDirectory(path); });
    ::umask(previous);
    QVERIFY(created);
    QCOMPARE(modeOf(path), mode_t(0700));
    QVERIFY(passes([&] { requireOwnedAcl(path); }));
}

void SecurityTest::existingDirectoryRefusedUntouched()
{
    const TempRoot root;
    const QString path = root.filePath(u"stage"_qs);
    // Mode 0755 differs from the 0700 a new private folder gets, so a call that adopted the folder
    // and tightened it would show up in the mode check.
    QVERIFY(makeFolder(path, 0755));
    QVERIFY(makeFile(path + u"/kept"_qs, "kept", 0644));
    QVERIFY(!passes([&] { createPrivateDirectory(path); }));
    QCOMPARE(modeOf(path), mode_t(0755));
    QCOMPARE(root.read(u"stage/kept"_qs), QByteArray("kept"));
    // A plain file in the way is refused like a folder, so an existing name isn't taken for
    // success whatever its kind.
    QVERIFY(makeItem(root, u"file"_qs, u"file"_qs));
    QVERIFY(!passes([&] { createPrivateDirectory(root.filePath(u"file"_qs)); }));
}

void SecurityTest::hardenFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("program");
    QTest::addColumn<int>("resultMode"); // 0: refused
    QTest::addRow("data 0644 becomes 0600") << "file" << 0700 << false << 0600;
    QTest::addRow("program becomes 0700") << "file" << 0700 << true << 0700;
    // The file is the same as in the first row; only the folder around it has changed, and that
    // alone turns the result into a refusal.
    QTest::addRow("in a shared folder") << "file" << 0755 << false << 0;
    QTest::addRow("second hard link") << "hard link" << 0700 << false << 0;
    QTest::addRow("symbolic link") << "link" << 0700 << false << 0;
    QTest::addRow("folder") << "folder" << 0700 << false << 0;
}

void SecurityTest::hardenFile()
{
    QFETCH(QString, kind);
    QFETCH(int, folderMode);
    QFETCH(bool, program);
    QFETCH(int, resultMode);
    const TempRoot root;
    const QString path = root.filePath(u"item"_qs);
    QVERIFY(makeItem(root, u"item"_qs, kind));
    // Starts from a mode that neither role ends with, so the change can be seen. Links are left
    // out because chmod would act on their target.
    if (kind == u"file")
        QCOMPARE(::chmod(native(path).constData(), 0644), 0);
    // The item lies directly in the root, so this sets the mode of the folder around it. It comes
    // last, after everything has been created.
    QCOMPARE(::chmod(native(root.path()).constData(), mode_t(folderMode)), 0);
    const bool hardened = passes(
        [&] { TobrinSoftware::hardenFile(path, program ? FileRole::Program : FileRole::Data); });
    QCOMPARE(hardened, resultMode != 0);
    if (hardened)
        QCOMPARE(modeOf(path), mode_t(resultMode));
}

void SecurityTest::installStateBehindRecoveryMarker_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("no marker") << "none" << true;
    QTest::addRow("marker file") << "file" << false;
    QTest::addRow("marker folder") << "folder" << false;
    // The link itself counts as a marker although its target doesn't exist. A check that follows
    // links would see nothing and let the state through.
    QTest::addRow("dangling marker link") << "dangling link" << false;
}

void SecurityTest::installStateBehindRecoveryMarker()
{
    QFETCH(QString, marker);
    QFETCH(bool, accepted);
    const TempRoot root;
    InstallFixture install(root);
    QVERIFY(install.isValid());
    const QString program = install.install(3, u"0.2.1/build17"_qs);
    QVERIFY(!program.isEmpty());
    const QString name = u"data/Programs/Quorvale/TobrinQt/install-recovery"_qs;
    // Planted after a complete install, so the marker is the only difference between the accepted
    // row and the refused ones.
    QVERIFY(marker == u"none" || makeItem(root, name, marker));
    QCOMPARE(installRoot(), install.installRoot());
    InstallState state;
    // The state is filled only when the call returns, which is why its fields are checked for the
    // accepted row alone.
    QCOMPARE(passes([&] { state = readInstallState(); }), accepted);
    if (accepted) {
        QCOMPARE(state.sequence, 3);
        QCOMPARE(installedExecutablePath(state), program);
    }
}

void SecurityTest::privateFiles_data()
{
    QTest::addColumn<QString>("item"); // "top", "top/app" or "top/app/program"
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<QString>("refusal"); // as refusalOf tells it, "@" for the item
    const QString program = u"top/app/program"_qs;
    QTest::addRow("program 0700") << program << 0700 << false << "";
    // Reading and running by others is fine for the program and its folders, but writing by group
    // or others isn't.
    QTest::addRow("program readable by all") << program << 0755 << false << "";
    QTest::addRow("program open to all") << program << 0777 << false << "open @";
    QTest::addRow("program open to the group") << program << 0775 << false << "open @";
    QTest::addRow("program of another user") << program << 0755 << true << "not ours @";
    QTest::addRow("folder readable by all") << "top/app" << 0755 << false << "";
    QTest::addRow("folder open to the group") << "top/app" << 0775 << false << "open @";
    QTest::addRow("folder of another user") << "top/app" << 0755 << true << "not ours @";
    QTest::addRow("folder above open to all, no sticky bit") << "top" << 0777 << false << "open @";
    // In a folder with the sticky bit, users can't rename or remove what others own, so being open
    // to all is tolerated. The next row shows that this doesn't excuse a foreign owner.
    QTest::addRow("folder above open to all, sticky bit") << "top" << 01777 << false << "";
    QTest::addRow("folder above of another user, open to all") << "top" << 01777 << true << "not ours @";
}

void SecurityTest::privateFiles()
{
    QFETCH(QString, item);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(QString, refusal);
    if ((otherOwner || (mode & S_ISVTX)) && ::geteuid() != 0)
        QSKIP("another user's item, or a folder of root's open to all, needs root");
    const TempRoot root;
    const QString program = root.filePath(u"top/app/program"_qs);
    // Folders that a row doesn't name keep the mode that mkpath gave them under the umask.
    QVERIFY(makeFile(program, "#!/bin/sh\n", 0700));
    const QString path = root.filePath(item);
    QCOMPARE(::chmod(native(path).constData(), mode_t(mode)), 0);
    if (otherOwner)
        QCOMPARE(::chown(native(path).constData(), 65534, 65534), 0);
    QByteArray bytes;
    QCOMPARE(refusalOf([&] { bytes = readOpenFile(openPrivateFile(program, 100), 100); }),
             refusal.replace(u'@', path));
    QCOMPARE(bytes, refusal.isEmpty() ? QByteArray("#!/bin/sh\n") : QByteArray());
    // This call looks at the folders only. When the row altered the program itself the folders are
    // still in order and no refusal is expected; otherwise the same text as above must come back.
    QCOMPARE(refusalOf([&] { requirePrivateFolders(root.filePath(u"top/app"_qs)); }),
             item == program.mid(root.path().size() + 1) ? QString() : refusal);
}

void SecurityTest::privateFileKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal"); // "@": the item
    QTest::addRow("file at the maximum") << "file"
                                         << "";
    // Not one plain file of the right size: named, as the user can mend it.
    QTest::addRow("one byte over") << "big file"
                                   << "unusable @";
    // A symbolic link has its own refusal text, unlike the other unsuitable kinds.
    QTest::addRow("symbolic link to a file") << "link"
                                             << "link @";
    QTest::addRow("second hard link") << "hard link"
                                      << "unusable @";
    QTest::addRow("folder") << "folder"
                            << "unusable @";
    QTest::addRow("FIFO, at once") << "fifo"
                                   << "unusable @";
    QTest::addRow("missing") << "none"
                             << "unusable @";
}

void SecurityTest::privateFileKinds()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    const TempRoot root;
    const bool big = kind == u"big file";
    // "big file" is no kind makeItem knows, so it becomes a plain file of 101 bytes, one over the
    // limit of 100 passed below.
    QVERIFY(kind == u"none" || makeItem(root, u"item"_qs, big ? u"file"_qs : kind, big ? 101 : 100));
    QCOMPARE(refusalOf([&] { openPrivateFile(root.filePath(u"item"_qs), 100); }),
             refusal.replace(u'@', root.filePath(u"item"_qs)));
}

// A QCoreApplication is enough, as no test needs a window. The .moc file is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SecurityTest)
#include "tst_security.moc"
