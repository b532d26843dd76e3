/*
 * Exercises the helpers that check input (digests, UUIDs, JSON keys and integers) and those that
 * read, replace and remove files. The file tests work in a TempRoot of their own. A save goes
 * through a copy beside the target: the copy is written, flushed and synced, then renamed into
 * place, and the folder is synced last. The tests break that path at its different steps, with a
 * faulty writer, a FailingSync, a full disk or a killed process, and then check both the reported
 * DiskChange and what really lies in the folder.
 */
#include "core/filesafety.h"
#include "core/savefile.h"
#include "failingsync.h"
#include "forkedchild.h"
#include "savecopies.h"
#include "smallfilesystem.h"
#include "temproot.h"

#include <algorithm>
#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace TobrinCore;

// Lets the enum be a column type, for addColumn and QFETCH in the write and removal tables.
Q_DECLARE_METATYPE(TobrinCore::DiskChange::Kind)

class SafetyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sha256Hex_data();
    void sha256Hex();
    void isSha256Hex_data();
    void isSha256Hex();
    void readFileLimited_data();
    void readFileLimited();
    void readFileLimitedFifoDoesNotBlock();
    void pathFreeOfLinks_data();
    void pathFreeOfLinks();
    void isCanonicalUuid_data();
    void isCanonicalUuid();
    void checkKeys_data();
    void checkKeys();
    void jsonIntegerInRange_data();
    void jsonIntegerInRange();
    void writeFileAtomically_data();
    void writeFileAtomically();
    void folderSyncedAfterRename();
    void longNames_data();
    void longNames();
    void fullDiskIsTold();
    void removeFileDurably_data();
    void removeFileDurably();
    void writtenModes();
    void refusedExistingTarget_data();
    void refusedExistingTarget();
    void removeSaveLeftovers_data();
    void removeSaveLeftovers();
    void copyOfAnotherUserStays();
    void killedWritersCopyGoes();
};

void SafetyTest::sha256Hex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("digest");
    QTest::addRow("empty") << QByteArray()
                           << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::addRow("abc") << QByteArray("abc")
                         << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // A million bytes are exactly 15625 blocks of 64, so the padding has to go into a block of its
    // own.
    QTest::addRow("million a") << QByteArray(1000000, 'a')
                               << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
}

void SafetyTest::sha256Hex()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, digest);
    QCOMPARE(TobrinCore::sha256Hex(bytes), digest);

    // Fed in pieces of any size, and again after a result, the stream agrees.
    TobrinCore::Sha256 stream;
    // SHA-256 works in blocks of 64 bytes: pieces of 63 keep straddling the block borders, 65536
    // is 1024 whole blocks, and 1 is the smallest step. The stream is not reset between rounds, so
    // result() itself must leave it ready for new data.
    for (const qsizetype piece : {qsizetype(1), qsizetype(63), qsizetype(65536)}) {
        // The last piece is whatever remains: a million bytes in pieces of 65536 give 15 full ones
        // and one of 16960. Empty input never enters the loop, and the result must still be the
        // digest of nothing.
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            stream.addData(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        QCOMPARE(QString::fromLatin1(stream.result().toHex()), digest);
    }
    // Bytes added without asking for a result; unless reset() drops them, they would go into the
    // next digest.
    stream.addData("spoiled");
    stream.reset();
    stream.addData(bytes);
    QCOMPARE(QString::fromLatin1(stream.result().toHex()), digest);
}

void SafetyTest::isSha256Hex_data()
{
    const QString good(64, u'a');
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("64 digits") << QStringLiteral("0123456789abcdef").repeated(4) << true;
    QTest::addRow("63 digits") << good.left(63) << false;
    QTest::addRow("65 digits") << good + u'a' << false;
    QTest::addRow("upper case") << QStringLiteral("0123456789ABCDEF").repeated(4) << false;
    // A regular expression ending in "$" would let this one through, since "$" also matches before
    // a final line break.
    QTest::addRow("trailing line break") << good + u'\n' << false;
    // Still 64 characters long, so the length cannot be what refuses it.
    QTest::addRow("leading space") << u' ' + good.left(63) << false;
    QTest::addRow("not hex") << QString(64, u'g') << false;
    QTest::addRow("empty") << QString() << false;
}

void SafetyTest::isSha256Hex()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(TobrinCore::isSha256Hex(text), accepted);
}

