// The real program's start with the backup session: a second copy stops with
// exit 22, a killed copy does not lock out the next start, a scheduled
// restore is applied before the stores open, a damaged restore record stops
// every start until it is moved aside. Runs under its own Xvfb; the stop box
// is closed with Escape through xdotool.

#include "app/backupstartup.h"
#include "backup/backupdocument.h"
#include "backup/backupsession.h"
#include "isolatedhome.h"
#include "plantedentry.h"
#include "savecopies.h"
#include "smallfilesystem.h"
#include "shortcuts/nativetargets.h"
#include "stores/farmstore.h"
#include "xserver.h"

#include <QProcess>
#include <QtTest>

#include <csignal>
#include <optional>

using namespace TobrinBackup;
using TobrinTest::xdotool;

namespace {

// Answers the id of the first visible window whose name matches the pattern, cut from the helper's
// output at the first newline. An empty answer means that no such window shows yet, which is what
// the waiting loops below poll for. The pattern is a regular expression, so a caller anchors it
// with ^ and, for an exact title, $.
QString visibleWindow(const QString &namePattern)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    namePattern})
        .section(u'\n', 0, 0);
}

// Takes a snapshot of a folder as file name to bytes, with names relative to dir. Two snapshots
// compare equal when the same files hold the same bytes; modes and empty folders do not count. A
// file that cannot be opened is left out and so looks the same as a missing one.
QMap<QString, QByteArray> filesIn(const QString &dir)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : AppTest::IsolatedHome::filesBelow(dir)) {
        QFile file(dir + u'/' + name);
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

} // namespace

// Tests the start in two ways: some slots call recoverAtStart on a Session in this process and
// compare its texts, others run the real program in an isolated home and watch its windows, exit
// code and files. By Qt Test's default a failed QVERIFY inside a helper returns from that helper
// alone and the calling slot goes on, so a helper cannot take for granted that the one before it
// succeeded.
class BackupStartupTest : public QObject
{
    Q_OBJECT

    QString m_display;

    // Starts the program with the isolated home's environment, so that its files land there. It
    // waits until the process runs, not until a window shows; runToWindow and expectStop do that.
    void startProgram(QProcess &program, const AppTest::IsolatedHome &home, const QStringList &arguments = {})
    {
        QProcessEnvironment env = home.environment();
        // The windows must appear on the X display that xdotool searches, so the X11 platform is
        // forced and the Wayland display taken out of the environment.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TOBRIN_PROGRAM), arguments);
        QVERIFY(program.waitForStarted());
    }

    // Starts the program and waits until its main window shows.
    void runToWindow(QProcess &program, const AppTest::IsolatedHome &home)
    {
        startProgram(program, home);
        // The wait also ends when the program has stopped, so an early exit fails at once instead
        // of after 30 seconds. The macro handles events between its tries, which lets state()
        // notice the exit.
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow(QStringLiteral("^豆团$")).isEmpty()
                                     || program.state() == QProcess::NotRunning,
                                 30000);
        // Tells the two ways out of the wait apart: a program that stopped early fails here with
        // its own error output as the message.
        QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError().constData());
    }

    // Ends a running program with SIGTERM and expects exit code 0, so the signal has to count as
    // an ordinary request to quit. Waiting for the end also matters to the caller, which may then
    // read the files or open a session on the same folder.
    static void quitCleanly(QProcess &program)
    {
        // A finished program has id 0, and kill(0) would reach the whole test run.
        const pid_t id = pid_t(program.processId());
        QVERIFY2(id > 0, program.readAllStandardError().constData());
        ::kill(id, SIGTERM);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
    }

    // Starts the program, expects the stop box, closes it with Escape and
    // answers the program's standard error.
    void expectStop(const AppTest::IsolatedHome &home, QByteArray *errors)
    {
        // The process is local, so a check that fails and returns early destroys it, and QProcess
        // kills a program that still runs. The caller's errors are filled in at the very end,
        // after each check has passed.
        QProcess program;
        startProgram(program, home);
        QString box;
        // The assignment inside the condition keeps the id found by the successful try, which the
        // Escape key press needs. The pattern has no $ because the title may go on after these
        // words.
        QTRY_VERIFY_WITH_TIMEOUT(!(box = visibleWindow(QStringLiteral("^本地恢复未完成"))).isEmpty(), 30000);
        TobrinTest::pressEscapeIn(box);
        QVERIFY(program.waitForFinished(30000));
        // Checked before the exit code, which has no meaning after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 22);
        *errors = program.readAllStandardError();
    }

    // Computes the device key from the machine id and the isolated home, not the home of the user
    // who runs the tests. A session opened here with this key then works for the same device as a
    // program started in that home.
    static QString deviceKeyOf(const AppTest::IsolatedHome &home)
    {
        return TobrinShortcuts::computeDeviceKey(TobrinShortcuts::machineUniqueId(), home.home());
    }

