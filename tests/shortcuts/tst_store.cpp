/*
 * Checks the shortcut store against a real folder: when it opens, when it refuses, what a save
 * leaves on disk and what the lists return. A typical test plants or changes a file under a fresh
 * temporary root, opens a store there and compares its message, revision and health with the bytes
 * on disk. Refusals are also checked for leaving the existing file as it was. The program has a
 * second role: started with --hold-lock it opens a store and waits, so that a test can meet a lock
 * held by another process.
 */
#include "keyedtargets.h"
#include "shortcutfixture.h"
#include "shortcuts/shortcutdocument.h"
#include "shortcuts/shortcutstore.h"
#include "core/guardedstore.h"
#include "core/filesafety.h"
#include "temproot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <iostream>

#include <sys/stat.h>

using namespace TobrinShortcuts;
namespace Fx = TobrinTest::ShortcutFixture;

namespace {

// These are the exact texts the store reports. Tests compare them to tell one cause of refusal
// from another, so a change of wording in the store has to be repeated here.
const QString kSaved = QStringLiteral("已保存。");
const QString kIdentity = QStringLiteral("本机快捷方式身份不可用。");
const QString kDirectory = QStringLiteral("快捷方式目录无法安全打开。");
const QString kLockHeld = QStringLiteral("另一实例正在使用快捷方式，资料未修改。");
const QString kRefused = QStringLiteral("快捷方式损坏或所属设备／档案不符，原文件已保留。");
const QString kLimits = QStringLiteral("快捷方式格式、数量或置顶数量不符合限制。");
const QString kOutside = QStringLiteral("快捷方式文件已被修改，保存已停止。");
const QString kSaveFailed = QStringLiteral("快捷方式保存失败，当前修改未提交。");
const QString kFile = QStringLiteral("shortcuts-local-v1.json");

// What a test does to the data folder or the store before the next save.
using Change = std::function<void(const QString &dir, ShortcutStore &store)>;

std::shared_ptr<TobrinTest::KeyedTargets> keyed(const QString &key = Fx::device)
{
    return std::make_shared<TobrinTest::KeyedTargets>(key);
}

// Null targets are allowed and stand for a machine without an identity provider. No test here
// opens a shortcut, so the callback for opening is null.
std::unique_ptr<ShortcutStore> openStore(const QString &dir, std::shared_ptr<NativeTargets> targets = keyed(),
                                         const QString &profile = Fx::profile)
{
    return std::make_unique<ShortcutStore>(dir, profile, Fx::pet, std::move(targets), nullptr,
                                           ShortcutStore::Clock{});
}

// The encoding the store expects on disk. A planted file must use it, since other spacing or a
// trailing newline is refused even when the JSON is valid.
QByteArray compact(const QJsonObject &doc)
{
    return TobrinCore::GuardedStore::canonicalBytes(doc);
}

// The type and permission bits, or -1 when nothing is there.
int rawMode(const QString &path)
{
    // The struct keyword is needed because a function named stat hides the type of the same name.
    struct stat info
    { };
    // lstat does not follow links and does not open the file, so a link is reported as itself and
    // a named pipe cannot block the call.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode) : -1;
}

// For a missing file the mask turns -1 into 07777, which matches neither 0600 nor 0644, so a
// permission check still fails as it should.
int fileMode(const QString &path)
{
    return rawMode(path) & 07777;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure, so a test never goes on with a half-planted file.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A missing file and an empty one both give empty bytes. Tests where the difference matters check
// for existence separately.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A document that `saveAndList` writes: a pinned website, a bound file in a
// group, and a folder that needs a new selection.
QJsonObject listedDocument()
{
    // The group comes first because the bound file refers to it by id.
    const QJsonObject work = Fx::group(QStringLiteral("Work"));
    const QString workId = work.value(QStringLiteral("id")).toString();
    return Fx::document(
        {Fx::website(QStringLiteral("Docs"), QStringLiteral("https://example.com/"), true),
         Fx::bound(QStringLiteral("file"), QStringLiteral("Notes"), QStringLiteral("/srv/notes.txt"), workId),
         Fx::unbound(QStringLiteral("folder"), QStringLiteral("Photos"))},
        {work});
}

// The lock holder run as a separate process: opens a store and waits.
int holdLock(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const ShortcutStore store(QString::fromLocal8Bit(argv[2]), Fx::profile, Fx::pet, keyed(), nullptr,
                              ShortcutStore::Clock{});
    // std::endl flushes the pipe. Without that the word could stay in the buffer while the parent
    // process waits for it.
    std::cout << (store.healthy() ? "held" : "refused") << std::endl;
    // Nothing here ends the event loop, so the store on the stack lives, and keeps its lock, until
    // the parent kills the process.
    return app.exec();
}

} // namespace

// Lets a std::function travel as a column of a QTest data table.
Q_DECLARE_METATYPE(Change)

class ShortcutStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void firstRunCreatesOwnerOnlyFile();
    void reopenLoadsAndSaveTightensPermissions();
    void openRefusals_data();
    void openRefusals();
    void identityRefusals_data();
    void identityRefusals();
    void linkedDataFolderIsRefused();
    void secondStoreIsRefused();
    void lockOfAnotherProcess();
    void saveStops_data();
    void saveStops();
    void documentRefusedAtSaveKeepsStoreHealthy();
    void saveAndList();
    void listsAreBuiltOncePerChange();
    void endSessionRefusesSavesSilently();

private:
    std::unique_ptr<TobrinTest::TempRoot> m_root;
    // The folder does not exist after init(). Tests that plant a file create it first, and the
    // others see how the store deals with its absence.
    QString dir() const { return m_root->filePath(QStringLiteral("guest")); }
    QString file() const { return dir() + QLatin1Char('/') + kFile; }
    QString lock() const { return file() + QStringLiteral(".lock"); }
};