void SafetyTest::readFileLimited_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("fileBytes");
    QTest::addColumn<bool>("accepted");
    // The sizes in these rows are set against the limit of 100 in readFileLimited().
    QTest::addRow("exactly the limit") << "file" << 100 << true;
    QTest::addRow("one under the limit") << "file" << 99 << true;
    QTest::addRow("one over the limit") << "file" << 101 << false;
    // An empty file and a refused one both come back as empty bytes, so a caller cannot tell them
    // apart by the result.
    QTest::addRow("empty file") << "file" << 0 << false;
    QTest::addRow("relative path") << "relative" << 10 << false;
    QTest::addRow("missing") << "missing" << 10 << false;
    QTest::addRow("directory") << "directory" << 0 << false;
    QTest::addRow("file is a link") << "linked file" << 10 << false;
    QTest::addRow("parent is a link") << "linked parent" << 10 << false;
}

void SafetyTest::readFileLimited()
{
    QFETCH(QString, setup);
    QFETCH(int, fileBytes);
    QFETCH(bool, accepted);
    constexpr qint32 limit = 100;

    TobrinTest::TempRoot root;
    QVERIFY(root.isValid());
    const QByteArray content(fileBytes, 'x');
    // Written for every setup, so the refusals have a real file close by that a laxer reader could
    // have returned.
    QVERIFY(root.write(QStringLiteral("real/data.bin"), content));

    QString path = root.filePath(QStringLiteral("real/data.bin"));
    if (setup == u"relative") {
        // From this folder the bare name does lead to the file, so the refusal is for the relative
        // path and not for a missing file.
        QVERIFY(QDir::setCurrent(root.filePath(QStringLiteral("real"))));
        path = QStringLiteral("data.bin");
    } else if (setup == u"missing") {
        path = root.filePath(QStringLiteral("real/none.bin"));
    } else if (setup == u"directory") {
        path = root.filePath(QStringLiteral("real"));
    } else if (setup == u"linked file") {
        path = root.filePath(QStringLiteral("real/link.bin"));
        // The target is within the limit and readable, so the link is the only reason left to
        // refuse.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("real/data.bin")), path));
    } else if (setup == u"linked parent") {
        // Here the leaf is an ordinary file and only a folder on the way to it is a link.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("real")), root.filePath(QStringLiteral("alias"))));
        path = root.filePath(QStringLiteral("alias/data.bin"));
    }

    const QByteArray read = TobrinCore::readFileLimited(path, limit);
    QCOMPARE(read, accepted ? content : QByteArray());
}

void SafetyTest::readFileLimitedFifoDoesNotBlock()
{
    TobrinTest::TempRoot root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(QStringLiteral("store.json"));
    // The mode lets the test's own user read it, so permissions do not explain the refusal.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Opening a FIFO with no writer would block forever; the helper must refuse first.
    QVERIFY(TobrinCore::readFileLimited(path, 100).isEmpty());
}

void SafetyTest::pathFreeOfLinks_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("free");
    QTest::addRow("ordinary file") << "dir/file" << true;
    // A missing part is not a link, so the path of a file about to be created passes.
    QTest::addRow("not yet existing leaf") << "dir/new.json" << true;
    QTest::addRow("not yet existing folders") << "dir/a/b/c.json" << true;
    QTest::addRow("link as leaf") << "dir/link" << false;
    // A check that follows links would call this entry missing and let it pass; the link itself
    // has to be looked at.
    QTest::addRow("dangling link as leaf") << "dir/dangling" << false;
    QTest::addRow("link as parent") << "alias/file" << false;
    // The folders above are checked even when the leaf does not exist.
    QTest::addRow("link as parent of missing leaf") << "alias/new.json" << false;
}

void SafetyTest::pathFreeOfLinks()
{
    QFETCH(QString, relative);
    QFETCH(bool, free);
    TobrinTest::TempRoot root;
    QVERIFY(root.isValid());
    QVERIFY(root.write(QStringLiteral("dir/file"), "x"));
    QVERIFY(
        QFile::link(root.filePath(QStringLiteral("dir/file")), root.filePath(QStringLiteral("dir/link"))));
    // "dir/gone" is never created, which leaves the link dangling.
    QVERIFY(QFile::link(root.filePath(QStringLiteral("dir/gone")),
                        root.filePath(QStringLiteral("dir/dangling"))));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("dir")), root.filePath(QStringLiteral("alias"))));

    QCOMPARE(TobrinCore::pathFreeOfLinks(root.filePath(relative)), free);
    // An empty path has no part that could be a link, and counts as free.
    QVERIFY(TobrinCore::pathFreeOfLinks(QString()));
}

