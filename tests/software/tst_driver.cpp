// The update driver against a local software service, on a real stage or on
// a scripted launcher for the hand-off.

#include "driverrig.h"
#include "failingsync.h"
#include "software/releasemetadata.h"
#include "software/softwareerrors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace TobrinSoftware;
using TobrinTest::DriverRig;
using TobrinTest::HttpFault;
using TobrinTest::httpFault;
using TobrinTest::kDownloadingText;
using TobrinTest::kVerifiedText;
using TobrinTest::modeOf;
using TobrinTest::SoftwareService;

namespace {

// These are the exact texts the driver is expected to show, compared whole with what the rig
// collects in `texts`. A changed word or punctuation mark in the driver therefore fails the tests
// until the constant here follows it.
const QString kChannelText = QStringLiteral("Windows 更新频道配置不正确。");
const QString kIncompleteText = QStringLiteral("更新下载未完成，保留当前安装。");
const QString kOversizeText = QStringLiteral("更新文件超过声明大小，未安装。");
const QString kSaveFailedText = QStringLiteral("更新文件保存失败，保留当前安装。");
const QString kVerificationText = QStringLiteral("更新签名、兼容性或文件校验失败，保留当前安装。");
const QString kNotStartedText = QStringLiteral("安装准备未通过，当前应用继续运行。");
const QString kHandoffFailedText = QStringLiteral("安装准备失败，当前应用继续运行。");
const QString kExpiredText = QStringLiteral("此版本已过安装期限，应用未退出，请重新检查更新。");
const QString kCommitRefusedText = QStringLiteral("无法交接安装，当前应用继续运行。");
const QString kPreparingText = QStringLiteral("正在准备安全退出与安装…");
const QString kQuittingText = QStringLiteral("正在退出并安装，完成后会重新打开。");
// %1 stands twice, in the sentence and in the command; one `arg()` call fills both places. The
// command must stay at the end of the text, because `openPlacesAreNamed()` cuts it out from the
// last "chmod" onwards and runs it.
const QString kOpenItemText = QStringLiteral(
    "“%1”可被其他用户修改，为了安全，软件更新已停止，当前安装保持不变。关闭后请重新检查更新：chmod go-w "
    "'%1'");
// The two-argument `arg()` fills both markers in a single pass, so a percent sign inside a path is
// not taken for a marker. When the install folder itself is open, both arguments are the same
// path.
const QString kInstallFolderOpenText = QStringLiteral(
    "安装文件夹“%1”对其他用户开放，因此未下载更新。关闭后请重新检查更新：chmod -R go-w '%2'");
const QString kInstallItemOpenText = QStringLiteral(
    "安装文件夹“%1”中的“%2”对其他用户开放，因此未下载更新。关闭后请重新检查更新：chmod -R go-w '%2'");
const QString kAboveInstallFolderOpenText = QStringLiteral(
    "安装文件夹“%1”所在的“%2”对其他用户开放，因此未下载更新。关闭后请重新检查更新：chmod go-w '%2'");
const QString kInstallFolderForeignText = QStringLiteral(
    "安装文件夹“%1”不安全：“%2”属于其他用户或对所有人开放，因此未下载更新。");
// The literal is split between the percent sign and the 1; the compiler joins the pieces, so
// `arg()` still finds an ordinary %1.
const QString kUnusableFileText = QStringLiteral("“%"
                                                 "1”缺失、过大，或不是只有一个链接的普通文件，软件更新已停止"
                                                 "，当前安装保持不变。重新运行完整的安装程序即可修复。");
const QString kRuntimeTakenText = QStringLiteral(
    "运行时文件夹“%1”属于其他用户，软件更新已停止，当前安装保持不变。请把 XDG_RUNTIME_DIR "
    "设为只属于自己的文件夹（chmod 700）后重新启动程序。");
const QString kRecoveryText = QStringLiteral(
    "上次安装没有完成，留下了标记“%1”。请重新运行完整的安装程序；确认安装完好后也可删除该标记。");

// The same string serves as the key for injecting a fault into the installer transfer and as the
// expected entry in the service's list of requested items.
const QString kInstallerItem = SoftwareService::installerPath(QStringLiteral("TobrinQt-setup-2.exe"));

using Setup = std::function<void(DriverRig &)>;

// A launcher whose hand-off is scripted; the stage is a plain folder.
class FakeLauncher final : public WindowsInstallLauncher
{
public:
    explicit FakeLauncher(QString folder)
        : m_folder(std::move(folder))
    { }

