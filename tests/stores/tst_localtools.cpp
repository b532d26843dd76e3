/*
 * Opens LocalTools stores in temporary folders and checks what opening, changing, adopting,
 * restoring or failing leaves in the JSON settings file, the model and the signals. A refused
 * value leaves the store healthy, while a refused file or a failed save ends it with an error.
 * revision() follows the bytes of the file; settingsRevision() identifies the loaded settings and
 * has to be handed back to adopt or restore. A store holds a lock on its file, so it has to be
 * destroyed before the same file is opened again.
 */
#include "core/filesafety.h"
#include "localtools.h"
#include "manualclock.h"
#include "temproot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TobrinStores;
using TobrinCore::GuardedStore;
using TobrinCore::isCanonicalUuid;
using TobrinCore::sha256Hex;
using TobrinTest::ManualClock;
using TobrinTest::TempRoot;

namespace {

// Written in lower case with hyphens and without braces. The same UUID in upper case or in braces
// is refused as an identity, as backupCodecs() shows.
const QString profile = QStringLiteral("6f1c2a4e-8d3b-4f7a-9c21-5e0b7d9a1f34");
const QString pet = QStringLiteral("b2d94c7e-1a5f-4e83-a6d0-3c8f2e17b950");
const QString otherPet = QStringLiteral("0d7e3b91-4c2a-4f68-8e15-a9b3c6d2f470");
const QString fileName = QStringLiteral("local-tools-v1.json");

// The store's messages are compared in full, so changing one of them in the store means changing
// it here too.
const QString identityInvalid = QStringLiteral("本地设置目录或身份无效。");
const QString lockHeld = QStringLiteral("另一实例正在使用本地设置，未修改资料。");
const QString unreadable = QStringLiteral("本地设置无法读取，原文件已保留。");
const QString corrupt = QStringLiteral("本地设置损坏或所属身份不符，原文件已保留。");
// Marks a row without a file. An empty array cannot serve for this, because an empty file on disk
// is a case of its own.
const QByteArray noFile = "<none>";
const QString outsideChangeMessage = QStringLiteral("本地设置已被外部修改，操作未提交。");

// Compact and with sorted keys, as the store writes it. Other helpers and rows search this text
// for exact pieces, so a changed default has to be carried over to those searches as well.
const QByteArray defaultSettingsJson
    = R"({"breathingMinutes":3,"movementEnabled":true,"movementMinutes":60,"petAssetPack":"H3",)"
      R"("reduceMotion":false,"soundEnabled":false,"waterEnabled":true,"waterMinutes":45,"weather":"cloudy"})";

// Exactly what a fresh store writes for the owner above.
QByteArray freshBytes(const QString &pet = ::pet)
{
    // Puts the six top-level keys in sorted order by hand. Spelling the text out keeps the
    // comparison independent of the code that composes the document in the store.
    return QByteArray(R"({"petInstanceID":")") + pet.toUtf8() + R"(","product":"pet-tobrin","profileID":")"
        + profile.toUtf8() + R"(","schemaVersion":1,"scope":"guest-local","settings":)" + defaultSettingsJson
        + "}";
}

// A schemaVersion 2 document with the given rollback point text.
QByteArray version2Bytes(const QByteArray &before)
{
    // beforePreferenceImport sorts before petInstanceID, so it has to come first; in another place
    // the document would be refused for its key order and not for the rollback point under test.
    return QByteArray(R"({"beforePreferenceImport":)") + before + R"(,"petInstanceID":")" + pet.toUtf8()
        + R"(","product":"pet-tobrin","profileID":")" + profile.toUtf8()
        + R"(","schemaVersion":2,"scope":"guest-local","settings":)" + defaultSettingsJson + "}";
}

// Builds the value of beforePreferenceImport: the earlier preferences and the digest of the
// package that replaced them. The digest is inserted as raw JSON text, so a caller can pass an
// escape sequence in it.
QByteArray rollbackPoint(const QByteArray &digest)
{
    QByteArray preferences = defaultSettingsJson;
    // Weather is not part of the preferences. Its leading comma goes with it, so the text ends in
    // "waterMinutes":45} and stays valid JSON.
    preferences.replace(R"(,"weather":"cloudy")", "");
    return R"({"settings":)" + preferences + R"(,"sourceSHA256":")" + digest + R"("})";
}

const QByteArray digest = sha256Hex("older edition package").toLatin1();

// Eight preferences without weather. All but waterEnabled differ from the defaults, so a value
// that adoption failed to take over would show.
QJsonObject adoptedPreferences()
{
    return {
        {QStringLiteral("waterEnabled"), true},
        {QStringLiteral("waterMinutes"), 20},
        {QStringLiteral("movementEnabled"), false},
        {QStringLiteral("movementMinutes"), 90},
        {QStringLiteral("breathingMinutes"), 1},
        {QStringLiteral("soundEnabled"), true},
        {QStringLiteral("reduceMotion"), true},
        {QStringLiteral("petAssetPack"), QStringLiteral("OriginalVideo")},
    };
}