void SafetyTest::isCanonicalUuid_data()
{
    // The social service's records may carry the nil UUID; nothing else differs.
    // Some stores keep an identity in any form QUuid reads (isNonNilUuid).
    QTest::addColumn<QString>("text");
    // The columns stand for isCanonicalUuid as it is, the same with NilUuid::Accepted, and
    // isNonNilUuid.
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("acceptedWithNil");
    QTest::addColumn<bool>("acceptedInAnyForm");
    QTest::addRow("canonical") << "0f8fad5b-d9cb-469f-a165-70867728950e" << true << true << true;
    QTest::addRow("upper case") << "0F8FAD5B-D9CB-469F-A165-70867728950E" << false << false << true;
    QTest::addRow("braces") << "{0f8fad5b-d9cb-469f-a165-70867728950e}" << false << false << true;
    QTest::addRow("nil") << "00000000-0000-0000-0000-000000000000" << false << true << false;
    // Refused by all three: the first two do not take braces, and the third reads the braces but
    // does not take the nil value.
    QTest::addRow("nil in braces") << "{00000000-0000-0000-0000-000000000000}" << false << false << false;
    // Its version digit is 0 where the canonical row has 4, so the version is not part of the
    // check.
    QTest::addRow("one above nil") << "00000000-0000-0000-0000-000000000001" << true << true << true;
    QTest::addRow("no hyphens") << "0f8fad5bd9cb469fa16570867728950e" << false << false << false;
    // QUuid reads it with the line break after it too.
    QTest::addRow("trailing line break") << "0f8fad5b-d9cb-469f-a165-70867728950e\n"
                                         << false << false << true;
    QTest::addRow("empty") << "" << false << false << false;
    QTest::addRow("garbage") << "not-a-uuid" << false << false << false;
}

void SafetyTest::isCanonicalUuid()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(bool, acceptedWithNil);
    QFETCH(bool, acceptedInAnyForm);
    QCOMPARE(TobrinCore::isCanonicalUuid(text), accepted);
    QCOMPARE(TobrinCore::isCanonicalUuid(text, TobrinCore::NilUuid::Accepted), acceptedWithNil);
    QCOMPARE(TobrinCore::isNonNilUuid(text), acceptedInAnyForm);
}

void SafetyTest::checkKeys_data()
{
    // Required "a" and "b", optional "c".
    QTest::addColumn<QByteArray>("json");
    // Held as int, so the table needs no metatype for KeyCheck.
    QTest::addColumn<int>("expected");
    QTest::addRow("required only") << QByteArray(R"({"a":1,"b":2})") << int(KeyCheck::Exact);
    QTest::addRow("with optional") << QByteArray(R"({"a":1,"b":2,"c":3})") << int(KeyCheck::Exact);
    QTest::addRow("required missing") << QByteArray(R"({"a":1,"c":3})") << int(KeyCheck::Missing);
    QTest::addRow("unknown key") << QByteArray(R"({"a":1,"b":2,"d":4})") << int(KeyCheck::Unknown);
    // Lacks "b" and has the unknown "d"; the missing key is the one reported.
    QTest::addRow("missing before unknown") << QByteArray(R"({"a":1,"d":4})") << int(KeyCheck::Missing);
    // "B" does not stand in for "b". It is an unknown key as well, but again the missing one wins.
    QTest::addRow("case matters") << QByteArray(R"({"a":1,"B":2})") << int(KeyCheck::Missing);
    QTest::addRow("empty") << QByteArray("{}") << int(KeyCheck::Missing);
}

void SafetyTest::checkKeys()
{
    QFETCH(QByteArray, json);
    QFETCH(int, expected);
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    const QStringList required{QStringLiteral("a"), QStringLiteral("b")};
    const QStringList optional{QStringLiteral("c")};
    QCOMPARE(int(TobrinCore::checkKeys(object, required, optional)), expected);
    const bool exact = expected == int(KeyCheck::Exact);
    // The yes-or-no forms must agree with checkKeys: only Exact is a yes.
    QCOMPARE(TobrinCore::hasExactKeyList(object, required, optional), exact);
    QCOMPARE(TobrinCore::hasExactKeys(object, {u"a", u"b"}, {u"c"}), exact);
    // Without the optional list only the two required keys pass.
    QCOMPARE(TobrinCore::hasExactKeys(object, {u"a", u"b"}), exact && !object.contains(u"c"));
}