    // Reports a fixed installation at sequence 1 with the install fixture's default payload
    // digest, so the rig's release counts as newer and the check goes on to the download.
    InstallState currentInstall() override
    {
        InstallState state;
        state.sequence = 1;
        state.build = 17;
        state.businessVersion = QStringLiteral("0.2.1/build17");
        state.payloadSHA256 = TobrinTest::InstallFixture::defaultPayloadSHA256();
        return state;
    }
    // Creates the folder if needed and returns the same path each time, so a test that chose the
    // path can look into the stage afterwards.
    QString prepareStage() override
    {
        QDir().mkpath(m_folder);
        return m_folder;
    }
    void sealMetadata(const QString &) override { }
    void sealInstaller(const QString &) override { }
    // With `throwOnStart` set the requirement is given false and the hand-off fails before it
    // begins; `commit()` uses `throwOnCommit` the same way.
    void startHandoff(const QString &, const ReleaseMetadata &) override { requireHandoff(!throwOnStart); }
    // Hands back whatever the test last put into `state`, which lets a test change the answer
    // while the driver is waiting on the hand-off.
    int handoffState() override { return state; }
    bool pause() override { return true; }
    // Deliberately removes nothing: `unsyncedWritesFailTheStage()` lists the folder after the
    // driver has given up, to see which files had reached their final names.
    void cleanup() override { }
    void commit() override
    {
        // The requirement comes before the count, so a refused commit leaves `commits` at 0.
        // `handoff()` relies on this when it expects as many commits as quits.
        requireHandoff(!throwOnCommit);
        ++commits;
    }