// Text that does not parse gives an empty object here, not an error.
QJsonObject parse(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace

class TestLocalTools : public QObject
{
    Q_OBJECT

private:
    // Passes readings of the two clocks, not the clocks themselves. The folder is the temporary
    // root, so a second call with the same root opens the same file.
    std::unique_ptr<LocalTools> open(const TempRoot &root, const QString &petID = pet)
    {
        return std::make_unique<LocalTools>(root.path(), profile, petID, m_wall.wallMs(), m_steady.seconds(),
                                            false);
    }

    // Shared by all tests of this object. None of them moves either clock, which is why countdown
    // texts such as 45:00 can be compared exactly.
    ManualClock m_wall;
    ManualClock m_steady{5000};

private Q_SLOTS:
    void freshFileBytes();
    void refusedAtOpen_data();
    void refusedAtOpen();
    void setSetting_data();
    void setSetting();
    void offeredChoicesAccepted();
    void outsideChange_data();
    void outsideChange();
    void adoptAndRestore();
    void adoptOrRestoreRefused_data();
    void adoptOrRestoreRefused();
    void failedSaveChangesNothing_data();
    void failedSaveChangesNothing();
    void backupCodecs();
};

void TestLocalTools::freshFileBytes()
{
    TempRoot root;
    QVERIFY(root.isValid());
    auto tools = open(root);
    QVERIFY2(tools->healthy(), qPrintable(tools->error()));
    QCOMPARE(tools->error(), QString());
    QCOMPARE(root.read(fileName), freshBytes());
    // Follows from the bytes alone, unlike the settings revision below, which is a UUID.
    QCOMPARE(tools->revision(), sha256Hex(freshBytes()));
    QVERIFY(isCanonicalUuid(tools->settingsRevision()));
    QVERIFY(!tools->canRestoreSettings());
    QVERIFY(QFileInfo::exists(root.filePath(fileName + QStringLiteral(".lock"))));
    // The default of 45 minutes with no time passed.
    QCOMPARE(tools->reminders()->waterText(), QStringLiteral("45:00"));
    QCOMPARE(tools->reminders()->petInstanceID(), pet);

    // The same file opens again; a new load makes a new settings revision.
    const QString firstRevision = tools->settingsRevision();
    // The old store has to go first. In the assignment below open() runs before the old pointer is
    // released, so without this line the new store would find the lock still held.
    tools.reset();
    tools = open(root);
    QVERIFY(tools->healthy());
    QCOMPARE(root.read(fileName), freshBytes());
    // The bytes and thus revision() are the same after reopening, yet a settings revision from the
    // earlier run must not be usable now.
    QVERIFY(tools->settingsRevision() != firstRevision);
    QCOMPARE(tools->settings().value(QStringLiteral("weather")).toString(), QStringLiteral("cloudy"));
}

void TestLocalTools::refusedAtOpen_data()
{
    QTest::addColumn<QByteArray>("bytes"); // noFile: nothing on disk
    QTest::addColumn<QString>("petID");
    QTest::addColumn<bool>("linkedDirectory");
    QTest::addColumn<bool>("lockTaken");
    QTest::addColumn<QString>("error");

    const QByteArray fresh = freshBytes();
    // Works on a copy, so each row starts from the fresh document. A search text that no longer
    // occurs leaves the document valid, and the row then fails because the store opens.
    auto edited = [&](const char *from, const char *to) { return QByteArray(fresh).replace(from, to); };

    // An empty pet instance used to escape as an exception from the reminder
    // scheduler; it must end as the store's own message.
    QTest::addRow("empty pet instance") << noFile << QString() << false << false << identityInvalid;
    // The nil UUID has the right form, so a check of the form alone would let it pass.
    QTest::addRow("nil pet instance") << noFile << QStringLiteral("00000000-0000-0000-0000-000000000000")
                                      << false << false << identityInvalid;
    QTest::addRow("pet instance not a UUID")
        << noFile << QStringLiteral("pet") << false << false << identityInvalid;
    QTest::addRow("linked directory") << noFile << pet << true << false << identityInvalid;
    // The file itself is valid here, so the lock is the one reason for the refusal.
    QTest::addRow("lock held elsewhere") << fresh << pet << false << true << lockHeld;
    QTest::addRow("empty file") << QByteArray("") << pet << false << false << unreadable;
    // Spaces would count as corrupt once parsed. The expected message is "unreadable", so the size
    // has to be checked before that.
    QTest::addRow("above the cap") << QByteArray(16385, ' ') << pet << false << false << unreadable;
    QTest::addRow("not JSON") << QByteArray("{") << pet << false << false << corrupt;
    QTest::addRow("seventh key") << edited(R"("product")", R"("extra":1,"product")") << pet << false << false
                                 << corrupt;
    // Takes product out of its place and puts it back after profileID. The members and values stay
    // the same and only their order differs.
    QTest::addRow("keys reordered") << edited(R"("product":"pet-tobrin","profileID")", R"("profileID")")
                                           .replace(R"(,"schemaVersion")",
                                                    R"(,"product":"pet-tobrin","schemaVersion")")
                                    << pet << false << false << corrupt;
    QTest::addRow("spaces") << edited(R"("scope":"guest-local")", R"("scope": "guest-local")") << pet << false
                            << false << corrupt;
    QTest::addRow("trailing line break") << fresh + '\n' << pet << false << false << corrupt;
    // The number parses to the same value as 45 but is not written that way in canonical form.
    QTest::addRow("minutes written as 45.0")
        << edited(R"("waterMinutes":45)", R"("waterMinutes":45.0)") << pet << false << false << corrupt;
    QTest::addRow("breathing minutes 4")
        << edited(R"("breathingMinutes":3)", R"("breathingMinutes":4)") << pet << false << false << corrupt;
    // A fully valid document, refused because it belongs to another pet instance than the one
    // opening it.
    QTest::addRow("other owner") << freshBytes(otherPet) << pet << false << false << corrupt;
    // The version and the rollback point go together: version 1 must not have one, and the next
    // row shows that version 2 must not lack it.
    QTest::addRow("version 1 with rollback point")
        << edited(R"({"petInstanceID")", R"({"beforePreferenceImport":{},"petInstanceID")") << pet << false
        << false << corrupt;
    QTest::addRow("version 2 without rollback point")
        << edited(R"("schemaVersion":1)", R"("schemaVersion":2)") << pet << false << false << corrupt;
    QTest::addRow("rollback digest in upper case")
        << version2Bytes(rollbackPoint(digest.toUpper())) << pet << false << false << corrupt;
    // A line-end anchor would let a digest with a final line break through.
    QTest::addRow("rollback digest with line break")
        << version2Bytes(rollbackPoint(digest + "\\n")) << pet << false << false << corrupt;
    // The other parts of this rollback point are valid; weather among its settings is enough to
    // refuse the whole document.
    QTest::addRow("rollback point with weather") << version2Bytes(
        QByteArray(R"({"settings":)") + defaultSettingsJson + R"(,"sourceSHA256":")" + digest + R"("})")
                                                 << pet << false << false << corrupt;
}

void TestLocalTools::refusedAtOpen()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, petID);
    QFETCH(bool, linkedDirectory);
    QFETCH(bool, lockTaken);
    QFETCH(QString, error);

    TempRoot root;
    QVERIFY(root.isValid());
    QString dir = root.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(dir));
    if (linkedDirectory) {
        // From here on dir names the link, so the document and lock paths below run through it
        // too.
        const QString link = root.filePath(QStringLiteral("linked"));
        QVERIFY(QFile::link(dir, link));
        dir = link;
    }
    const QString path = dir + QLatin1Char('/') + fileName;
    const bool withFile = bytes != noFile;
    if (withFile) {
        // Leaving this block closes the file, which puts the bytes on disk before the store reads
        // them.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    // Stands in for another instance by using the store's own lock name. The object exists in each
    // row but takes the lock only on request, and the timeout of 0 means that it does not wait.
    QLockFile otherInstance(path + QStringLiteral(".lock"));
    if (lockTaken)
        QVERIFY(otherInstance.tryLock(0));

    std::unique_ptr<LocalTools> tools;
    // An exception from the constructor becomes a failure of this row with its text, so it does
    // not end the whole test run.
    try {
        tools = std::make_unique<LocalTools>(dir, profile, petID, m_wall.wallMs(), m_steady.seconds(), false);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    QVERIFY(!tools->healthy());
    QCOMPARE(tools->error(), error);
    // A refused open must neither create a document where there was none nor remove one that was
    // there.
    QCOMPARE(QFileInfo::exists(path), withFile);
    if (withFile) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    }

    // A failed store refuses every change and runs no reminders.
    QVERIFY(!tools->setSetting(QStringLiteral("weather"), QStringLiteral("rain")));
    QVERIFY(!tools->readyForChanges());
    // A store that failed may have no reminders object at all, so the pointer is checked first.
    if (tools->reminders())
        QVERIFY(tools->reminders()->paused());
    // Starting has to be without effect on a failed store, and the state stays idle.
    tools->startBreathing();
    QCOMPARE(tools->breathingState(), LocalTools::BreathingIdle);
}