void SafetyTest::jsonIntegerInRange_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("low");
    QTest::addColumn<qint64>("high");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("two") << QByteArray("2") << qint64(0) << qint64(5) << true;
    // The value counts and not the spelling, so a zero fraction is still an integer.
    QTest::addRow("two with zero fraction") << QByteArray("2.0") << qint64(0) << qint64(5) << true;
    QTest::addRow("one and a half") << QByteArray("1.5") << qint64(0) << qint64(5) << false;
    // Nothing is converted: a string or a bool is refused even if it could be read as a number.
    QTest::addRow("digit in a string") << QByteArray("\"2\"") << qint64(0) << qint64(5) << false;
    QTest::addRow("true") << QByteArray("true") << qint64(0) << qint64(5) << false;
    QTest::addRow("null") << QByteArray("null") << qint64(0) << qint64(5) << false;
    QTest::addRow("below") << QByteArray("-1") << qint64(0) << qint64(5) << false;
    QTest::addRow("above") << QByteArray("6") << qint64(0) << qint64(5) << false;
    // The upper bound belongs to the range, and the next row is one above it. Both numbers are too
    // large for 32 bits but below 2^53, so a double still tells them apart.
    QTest::addRow("latest instant") << QByteArray("253402300799000") << qint64(1) << qint64(253402300799000)
                                    << true;
    QTest::addRow("past latest instant")
        << QByteArray("253402300799001") << qint64(1) << qint64(253402300799000) << false;
}

void SafetyTest::jsonIntegerInRange()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, low);
    QFETCH(qint64, high);
    QFETCH(bool, accepted);
    // The bare value is wrapped in an object so that it can be parsed as a document and fetched by
    // key.
    const QJsonDocument doc = QJsonDocument::fromJson("{\"v\":" + json + "}");
    // Broken JSON would give an undefined value, and the rows that expect a refusal would pass for
    // the wrong reason.
    QVERIFY(doc.isObject());
    QCOMPARE(TobrinCore::jsonIntegerInRange(doc.object().value(QStringLiteral("v")), low, high), accepted);
}

void SafetyTest::writeFileAtomically_data()
{
    QTest::addColumn<QString>("fault");
    // The start of the expected reason, as its end may vary with the system; empty means that no
    // reason may be given.
    QTest::addColumn<QString>("reason");
    QTest::addColumn<DiskChange::Kind>("kind");
    QTest::addRow("sync fails") << "sync"
                                << "sync failed: Input/output error" << DiskChange::Kind::NotDone;
    QTest::addRow("flush fails") << "flush"
                                 << "flush failed: " << DiskChange::Kind::NotDone;
    QTest::addRow("short write") << "short"
                                 << "write failed: " << DiskChange::Kind::NotDone;
    // After the rename: the new file is in place, but no save may be
    // reported as done that a power cut could still undo.
    QTest::addRow("folder sync fails")
        << "folder"
        << "folder sync failed: Input/output error" << DiskChange::Kind::DoneUnsynced;
    // A file system that cannot sync a folder has nothing more to do.
    QTest::addRow("folder sync not supported") << "unsupported"
                                               << "" << DiskChange::Kind::Done;
}

// A write that did not reach the disk whole leaves the old file as it was
// and no copy beside it.
void SafetyTest::writeFileAtomically()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QFETCH(DiskChange::Kind, kind);
    TobrinTest::TempRoot root;
    QVERIFY(root.write(QStringLiteral("data/file.json"), "old"));
    const QString folder = root.filePath(QStringLiteral("data"));
    const QString path = folder + QStringLiteral("/file.json");
    // Stays empty except for the flush and short rows, whose fault lies in the writing itself.
    FileWriter writer;
    if (fault == u"flush")
        writer = &TobrinTest::writeThenFailFlush;
    // Writes 10 of the 11 bytes of "new content" and returns 10, with no error: only the count
    // tells that a byte is missing.
    if (fault == u"short")
        writer = [](QIODevice &device, const QByteArray &bytes) { return device.write(bytes.chopped(1)); };
    // The fault lasts as long as this object, so it can be lifted further down with reset().
    std::optional<TobrinTest::FailingSync> disk;
    if (fault == u"sync")
        disk.emplace(folder);
    if (fault == u"folder")
        disk.emplace(folder, TobrinTest::FailingSync::Fails::FoldersOnly);
    if (fault == u"unsupported")
        disk.emplace(folder, TobrinTest::FailingSync::Fails::FoldersUnsupported);
    // The counter runs on across rows, so only its growth says anything about this one.
    const unsigned failedBefore = TobrinTest::FailingSync::failedSoFar();

    const DiskChange written = TobrinCore::replaceFile(path, "new content", WrittenMode::OwnerOnly, writer);
    QVERIFY2(reason.isEmpty() ? written.reason.isEmpty() : written.reason.startsWith(reason),
             qPrintable(written.reason));
    QCOMPARE(written.kind, kind);
    // Proves that the planned fault was really met, and that no sync failed in the rows without
    // one.
    QCOMPARE(TobrinTest::FailingSync::failedSoFar() > failedBefore, disk.has_value());
    // inPlace() also holds for DoneUnsynced: the rename has happened by then, so the new content
    // is what a reader finds.
    QCOMPARE(root.read(QStringLiteral("data/file.json")),
             written.inPlace() ? QByteArray("new content") : "old");
    // Hidden and system entries are listed too, so a copy left behind cannot go unseen.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("file.json")});

    // With the fault lifted the same path must save at once: a failed attempt may leave nothing
    // that blocks the next.
    disk.reset();
    QCOMPARE(TobrinCore::writeFileAtomically(path, "newer content", WrittenMode::OwnerOnly), QString());
    QCOMPARE(root.read(QStringLiteral("data/file.json")), QByteArray("newer content"));
}