void ShortcutStoreTest::init()
{
    m_root = std::make_unique<TobrinTest::TempRoot>();
    QVERIFY(m_root->isValid());
    ::umask(022);
}

void ShortcutStoreTest::firstRunCreatesOwnerOnlyFile()
{
    const auto store = openStore(dir());
    QVERIFY(store->healthy());
    QCOMPARE(store->message(), kSaved);
    QCOMPARE(store->filePath(), file());
    QVERIFY(QFile::exists(lock()));
    const QByteArray bytes = readFile(file());
    const QJsonObject doc = QJsonDocument::fromJson(bytes).object();
    QVERIFY(validateShortcutDocument(doc, Fx::profile, Fx::pet, Fx::device));
    // Encoding the parsed document again must give the same bytes, which shows that the store
    // writes the form it accepts when opening.
    QCOMPARE(compact(doc), bytes);
    QCOMPARE(doc.value(QStringLiteral("items")).toArray().size(), 0);
    QCOMPARE(doc.value(QStringLiteral("groups")).toArray().size(), 0);
    // Under the umask of 022 from init() an ordinary new file would be 0644, so 0600 shows that
    // the store restricts the file itself.
    QCOMPARE(fileMode(file()), 0600);
    QCOMPARE(store->revision(), TobrinCore::sha256Hex(bytes));
    QVERIFY(!store->canUndo());
}