void TestLocalTools::setSetting_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");
    // Kept apart from accepted because setting a value to what it already is succeeds without a
    // write.
    QTest::addColumn<bool>("written");

    QTest::addRow("water interval") << QStringLiteral("waterMinutes") << QVariant(30) << true << true;
    // A number that comes in as a double is taken when it has no fraction; the row with 30.5 is
    // the counterpart.
    QTest::addRow("interval as whole double")
        << QStringLiteral("waterMinutes") << QVariant(30.0) << true << true;
    QTest::addRow("interval 240") << QStringLiteral("movementMinutes") << QVariant(240) << true << true;
    QTest::addRow("water off") << QStringLiteral("waterEnabled") << QVariant(false) << true << true;
    QTest::addRow("sound on") << QStringLiteral("soundEnabled") << QVariant(true) << true << true;
    QTest::addRow("five breathing minutes")
        << QStringLiteral("breathingMinutes") << QVariant(5) << true << true;
    QTest::addRow("other pack") << QStringLiteral("petAssetPack") << QVariant(QStringLiteral("OriginalVideo"))
                                << true << true;
    QTest::addRow("weather") << QStringLiteral("weather") << QVariant(QStringLiteral("storm")) << true
                             << true;
    // The default is already 45, so the call returns true but leaves the file, the signals and the
    // settings revision alone.
    QTest::addRow("current value") << QStringLiteral("waterMinutes") << QVariant(45) << true << false;
    QTest::addRow("four breathing minutes")
        << QStringLiteral("breathingMinutes") << QVariant(4) << false << false;
    QTest::addRow("interval 0") << QStringLiteral("waterMinutes") << QVariant(0) << false << false;
    QTest::addRow("interval 241") << QStringLiteral("waterMinutes") << QVariant(241) << false << false;
    QTest::addRow("interval with fraction")
        << QStringLiteral("waterMinutes") << QVariant(30.5) << false << false;
    QTest::addRow("interval as text")
        << QStringLiteral("waterMinutes") << QVariant(QStringLiteral("30")) << false << false;
    // QVariant could convert 1 to true. The store must look at the type instead of converting,
    // just as it refuses the text "30" for an interval.
    QTest::addRow("switch as number") << QStringLiteral("soundEnabled") << QVariant(1) << false << false;
    QTest::addRow("switch empty") << QStringLiteral("waterEnabled") << QVariant() << false << false;
    // Names are compared with their case, so "Rain" is not taken for "rain".
    QTest::addRow("weather in other case")
        << QStringLiteral("weather") << QVariant(QStringLiteral("Rain")) << false << false;
    QTest::addRow("pack in other case")
        << QStringLiteral("petAssetPack") << QVariant(QStringLiteral("h3")) << false << false;
    QTest::addRow("unknown key") << QStringLiteral("volume") << QVariant(1) << false << false;
}