// Each save syncs the folder that names the file, after the rename: a save
// reported as done comes back as itself after a power cut.
void SafetyTest::folderSyncedAfterRename()
{
    TobrinTest::TempRoot root;
    const QString folder = root.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(folder));
    const unsigned before = TobrinTest::FailingSync::folderSyncsOf(folder);
    // This save creates the name and the next one replaces it. Both change an entry of the folder,
    // so each must add exactly one sync.
    QCOMPARE(TobrinCore::writeFileAtomically(folder + QStringLiteral("/file.json"), "first"), QString());
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(folder), before + 1);
    QCOMPARE(TobrinCore::writeFileAtomically(folder + QStringLiteral("/file.json"), "second"), QString());
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(folder), before + 2);
    // Its parent names no new entry and is left alone.
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(root.path()), 0u);
}

void SafetyTest::longNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("saved");
    // 68 Chinese characters are 204 bytes: with ".json" no room is left for
    // the usual copy name.
    QTest::addRow("68 Chinese characters") << QString(68, QChar(0x5907)) + QStringLiteral(".json") << true;
    // 250 letters and the 5 of ".json" make 255 bytes, the longest name that common Linux file
    // systems take; the next row is one byte over.
    QTest::addRow("255 bytes") << QString(250, u'b') + QStringLiteral(".json") << true;
    QTest::addRow("256 bytes") << QString(251, u'b') + QStringLiteral(".json") << false;
}

// A name the file system takes saves, however long; a copy a kill left of
// it goes at the next sweep, and no other name's copy does. A name the file
// system refuses is told as too long.
void SafetyTest::longNames()
{
    QFETCH(QString, name);
    QFETCH(bool, saved);
    TobrinTest::TempRoot root;
    const DiskChange written = TobrinCore::replaceFile(root.filePath(name), "backup");
    QCOMPARE(written.done(), saved);
    if (!saved) {
        // The errno is handed up with the result, so a caller can tell this cause without parsing
        // the reason.
        QCOMPARE(written.error, ENAMETOOLONG);
        QVERIFY(QDir(root.path()).isEmpty());
        return;
    }
    QCOMPARE(root.read(name), QByteArray("backup"));
    const QString left = TobrinTest::writerCopyName(name);
    // The same name without its first character. A sweep that compared only the ends of long names
    // would take this copy as well.
    const QString others = TobrinTest::writerCopyName(name.sliced(1));
    QVERIFY(root.write(left, "cut off"));
    QVERIFY(root.write(others, "another file's"));
    TobrinCore::removeSaveLeftovers(root.path(), name);
    // QDir sorts by name, and the expected list is in that order. The extra parentheses keep the
    // comma in the braces from splitting the macro's arguments.
    QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{others, name}));
}

// A full disk is told by its errno, and the old file stays.
void SafetyTest::fullDiskIsTold()
{
    TobrinTest::TempRoot root;
    const QString folder = root.filePath(QStringLiteral("small"));
    const TobrinTest::SmallFileSystem disk(folder, false);
    if (!disk.mounted())
        QSKIP("mounting a small tmpfs needs root");
    // Has to come before fill(), while there is still room for the old content.
    QVERIFY(root.write(QStringLiteral("small/file.json"), "old"));
    QVERIFY(disk.fill());
    const DiskChange written = TobrinCore::replaceFile(folder + QStringLiteral("/file.json"),
                                                       QByteArray(8192, 'n'));
    QCOMPARE(written.kind, DiskChange::Kind::NotDone);
    // The errno decides; the reason is only printed if the check fails.
    QVERIFY2(TobrinCore::isDiskFull(written.error), qPrintable(written.reason));
    QCOMPARE(root.read(QStringLiteral("small/file.json")), QByteArray("old"));
}