private slots:
    void initTestCase()
    {
        // Reads DISPLAY as it stands after main has started its X server; startProgram hands it on
        // to each program.
        m_display = qEnvironmentVariable("DISPLAY");
        // deviceKeyOf builds on the machine id, so a host without one fails here, before a later
        // test fails for a less obvious reason.
        QVERIFY(!TobrinShortcuts::machineUniqueId().isEmpty());
    }

    void stopWording_data()
    {
        // An empty intent means that no record is written before the session opens. The error of
        // the row that goes on is not compared, as the test returns before it gets there.
        QTest::addColumn<bool>("secondSession");
        QTest::addColumn<QByteArray>("intent");
        QTest::addColumn<bool>("goOn");
        QTest::addColumn<QString>("error");
        QTest::addRow("nothing pending") << false << QByteArray() << true << "";
        QTest::addRow("another copy runs")
            << true << QByteArray() << false << "another backup session is active";
        QTest::addRow("damaged record")
            << false << QByteArray("{") << false << "invalid or noncanonical document";
    }

    void stopWording()
    {
        QFETCH(bool, secondSession);
        QFETCH(QByteArray, intent);
        QFETCH(bool, goOn);
        QFETCH(QString, error);
        TobrinTest::TempRoot root;
        if (!intent.isEmpty())
            QVERIFY(root.write(QStringLiteral("backup-pending-v1.json"), intent));
        // Declared ahead of the session under test, so that it already holds the lock when that
        // one is made and keeps it until the end. Both live in this process, which shows that the
        // lock also refuses a second session of the same process.
        std::unique_ptr<Session> first;
        if (secondSession)
            first = std::make_unique<Session>(root.path(), QStringLiteral("device"), coreModules());
        Session session(root.path(), QStringLiteral("device"), coreModules());
        const TobrinApp::BackupStartup start = TobrinApp::recoverAtStart(session);
        QCOMPARE(start.goOn, goOn);
        if (goOn)
            return;
        // The same error text ends both messages: the line for standard error puts a fixed English
        // opening before it, the box shows it last, after a blank line.
        QCOMPARE(start.errorLine, QStringLiteral("Backup recovery stopped: ") + error + u'\n');
        QVERIFY(start.boxText.startsWith(QStringLiteral("本地数据暂时无法安全打开。")));
        QVERIFY(start.boxText.endsWith(QStringLiteral("\n\n") + error));
        // Only a held lock points at another copy; only a kept record says so,
        // and names its path with the way out.
        QCOMPARE(start.boxText.contains(QStringLiteral("请先关闭其他豆团实例再重新启动。")), secondSession);
        QCOMPARE(start.boxText.contains(QStringLiteral("恢复记录已保留")), !intent.isEmpty());
        QCOMPARE(start.boxText.contains(root.filePath(QStringLiteral("backup-pending-v1.json"))),
                 !intent.isEmpty());
        QCOMPARE(start.boxText.contains(QStringLiteral("backup-previous-v1.json")), !intent.isEmpty());
    }

    void secondCopyStopsAndKilledCopyReleases()
    {
        AppTest::IsolatedHome home;
        QProcess first;
        runToWindow(first, home);
        // Taken while the first copy still runs, since its files are what the second copy must
        // leave alone.
        const auto before = filesIn(home.guestFolder());
        QVERIFY(before.contains(QStringLiteral("farm-v1.json")));

        QByteArray errors;
        expectStop(home, &errors);
        QVERIFY2(errors.contains("Backup recovery stopped: another backup session is active\n"),
                 errors.constData());
        // Whole contents are compared, so a file that the stopped copy had added, removed or
        // rewritten would show up here.
        QCOMPARE(filesIn(home.guestFolder()), before);

        // QProcess::kill sends SIGKILL, which the program cannot catch, so nothing in it gets to
        // release the lock or tidy up. That the next start reaches its window shows that the lock
        // went away with the process.
        first.kill();
        QVERIFY(first.waitForFinished(30000));
        QProcess next;
        runToWindow(next, home);
        quitCleanly(next);
    }

    // Runs in three steps: a first start makes the files, a session in this process schedules a
    // restore of an older farm, and a second start has to apply it. The expected bytes come from
    // the pending record itself.
    void scheduledRestoreIsApplied()
    {
        AppTest::IsolatedHome home;
        {
            // The program must have ended before a session opens on its folder, because a running
            // copy holds the lock and the session would be refused.
            QProcess program;
            runToWindow(program, home);
            quitCleanly(program);
        }
        const QString guest = home.guestFolder();
        const QString device = deviceKeyOf(home);
        QJsonObject backup;
        {
            // Opened on the files the program left, to learn the profile and pet ids that make up
            // the owner, and later to change the farm.
            TobrinStores::FarmStore farm(guest, {}, {});
            const Owner owner{farm.profileID(), farm.petInstanceID(), device};
            // Lives inside this block so that its lock is free again before the program starts
            // below.
            Session session(guest, device, coreModules());
            QVERIFY2(session.healthy(), qPrintable(session.lastError()));
            // The backup is taken before the farm changes and the snapshot after it. The restore
            // therefore has something to undo; without the change, the farm file could match even
            // if nothing had been applied.
            backup = session.exportModules(owner, {}).document;
            QVERIFY(farm.loosen(4));
            const ProfileSnapshot snapshot = session.exportModules(owner, {});
            QVERIFY2(session.scheduleRestore(backup, owner, QStringLiteral("restore"), snapshot, {}),
                     qPrintable(session.lastError()));
        }
        // Read now, because the start that applies the record also removes it.
        const QJsonObject intent = parseCanonicalObject(
            filesIn(guest).value(QStringLiteral("backup-pending-v1.json")));
        // What the first entry holds under "after" is the content the farm file must have once the
        // restore is done.
        const QByteArray farmAfter = compactBytes(
            intent.value(QLatin1String("entries"))[0][QLatin1String("after")].toObject());

        QProcess program;
        runToWindow(program, home);
        quitCleanly(program);
        const auto after = filesIn(guest);
        // A record still there would be found again by the next start, so its removal is part of
        // applying it.
        QVERIFY(!after.contains(QStringLiteral("backup-pending-v1.json")));
        QCOMPARE(after.value(QStringLiteral("farm-v1.json")), farmAfter);
        // The "previous" object of the record has to survive as a file of its own, byte for byte
        // in compact form, after the record is gone.
        QCOMPARE(after.value(QStringLiteral("backup-previous-v1.json")),
                 compactBytes(intent.value(QLatin1String("previous")).toObject()));
    }

    void damagedRecordStopsUntilMovedAside()
    {
        AppTest::IsolatedHome home;
        // No program has run in this home yet, so the folder has to be made by hand.
        QVERIFY(QDir().mkpath(home.guestFolder()));
        const QString pending = home.guestFolder() + QStringLiteral("/backup-pending-v1.json");
        QFile file(pending);
        // Unlike the lone brace in stopWording this is well-formed JSON, yet it is refused with
        // the same words.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("{\"schemaVersion\": 1}") > 0);
        file.close();

        QByteArray errors;
        expectStop(home, &errors);
        QVERIFY2(errors.contains("Backup recovery stopped: invalid or noncanonical document\n"),
                 errors.constData());
        QVERIFY(QFile::exists(pending));
        // No farm file was made, so the stop came before the stores wrote anything.
        QVERIFY(!QFile::exists(home.guestFolder() + QStringLiteral("/farm-v1.json")));

        // Moves the record out of the data folder, as a user would; the next start then finds
        // nothing pending and opens its window.
        QVERIFY(QFile::rename(pending, home.root.filePath(QStringLiteral("kept-intent.json"))));
        QProcess program;
        runToWindow(program, home);
        quitCleanly(program);
    }

    // Causes the user can remove are named in the box with the way out.
    void stopNamesTheRemedy_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("rootIsBlocked");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("remedy");
        // An empty device is how this row stands for a machine without an id. Both commands are
        // expected between blank lines, each in a paragraph of its own.
        QTest::addRow("no machine id")
            << "" << false << "backup device unavailable"
            << QStringList{QStringLiteral("/etc/machine-id"),
                           QStringLiteral("\n\nsudo systemd-machine-id-setup\n\n"),
                           QStringLiteral("\n\nsudo dbus-uuidgen --ensure=/etc/machine-id\n\n")};
        // The %1 is filled in by the test body, since the temporary path is not known when the
        // rows are made.
        QTest::addRow("data folder cannot be made")
            << "device" << true << "backup directory unavailable: %1: Not a directory"
            << QStringList{QStringLiteral("数据文件夹无法创建")};
    }

    void stopNamesTheRemedy()
    {
        QFETCH(QString, device);
        QFETCH(bool, rootIsBlocked);
        QFETCH(QString, error);
        QFETCH(QStringList, remedy);
        TobrinTest::TempRoot temp;
        QVERIFY(temp.write(QStringLiteral("file"), "x"));
        // The blocked root lies below a plain file, so making it fails with "Not a directory" even
        // for the superuser, whom missing permissions would not stop.
        const QString root = temp.filePath(rootIsBlocked ? QStringLiteral("file/data")
                                                         : QStringLiteral("data"));
        if (rootIsBlocked)
            error = error.arg(root);
        Session session(root, device, coreModules());
        const TobrinApp::BackupStartup start = TobrinApp::recoverAtStart(session);
        QVERIFY(!start.goOn);
        QCOMPARE(start.errorLine, QStringLiteral("Backup recovery stopped: ") + error + u'\n');
        for (const QString &part : remedy)
            QVERIFY2(start.boxText.contains(part), qPrintable(start.boxText));
        // The path is named when the folder is the trouble and left out when the device is, where
        // it would send the user to the wrong place.
        QCOMPARE(start.boxText.contains(root), rootIsBlocked);
        QVERIFY(start.boxText.endsWith(QStringLiteral("\n\n") + error));
    }

    // A data disk mounted read-only (as the kernel remounts a failing one)
    // is told as such in the box, with the folder, rather than as a folder
    // that cannot be made.
    void readOnlyDataDiskIsNamed()
    {
        TobrinTest::TempRoot temp;
        const QString disk = temp.filePath(QStringLiteral("disk"));
        const TobrinTest::SmallFileSystem readOnly(disk, true);
        if (!readOnly.mounted())
            QSKIP("mounting a read-only tmpfs needs root");
        // The folder does not exist yet on the read-only disk, so it is the attempt to make it
        // that fails.
        const QString root = disk + QStringLiteral("/data");
        Session session(root, QStringLiteral("device"), coreModules());
        // The kind of failure is already known once the constructor returns, before recoverAtStart
        // turns it into a text.
        QCOMPARE(session.lastFailure(), SessionFailure::ReadOnly);
        const TobrinApp::BackupStartup start = TobrinApp::recoverAtStart(session);
        QVERIFY(!start.goOn);
        QVERIFY2(start.boxText.contains(QStringLiteral("数据文件夹所在的磁盘是只读的：\n") + root + u'\n'),
                 qPrintable(start.boxText));
        QVERIFY2(!start.boxText.contains(QStringLiteral("数据文件夹无法创建")), qPrintable(start.boxText));
        QVERIFY(start.errorLine.contains(QStringLiteral("Read-only file system")));
    }

    void unusableDataFolderIsNamed_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addRow("read-only data folder") << true;
        QTest::addRow("data folder linked to a disk that is not mounted") << false;
    }

    // The start stops with the folder and the system's reason, and writes
    // nothing.
    void unusableDataFolderIsNamed()
    {
        QFETCH(bool, readOnly);
        AppTest::IsolatedHome home;
        const QString guest = home.guestFolder();
        // Filled in the read-only row alone. Declared after home, it is destroyed first, while the
        // folder it is mounted on still exists.
        std::optional<TobrinTest::SmallFileSystem> disk;
        QString reason;
        const QString unmounted = home.root.filePath(QStringLiteral("unmounted"));
        if (readOnly) {
            // Here the data folder itself is the mount point, so it exists and cannot be written,
            // unlike in readOnlyDataDiskIsNamed, where it could not be made.
            disk.emplace(guest, true);
            if (!disk->mounted())
                QSKIP("mounting a read-only tmpfs needs root");
            reason = QStringLiteral("Read-only file system");
        } else {
            const QString vendor = home.dataHome() + QStringLiteral("/QuorvaleTobrin");
            QVERIFY(QDir().mkpath(home.dataHome()));
            // The link sits two levels above the guest folder's own name and points below a folder
            // that was never made, as when a disk is not mounted.
            QVERIFY(QFile::link(unmounted + QStringLiteral("/QuorvaleTobrin"), vendor));
            // The reason names the link, while the line around it names the guest folder, so the
            // user sees both the folder wanted and the place where the path breaks.
            reason = vendor + QStringLiteral(" is a link that leads nowhere: No such file or directory");
        }
        QByteArray errors;
        expectStop(home, &errors);
        const QString line = QStringLiteral("Backup recovery stopped: backup directory unavailable: %1: %2\n")
                                 .arg(guest, reason);
        QVERIFY2(errors.contains(line.toUtf8()), errors.constData());
        // Making the missing folders through the link would create the target, and data would then
        // lie underneath the mount point of the absent disk.
        QVERIFY(!QFileInfo::exists(unmounted));
        if (readOnly)
            QCOMPARE(filesIn(guest), (QMap<QString, QByteArray>()));
    }

    void oddCoordinatorLockIsNamed_data()
    {
        // Each kind is used twice: to plant the entry and, word for word, in the expected refusal.
        QTest::addColumn<QString>("kind");
        QTest::addRow("FIFO") << "FIFO";
        QTest::addRow("folder") << "folder";
        QTest::addRow("socket") << "socket";
        QTest::addRow("link") << "link";
    }

    // Something that is no plain file at the coordinator lock's name stops
    // every start; the refusal names it, and the box says where it lies and
    // what to do. Nothing of the user's is moved or removed.
    void oddCoordinatorLockIsNamed()
    {
        QFETCH(QString, kind);
        TobrinTest::TempRoot temp;
        const QString root = temp.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(root));
        const QString lock = root + QStringLiteral("/backup-coordinator.lock");
        // The third path lies outside root, so it cannot add an entry to the listing at the end.
        QVERIFY(TobrinTest::plantEntry(lock, kind, temp.filePath(QStringLiteral("elsewhere"))));
        Session session(root, QStringLiteral("device"), coreModules());
        const TobrinApp::BackupStartup start = TobrinApp::recoverAtStart(session);
        QVERIFY(!start.goOn);
        const QString error = QStringLiteral("backup lock is linked: %1 is a %2, not a file").arg(lock, kind);
        QCOMPARE(start.errorLine, QStringLiteral("Backup recovery stopped: ") + error + u'\n');
        QVERIFY2(start.boxText.contains(u'\n' + lock + u'\n'), qPrintable(start.boxText));
        QVERIFY2(start.boxText.contains(QStringLiteral("请把它移到数据文件夹以外的地方，再重新启动豆团。")),
                 qPrintable(start.boxText));
        QVERIFY(start.boxText.endsWith(QStringLiteral("\n\n") + error));
        // QDir::System is needed for FIFOs, sockets and dangling links to be listed. One single
        // entry means that the odd lock stayed and no other file was made beside it.
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("backup-coordinator.lock")});
    }

    // The real program stops with exit code 22 and the named path; once the
    // FIFO is moved away, as the box says, the next start goes on.
    void oddCoordinatorLockStopsUntilMoved()
    {
        AppTest::IsolatedHome home;
        const QString guest = home.guestFolder();
        QVERIFY(QDir().mkpath(guest));
        const QString lock = guest + QStringLiteral("/backup-coordinator.lock");
        QVERIFY(TobrinTest::plantEntry(lock, QStringLiteral("FIFO")));
        QByteArray errors;
        expectStop(home, &errors);
        const QString line = QStringLiteral(
                                 "Backup recovery stopped: backup lock is linked: %1 is a FIFO, not a file\n")
                                 .arg(lock);
        QVERIFY2(errors.contains(line.toUtf8()), errors.constData());
        // It exists and is still no plain file, so the stopped start has not put a lock file in
        // its place.
        QVERIFY(QFileInfo(lock).exists() && !QFileInfo(lock).isFile());

        // A rename moves the FIFO without opening it; opening one can block until the other end is
        // opened too.
        QVERIFY(QFile::rename(lock, home.root.filePath(QStringLiteral("odd-lock"))));
        QProcess program;
        runToWindow(program, home);
        quitCleanly(program);
    }

    void userCopiesSurviveAStart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        // Suffixes a person might choose. They share the farm file's name as their beginning, so a
        // clean-up that went by the beginning alone would delete them.
        for (const char *kept : {"backup", "broken", "before", "manual"})
            QTest::addRow("farm-v1.json.%s", kept)
                << QStringLiteral("farm-v1.json.") + QLatin1String(kept) << false;
        QTest::addRow("a copy our writer left")
            << TobrinTest::writerCopyName(QStringLiteral("farm-v1.json")) << true;
    }

    // The copies a user keeps beside the farm stay through a start, private
    // as a copy of ours would be; a copy our writer left when killed goes.
    void userCopiesSurviveAStart()
    {
        QFETCH(QString, name);
        QFETCH(bool, removed);
        AppTest::IsolatedHome home;
        const QString guest = home.guestFolder();
        QVERIFY(QDir().mkpath(guest));
        const QString copy = guest + u'/' + name;
        const QByteArray bytes("{\"coins\":999}");
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        // With the mode a copy of ours would have, the name is what is left to tell the user's
        // file from a leftover.
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner));

        QProcess program;
        runToWindow(program, home);
        quitCleanly(program);
        // Shows that the start got as far as writing the farm, so a copy that is still there was
        // not spared by an early stop.
        QVERIFY(QFileInfo(guest + QStringLiteral("/farm-v1.json")).isFile());
        QCOMPARE(QFileInfo::exists(copy), !removed);
        if (!removed)
            QCOMPARE(filesIn(guest).value(name), bytes);
    }

    // HOME and the XDG folders below a linked parent: the program starts, its
    // files land in the real folders, and the content opening at start gets
    // past the updates folder and makes its partition.
    void linkedHomeStarts()
    {
        const AppTest::IsolatedHome home(AppTest::IsolatedHome::Linked);
        QProcess program;
        runToWindow(program, home);
        // The files are looked up by their real path, not through the link that the program was
        // given.
        const QString app = home.resolved(QStringLiteral("data/QuorvaleTobrin/TobrinQt"));
        for (const char *file : {"farm-v1.json", "local-tools-v1.json", "schedule-local-v1.json",
                                 "shortcuts-local-v1.json", "backup-coordinator.lock"})
            QVERIFY2(QFileInfo(app + QStringLiteral("/f1-guest/") + QLatin1String(file)).isFile(), file);
        // The content opens on its own time after the window shows, so the test waits for it. The
        // pattern finds a state.json at whatever depth below the updates folder and expects
        // exactly one.
        QTRY_COMPARE_WITH_TIMEOUT(AppTest::IsolatedHome::filesBelow(app + QStringLiteral("/updates"))
                                      .filter(QRegularExpression(QStringLiteral("/state\\.json\\z")))
                                      .size(),
                                  1, 30000);
        quitCleanly(program);
    }

    // The interface check's three farm actions are saved in its temporary
    // folder below a linked TMPDIR, and its evidence lands below the link.
    void interfaceCheckBelowALinkedParent()
    {
        const AppTest::IsolatedHome home(AppTest::IsolatedHome::Linked);
        QProcess program;
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        // The output folder is passed by its path through the link, while the picture is looked
        // for below at the real path.
        program.start(QStringLiteral(TOBRIN_PROGRAM),
                      {QStringLiteral("--check-ui"), QStringLiteral("--check-ui-output"),
                       home.at(QStringLiteral("evidence"))});
        QVERIFY(program.waitForFinished(120000));
        QVERIFY2(program.exitCode() == 0, program.readAllStandardError().constData());
        QVERIFY(QFileInfo(home.resolved(QStringLiteral("evidence/farm-offscreen.png"))).isFile());
    }

    void interfaceCheckPasses()
    {
        AppTest::IsolatedHome home;
        QProcess program;
        QProcessEnvironment env = home.environment();
        // The offscreen platform draws without an X server, so this run does not depend on the
        // test's display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TOBRIN_PROGRAM), {QStringLiteral("--check-ui")});
        QVERIFY(program.waitForFinished(120000));
        QCOMPARE(program.exitCode(), 0);
    }
};

int main(int argc, char *argv[])
{
    // Made before the application and the test, so DISPLAY is set when initTestCase reads it and
    // the server outlives each program they start. Without a display no test runs and the exit
    // code is 1.
    TobrinTest::XServer server;
    if (!server.startAsDisplay(QSize(1366, 900), false))
        return 1;
    // The test opens no window itself, so the core application is enough.
    QCoreApplication app(argc, argv);
    BackupStartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