void TestLocalTools::setSetting()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    QFETCH(bool, written);

    TempRoot root;
    auto tools = open(root);
    QVERIFY(tools->healthy());
    const QString settingsRevision = tools->settingsRevision();
    QSignalSpy settingsChanged(tools.get(), &LocalTools::settingsChanged);
    QSignalSpy changed(tools.get(), &LocalTools::changed);

    QCOMPARE(tools->setSetting(key, value), accepted);
    // A refused value is the caller's mistake and not a failure of the store, which stays healthy
    // and keeps an empty error.
    QCOMPARE(tools->error(), QString());
    QVERIFY(tools->healthy());
    QCOMPARE(root.read(fileName) != freshBytes(), written);
    QCOMPARE(settingsChanged.count(), written ? 1 : 0);
    // changed may be sent more than once for one write, so only its presence is checked, while
    // settingsChanged has to come exactly once.
    QCOMPARE(changed.count() > 0, written);
    QCOMPARE(tools->settingsRevision() != settingsRevision, written);
    if (!written)
        return;

    // Both sides become JSON values first, so that 30 and 30.0 compare as the same number.
    QCOMPARE(QJsonValue::fromVariant(tools->settings().value(key)), QJsonValue::fromVariant(value));
    const QJsonObject document = parse(root.read(fileName));
    QCOMPARE(document.value(QStringLiteral("settings")).toObject().value(key),
             QJsonValue::fromVariant(value));
    // Parsing the file and writing it in canonical form has to give the same bytes; otherwise the
    // next open would refuse the store's own file.
    QCOMPARE(GuardedStore::canonicalBytes(document), root.read(fileName));
    QCOMPARE(tools->revision(), sha256Hex(root.read(fileName)));
    // An ordinary change keeps version 1; it is adoption that moves the document to version 2.
    QCOMPARE(document.value(QStringLiteral("schemaVersion")).toInt(), 1);
    // The new interval reaches the running reminders at once. Both rows that write waterMinutes
    // use 30, so one text fits them.
    if (key == QLatin1String("waterMinutes"))
        QCOMPARE(tools->reminders()->waterText(), QStringLiteral("30:00"));
    if (key == QLatin1String("waterEnabled"))
        QCOMPARE(tools->reminders()->waterText(), QStringLiteral("已关闭"));
    if (key == QLatin1String("breathingMinutes"))
        QCOMPARE(tools->breathing().value(QStringLiteral("remainingText")).toString(),
                 QStringLiteral("05:00"));

    // What was written opens again.
    tools.reset();
    tools = open(root);
    QVERIFY(tools->healthy());
    QCOMPARE(QJsonValue::fromVariant(tools->settings().value(key)), QJsonValue::fromVariant(value));
}