void SafetyTest::removeFileDurably_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<DiskChange::Kind>("kind");
    // How many times the folder must be synced, counting a sync that fails.
    QTest::addColumn<int>("syncs");
    QTest::addRow("file") << "file"
                          << "" << DiskChange::Kind::Done << 1;
    // A missing file is already the wanted state: the removal counts as done, and with no entry
    // changed there is nothing to sync.
    QTest::addRow("nothing there") << ""
                                   << "" << DiskChange::Kind::Done << 0;
    QTest::addRow("link: it goes, its target stays") << "link"
                                                     << "" << DiskChange::Kind::Done << 1;
    // Refused before anything changes, hence NotDone and no sync.
    QTest::addRow("folder: stays") << "folder"
                                   << "" << DiskChange::Kind::NotDone << 0;
    // The file is gone all the same; DoneUnsynced says only that the removal may not outlast a
    // power cut.
    QTest::addRow("folder sync fails") << "file"
                                       << "folder" << DiskChange::Kind::DoneUnsynced << 1;
    QTest::addRow("folder sync not supported") << "file"
                                               << "unsupported" << DiskChange::Kind::Done << 1;
}

// A removal outlives a power cut: the folder that held the file is synced
// after it.
void SafetyTest::removeFileDurably()
{
    QFETCH(QString, entry);
    QFETCH(QString, fault);
    QFETCH(DiskChange::Kind, kind);
    QFETCH(int, syncs);
    TobrinTest::TempRoot root;
    const QString folder = root.filePath(QStringLiteral("data"));
    const QString path = folder + QStringLiteral("/session-v1.dpapi");
    // Lies outside the folder and is what the link row points to; a removal that followed the link
    // would delete it.
    QVERIFY(root.write(QStringLiteral("target"), "kept"));
    QVERIFY(QDir().mkpath(folder));
    if (entry == u"file")
        QVERIFY(root.write(QStringLiteral("data/session-v1.dpapi"), "record"));
    if (entry == u"link")
        QVERIFY(QFile::link(root.filePath(QStringLiteral("target")), path));
    if (entry == u"folder")
        QVERIFY(QDir().mkpath(path));
    std::optional<TobrinTest::FailingSync> disk;
    if (fault == u"folder")
        disk.emplace(folder, TobrinTest::FailingSync::Fails::FoldersOnly);
    if (fault == u"unsupported")
        disk.emplace(folder, TobrinTest::FailingSync::Fails::FoldersUnsupported);
    // Taken after the setup, so only syncs made by the removal are counted.
    const unsigned before = TobrinTest::FailingSync::folderSyncsOf(folder);

    const DiskChange removed = TobrinCore::removeFileDurably(path);
    QCOMPARE(removed.kind, kind);
    QCOMPARE(TobrinTest::FailingSync::folderSyncsOf(folder), before + unsigned(syncs));
    // Only the folder row leaves an entry under the name. This holds for the failed sync too, as
    // the removal comes before it.
    QCOMPARE(TobrinCore::entryExists(path), entry == u"folder");
    QCOMPARE(root.read(QStringLiteral("target")), QByteArray("kept"));
}

// Owner-only holds whatever the umask; otherwise the save file's own mode.
void SafetyTest::writtenModes()
{
    TobrinTest::TempRoot root;
    // With no bits masked, a file comes out with exactly the mode asked for, so 0600 must come
    // from the writer and not from a strict umask.
    const mode_t old = ::umask(0);
    const QString fresh = root.filePath(QStringLiteral("fresh.json"));
    const QString kept = root.filePath(QStringLiteral("kept.json"));
    QVERIFY(root.write(QStringLiteral("kept.json"), "old"));
    QVERIFY(::chmod(QFile::encodeName(kept).constData(), 0640) == 0);
    // Both results are kept and compared only once the umask is set back, since a failing QCOMPARE
    // leaves the function at once.
    const QString first = TobrinCore::writeFileAtomically(fresh, "x", WrittenMode::OwnerOnly);
    // No mode is given here, so the new content must take over the 0640 of the file it replaces.
    const QString second = TobrinCore::writeFileAtomically(kept, "y");
    ::umask(old);
    QCOMPARE(first, QString());
    QCOMPARE(second, QString());
    QCOMPARE(TobrinTest::modeOf(fresh), mode_t(0600));
    QCOMPARE(TobrinTest::modeOf(kept), mode_t(0640));
    QCOMPARE(root.read(QStringLiteral("kept.json")), QByteArray("y"));
}