void ShortcutStoreTest::reopenLoadsAndSaveTightensPermissions()
{
    QVERIFY(QDir().mkpath(dir()));
    const QJsonObject doc = listedDocument();
    QVERIFY(writeFile(file(), compact(doc)));
    QVERIFY(QFile::setPermissions(
        file(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const auto store = openStore(dir());
    QVERIFY(store->healthy());
    // Loading an existing file leaves the message empty, whereas a first run reports a save
    // because it has just written the file.
    QCOMPARE(store->message(), QString());
    QCOMPARE(store->revision(), TobrinCore::sha256Hex(compact(doc)));
    QCOMPARE(store->items().size(), 3);
    // Opening only reads, so the loose permissions are still there. The save below is what narrows
    // them to 0600.
    QCOMPARE(fileMode(file()), 0644);

    QVERIFY(store->writeShortcutDocument(doc.toVariantMap()));
    QCOMPARE(fileMode(file()), 0600);
    // A new save marker each time, so the same content gives another file.
    QVERIFY(store->revision() != TobrinCore::sha256Hex(compact(doc)));
    QCOMPARE(store->revision(), TobrinCore::sha256Hex(readFile(file())));
}

void ShortcutStoreTest::openRefusals_data()
{
    QTest::addColumn<QByteArray>("bytes"); // "FIFO": a named pipe at the path

    // The rows built on these bytes start from a document that would be accepted, so the bytes
    // added to it are the sole cause of refusal.
    const QByteArray valid = compact(Fx::document());
    QTest::addRow("trailing newline") << valid + '\n';
    QTest::addRow("spaces") << QJsonDocument(Fx::document()).toJson(QJsonDocument::Indented);
    QTest::addRow("other profile") << compact([] {
        QJsonObject doc = Fx::document();
        // A well-formed id that belongs to another profile, so the refusal is about ownership and
        // not about format.
        doc.insert(QStringLiteral("profile"), newShortcutId());
        return doc;
    }());
    QTest::addRow("other pet") << compact([] {
        QJsonObject doc = Fx::document();
        doc.insert(QStringLiteral("pet"), newShortcutId());
        return doc;
    }());
    QTest::addRow("other device") << compact(Fx::document({}, {}, QStringLiteral("another-device")));
    // The padding makes the file exactly one byte longer than maxDocumentBytes: valid.size() +
    // (max + 1 - valid.size()) = max + 1.
    QTest::addRow("1 MiB + 1") << valid
            + QByteArray(ShortcutLimits::maxDocumentBytes + 1 - valid.size(), ' ');
    QTest::addRow("empty") << QByteArray();
    QTest::addRow("not JSON") << QByteArray("{\"schema\":");
    QTest::addRow("FIFO") << QByteArray("FIFO");
}

void ShortcutStoreTest::openRefusals()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(QDir().mkpath(dir()));
    // The word serves as a marker, not as content: this row gets a named pipe at the path instead
    // of a file.
    const bool fifo = bytes == "FIFO";
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
    else
        QVERIFY(writeFile(file(), bytes));
    const auto store = openStore(dir());
    QVERIFY(!store->healthy());
    QCOMPARE(store->message(), kRefused);
    // The way out names the file and the data folder.
    QVERIFY(store->advice().contains(QStringLiteral("“") + kFile + QStringLiteral("”")));
    QVERIFY(store->advice().contains(dir()));
    QCOMPARE(store->items(), QVariantList());
    QCOMPARE(store->revision(), QString());
    // Reading a pipe that has no writer would block, so for this row only the file type is
    // compared. It shows that the store neither replaced nor removed the pipe.
    if (fifo)
        QVERIFY(S_ISFIFO(rawMode(file())));
    else
        QCOMPARE(readFile(file()), bytes);
}

void ShortcutStoreTest::identityRefusals_data()
{
    QTest::addColumn<bool>("provider");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("profile");

    // Without a provider the key is not used, and the store receives a null pointer.
    QTest::addRow("no provider") << false << QString() << Fx::profile;
    QTest::addRow("empty key") << true << QString() << Fx::profile;
    QTest::addRow("key of 257 units") << true << QString(257, u'k') << Fx::profile;
    QTest::addRow("upper-case profile") << true << Fx::device << Fx::profile.toUpper();
    QTest::addRow("nil profile") << true << Fx::device
                                 << QStringLiteral("00000000-0000-0000-0000-000000000000");
}

void ShortcutStoreTest::identityRefusals()
{
    QFETCH(bool, provider);
    QFETCH(QString, key);
    QFETCH(QString, profile);
    std::shared_ptr<NativeTargets> targets;
    if (provider)
        targets = keyed(key);
    const auto store = openStore(dir(), targets, profile);
    QVERIFY(!store->healthy());
    QCOMPARE(store->message(), kIdentity);
    // The identity is checked before anything is created, so a refused store leaves no data folder
    // behind.
    QVERIFY(!QFileInfo::exists(dir()));
    QVERIFY(!store->writeShortcutDocument(Fx::document().toVariantMap()));
}

void ShortcutStoreTest::linkedDataFolderIsRefused()
{
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("real"))));
    // The data folder's path is now a link to an empty real folder. Had the store followed it, its
    // data or lock file would turn up there, which the listing at the end rules out.
    QVERIFY(QFile::link(m_root->filePath(QStringLiteral("real")), dir()));
    const auto store = openStore(dir());
    QVERIFY(!store->healthy());
    QCOMPARE(store->message(), kDirectory);
    QCOMPARE(store->advice(), QString());
    QCOMPARE(QDir(m_root->filePath(QStringLiteral("real")))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

// Both stores live in the same process, so the lock has to tell store objects apart. A lock owned
// by the process as a whole would let the second one in.
void ShortcutStoreTest::secondStoreIsRefused()
{
    const auto first = openStore(dir());
    QVERIFY(first->healthy());
    const QByteArray bytes = readFile(file());
    const auto second = openStore(dir());
    QVERIFY(!second->healthy());
    QCOMPARE(second->message(), kLockHeld);
    QCOMPARE(second->advice(), QString());
    QCOMPARE(readFile(file()), bytes);
    QVERIFY(first->healthy());
}

void ShortcutStoreTest::lockOfAnotherProcess()
{
    QProcess holder;
    // Starts this same program in its lock-holding role; main() recognises the argument.
    holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-lock"), dir()});
    QVERIFY(holder.waitForStarted());
    // Being started is not enough: the lock is known to be held only once the child has printed
    // its word.
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readAllStandardOutput().trimmed(), QByteArray("held"));
    {
        const auto refused = openStore(dir());
        QCOMPARE(refused->message(), kLockHeld);
    }
    // A killed process runs no destructors, so the lock must end with the process itself, and a
    // lock file left behind must not keep the next store out.
    holder.kill();
    // The lock is released when the process is really gone, so opening earlier would be a race.
    QVERIFY(holder.waitForFinished(30000));
    const auto store = openStore(dir());
    QVERIFY(store->healthy());
}