// The interface lists its packs and weathers from contentContract; each one
// must be a value the store takes.
void TestLocalTools::offeredChoicesAccepted()
{
    const QVariantMap contract = LocalTools::contentContract();
    // Compared as lists, so the order of the choices is fixed along with their names.
    QCOMPARE(contract.value(QStringLiteral("packs")).toStringList(),
             (QStringList{QStringLiteral("H3"), QStringLiteral("OriginalVideo")}));
    QCOMPARE(contract.value(QStringLiteral("weathers")).toStringList(),
             (QStringList{QStringLiteral("sunny"), QStringLiteral("night"), QStringLiteral("cloudy"),
                          QStringLiteral("rain"), QStringLiteral("storm"), QStringLiteral("snow")}));

    TempRoot root;
    auto tools = open(root);
    QVERIFY(tools->healthy());
    for (const char *key : {"petAssetPack", "weather"}) {
        const QString list = QLatin1String(key) == QLatin1String("weather") ? QStringLiteral("weathers")
                                                                            : QStringLiteral("packs");
        for (const QString &value : contract.value(list).toStringList()) {
            // The values go into one store in turn. H3 is already set at the start, so that call
            // succeeds without a save.
            QVERIFY2(tools->setSetting(QLatin1String(key), value), qPrintable(value));
            QCOMPARE(tools->settings().value(QLatin1String(key)).toString(), value);
        }
    }
}

void TestLocalTools::outsideChange_data()
{
    QTest::addColumn<QString>("edit");
    // An empty text also decides the course of the test: outsideChange() derives from it whether
    // the save must fail.
    QTest::addColumn<QString>("error"); // empty: the save goes through

    QTest::addRow("edited") << QStringLiteral("edit") << outsideChangeMessage;
    QTest::addRow("deleted") << QStringLiteral("delete") << outsideChangeMessage;
    QTest::addRow("replaced by a link") << QStringLiteral("link") << QStringLiteral("本地设置不可写。");
    QTest::addRow("rewritten with the same bytes") << QStringLiteral("same") << QString();
}

void TestLocalTools::outsideChange()
{
    QFETCH(QString, edit);
    QFETCH(QString, error);
    const bool fails = !error.isEmpty();

    TempRoot root;
    auto tools = open(root);
    QVERIFY(tools->healthy());
    // Starts an exercise so that there is something to end: quiet() is true here and has to be
    // false after the failure.
    tools->startBreathing();
    QVERIFY(tools->quiet());

    QByteArray onDisk = freshBytes();
    if (edit == QLatin1String("edit")) {
        onDisk.replace(R"("weather":"cloudy")", R"("weather":"snow")");
        QVERIFY(root.write(fileName, onDisk));
    } else if (edit == QLatin1String("delete")) {
        QVERIFY(QFile::remove(root.filePath(fileName)));
        // An empty onDisk stands for the missing file in the checks of content and existence
        // below.
        onDisk.clear();
    } else if (edit == QLatin1String("link")) {
        QVERIFY(QFile::remove(root.filePath(fileName)));
        // The target has exactly the expected bytes, so comparing content would not reveal the
        // link.
        QVERIFY(root.write(QStringLiteral("elsewhere.json"), onDisk));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("elsewhere.json")), root.filePath(fileName)));
    } else {
        // Deleting and writing again makes a new file with the old bytes. The save has to go
        // through, so the content counts and not which file holds it.
        QVERIFY(QFile::remove(root.filePath(fileName)));
        QVERIFY(root.write(fileName, onDisk));
    }

    // Created after the preparation, so the signals from startBreathing() are not counted.
    QSignalSpy changed(tools.get(), &LocalTools::changed);
    QSignalSpy settingsChanged(tools.get(), &LocalTools::settingsChanged);
    QCOMPARE(tools->setSetting(QStringLiteral("soundEnabled"), true), !fails);
    if (!fails) {
        QVERIFY(tools->healthy());
        return;
    }

    QVERIFY(!tools->healthy());
    QCOMPARE(tools->error(), error);
    QCOMPARE(root.read(fileName), onDisk);
    QCOMPARE(QFileInfo::exists(root.filePath(fileName)), !onDisk.isEmpty());
    // The failure is announced once through changed. The settings did not change, so
    // settingsChanged has to stay silent.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(settingsChanged.count(), 0);
    QCOMPARE(tools->settings().value(QStringLiteral("soundEnabled")).toBool(), false);

    // The failure ends the exercise and the reminders, and every later change is refused.
    QCOMPARE(tools->breathingState(), LocalTools::BreathingIdle);
    QVERIFY(!tools->quiet());
    QVERIFY(tools->reminders()->paused());
    // Resetting the exercise normally concerns breathing alone; on a failed store it must not set
    // the reminders going again.
    tools->resetBreathing();
    QVERIFY(tools->reminders()->paused());
    QVERIFY(!tools->setSetting(QStringLiteral("weather"), QStringLiteral("rain")));
    // The digest, the preferences and the settings revision are all acceptable here, so the
    // earlier failure is what refuses the call. The first error text has to remain.
    QVERIFY(!tools->adoptPreferences(adoptedPreferences(), QString::fromLatin1(digest),
                                     tools->settingsRevision()));
    QCOMPARE(tools->error(), error);
    QCOMPARE(root.read(fileName), onDisk);
}

