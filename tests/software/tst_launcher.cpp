// The program's side of the hand-off on real stages, with a stub helper.

#include "core/handle.h"
#include "handoffrefusal.h"
#include "savecopies.h"
#include "stagefixture.h"
#include "software/handoffevents.h"
#include "software/releasemetadata.h"
#include "software/softwareerrors.h"
#include "software/softwareplatform.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TobrinSoftware;
using TobrinTest::modeOf;
using TobrinTest::refusalOf;
using TobrinTest::StageFixture;
using TobrinTest::TempRoot;

namespace {

// Used both as the id of a planted stage and, through the seam, as the id the launcher draws, so
// that names collide on purpose.
const QString kUuid = QStringLiteral("0f8e5d2c-4b6a-4c1e-9d3f-2a7b8c9d0e1f");

// True when the call returns, false when it is refused with one of the two
// refusal texts.
bool passes(const std::function<void()> &call)
{
    try {
        call();
        return true;
    } catch (const std::runtime_error &error) {
        const QByteArray text(error.what());
        // An unexpected text is still a refusal to the caller, but it leaves a warning in the log.
        // Exceptions that aren't runtime errors pass through and fail the test.
        if (text != kHandoffRejected && text != kMetadataRejected)
            qWarning("unexpected refusal: %s", error.what());
        return false;
    }
}

// The stage with a verified release and installer in it, as the driver leaves it.
QString sealedStage(const StageFixture &f, WindowsInstallLauncher &launcher, ReleaseMetadata *release)
{
    // The order is fixed: the stage comes first, then the metadata is written and sealed, and only
    // the verified release gives the name under which the installer is written and sealed. An
    // empty result means that a file couldn't be written; refusals by the launcher come out as
    // exceptions.
    const QString stage = launcher.prepareStage();
    const QByteArray document = f.release.document();
    QFile file(stage + QStringLiteral("/release.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
        return {};
    // Closing writes out what QFile still buffers, so that sealing finds the whole document on
    // disk.
    file.close();
    launcher.sealMetadata(stage);
    *release = verifyReleaseMetadata(document, f.release.publicKey(), 17, f.now);
    QFile installer(stage + u'/' + release->file);
    if (!installer.open(QIODevice::WriteOnly) || installer.write("#!/bin/sh\nexit 0\n") < 0)
        return {};
    installer.close();
    launcher.sealInstaller(stage);
    return stage;
}

// A stage left by an earlier run: a private folder with one private file.
QString plantStage(const StageFixture &f, const QString &uuid)
{
    // The id decides whether the folder counts as a stage: kUuid gives a name that the sweep
    // recognises, while "keep" gives "update-keep", which it must leave alone.
    const QString stage = f.stateDirectory + QStringLiteral("/update-") + uuid;
    QDir().mkpath(stage);
    // mkpath() leaves the mode to the umask, so it is set here. Tests that want a looser mode
    // change it afterwards.
    QFile::setPermissions(stage, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(stage + QStringLiteral("/handoff-result.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write("{}");
    file.close();
    QFile::setPermissions(file.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    return stage;
}

} // namespace

class LauncherTest : public QObject
{
    Q_OBJECT

private slots:
    void constructorRefusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("installed program") << QString();
        QTest::newRow("another program") << QStringLiteral("other");
        QTest::newRow("case differs") << QStringLiteral("case");
        QTest::newRow("another build") << QStringLiteral("build");
        QTest::newRow("recovery pending") << QStringLiteral("marker");
    }

    void constructorRefusals()
    {
        QFETCH(QString, change);
        StageFixture f;
        QVERIFY(f.valid);
        SoftwareDriverOptions options = f.options();
        // The options say what the caller asks for, the seam what the launcher finds around it.
        // Each refused row changes one thing, so the refusal can be pinned to it.
        Internal::LauncherSeam seam = f.seam();
        if (change == u"other") {
            seam.runningExecutable = f.appFolder + QStringLiteral("/TobrinUpdateHelper");
        } else if (change == u"case") {
            seam.runningExecutable = f.program.left(f.program.size() - 7) + QStringLiteral("tobrinqt");
            QFile::copy(f.program, seam.runningExecutable);
        } else if (change == u"build") {
            options.clientBuild = 18;
        } else if (change == u"marker") {
            // The marker is an empty file: its presence alone must stop the launcher from being
            // made.
            QVERIFY(f.root.write(QStringLiteral("data/Programs/Quorvale/TobrinQt/install-recovery"), {}));
        }
        const bool made = passes([&] { Internal::makeLauncher(options, seam); });
        // An empty change is the untouched installation, the one row in which a launcher may be
        // made.
        QCOMPARE(made, change.isEmpty());
    }

    void stageIsPrivateAndHoldsTheHelper()
    {
        StageFixture f;
        QVERIFY(f.valid);
        auto launcher = f.launcher();
        const QString stage = launcher->prepareStage();
        // The stage lies directly in the state folder, which is where later runs look for
        // leftovers.
        QCOMPARE(QFileInfo(stage).path(), f.stateDirectory);
        QVERIFY(QFileInfo(stage).fileName().startsWith(u"update-"));
        QCOMPARE(modeOf(stage), mode_t(0700));
        const QString helper = stage + QStringLiteral("/TobrinUpdateHelper");
        QCOMPARE(modeOf(helper), mode_t(0700));
        QFile copy(helper);
        QFile source(f.appFolder + QStringLiteral("/TobrinUpdateHelper"));
        QVERIFY(copy.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), source.readAll());
        // Hidden entries are listed too, so that a temporary file left over from copying the
        // helper would be noticed.
        QCOMPARE(QDir(stage).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("TobrinUpdateHelper")});

        launcher->cleanup();
        QVERIFY(f.stages().isEmpty());
    }

    void foldersArePrivateWhateverTheUmask()
    {
        StageFixture f;
        QVERIFY(f.valid);
        // The data folder must not exist yet; otherwise the modes checked below would be the
        // fixture's and not the launcher's.
        QVERIFY(!QFileInfo::exists(f.root.filePath(QStringLiteral("guest"))));
        auto launcher = f.launcher();
        // With a umask of 0 the modes asked for at creation apply in full. A folder made with a
        // lax mode and narrowed by the usual umask would show up here.
        const mode_t previous = ::umask(0);
        QString stage;
        // passes() catches a refusal, so the next line puts the umask back before a check can
        // leave the test. The umask belongs to the whole process and would otherwise carry over
        // into later tests.
        const bool made = passes([&] { stage = launcher->prepareStage(); });
        ::umask(previous);
        QVERIFY(made);
        QCOMPARE(modeOf(f.root.filePath(QStringLiteral("guest"))), mode_t(0700));
        QCOMPARE(modeOf(f.stateDirectory), mode_t(0700));
        QCOMPARE(modeOf(stage), mode_t(0700));
        QCOMPARE(modeOf(stage + QStringLiteral("/TobrinUpdateHelper")), mode_t(0700));
    }

    void unsafeStateFoldersAreRefused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("accepted");
        const QString state = QStringLiteral("guest/software-update");
        QTest::newRow("state folder open to all") << state << 0777 << false << false;
        QTest::newRow("state folder open to the group") << state << 0770 << false << false;
        QTest::newRow("data root open to all") << QStringLiteral("guest") << 0777 << false << false;
        QTest::newRow("state folder of another user") << state << 0700 << true << false;
        // Being readable is no reason to refuse: the rows turned away are those in which others
        // can write to the folder or own it.
        QTest::newRow("state folder readable by others") << state << 0755 << false << true;
    }

    void unsafeStateFoldersAreRefused()
    {
        QFETCH(QString, folder);
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(bool, accepted);
        StageFixture f;
        QVERIFY(f.valid);
        const QString path = f.root.filePath(folder);
        // Makes the data folder and the state folder below it beforehand, so that the launcher
        // meets folders it didn't create.
        QVERIFY(QDir().mkpath(f.stateDirectory));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        if (otherOwner) {
            if (::geteuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        auto launcher = f.launcher();
        QCOMPARE(passes([&] { launcher->prepareStage(); }), accepted);
        // A refusal must come before a stage is made, so that nothing is left in a folder that
        // others can change.
        QCOMPARE(f.stages().size(), accepted ? 1 : 0);
        // The launcher refuses a loose folder but doesn't tighten it, and it leaves the accepted
        // 0755 alone as well.
        QCOMPARE(modeOf(path), mode_t(mode));
    }

    void stateFolderInsideTheInstallationIsRefused()
    {
        StageFixture f;
        QVERIFY(f.valid);
        // Must be changed before f.launcher() is called, since the launcher gets its state folder
        // from the fixture.
        f.stateDirectory = f.install.installRoot() + QStringLiteral("/software-update");
        auto launcher = f.launcher();
        QVERIFY(!passes([&] { launcher->prepareStage(); }));
        // The refusal comes before anything is created, so the installation doesn't gain a folder.
        QVERIFY(!QFileInfo::exists(f.stateDirectory));
    }

    void missingHelperLeavesNothingAfterCleanup()
    {
        StageFixture f;
        QVERIFY(f.valid);
        QVERIFY(QFile::remove(f.appFolder + QStringLiteral("/TobrinUpdateHelper")));
        auto launcher = f.launcher();
        QVERIFY(!passes([&] { launcher->prepareStage(); }));
        // The stage folder is made before the helper is copied, so a failed copy leaves it behind.
        // It is cleanup() that takes it away, not prepareStage().
        QCOMPARE(f.stages().size(), 1);
        launcher->cleanup();
        QVERIFY(f.stages().isEmpty());
    }

    void helperSourceMustBePrivate_data()
    {
        QTest::addColumn<QString>("item"); // "helper", its "folder" or the folder "above"
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<QString>("refusal"); // as refusalOf tells it, "@" for the item
        QTest::newRow("helper readable by all") << "helper" << 0755 << false << "";
        QTest::newRow("helper open to all") << "helper" << 0777 << false << "open @";
        QTest::newRow("helper open to the group") << "helper" << 0775 << false << "open @";
        QTest::newRow("helper of another user") << "helper" << 0755 << true << "not ours @";
        QTest::newRow("folder open to the group") << "folder" << 0775 << false << "open @";
        QTest::newRow("folder of another user") << "folder" << 0755 << true << "not ours @";
        QTest::newRow("folder above open to all, no sticky bit") << "above" << 0777 << false << "open @";
    }

    // The helper runs as this user: one that somebody else could have
    // changed is never copied.
    void helperSourceMustBePrivate()
    {
        QFETCH(QString, item);
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(QString, refusal);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("giving a file or folder to another user needs root");
        StageFixture f;
        QVERIFY(f.valid);
        Internal::LauncherSeam seam = f.seam();
        // This helper gets folders of its own below "shelf", so that the file, its folder and the
        // folder above can be spoiled one at a time.
        seam.applicationFolder = f.root.filePath(QStringLiteral("shelf/app"));
        QVERIFY(TobrinTest::writeStubHelper(seam.applicationFolder, f.control));
        const QString helper = seam.applicationFolder + QStringLiteral("/TobrinUpdateHelper");
        const QString path = item == u"helper" ? helper
            : item == u"folder"                ? seam.applicationFolder
                                               : f.root.filePath(QStringLiteral("shelf"));
        // Just the item named by the row is changed; the other two levels stay good, which is why
        // the refusal must name this very path.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        if (otherOwner)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        auto launcher = Internal::makeLauncher(f.options(), seam);
        QString stage;
        QCOMPARE(refusalOf([&] { stage = launcher->prepareStage(); }), refusal.replace(u'@', path));
        const QStringList stages = f.stages();
        // There is one stage in refused rows too, because it is made before the helper is
        // examined.
        QCOMPARE(stages.size(), 1);
        // A refused helper must not appear in the stage, not even in part; an accepted one must be
        // there.
        QCOMPARE(QFileInfo::exists(f.stateDirectory + u'/' + stages.first()
                                   + QStringLiteral("/TobrinUpdateHelper")),
                 refusal.isEmpty());
        launcher->cleanup();
        QVERIFY(f.stages().isEmpty());
    }

    void eventFolderOnAnOpenWayStopsTheHandoff()
    {
        StageFixture f;
        QVERIFY(f.valid);
        const QString way = f.root.filePath(QStringLiteral("way"));
        QVERIFY(f.install.moveRuntimeDirectory(way));
        // The way is good at first, so that the stage can be prepared and sealed. It is opened to
        // all only before the hand-off.
        QCOMPARE(::chmod(QFile::encodeName(way).constData(), 0755), 0);
        auto launcher = f.launcher();
        ReleaseMetadata release;
        const QString stage = sealedStage(f, *launcher, &release);
        QVERIFY(!stage.isEmpty());

        QCOMPARE(::chmod(QFile::encodeName(way).constData(), 0777), 0);
        // The folder is examined again at the hand-off, since its mode may have changed after the
        // stage was prepared.
        QCOMPARE(refusalOf([&] { launcher->startHandoff(stage, release); }), u"open "_qs + way);
        QCOMPARE(launcher->handoffState(), int(WindowsInstallLauncher::NotRunning));
        // No event file was left in the folder, and the empty f.seen() below shows that the stub
        // helper noted nothing.
        QVERIFY(QDir(f.install.runtimeDirectory())
                    .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QVERIFY(f.seen().isEmpty());
        launcher->cleanup();
        QVERIFY(f.stages().isEmpty());
        // Before anything is downloaded into a new stage.
        QCOMPARE(refusalOf([&] { launcher->prepareStage(); }), u"open "_qs + way);
        // With the way still open, prepareStage() refuses before it makes a folder.
        QVERIFY(f.stages().isEmpty());
    }

    void sealInstallerRefusesAnotherKey()
    {
        StageFixture f;
        QVERIFY(f.valid);
        auto launcher = f.launcher();
        const QString stage = launcher->prepareStage();
        TobrinTest::TestSigner other;
        // f.root.write() takes a path relative to the root, so the absolute stage path is turned
        // into one. The document itself is well formed and only signed with another key.
        QVERIFY(f.root.write(QDir(f.root.path()).relativeFilePath(stage + QStringLiteral("/release.json")),
                             f.release.documentSignedBy(other)));
        // Sealing the metadata doesn't judge the signature, so this call goes through. The wrong
        // key stops the hand-off at sealInstaller().
        launcher->sealMetadata(stage);
        QVERIFY(f.root.write(
            QDir(f.root.path()).relativeFilePath(stage + QStringLiteral("/TobrinQt-setup-2.exe")),
            "#!/bin/sh\n"));
        QVERIFY(!passes([&] { launcher->sealInstaller(stage); }));
        // A path that isn't the prepared stage is refused as well, even if it differs by one
        // letter.
        QVERIFY(!passes([&] { launcher->sealInstaller(stage + QStringLiteral("x")); }));
    }

    void existingEventNameIsRefused()
    {
        StageFixture f;
        QVERIFY(f.valid);
        Internal::LauncherSeam seam = f.seam();
        // With the id fixed, the test knows which event names the launcher will ask for.
        seam.newUuid = [] { return kUuid; };
        auto launcher = Internal::makeLauncher(f.options(), seam);
        ReleaseMetadata release;
        const QString stage = sealedStage(f, *launcher, &release);
        QVERIFY(!stage.isEmpty());
        // Kept in a variable because the event file goes away with its object; a temporary would
        // free the name before startHandoff() needs it.
        const HandoffEvent planted = createHandoffEvent(Platform::handoffEventBaseName(kUuid),
                                                        Platform::kCommitSuffix);
        QVERIFY(!passes([&] { launcher->startHandoff(stage, release); }));
        // One taken name out of the three is enough to stop the hand-off, and no helper may be
        // counted as running afterwards.
        QCOMPARE(launcher->handoffState(), int(WindowsInstallLauncher::NotRunning));
    }

    void committedHandoffBelongsToTheHelper()
    {
        StageFixture f;
        QVERIFY(f.valid);
        auto launcher = f.launcher();
        ReleaseMetadata release;
        const QString stage = sealedStage(f, *launcher, &release);
        QVERIFY(!stage.isEmpty());
        launcher->startHandoff(stage, release);
        // The helper is a process of its own and gets ready in its own time, so the state is
        // polled with the event loop running instead of being compared once.
        QTRY_COMPARE(launcher->handoffState(), int(WindowsInstallLauncher::Ready));
        launcher->commit();
        // A commit can be given once; the second call is refused even if the helper is still at
        // work.
        QVERIFY(!passes([&] { launcher->commit(); }));
        QTRY_COMPARE(f.seen(), QByteArray("commit"));
        QTRY_COMPARE(launcher->handoffState(), int(WindowsInstallLauncher::NotRunning));
        // After a commit the stage belongs to the helper, so neither cleanup() nor the launcher's
        // end may remove the installer from it.
        launcher->cleanup();
        QVERIFY(!passes([&] { launcher->pause(); }));
        launcher.reset();
        QVERIFY(QFileInfo::exists(stage + QStringLiteral("/TobrinQt-setup-2.exe")));
        // Still just "commit": the end of the launcher didn't send a cancel after it.
        QCOMPARE(f.seen(), QByteArray("commit"));
    }

    void cleanupWaitsForTheHelper()
    {
        StageFixture f;
        QVERIFY(f.valid);
        auto launcher = f.launcher();
        ReleaseMetadata release;
        const QString stage = sealedStage(f, *launcher, &release);
        launcher->startHandoff(stage, release);
        QTRY_COMPARE(launcher->handoffState(), int(WindowsInstallLauncher::Ready));
        const QStringList events = QDir(f.install.runtimeDirectory()).entryList(QDir::Files);
        // One file each for ready, commit and cancel.
        QCOMPARE(events.size(), 3);

        // With a helper running, cleanup() asks it to stop and returns without removing anything.
        // The second call must be harmless too: the files stay while the helper may still read
        // them.
        launcher->cleanup();
        QTRY_COMPARE(f.seen(), QByteArray("cancel"));
        launcher->cleanup();
        QVERIFY(QFileInfo::exists(stage + QStringLiteral("/release.json")));
        // Once cancelled, the hand-off can't be committed, although the helper hasn't left yet.
        QVERIFY(!passes([&] { launcher->commit(); }));

        // The stub holds on after the cancel until this file appears, which gives the test time to
        // look at the state in between.
        f.touch(QStringLiteral("go"));
        QTRY_COMPARE(launcher->handoffState(), int(WindowsInstallLauncher::NotRunning));
        launcher->cleanup();
        QVERIFY(f.stages().isEmpty());
        // The event files go along with the stage, so a later hand-off finds a clean folder.
        QVERIFY(QDir(f.install.runtimeDirectory()).entryList(QDir::Files).isEmpty());
    }

    void pauseKeepsTheStage()
    {
        StageFixture f;
        QVERIFY(f.valid);
        auto launcher = f.launcher();
        ReleaseMetadata release;
        const QString stage = sealedStage(f, *launcher, &release);
        launcher->startHandoff(stage, release);
        QTRY_COMPARE(launcher->handoffState(), int(WindowsInstallLauncher::Ready));
        // pause() returns false while the helper is still leaving and true once it has gone, so
        // the caller repeats it. Unlike cleanup(), it keeps the stage and its files.
        QVERIFY(!launcher->pause());
        f.touch(QStringLiteral("go"));
        QTRY_COMPARE(launcher->handoffState(), int(WindowsInstallLauncher::NotRunning));
        QVERIFY(launcher->pause());
        QVERIFY(QFileInfo::exists(stage + QStringLiteral("/release.json")));
        launcher->cleanup();
        QVERIFY(f.stages().isEmpty());
    }

    void commitRefusals_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("exited");
        QTest::newRow("before ready") << false << false;
        QTest::newRow("after the helper exited") << true << true;
    }

    void commitRefusals()
    {
        QFETCH(bool, ready);
        QFETCH(bool, exited);
        StageFixture f;
        QVERIFY(f.valid);
        // The file must be there before the helper starts; it keeps the stub from reporting ready,
        // and the launcher stays in Waiting.
        if (!ready)
            f.touch(QStringLiteral("no-ready"));
        auto launcher = f.launcher();
        ReleaseMetadata release;
        const QString stage = sealedStage(f, *launcher, &release);
        launcher->startHandoff(stage, release);
        if (exited) {
            QTRY_COMPARE(launcher->handoffState(), int(WindowsInstallLauncher::Ready));
            // Makes the stub end by itself, without a commit or a cancel.
            f.touch(QStringLiteral("exit"));
            QTRY_COMPARE(launcher->handoffState(), int(WindowsInstallLauncher::NotRunning));
        } else {
            QCOMPARE(launcher->handoffState(), int(WindowsInstallLauncher::Waiting));
        }
        QVERIFY(!passes([&] { launcher->commit(); }));
        // Both files are laid down so that the stub ends whichever of them it waits for. In the
        // row where it has already exited they change nothing.
        f.touch(QStringLiteral("exit"));
        f.touch(QStringLiteral("go"));
        QTRY_COMPARE(launcher->handoffState(), int(WindowsInstallLauncher::NotRunning));
        launcher->cleanup();
        QVERIFY(f.stages().isEmpty());
    }

    void subfolderKeepsTheStage()
    {
        StageFixture f;
        QVERIFY(f.valid);
        auto launcher = f.launcher();
        const QString stage = launcher->prepareStage();
        QVERIFY(QDir().mkdir(stage + QStringLiteral("/sub")));
        // The stage is looked over before anything is deleted: one unexpected folder and the
        // helper file stays too, so no half-emptied stage is left.
        launcher->cleanup();
        QVERIFY(QFileInfo::exists(stage + QStringLiteral("/TobrinUpdateHelper")));
        // While the old stage can't be removed, no second one is begun.
        QVERIFY(!passes([&] { launcher->prepareStage(); }));
        QVERIFY(QDir().rmdir(stage + QStringLiteral("/sub")));
        launcher->cleanup();
        QVERIFY(f.stages().isEmpty());
    }

    void stageOfAnyModeIsRemoved()
    {
        StageFixture f;
        QVERIFY(f.valid);
        auto launcher = f.launcher();
        const QString stage = launcher->prepareStage();
        // Both modes differ from what the launcher gave them. Removal must not depend on them, or
        // a changed mode would block each later prepareStage().
        QCOMPARE(::chmod(QFile::encodeName(stage).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(stage + QStringLiteral("/TobrinUpdateHelper")).constData(), 0644),
                 0);
        launcher->cleanup();
        QVERIFY(f.stages().isEmpty());
        QVERIFY(passes([&] { launcher->prepareStage(); }));
    }

    void cleanupNeverFollowsALink()
    {
        StageFixture f;
        QVERIFY(f.valid);
        auto launcher = f.launcher();
        const QString stage = launcher->prepareStage();
        const QString moved = f.root.filePath(QStringLiteral("moved"));
        QCOMPARE(::rename(QFile::encodeName(stage).constData(), QFile::encodeName(moved).constData()), 0);
        // The stage's name now leads to a folder elsewhere. cleanup() must neither empty that
        // folder nor remove the link.
        QVERIFY(QFile::link(moved, stage));
        launcher->cleanup();
        QVERIFY(QFileInfo::exists(moved + QStringLiteral("/TobrinUpdateHelper")));
        QVERIFY(QFileInfo(stage).isSymLink());
    }

    void sweepOfStaleStages_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("stale") << QStringLiteral("stale") << true;
        QTest::newRow("stale and opened to others") << QStringLiteral("open") << true;
        QTest::newRow("locked") << QStringLiteral("locked") << false;
        QTest::newRow("with a subfolder") << QStringLiteral("subfolder") << false;
        QTest::newRow("not a stage name") << QStringLiteral("name") << false;
    }

    void sweepOfStaleStages()
    {
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        StageFixture f;
        QVERIFY(f.valid);
        const QString old = plantStage(f, kind == u"name" ? QStringLiteral("keep") : kUuid);
        int lock = -1;
        if (kind == u"locked") {
            lock = ::open(QFile::encodeName(old).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // A shared lock is enough to keep the sweep away. flock() locks belong to the opened
            // handle and not to the process, so this one also stands against the launcher within
            // the same test.
            QVERIFY(lock >= 0 && ::flock(lock, LOCK_SH) == 0);
        } else if (kind == u"open") {
            QCOMPARE(::chmod(QFile::encodeName(old).constData(), 0755), 0);
        } else if (kind == u"subfolder") {
            QVERIFY(QDir().mkdir(old + QStringLiteral("/sub")));
        }
        auto launcher = f.launcher();
        // The lock has to last until the sweep is over, so it is released only after this call.
        const QString stage = launcher->prepareStage();
        if (lock >= 0)
            ::close(lock);
        QCOMPARE(!QFileInfo::exists(old), removed);
        QVERIFY(QFileInfo::exists(stage));
    }

    void resultLeftoversGoAtStart_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("stage nobody uses") << false;
        QTest::newRow("stage a helper holds") << true;
    }

    // A helper killed while it wrote its result leaves its writer's copy in
    // the stage, which stays as evidence: the copy goes when the program
    // starts next, unless a helper still holds the stage; the stage and the
    // rest of its files stay.
    void resultLeftoversGoAtStart()
    {
        QFETCH(bool, locked);
        StageFixture f;
        QVERIFY(f.valid);
        const QString old = plantStage(f, kUuid);
        const QString result = Platform::kHandoffResultFile.toString();
        // The first name is one the result's writer would use for its copy; the kept ones are
        // copies that aren't its own and must survive even in a stage that nobody holds.
        const QString leftover = TobrinTest::writerCopyName(result);
        const QStringList kept = TobrinTest::foreignCopyNames(result);
        for (const QString &name : kept + QStringList{leftover})
            QVERIFY(
                f.root.write(QStringLiteral("guest/software-update/update-") + kUuid + u'/' + name, "{}"));
        const TobrinCore::HandleHolder lock(
            ::open(QFile::encodeName(old).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Unlocking a handle that holds no lock succeeds and does nothing, so one line serves both
        // rows.
        QVERIFY(lock && ::flock(lock.get(), locked ? LOCK_EX : LOCK_UN) == 0);

        // Making the launcher is enough to clear the copy; prepareStage() isn't called, so the
        // sweep of whole stages doesn't come into it.
        auto launcher = f.launcher();
        QCOMPARE(QFileInfo::exists(old + u'/' + leftover), locked);
        for (const QString &name : kept + QStringList{result})
            QVERIFY2(QFileInfo::exists(old + u'/' + name), qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(LauncherTest)
#include "tst_launcher.moc"