void ShortcutStoreTest::saveStops_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("message");

    QTest::addRow("edited") << Change([](const QString &dir, ShortcutStore &) {
        // The replacement is itself a valid document. The save must stop anyway, because it is not
        // what the store last read or wrote.
        QVERIFY(writeFile(dir + QLatin1Char('/') + kFile, compact(Fx::document())));
    }) << kOutside;
    QTest::addRow("deleted") << Change([](const QString &dir, ShortcutStore &) {
        QVERIFY(QFile::remove(dir + QLatin1Char('/') + kFile));
    }) << kOutside;
    QTest::addRow("grown past 1 MiB") << Change([](const QString &dir, ShortcutStore &) {
        QFile file(dir + QLatin1Char('/') + kFile);
        QVERIFY(file.open(QIODevice::Append));
        QVERIFY(file.write(QByteArray(ShortcutLimits::maxDocumentBytes, ' ')) > 0);
    }) << kOutside;
    QTest::addRow("replaced by a link") << Change([](const QString &dir, ShortcutStore &) {
        const QString path = dir + QLatin1Char('/') + kFile;
        // The link leads to a copy with identical bytes, so comparing content would find nothing.
        // Only the change from file to link gives it away.
        QVERIFY(QFile::copy(path, dir + QStringLiteral("/copy.json")));
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(dir + QStringLiteral("/copy.json"), path));
    }) << kOutside;
    QTest::addRow("write falls short") << Change([](const QString &, ShortcutStore &store) {
        // Writes half of the bytes and returns that smaller count, as a full disk might: of 400
        // bytes, 200 are reported.
        store.setWriterForTesting([](QIODevice &device, const QByteArray &bytes) {
            return device.write(bytes.left(bytes.size() / 2));
        });
    }) << kSaveFailed;
}