    // Starts as Waiting so that `install()` always finds a helper that is not ready yet; the test
    // sets the final state afterwards.
    int state = Waiting;
    bool throwOnStart = false;
    bool throwOnCommit = false;
    int commits = 0;

private:
    QString m_folder;
};

// The mode of everything below the folder (links not followed), by path.
QMap<QString, mode_t> modesBelow(const QString &folder)
{
    // The folder itself goes in first, because the iterator yields only what lies below it. Hidden
    // and system entries are included, so a change to a dotfile or a FIFO shows up too. The map
    // sorts by path, which makes the key lists of two snapshots comparable whatever order the
    // folder is read in.
    QMap<QString, mode_t> modes{{folder, modeOf(folder)}};
    QDirIterator items(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (items.hasNext()) {
        const QString path = items.next();
        modes.insert(path, modeOf(path));
    }
    return modes;
}

// Group-writable folders of the user's that the update has no business with:
// a shared project in the home, one in the data folder and another vendor's
// programs, each with a file.
bool makeSharedFolders(const TobrinTest::TempRoot &root)
{
    for (const QString &folder : {u"project"_qs, u"data/shared"_qs, u"data/Programs/Shared"_qs}) {
        const QString path = root.filePath(folder);
        // The modes are set with `chmod()` after writing, since the umask would otherwise strip
        // the group's write bit. 02775 also carries the set-group-ID bit, so a later comparison
        // notices a command that drops it.
        if (!root.write(folder + u"/notes.txt"_qs, "shared\n")
            || ::chmod(QFile::encodeName(path).constData(), 02775) != 0
            || ::chmod(QFile::encodeName(path + u"/notes.txt"_qs).constData(), 0664) != 0)
            return false;
    }
    return true;
}

QString userName()
{
    // Looks up the effective user, and gives an empty string if the user database has no entry.
    // The name is used to form the "runtime-" folder that Qt falls back to below the temporary
    // folder.
    const passwd *user = ::getpwuid(::geteuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString();
}

QStringList stageEntries(const DriverRig &rig)
{
    const QStringList stages = rig.fixture.stages();
    // Anything but exactly one stage gives an empty list, so a missing stage and a leftover second
    // one both fail a comparison with the expected files.
    if (stages.size() != 1)
        return {};
    QStringList entries = QDir(rig.fixture.stateDirectory + u'/' + stages.first())
                              .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The sort is case-sensitive: upper-case names come before lower-case ones, so
    // "TobrinUpdateHelper" precedes "release.json". Expected lists must be written in that order.
    entries.sort();
    return entries;
}

} // namespace

// Lets QTest carry a `Setup` in a data column and fetch it again. The macro has to stand at global
// scope, which is why it follows the closed namespace.
Q_DECLARE_METATYPE(Setup)

class DriverTest : public QObject
{
    Q_OBJECT

private slots:
    // The requests column tells how far the driver got: 0 means it was refused before anything
    // reached the service, 1 that only the release document was fetched, 2 that the installer was
    // asked for as well.
    void failuresLeaveNothing_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("requests");

        const Setup none = [](DriverRig &) {};
        // The fault is captured by value because the returned function runs in the test itself,
        // long after this data function has ended.
        const auto documentFault = [](HttpFault fault) {
            return Setup(
                [fault](DriverRig &rig) { rig.service.setFault(SoftwareService::documentPath(), fault); });
        };
        // Changes only what the service sends; the release document keeps describing the original
        // installer, so the bytes disagree with the declared size or digest.
        const auto installerBytes = [](QByteArray bytes) {
            return Setup([bytes](DriverRig &rig) {
                rig.service.setInstaller(QStringLiteral("TobrinQt-setup-2.exe"), bytes);
            });
        };
        // A temporary rig is built just to read its default installer bytes; the copy outlives it,
        // and the rows derive their damaged variants from it.
        const QByteArray installer = DriverRig().installer;

        QTest::addRow("redirect") << documentFault(httpFault(HttpFault::Redirect)) << false << kIncompleteText
                                  << 1;
        QTest::addRow("not found") << documentFault(httpFault(HttpFault::Status, 404)) << false
                                   << kIncompleteText << 1;
        // The connection fails during the TLS handshake, so the service never sees an HTTP request
        // and the count stays 0.
        QTest::addRow("untrusted certificate") << none << true << kIncompleteText << 0;
        // This row and the next pin the size limit of the release document from both sides. At
        // 32768 bytes (32 * 1024) the junk is read whole and fails verification; one byte more is
        // refused for its size.
        QTest::addRow("32768 bytes of junk")
            << documentFault(httpFault(HttpFault::ExactSize, 200, 32768)) << false << kVerificationText << 1;
        QTest::addRow("32769 bytes") << documentFault(httpFault(HttpFault::ExactSize, 200, 32769)) << false
                                     << kOversizeText << 1;
        // A short file is complete as a transfer, so it fails verification rather than as an
        // unfinished download. One extra byte, in the next row, exceeds the declared size and
        // gives the other text.
        QTest::addRow("installer one byte short")
            << installerBytes(installer.chopped(1)) << false << kVerificationText << 2;
        QTest::addRow("installer one byte long")
            << installerBytes(installer + "#") << false << kOversizeText << 2;
        // One byte is exchanged at index 20, so the length stays right and only the digest can
        // give the file away.
        QTest::addRow("installer of another digest")
            << installerBytes(QByteArray(installer).replace(20, 1, "!")) << false << kVerificationText << 2;
        // Here size and digest do match, since the release is rebuilt around the new bytes. The
        // order matters: the release takes the installer first, then its document is published,
        // otherwise the service would still describe the old file. What remains to refuse is the
        // content, which does not start like a program of this platform.
        QTest::addRow("installer not a program here") << Setup([](DriverRig &rig) {
            const QByteArray windows = "MZ" + QByteArray(200, '\0');
            rig.fixture.release.setInstaller(windows);
            rig.service.setDocument(rig.fixture.release.document());
            rig.service.setInstaller(QStringLiteral("TobrinQt-setup-2.exe"), windows);
        }) << false << kVerificationText << 2;
        // Moves the fixture's clock, counted in seconds, by 31 days (2678400), which puts it past
        // the release's expiry. The document has to be read to learn that, hence one request.
        QTest::addRow("release expired") << Setup([](DriverRig &rig) { rig.fixture.now += 31 * 86400; })
                                         << false << kVerificationText << 1;
        QTest::addRow("state folder open to others") << Setup([](DriverRig &rig) {
            // The folder is made first and opened by `chmod()` afterwards, because the umask would
            // limit the mode given at creation.
            QVERIFY(QDir().mkpath(rig.fixture.stateDirectory));
            QCOMPARE(::chmod(QFile::encodeName(rig.fixture.stateDirectory).constData(), 0777), 0);
        }) << false << kOpenItemText.arg(u"@root/guest/software-update"_qs)
                                                     << 1;
        // No longer the installed program: nothing is downloaded.
        QTest::addRow("running program no longer the installed one")
            << Setup([](DriverRig &rig) { rig.fixture.install.install(3); }) << false << kVerificationText
            << 0;
        // The installed program runs, at a later sequence than the release.
        QTest::addRow("lower sequence than installed") << Setup([](DriverRig &rig) {
            // The program path is replaced along with the installation and the driver is made
            // anew, so the running program is the installed one again. That takes away the refusal
            // of the row above: the document is fetched, and its lower sequence is what stops the
            // update.
            rig.fixture.program = rig.fixture.install.install(3, u"0.2.3/build17"_qs);
            QVERIFY(!rig.fixture.program.isEmpty());
            QVERIFY(rig.makeDriver());
        }) << false << kVerificationText << 1;
        QTest::addRow("installation cut mid-way") << Setup([](DriverRig &rig) {
            // The marker is an empty file; its presence alone stops the check before any request.
            QVERIFY(rig.fixture.root.write(u"data/Programs/Quorvale/TobrinQt/install-recovery"_qs, {}));
        }) << false << kRecoveryText.arg(u"@root/data/Programs/Quorvale/TobrinQt/install-recovery"_qs)
                                                  << 0;
    }

    void failuresLeaveNothing()
    {
        QFETCH(Setup, setup);
        QFETCH(bool, tls);
        QFETCH(QString, text);
        QFETCH(int, requests);

        DriverRig rig;
        QVERIFY(rig.start({}, tls));
        // The setup runs after `start()`, since several rows change the running service or replace
        // the driver that `start()` made.
        setup(rig);
        rig.check();
        QTRY_VERIFY(!rig.driver->busy());
        // The root is a temporary folder unknown when the rows were built, so they carry "@root"
        // and the real path is put in here.
        text.replace(u"@root"_qs, rig.fixture.root.path());
        QCOMPARE(rig.lastText(), text);
        // The refusal must be told once only. Other texts may precede it: the rows with two
        // requests pass through the download first.
        QCOMPARE(rig.texts.count(text), 1);
        QCOMPARE(rig.service.requests().size(), requests);
        QVERIFY(rig.fixture.stages().isEmpty());
    }

    void openPlacesAreNamed_data()
    {
        QTest::addColumn<QString>("item"); // below the root
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<QString>("text"); // "@root": the root
        QTest::addColumn<int>("requests");
        const QString installRoot = u"data/Programs/Quorvale/TobrinQt"_qs;
        const QString versions = installRoot + u"/versions"_qs;
        // The version folder's name is the sequence 1, a hyphen and the first 16 characters of the
        // payload digest. It has to match what the install fixture lays out, or the `chmod()` in
        // the test finds no such file.
        const QString program = versions + u"/1-"_qs
            + TobrinTest::InstallFixture::defaultPayloadSHA256().left(16) + u"/TobrinQt"_qs;
        const QString root = u"@root/"_qs + installRoot;
        QTest::addRow("install folder open to the group")
            << installRoot << 0775 << false << kInstallFolderOpenText.arg(root, root) << 0;
        QTest::addRow("versions folder open to all")
            << versions << 0777 << false << kInstallItemOpenText.arg(root, u"@root/"_qs + versions) << 0;
        QTest::addRow("installed program open to the group")
            << program << 0775 << false << kInstallItemOpenText.arg(root, u"@root/"_qs + program) << 0;
        // Above the install root only the folder itself is closed.
        QTest::addRow("folder above open to the group")
            << u"data/Programs"_qs << 0775 << false
            << kAboveInstallFolderOpenText.arg(root, u"@root/data/Programs"_qs) << 0;
        QTest::addRow("data folder open to the group")
            << u"data"_qs << 0775 << false << kAboveInstallFolderOpenText.arg(root, u"@root/data"_qs) << 0;
        // An empty item stands for the root itself, which plays the user's home here.
        QTest::addRow("home open to the group")
            << QString() << 0775 << false << kAboveInstallFolderOpenText.arg(root, u"@root"_qs) << 0;
        // The mode 0755 is closed to others, so the foreign owner is the only possible reason for
        // the refusal.
        QTest::addRow("install folder of another user")
            << installRoot << 0755 << true << kInstallFolderForeignText.arg(root, root) << 0;
        // The helper and the runtime folder are looked at only once the release document is in, so
        // these two rows expect one request where the install folder rows expect none.
        QTest::addRow("helper beside the program open to the group")
            << u"app/TobrinUpdateHelper"_qs << 0775 << false
            << kOpenItemText.arg(u"@root/app/TobrinUpdateHelper"_qs) << 1;
        QTest::addRow("runtime folder below a folder open to all")
            << u"way"_qs << 0777 << false << kOpenItemText.arg(u"@root/way"_qs) << 1;
    }

    // An update that cannot go on says which file or folder stops it, before
    // the download it would waste; once the user closes it the next check
    // goes on.
    void openPlacesAreNamed()
    {
        QFETCH(QString, item);
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(QString, text);
        QFETCH(int, requests);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        DriverRig rig;
        // The runtime folder is moved below "way" for every row, so that the last row has a parent
        // to open; this has to happen before `start()`.
        QVERIFY(rig.fixture.install.moveRuntimeDirectory(rig.fixture.root.filePath(u"way"_qs)));
        QVERIFY(makeSharedFolders(rig.fixture.root));
        QVERIFY(rig.start());
        const QString path = item.isEmpty() ? rig.fixture.root.path() : rig.fixture.root.filePath(item);
        // The item is opened after `start()`, so the driver must look at the modes during the
        // check and not just when it is made.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        if (otherOwner)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        rig.check();
        QTRY_VERIFY(!rig.driver->busy());
        // Comparing the whole list shows that the refusal is the only text, so no download was
        // announced. The `replace()` also changes `text` itself, and the command cut from it below
        // depends on that.
        QCOMPARE(rig.texts, QStringList{text.replace(u"@root"_qs, rig.fixture.root.path())});
        QCOMPARE(rig.service.requests().size(), requests);
        QVERIFY(rig.fixture.stages().isEmpty());
        // The text for a foreign folder offers no command, so there is nothing further to run.
        if (otherOwner)
            return;

        // What the text tells the user to run, pasted into a shell: it closes
        // the item, and below it only what the install root holds.
        const QString command = text.mid(text.lastIndexOf(u"chmod"_qs));
        const QMap<QString, mode_t> before = modesBelow(rig.fixture.root.path());
        QCOMPARE(QProcess::execute(u"sh"_qs, {u"-c"_qs, command}), 0);
        const QMap<QString, mode_t> after = modesBelow(rig.fixture.root.path());
        QCOMPARE(after.keys(), before.keys());
        // True for the install root and what lies in it, where the command is expected to be
        // recursive; false for the folders above, the helper and the "way" folder, where only the
        // named item may change.
        const bool wholeTree = path.startsWith(rig.fixture.install.installRoot());
        QCOMPARE(modeOf(rig.fixture.root.filePath(u"project"_qs)), mode_t(02775));
        QCOMPARE(modeOf(rig.fixture.root.filePath(u"data/shared/notes.txt"_qs)), mode_t(0664));
        QCOMPARE(modeOf(rig.fixture.root.filePath(u"data/Programs/Shared"_qs)), mode_t(02775));
        // Compares every entry with its mode before the command. Named entries lose just the write
        // bits of group and others, so 0775 and 0777 both become 0755; all others must be
        // untouched. Without this, a recursive command on the data folder would pass although it
        // closes the user's shared folders.
        for (auto entry = before.cbegin(); entry != before.cend(); ++entry) {
            const bool named = entry.key() == path || (wholeTree && entry.key().startsWith(path + u'/'));
            QCOMPARE(after.value(entry.key()), named ? mode_t(entry.value() & ~022) : entry.value());
        }
        QCOMPARE(command.startsWith(u"chmod -R"_qs), wholeTree);
        // The same driver is used again, so its earlier refusal is cleared from the list first.
        // The two texts then prove that the one command was enough.
        rig.texts.clear();
        rig.check();
        QTRY_COMPARE(rig.texts, (QStringList{kDownloadingText, kVerifiedText}));
        rig.driver->cancel();
        QVERIFY(rig.fixture.stages().isEmpty());
    }

    void refusalsNameTheItem_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("asRoot");  // gives an item to another user, or makes a device
        QTest::addColumn<QString>("text"); // "@root": the root
        const QString helper = u"@root/app/TobrinUpdateHelper"_qs;
        // Captures nothing and takes the rig as an argument, so the rows can copy it into setups
        // that run after this function has returned.
        const auto helperPath = [](DriverRig &rig) {
            return QFile::encodeName(rig.fixture.appFolder + u"/TobrinUpdateHelper"_qs);
        };
        QTest::addRow("helper hard-linked") << Setup([=](DriverRig &rig) {
            // A second name for the file raises its link count to 2, while its content and mode
            // stay as they were.
            QCOMPARE(::link(helperPath(rig).constData(),
                            QFile::encodeName(rig.fixture.root.filePath(u"helper-link"_qs)).constData()),
                     0);
        }) << false << kUnusableFileText.arg(helper);
        QTest::addRow("helper a FIFO") << Setup([=](DriverRig &rig) {
            // The old file has to go first, because `mkfifo()` fails on an existing name. A
            // blocking open for reading would wait here for a writer that never comes, so the row
            // also shows that the driver does not hang on it.
            QCOMPARE(::unlink(helperPath(rig).constData()), 0);
            QCOMPARE(::mkfifo(helperPath(rig).constData(), 0700), 0);
        }) << false << kUnusableFileText.arg(helper);
        QTest::addRow("helper a device") << Setup([=](DriverRig &rig) {
            QCOMPARE(::unlink(helperPath(rig).constData()), 0);
            QCOMPARE(::mknod(helperPath(rig).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
        }) << true << kUnusableFileText.arg(helper);
        QTest::addRow("helper missing")
            << Setup([=](DriverRig &rig) { QCOMPARE(::unlink(helperPath(rig).constData()), 0); }) << false
            << kUnusableFileText.arg(helper);
        QTest::addRow("helper over 64 MiB") << Setup([=](DriverRig &rig) {
            // 67108864 is 64 * 1024 * 1024, so the file is one byte over the limit. `truncate()`
            // extends it without writing data, which keeps the row quick.
            QCOMPARE(::truncate(helperPath(rig).constData(), 67108864 + 1), 0);
        }) << false << kUnusableFileText.arg(helper);
        // Qt's fallback below TMPDIR, made first by someone else.
        QTest::addRow("runtime folder another user made first") << Setup([](DriverRig &rig) {
            // The temporary folder gets the sticky, world-writable mode 01777 usual for such a
            // folder, so it is not itself the oddity. The folder inside is made with a closed mode
            // and then given away, leaving its owner as the only reason to refuse it.
            const QString temporary = rig.fixture.root.filePath(u"tmp"_qs);
            QVERIFY(rig.fixture.install.runtimeInTemporaryFolder(temporary));
            QCOMPARE(::chmod(QFile::encodeName(temporary).constData(), 01777), 0);
            const QByteArray taken = QFile::encodeName(temporary + u"/runtime-"_qs + userName());
            QCOMPARE(::mkdir(taken.constData(), 0700), 0);
            QCOMPARE(::chown(taken.constData(), 65534, 65534), 0);
        }) << true << kRuntimeTakenText.arg(u"@root/tmp/runtime-"_qs + userName());
    }

    // What the user can mend is named, not told as a fault of the release:
    // the release document was fetched, nothing more.
    void refusalsNameTheItem()
    {
        QFETCH(Setup, setup);
        QFETCH(bool, asRoot);
        QFETCH(QString, text);
        if (asRoot && ::geteuid() != 0)
            QSKIP("another user's folder and a device node need root");
        DriverRig rig;
        QVERIFY(rig.start());
        setup(rig);
        rig.check();
        QTRY_VERIFY(!rig.driver->busy());
        // A single text again means that no download was announced, and the one request below is
        // the release document.
        QCOMPARE(rig.texts, QStringList{text.replace(u"@root"_qs, rig.fixture.root.path())});
        QCOMPARE(rig.service.requests().size(), 1);
        QVERIFY(rig.fixture.stages().isEmpty());
    }

    void upToDateLeavesNoStage()
    {
        DriverRig rig;
        // Makes the release equal to the fixture's installation in sequence, build, version and
        // payload digest. It is changed before `start()`, so the service offers this document from
        // the beginning.
        rig.fixture.release.setSequence(1);
        rig.fixture.release.set(QStringLiteral("build"), 17);
        rig.fixture.release.set(QStringLiteral("version"), QStringLiteral("0.2.1"));
        rig.fixture.release.set(QStringLiteral("payloadSHA256"),
                                TobrinTest::InstallFixture::defaultPayloadSHA256());
        QVERIFY(rig.start());
        rig.check();
        QTRY_COMPARE(rig.texts, QStringList{QStringLiteral("已是最新版本。")});
        QVERIFY(!rig.driver->busy());
        QCOMPARE(rig.service.requests().size(), 1);
        QVERIFY(rig.fixture.stages().isEmpty());
    }

    void verifiedInstallerLiesSealedInTheStage()
    {
        DriverRig rig;
        QVERIFY(rig.start());
        rig.check();
        QTRY_COMPARE(rig.texts, (QStringList{kDownloadingText, kVerifiedText}));
        // The driver stays busy while a verified installer waits; that state ends with `cancel()`
        // or `install()`, and until then a further check does nothing.
        QVERIFY(rig.driver->busy());
        QVERIFY(rig.driver->canInstall());
        QVERIFY(!rig.driver->canShowUpdateWindow());

        QCOMPARE(stageEntries(rig),
                 (QStringList{QStringLiteral("TobrinQt-setup-2.exe"), QStringLiteral("TobrinUpdateHelper"),
                              QStringLiteral("release.json")}));
        // The fixture's `read()` takes a path below the root, hence the detour through
        // `relativeFilePath()`. The stored document must equal the served one byte for byte.
        const QString stage = rig.fixture.stateDirectory + u'/' + rig.fixture.stages().first();
        QCOMPARE(rig.fixture.root.read(
                     QDir(rig.fixture.root.path()).relativeFilePath(stage + QStringLiteral("/release.json"))),
                 rig.fixture.release.document());
        // The document is readable and writable by its owner alone; the installer also needs the
        // execute bit, and neither is open to anyone else.
        QCOMPARE(modeOf(stage + QStringLiteral("/release.json")), mode_t(0600));
        QCOMPARE(modeOf(stage + QStringLiteral("/TobrinQt-setup-2.exe")), mode_t(0700));

        const QList<TobrinTest::HttpRequest> requests = rig.service.requests();
        // The order counts: the document comes first, since the installer's name is taken from it.
        // Both requests must be plain GETs with the fixed user agent and without cookies.
        QCOMPARE(rig.service.requestedItems(),
                 (QStringList{SoftwareService::documentPath(), kInstallerItem}));
        for (const TobrinTest::HttpRequest &request : requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.headers.value("user-agent"), QByteArray("TobrinQt-WindowsUpdater/1"));
            QVERIFY(!request.headers.contains("cookie"));
        }

        // A second check while an installer is ready sends nothing.
        rig.check();
        // Gives a wrongly started request the chance to go out before the count is read.
        QCoreApplication::processEvents();
        QCOMPARE(rig.service.requests().size(), 2);
        QVERIFY(rig.driver->canInstall());

        rig.driver->cancel();
        QVERIFY(!rig.driver->busy());
        QVERIFY(rig.fixture.stages().isEmpty());
    }

    void cancelDuringTheInstallerLeavesNothing()
    {
        DriverRig rig;
        QVERIFY(rig.start());
        // The stalled transfer never ends by itself, so the driver is certain to be in the middle
        // of the download when it is cancelled.
        rig.service.setFault(kInstallerItem, httpFault(HttpFault::Stall));
        rig.check();
        QTRY_COMPARE(rig.service.requests().size(), 2);
        QVERIFY(rig.driver->busy());
        rig.check(); // ignored while the transfer runs
        rig.driver->cancel();
        // Checked without waiting: `cancel()` must have ended the transfer and removed the stage
        // by the time it returns. It adds no text of its own, so the announcement of the download
        // remains the last one.
        QVERIFY(!rig.driver->busy());
        QCOMPARE(rig.texts, QStringList{kDownloadingText});
        QVERIFY(rig.fixture.stages().isEmpty());

        rig.service.http().clearFaults();
        rig.check();
        QTRY_COMPARE(rig.lastText(), kVerifiedText);
        // Two requests from the cancelled check and two from this one; nothing of the first
        // download is reused, and the check ignored above sent nothing.
        QCOMPARE(rig.service.requests().size(), 4);
        QCOMPARE(rig.fixture.stages().size(), 1);
    }

    void refusedAddresses_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("extra query item") << QStringLiteral("query");
        QTest::newRow("another host") << QStringLiteral("host");
        QTest::newRow("another port") << QStringLiteral("port");
        QTest::newRow("fragment") << QStringLiteral("fragment");
        QTest::newRow("user information") << QStringLiteral("user");
        QTest::newRow("another path") << QStringLiteral("path");
        QTest::newRow("empty") << QStringLiteral("empty");
    }