void SafetyTest::refusedExistingTarget_data()
{
    // What holds the name before the save is opened; "meanwhile" is what takes it between open()
    // and commit().
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("reason");
    QTest::addRow("new file") << ""
                              << ""
                              << "";
    QTest::addRow("a file there") << "file"
                                  << ""
                                  << "the target exists";
    QTest::addRow("a link there") << "link"
                                  << ""
                                  << "the target exists";
    // Between the copy's creation and its rename: never overwritten either.
    QTest::addRow("a file appears") << ""
                                    << "file"
                                    << "the target exists";
    QTest::addRow("a dangling link appears") << ""
                                             << "link"
                                             << "the target exists";
}

// ExistingTarget::Refuse publishes only under a name nothing holds, and
// leaves whatever holds it as it is.
void SafetyTest::refusedExistingTarget()
{
    QFETCH(QString, before);
    QFETCH(QString, meanwhile);
    QFETCH(QString, reason);
    TobrinTest::TempRoot root;
    const QString path = root.filePath(QStringLiteral("file.bin"));
    const QByteArray native = QFile::encodeName(path);
    // Puts the named thing at the path. For an empty name it does nothing and returns true, so the
    // rows can leave either step out.
    const auto place = [&](const QString &what) {
        if (what == u"file")
            return root.write(QStringLiteral("file.bin"), "theirs");
        // "elsewhere" does not exist, so the link dangles: a check that follows links would take
        // the name for free.
        return what != u"link" || ::symlink("elsewhere", native.constData()) == 0;
    };
    QVERIFY(place(before));

    SaveFile file(path, WrittenMode::OwnerOnly, ExistingTarget::Refuse);
    // Something already there is refused here, before a byte is written, and the commit is never
    // reached.
    QString refused = file.open();
    if (refused.isEmpty()) {
        QCOMPARE(file.device().write("ours"), 4);
        // open() has found the name free by now, so only the commit can still notice the newcomer.
        QVERIFY(place(meanwhile));
        refused = file.commit();
    }
    QCOMPARE(refused, reason);
    // Whatever came first holds the name; "meanwhile" is placed only if open() went through.
    const QString kept = before.isEmpty() ? meanwhile : before;
    // symLinkTarget() gives an absolute path, though the link was made with a relative one.
    if (kept == u"link")
        QCOMPARE(QFileInfo(path).symLinkTarget(), root.filePath(QStringLiteral("elsewhere")));
    else
        QCOMPARE(root.read(QStringLiteral("file.bin")), kept.isEmpty() ? QByteArray("ours") : "theirs");
    // Checked only when our own file was published; otherwise the mode belongs to whatever was
    // there.
    if (kept.isEmpty())
        QCOMPARE(TobrinTest::modeOf(path), mode_t(0600));
    // "file" is still alive here, so the copy must have been cleared away by open() or commit()
    // and not by the destructor.
    QCOMPARE(
        QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("file.bin")});

    // The same through the whole-file writer.
    QVERIFY(QFile::remove(path));
    QCOMPARE(TobrinCore::writeFileAtomically(path, "one", WrittenMode::OwnerOnly, {}, ExistingTarget::Refuse),
             QString());
    // The text is SaveFile's reason with the whole-file writer's own words put before it.
    QCOMPARE(TobrinCore::writeFileAtomically(path, "two", WrittenMode::OwnerOnly, {}, ExistingTarget::Refuse),
             QStringLiteral("cannot open a save file: the target exists"));
    QCOMPARE(root.read(QStringLiteral("file.bin")), QByteArray("one"));
}

void SafetyTest::removeSaveLeftovers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("removed");
    const QString uuid = QStringLiteral("5d2f9c1e-8a4b-4c3d-9e2f-1a0b9c8d7e6f");
    QTest::addRow("our copy") << SaveFile::copyPrefix(QStringLiteral("file.json")) + uuid << 0600 << true;
    // The mode does not decide: the copy of a file with mode 0644 is as much a leftover as one
    // with 0600.
    QTest::addRow("our copy of a file readable by others")
        << SaveFile::copyPrefix(QStringLiteral("file.json")) + uuid << 0644 << true;
    // Matches a real copy name up to the last character, so the UUID must be compared to its very
    // end.
    QTest::addRow("UUID with a line break")
        << SaveFile::copyPrefix(QStringLiteral("file.json")) + uuid + u'\n' << 0600 << false;
    // addRow takes a printf format, so the name goes in as an argument and a percent sign in it
    // stays plain text.
    for (const QString &name : TobrinTest::foreignCopyNames(QStringLiteral("file.json")))
        QTest::addRow("%s", qPrintable(name)) << name << 0600 << false;
}