void ShortcutStoreTest::saveStops()
{
    QFETCH(Change, change);
    QFETCH(QString, message);
    const auto store = openStore(dir());
    QVERIFY(store->healthy());
    const QString revision = store->revision();
    change(dir(), *store);
    const QFileInfo before(file());
    const QByteArray bytes = readFile(file());
    QSignalSpy changed(store.get(), &ShortcutStore::changed);

    // The document is valid, so the refusal can only come from the change made above.
    QVERIFY(!store->writeShortcutDocument(listedDocument().toVariantMap()));
    QCOMPARE(store->message(), message);
    QVERIFY(!store->healthy());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(store->revision(), revision);
    // The refused document must not show up in memory either: the list is still the empty one from
    // the first run.
    QCOMPARE(store->items(), QVariantList());
    QCOMPARE(QFileInfo(file()).isSymLink(), before.isSymLink());
    QCOMPARE(QFileInfo::exists(file()), before.exists());
    QCOMPARE(readFile(file()), bytes);
    // Stopped for the rest of the run.
    store->setWriterForTesting(
        [](QIODevice &device, const QByteArray &bytes) { return device.write(bytes); });
    // The writer works again by now, so this second refusal comes from the stopped store and not
    // from the write.
    QVERIFY(!store->writeShortcutDocument(Fx::document().toVariantMap()));
    QCOMPARE(readFile(file()), bytes);
}

// A document that breaks a limit is the caller's mistake, not damage to the file. The save is
// refused with one changed signal, but unlike in saveStops() the store stays healthy and accepts
// the next valid document.
void ShortcutStoreTest::documentRefusedAtSaveKeepsStoreHealthy()
{
    const auto store = openStore(dir());
    const QByteArray bytes = readFile(file());
    const QString revision = store->revision();
    QJsonArray sevenPins;
    for (int i = 0; i < 7; ++i)
        sevenPins.append(Fx::website(QStringLiteral("Site %1").arg(i),
                                     QStringLiteral("https://example.com/%1").arg(i), true));
    QSignalSpy changed(store.get(), &ShortcutStore::changed);

    QVERIFY(!store->writeShortcutDocument(Fx::document(sevenPins).toVariantMap()));
    QCOMPARE(store->message(), kLimits);
    QCOMPARE(changed.size(), 1);
    QVERIFY(store->healthy());
    QCOMPARE(store->revision(), revision);
    QCOMPARE(store->items(), QVariantList());
    QCOMPARE(readFile(file()), bytes);

    // Brings the pins from seven to six, the same document otherwise, which places the limit
    // between the two.
    sevenPins.removeLast();
    QVERIFY(store->writeShortcutDocument(Fx::document(sevenPins).toVariantMap()));
    QCOMPARE(store->message(), kSaved);
    QCOMPARE(store->pinned().size(), 6);
}

void ShortcutStoreTest::saveAndList()
{
    const auto store = openStore(dir());
    const QJsonObject listed = listedDocument();
    QVERIFY(store->writeShortcutDocument(listed.toVariantMap()));
    const QVariantList items = store->items();
    QCOMPARE(items.size(), 3);
    // The lists go to QML without the bindings. What QML needs to know is reduced to
    // needsSelection.
    for (const QVariant &value : items)
        QVERIFY(!value.toMap().contains(QStringLiteral("binding")));
    QCOMPARE(items.at(0).toMap().value(QStringLiteral("needsSelection")).toBool(), false);
    QCOMPARE(items.at(1).toMap().value(QStringLiteral("needsSelection")).toBool(), false);
    QCOMPARE(items.at(1).toMap().value(QStringLiteral("target")).toString(),
             QStringLiteral("/srv/notes.txt"));
    // The folder has no binding on this device, so it is the one item that asks for a new
    // selection.
    QCOMPARE(items.at(2).toMap().value(QStringLiteral("needsSelection")).toBool(), true);
    QCOMPARE(store->pinned(), items.mid(0, 1));
    const QVariantList groups = store->groups();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups.at(0).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Work"));
    QCOMPARE(items.at(1).toMap().value(QStringLiteral("group")),
             groups.at(0).toMap().value(QStringLiteral("id")));
    // The file holds the saved document, its bindings included.
    const QJsonObject saved = QJsonDocument::fromJson(readFile(file())).object();
    // Only the items are compared, because each save adds its own marker and the whole document
    // would differ.
    QCOMPARE(saved.value(QStringLiteral("items")), listed.value(QStringLiteral("items")));
}