    void refusedAddresses()
    {
        QFETCH(QString, change);
        DriverRig rig;
        QVERIFY(rig.start());
        // Starts from the address the driver accepts and changes one part of it, so each refusal
        // can have only that part as its cause.
        QUrl address = rig.documentUrl();
        if (change == u"query")
            address.setQuery(address.query() + QStringLiteral("&x=1"));
        else if (change == u"host")
            address.setHost(QStringLiteral("localhost"));
        else if (change == u"port")
            address.setPort(address.port() + 1);
        else if (change == u"fragment")
            address.setFragment(QStringLiteral("top"));
        else if (change == u"user")
            address.setUserName(QStringLiteral("me"));
        else if (change == u"path")
            address.setPath(QStringLiteral("/v1/software/"));
        else
            address = QUrl();
        // Calls the driver directly, because the rig's own `check()` passes the right address. The
        // refusal is expected before the call returns, so the text is compared without waiting.
        rig.driver->check(address);
        QCOMPARE(rig.texts, QStringList{kChannelText});
        QVERIFY(!rig.driver->busy());
        QCoreApplication::processEvents();
        QVERIFY(rig.service.requests().isEmpty());
    }

    void endpointRules()
    {
        const QUrl configured(QStringLiteral("https://updates.example"));
        const QUrl expected(
            QStringLiteral("https://updates.example/v1/software?path=app/qt/windows-x64/releases-v1.json"));
        // The first argument is the address to use, the second the configured origin it must
        // match. A trailing slash makes no difference; another scheme, port or path gives an empty
        // URL, which callers can recognise as a refusal.
        QCOMPARE(Internal::softwareEndpointUrl(configured, configured), expected);
        QCOMPARE(Internal::softwareEndpointUrl(QUrl(QStringLiteral("https://updates.example/")), configured),
                 expected);
        QCOMPARE(Internal::metadataUrl(expected, configured), expected);
        QVERIFY(Internal::softwareEndpointUrl(QUrl(QStringLiteral("http://updates.example")), configured)
                    .isEmpty());
        QVERIFY(Internal::softwareEndpointUrl(QUrl(QStringLiteral("https://updates.example:444")), configured)
                    .isEmpty());
        QVERIFY(Internal::softwareEndpointUrl(QUrl(QStringLiteral("https://updates.example/a")), configured)
                    .isEmpty());
        // Nothing passes while no origin is configured, as in a default build.
        QVERIFY(Internal::softwareEndpointUrl(configured, QUrl()).isEmpty());

        ReleaseMetadata release;
        release.sequence = 2;
        release.file = QStringLiteral("TobrinQt-setup-2.exe");
        // The installer's address is the document's with the last part of the path item exchanged
        // for the release's file name.
        QCOMPARE(Internal::installerUrl(expected, release, configured),
                 QUrl(QStringLiteral(
                     "https://updates.example/v1/software?path=app/qt/windows-x64/TobrinQt-setup-2.exe")));
        // A file name that would climb out of the release folder is refused outright, not resolved
        // to some other address.
        release.file = QStringLiteral("../TobrinQt-setup-2.exe");
        QVERIFY(Internal::installerUrl(expected, release, configured).isEmpty());
    }