// Only the copies our writer names go; whatever else lies beside the file
// may be the user's own.
void SafetyTest::removeSaveLeftovers()
{
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(bool, removed);
    TobrinTest::TempRoot root;
    QVERIFY(root.write(name, "copy"));
    QVERIFY(::chmod(QFile::encodeName(root.filePath(name)).constData(), mode_t(mode)) == 0);
    QVERIFY(root.write(QStringLiteral("elsewhere.json"), "mine"));
    // A name the sweep would accept, but on a link, so that only the kind of entry can save it.
    const QString linked = TobrinTest::writerCopyName(QStringLiteral("file.json"));
    QVERIFY(QFile::link(root.filePath(QStringLiteral("elsewhere.json")), root.filePath(linked)));
    // Must differ from the name just used for the link, or mkdir would fail.
    const QString folder = TobrinTest::writerCopyName(QStringLiteral("file.json"));
    QVERIFY(QDir(root.path()).mkdir(folder));

    TobrinCore::removeSaveLeftovers(root.path(), QStringLiteral("file.json"));
    QCOMPARE(QFileInfo::exists(root.filePath(name)), !removed);
    // Never a link nor what it points to, never a folder.
    QVERIFY(QFileInfo(root.filePath(linked)).isSymLink());
    QCOMPARE(root.read(QStringLiteral("elsewhere.json")), QByteArray("mine"));
    QVERIFY(QFileInfo(root.filePath(folder)).isDir());
}

// A copy of another user is none of ours, whatever its name.
void SafetyTest::copyOfAnotherUserStays()
{
    // Root could delete the file whoever owns it, so if it stays, the sweep has checked the owner
    // and permissions played no part.
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    TobrinTest::TempRoot root;
    const QString name = TobrinTest::writerCopyName(QStringLiteral("file.json"));
    QVERIFY(root.write(name, "copy"));
    QCOMPARE(::chown(QFile::encodeName(root.filePath(name)).constData(), 65534, 65534), 0);
    TobrinCore::removeSaveLeftovers(root.path(), QStringLiteral("file.json"));
    QVERIFY(QFileInfo::exists(root.filePath(name)));
}

// What a writer killed before its rename really leaves goes at the next
// removal, and the file keeps its last content.
void SafetyTest::killedWritersCopyGoes()
{
    TobrinTest::TempRoot root;
    const QString path = root.filePath(QStringLiteral("file.json"));
    QCOMPARE(TobrinCore::writeFileAtomically(path, "saved"), QString());
    // A real process is needed: killing it ends the save without running SaveFile's destructor,
    // which could otherwise clean up.
    TobrinTest::ForkedChild writer([&](int reportFd) {
        SaveFile file(path);
        // "never saved" is 11 bytes long, so any other count is a short or failed write.
        if (!file.open().isEmpty() || file.device().write("never saved") != 11) {
            TobrinTest::ForkedChild::report(reportFd, "not written");
            return;
        }
        // Sent only after the write, and the parent waits for it, so the kill falls between the
        // write and the rename.
        TobrinTest::ForkedChild::report(reportFd, "written");
        // pause() returns after a handled signal, so it is called again and again; leaving the
        // function would destroy the SaveFile.
        for (;;)
            ::pause();
    });
    QVERIFY(writer.isValid());
    QCOMPARE(writer.readLine(), std::optional<QByteArray>("written"));
    writer.kill();
    const QStringList left = QDir(root.path()).entryList(QDir::Files | QDir::Hidden);
    // The saved file and the copy. Without this count the test could pass with nothing there to
    // sweep.
    QCOMPARE(left.size(), 2);
    QVERIFY2(left.contains(QStringLiteral("file.json")), qPrintable(left.join(u' ')));

    TobrinCore::removeSaveLeftovers(root.path(), QStringLiteral("file.json"));
    QCOMPARE(QDir(root.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("file.json")});
    // The killed save never reached its rename, so the content of the first save must still be
    // there.
    QCOMPARE(root.read(QStringLiteral("file.json")), QByteArray("saved"));
}

QTEST_GUILESS_MAIN(SafetyTest)
#include "tst_filesafety.moc"