// QML reads the lists on every binding evaluation: reads between changes
// share one build, and every change is seen at the next read.
void ShortcutStoreTest::listsAreBuiltOncePerChange()
{
    QVERIFY(Fx::plant(dir(), listedDocument()));
    const auto store = openStore(dir());
    QVERIFY(store->healthy());
    const QVariantList items = store->items();
    QCOMPARE(items.size(), 3);
    for (int read = 0; read < 5; ++read) {
        QCOMPARE(store->items(), items);
        QCOMPARE(store->pinned(), items.mid(0, 1));
        QCOMPARE(store->groups().size(), 1);
    }
    // Sixteen reads so far, six of items and five each of pinned and groups, have cost one build.
    // The three lists are therefore built together and kept.
    QCOMPARE(store->listBuildsForTesting(), 1);

    const QString docs = items.at(0).toMap().value(QStringLiteral("id")).toString();
    QVERIFY(store->pin(docs, false));
    QCOMPARE(store->pinned(), QVariantList());
    QVERIFY(!store->items().at(0).toMap().value(QStringLiteral("pinned")).toBool());
    QVERIFY(store->removeGroup(store->groups().at(0).toMap().value(QStringLiteral("id")).toString()));
    QCOMPARE(store->groups(), QVariantList());
    const int builds = store->listBuildsForTesting();
    // One build for the first reads, one after the pin change and one after the group was removed.
    // The reads between two changes share a build.
    QCOMPARE(builds, 3);

    // A refused save changes nothing and builds nothing.
    QVERIFY(!store->pin(QStringLiteral("no-such-item"), true));
    QCOMPARE(store->items().size(), 3);
    QCOMPARE(store->listBuildsForTesting(), builds);
}

// Ending a session is not an error. It stops saving and undo and signals once, while the lists
// stay readable and a later save fails without a signal or a new message.
void ShortcutStoreTest::endSessionRefusesSavesSilently()
{
    const auto store = openStore(dir());
    QVERIFY(store->writeShortcutDocument(listedDocument().toVariantMap()));
    const QByteArray bytes = readFile(file());
    QSignalSpy changed(store.get(), &ShortcutStore::changed);
    store->endSession();
    QCOMPARE(changed.size(), 1);
    QVERIFY(!store->healthy());
    QVERIFY(!store->canUndo());
    QCOMPARE(store->items().size(), 3);
    QVERIFY(!store->writeShortcutDocument(Fx::document().toVariantMap()));
    // Still the message of the save before the session ended, so the refused one left no trace.
    QCOMPARE(store->message(), kSaved);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(readFile(file()), bytes);
    QVERIFY(QFile::exists(lock()));
}

// Written out instead of using QTEST_MAIN, because the lock-holding role has to be recognised
// before QTest reads the arguments.
int main(int argc, char **argv)
{
    // This must return before the application object below is created, since holdLock() makes its
    // own and a process may have only one. The exact count guarantees that argv[2], the folder, is
    // present.
    if (argc == 3 && qstrcmp(argv[1], "--hold-lock") == 0)
        return holdLock(argc, argv);
    QCoreApplication app(argc, argv);
    ShortcutStoreTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store.moc"