void TestLocalTools::adoptAndRestore()
{
    TempRoot root;
    auto tools = open(root);
    // Moves weather away from its default first, so that the test can tell a kept value from one
    // that was reset.
    QVERIFY(tools->setSetting(QStringLiteral("weather"), QStringLiteral("rain")));
    QSignalSpy settingsChanged(tools.get(), &LocalTools::settingsChanged);
    QSignalSpy changed(tools.get(), &LocalTools::changed);
    const QJsonObject before = QJsonObject::fromVariantMap(tools->settings());

    QVERIFY(tools->adoptPreferences(adoptedPreferences(), QString::fromLatin1(digest),
                                    tools->settingsRevision()));
    QCOMPARE(settingsChanged.count(), 1);
    QVERIFY(changed.count() >= 1);
    QVERIFY(tools->canRestoreSettings());
    // Adoption replaces the eight preferences and leaves weather as it was, here "rain".
    QJsonObject expected = adoptedPreferences();
    expected.insert(QStringLiteral("weather"), QStringLiteral("rain"));
    QCOMPARE(QJsonObject::fromVariantMap(tools->settings()), expected);
    // The rollback point holds the preferences from before the adoption. It leaves weather out,
    // since restoring must not touch it.
    QJsonObject beforeWithoutWeather = before;
    beforeWithoutWeather.remove(QStringLiteral("weather"));
    const QJsonObject rollback{{QStringLiteral("settings"), beforeWithoutWeather},
                               {QStringLiteral("sourceSHA256"), QString::fromLatin1(digest)}};
    QCOMPARE(tools->rollbackSnapshot(), rollback);
    // Adoption also reaches the reminders and the exercise: 20 minutes for water, movement
    // switched off and 1 breathing minute.
    QCOMPARE(tools->reminders()->waterText(), QStringLiteral("20:00"));
    QCOMPARE(tools->reminders()->movementText(), QStringLiteral("已关闭"));
    QCOMPARE(tools->breathing().value(QStringLiteral("remainingText")).toString(), QStringLiteral("01:00"));

    const QByteArray adopted = root.read(fileName);
    QCOMPARE(adopted,
             GuardedStore::canonicalBytes(composeLocalToolsDocument(expected, rollback, 2, profile, pet)));
    QCOMPARE(tools->revision(), sha256Hex(adopted));
    QVERIFY(validateLocalToolsDocument(parse(adopted), profile, pet));

    // A new run reads the adopted document with its rollback point.
    tools.reset();
    tools = open(root);
    QVERIFY2(tools->healthy(), qPrintable(tools->error()));
    QVERIFY(tools->canRestoreSettings());
    QCOMPARE(tools->rollbackSnapshot(), rollback);
    // Changes weather after the adoption. An ordinary change keeps the rollback point, and the
    // restore below has to keep this newer value.
    QVERIFY(tools->setSetting(QStringLiteral("weather"), QStringLiteral("night")));

    settingsChanged.clear();
    // The first spy watched the object that was destroyed above, so the reopened store needs a spy
    // of its own.
    QSignalSpy restoredSettings(tools.get(), &LocalTools::settingsChanged);
    QVERIFY(tools->restorePreferences(tools->settingsRevision()));
    QCOMPARE(restoredSettings.count(), 1);
    QVERIFY(!tools->canRestoreSettings());
    QCOMPARE(tools->rollbackSnapshot(), QJsonObject());
    // The preferences return to their earlier values, while weather stays at "night" and does not
    // go back to "rain".
    QJsonObject restored = before;
    restored.insert(QStringLiteral("weather"), QStringLiteral("night"));
    QCOMPARE(QJsonObject::fromVariantMap(tools->settings()), restored);
    QCOMPARE(tools->reminders()->movementText(), QStringLiteral("60:00"));

    const QByteArray restoredBytes = root.read(fileName);
    // The document stays at version 2 after a restore. The rollback point becomes an empty object
    // instead of disappearing, because a version 2 document without that key is refused at open.
    QCOMPARE(restoredBytes,
             GuardedStore::canonicalBytes(composeLocalToolsDocument(restored, {}, 2, profile, pet)));
    QVERIFY(restoredBytes.contains(R"("beforePreferenceImport":{})"));
    // A restore uses up the rollback point, so a second one is refused even with a current
    // settings revision.
    QVERIFY(!tools->restorePreferences(tools->settingsRevision()));

    tools.reset();
    tools = open(root);
    QVERIFY(tools->healthy());
    QVERIFY(!tools->canRestoreSettings());
}