    void handoff_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("quits");
        QTest::newRow("ready: commit and quit")
            << int(WindowsInstallLauncher::Ready) << QString() << kQuittingText << 1;
        QTest::newRow("helper gone") << int(WindowsInstallLauncher::NotRunning) << QString()
                                     << kHandoffFailedText << 0;
        QTest::newRow("never ready") << int(WindowsInstallLauncher::Waiting) << QString()
                                     << kHandoffFailedText << 0;
        QTest::newRow("ready after expiry")
            << int(WindowsInstallLauncher::Ready) << QStringLiteral("expire") << kExpiredText << 0;
        QTest::newRow("commit refused")
            << int(WindowsInstallLauncher::Ready) << QStringLiteral("commit") << kCommitRefusedText << 0;
        QTest::newRow("helper not started")
            << int(WindowsInstallLauncher::Waiting) << QStringLiteral("start") << kNotStartedText << 0;
    }

    void handoff()
    {
        QFETCH(int, state);
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(int, quits);

        DriverRig rig;
        // A short deadline lets the row that never becomes ready finish well within the time
        // `QTRY_COMPARE` waits.
        rig.limits.handoffMs = 300;
        // The test keeps its share of the launcher, so it can change the state and read the
        // commits while the driver is using it.
        auto launcher = std::make_shared<FakeLauncher>(rig.fixture.root.filePath(QStringLiteral("stage")));
        launcher->throwOnStart = fault == u"start";
        launcher->throwOnCommit = fault == u"commit";
        QVERIFY(rig.start(launcher));
        rig.check();
        QTRY_COMPARE(rig.lastText(), kVerifiedText);
        // Set after verification to one second before expiry, so `install()` still finds the
        // release valid. The clock then moves on by one second once the hand-off has begun: the
        // time now equals `expiresAt`, which already counts as expired, and the driver must notice
        // it before it commits.
        if (fault == u"expire")
            rig.fixture.now = rig.fixture.release.payload().value(QStringLiteral("expiresAt")).toInteger()
                - 1;
        rig.driver->install();
        // A launcher that fails to start does so within `install()`, so in that row the preparing
        // text may already have been followed by the refusal.
        if (fault != u"start")
            QCOMPARE(rig.lastText(), kPreparingText);
        if (fault == u"expire")
            rig.fixture.now += 1;
        // Set while no events have run since `install()`, so the driver first meets the new state
        // when the next line spins the event loop.
        launcher->state = state;
        QTRY_COMPARE(rig.lastText(), text);
        QCOMPARE(rig.quits, quits);
        // Commit and quit belong together: the application must not quit without a commit, nor go
        // on running after one.
        QCOMPARE(launcher->commits, quits);
        QVERIFY(!rig.driver->busy());
        QVERIFY(!rig.driver->canInstall());
        // After either outcome nothing is left to install, so another call must not change the
        // text.
        rig.driver->install();
        QCOMPARE(rig.lastText(), text);
    }

    void unsyncedWritesFailTheStage_data()
    {
        QTest::addColumn<bool>("installerOnly");
        QTest::addColumn<bool>("foldersOnly");
        QTest::addColumn<QStringList>("left");
        const QString document = QStringLiteral("release.json");
        const QString installer = QStringLiteral("TobrinQt-setup-2.exe");
        // The document's own sync fails before its rename, so the stage stays empty. In the next
        // row the failures start later, when the document is already in place.
        QTest::addRow("release document") << false << false << QStringList();
        QTest::addRow("installer") << true << false << QStringList{document};
        // After the rename: the file is in place, but not known to last.
        QTest::addRow("folder of the release document") << false << true << QStringList{document};
        // Both files were renamed before the installer's folder failed to sync, so both remain.
        // The list is sorted as the test sorts it, upper case first.
        QTest::addRow("folder of the installer") << true << true << QStringList{installer, document};
    }

    // A disk that loses what was written refuses the stage as a failed save:
    // nothing is offered for installing and nothing but what was renamed
    // into place is left in it. The scripted launcher writes nothing itself,
    // so only the driver's writes can fail.
    void unsyncedWritesFailTheStage()
    {
        QFETCH(bool, installerOnly);
        QFETCH(bool, foldersOnly);
        QFETCH(QStringList, left);
        // Declared before the rig because locals are destroyed in reverse order. It is optional so
        // that each row can choose the moment at which syncing starts to fail.
        std::optional<TobrinTest::FailingSync> disk; // outlives the driver's last text
        DriverRig rig;
        const QString stage = rig.fixture.root.filePath(QStringLiteral("stage"));
        QVERIFY(rig.start(std::make_shared<FakeLauncher>(stage)));
        const auto fails = foldersOnly ? TobrinTest::FailingSync::Fails::FoldersOnly
                                       : TobrinTest::FailingSync::Fails::Everything;
        // The release document is written by the time the download starts.
        if (installerOnly)
            rig.onText = [&](const QString &text) {
                if (text == kDownloadingText)
                    disk.emplace(stage, fails);
            };
        else
            disk.emplace(stage, fails);
        // The counter keeps running across rows, so only its growth during this check shows that a
        // failure was really injected; without that, another error with the same text could pass.
        const unsigned failedBefore = TobrinTest::FailingSync::failedSoFar();
        rig.check();
        QTRY_VERIFY(!rig.driver->busy());
        QCOMPARE(rig.lastText(), kSaveFailedText);
        // The announcement of the download separates the cases: a failure on the document comes
        // before it, one on the installer after it.
        QCOMPARE(rig.texts.contains(kDownloadingText), installerOnly);
        QVERIFY(TobrinTest::FailingSync::failedSoFar() > failedBefore);
        QVERIFY(!rig.driver->canInstall());
        QStringList entries = QDir(stage).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.sort();
        QCOMPARE(entries, left);
    }

    void fullDiskFailsTheSave()
    {
        DriverRig rig;
        // The installer is 262154 bytes, four times the limit set below, so its save has to break
        // off part way. It is set before `start()` so that document and service agree on it.
        rig.setInstaller(QByteArrayLiteral("#!/bin/sh\n") + QByteArray(256 * 1024, '#'));
        QVERIFY(rig.start());
        struct rlimit before
        { };
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
        // A write beyond the file size limit raises SIGXFSZ, which by default ends the process.
        // Ignored, it leaves the write to fail with an error, as on a full disk.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before;
        // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft
        // one again without privileges.
        small.rlim_cur = 64 * 1024;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        rig.check();
        // The result is kept and verified later: a failing `QTRY_` macro would return at once and
        // leave the small limit and the ignored signal in force for the rest of the program.
        const bool settled = QTest::qWaitFor(
            [&] { return !rig.texts.isEmpty() && rig.lastText() != kDownloadingText; }, 30000);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
        QVERIFY(settled);
        QCOMPARE(rig.lastText(), QStringLiteral("更新文件保存失败，保留当前安装。"));
        QVERIFY(!rig.driver->busy());
        QVERIFY(rig.fixture.stages().isEmpty());
    }
};

// Runs the tests on a `QCoreApplication`, which gives the driver its event loop without needing a
// display.
QTEST_GUILESS_MAIN(DriverTest)
#include "tst_driver.moc"