void TestLocalTools::adoptOrRestoreRefused_data()
{
    // One table serves both operations; the flag selects the call and the situation selects what
    // is wrong with it.
    QTest::addColumn<bool>("restore");
    QTest::addColumn<QString>("situation");

    const QStringList adoptCases{
        QStringLiteral("stale revision"),         QStringLiteral("breathing running"),
        QStringLiteral("breathing paused"),       QStringLiteral("digest upper case"),
        QStringLiteral("digest with line break"), QStringLiteral("weather included"),
        QStringLiteral("seven preferences")};
    for (const QString &situation : adoptCases)
        QTest::addRow("adopt, %s", qPrintable(situation)) << false << situation;
    const QStringList restoreCases{QStringLiteral("stale revision"), QStringLiteral("breathing running"),
                                   QStringLiteral("breathing paused"), QStringLiteral("nothing to restore")};
    for (const QString &situation : restoreCases)
        QTest::addRow("restore, %s", qPrintable(situation)) << true << situation;
}

void TestLocalTools::adoptOrRestoreRefused()
{
    QFETCH(bool, restore);
    QFETCH(QString, situation);

    TempRoot root;
    auto tools = open(root);
    // A restore needs an adoption before it, or it would be refused for having nothing to restore
    // and hide the situation under test.
    if (restore && situation != QLatin1String("nothing to restore"))
        QVERIFY(tools->adoptPreferences(adoptedPreferences(), QString::fromLatin1(digest),
                                        tools->settingsRevision()));

    // Read after the adoption above, so it is current unless the stale case changes a setting
    // below.
    QString revision = tools->settingsRevision();
    QString sourceDigest = QString::fromLatin1(digest);
    QJsonObject preferences = adoptedPreferences();
    if (situation == QLatin1String("stale revision")) {
        // The write gives the store a new settings revision, while the variable revision still
        // holds the previous one.
        QVERIFY(tools->setSetting(QStringLiteral("weather"), QStringLiteral("sunny")));
    } else if (situation == QLatin1String("breathing running")) {
        tools->startBreathing();
    } else if (situation == QLatin1String("breathing paused")) {
        // A paused exercise still counts as under way and blocks the change just as a running one
        // does.
        tools->startBreathing();
        tools->pauseBreathing();
    } else if (situation == QLatin1String("digest upper case")) {
        sourceDigest = sourceDigest.toUpper();
    } else if (situation == QLatin1String("digest with line break")) {
        // Adds a real line feed, so the digest has 65 characters although its visible part is
        // correct.
        sourceDigest += QLatin1Char('\n');
    } else if (situation == QLatin1String("weather included")) {
        preferences.insert(QStringLiteral("weather"), QStringLiteral("snow"));
    } else if (situation == QLatin1String("seven preferences")) {
        // Adoption takes the full set of eight; a missing preference is not filled in from the
        // current settings.
        preferences.remove(QStringLiteral("reduceMotion"));
    }

    // Taken after the preparation, because the stale case and the earlier adoption write to the
    // file themselves.
    const QByteArray bytes = root.read(fileName);
    const QVariantMap settings = tools->settings();
    const QJsonObject rollback = tools->rollbackSnapshot();
    QSignalSpy settingsChanged(tools.get(), &LocalTools::settingsChanged);

    const bool done = restore ? tools->restorePreferences(revision)
                              : tools->adoptPreferences(preferences, sourceDigest, revision);
    QVERIFY(!done);
    // Unlike a failed save, a refused adoption or restore leaves the store usable and without an
    // error.
    QVERIFY(tools->healthy());
    QCOMPARE(tools->error(), QString());
    QCOMPARE(root.read(fileName), bytes);
    QCOMPARE(tools->settings(), settings);
    QCOMPARE(tools->rollbackSnapshot(), rollback);
    QCOMPARE(settingsChanged.count(), 0);
}

void TestLocalTools::failedSaveChangesNothing_data()
{
    QTest::addColumn<QString>("change");
    QTest::addRow("setting") << QStringLiteral("setting");
    QTest::addRow("adoption") << QStringLiteral("adopt");
    QTest::addRow("restore") << QStringLiteral("restore");
}

void TestLocalTools::failedSaveChangesNothing()
{
    QFETCH(QString, change);
    TempRoot root;
    auto tools = open(root);
    // This preparation has to save, so it comes before the short writer is installed.
    if (change == QLatin1String("restore"))
        QVERIFY(tools->adoptPreferences(adoptedPreferences(), QString::fromLatin1(digest),
                                        tools->settingsRevision()));
    const QByteArray bytes = root.read(fileName);
    const QString revision = tools->revision();
    const QString settingsRevision = tools->settingsRevision();
    const QVariantMap settings = tools->settings();
    const QJsonObject rollback = tools->rollbackSnapshot();
    QSignalSpy changed(tools.get(), &LocalTools::changed);
    QSignalSpy settingsChanged(tools.get(), &LocalTools::settingsChanged);

    // Leaves out the last byte and reports the lower count. Even the smallest shortfall has to
    // count as a failed save.
    tools->setWriterForTesting([](QIODevice &device, const QByteArray &written) {
        return device.write(written.left(written.size() - 1)); // one byte short
    });
    // Starts as true so that the check below passes only if the chosen call returned false.
    bool done = true;
    if (change == QLatin1String("setting"))
        done = tools->setSetting(QStringLiteral("soundEnabled"), true);
    else if (change == QLatin1String("adopt"))
        done = tools->adoptPreferences(adoptedPreferences(), QString::fromLatin1(digest), settingsRevision);
    else
        done = tools->restorePreferences(settingsRevision);

    QVERIFY(!done);
    QVERIFY(!tools->healthy());
    QCOMPARE(tools->error(), QStringLiteral("本地设置保存失败，操作未提交。"));
    // The store reports its failure once, but no settings changed, so settingsChanged is not sent.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(settingsChanged.count(), 0);
    QCOMPARE(root.read(fileName), bytes);
    // Both revisions have to stay with the old state, since neither the file nor the settings in
    // memory moved on.
    QCOMPARE(tools->revision(), revision);
    QCOMPARE(tools->settingsRevision(), settingsRevision);
    QCOMPARE(tools->settings(), settings);
    QCOMPARE(tools->rollbackSnapshot(), rollback);
}

void TestLocalTools::backupCodecs()
{
    TempRoot root;
    auto tools = open(root);
    const QJsonObject document = parse(root.read(fileName));
    QVERIFY(validateLocalToolsDocument(document, profile, pet));
    QVERIFY(!validateLocalToolsDocument(document, profile, otherPet));
    // Compared by text, so an upper-case form of the same UUID is not accepted as the owner.
    QVERIFY(!validateLocalToolsDocument(document, profile, pet.toUpper()));

    // The export takes the settings, including weather, and leaves out the profile and pet
    // instance, so that they can be given to another owner.
    const QJsonObject portable = exportPortablePreferences(document);
    QCOMPARE(portable,
             (QJsonObject{{QStringLiteral("schemaVersion"), 1},
                          {QStringLiteral("settings"), document.value(QStringLiteral("settings"))}}));
    QVERIFY(validatePortablePreferences(portable));
    QJsonObject extraKey = portable;
    extraKey.insert(QStringLiteral("note"), 1);
    QVERIFY(!validatePortablePreferences(extraKey));
    QJsonObject version2 = portable;
    version2.insert(QStringLiteral("schemaVersion"), 2);
    QVERIFY(!validatePortablePreferences(version2));

    // A built document always starts a new history: version 2, nothing to roll back.
    const QJsonObject built = buildLocalToolsDocument(portable, profile, otherPet);
    QCOMPARE(built.value(QStringLiteral("schemaVersion")).toInt(), 2);
    QCOMPARE(built.value(QStringLiteral("beforePreferenceImport")).toObject(), QJsonObject());
    // The portable form names no owner; the identity comes from the arguments, here another pet
    // instance than the one exported from.
    QCOMPARE(built.value(QStringLiteral("petInstanceID")).toString(), otherPet);
    QVERIFY(validateLocalToolsDocument(built, profile, otherPet));
    // Braces are a common way to write a UUID but not the accepted one. Invalid input gives an
    // empty object, so a caller has to check for that before using the result.
    QCOMPARE(buildLocalToolsDocument(portable, profile, QStringLiteral("{") + otherPet + QLatin1Char('}')),
             QJsonObject());
    QCOMPARE(buildLocalToolsDocument(version2, profile, otherPet), QJsonObject());

    // insert() replaces the empty rollback point of the built document. The first digest is valid
    // and shows that the second refusal comes from the line break alone.
    QJsonObject withRollback = built;
    withRollback.insert(QStringLiteral("beforePreferenceImport"), parse(rollbackPoint(digest)));
    QVERIFY(validateLocalToolsDocument(withRollback, profile, otherPet));
    // The two characters added here are a backslash and an n, which JSON reads as a line feed.
    // After parsing, the digest is one character too long.
    withRollback.insert(QStringLiteral("beforePreferenceImport"), parse(rollbackPoint(digest + "\\n")));
    QVERIFY(!validateLocalToolsDocument(withRollback, profile, otherPet));
    // Export checks the whole document first, so a bad rollback point blocks it even though the
    // settings themselves are valid.
    QCOMPARE(exportPortablePreferences(withRollback), QJsonObject());

    QJsonObject tampered = document;
    // A single changed value outside the settings is enough for the export to give nothing.
    tampered.insert(QStringLiteral("scope"), QStringLiteral("device-local"));
    QCOMPARE(exportPortablePreferences(tampered), QJsonObject());
}

QTEST_GUILESS_MAIN(TestLocalTools)
#include "tst_localtools.moc"
