// The predicates over the program's objects, each condition made false on
// real stores, and the main window's placement on a screen.

#include "app/shellpredicates.h"
#include "core/fail.h"
#include "app/softwarestartup.h"
#include "app/startuproots.h"
#include "app/windowchrome.h"
#include "app/windowgeometry.h"
#include "backup/backupcontroller.h"
#include "backup/backupsession.h"
#include "keyedtargets.h"
#include "shortcuts/shortcutstore.h"
#include "stores/farmstore.h"
#include "stores/localtools.h"
#include "stores/schedulestore.h"
#include "temproot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <limits>
#include <stdexcept>

#include <memory>

using namespace TobrinApp;
using namespace TobrinStores;

namespace {

// Real stores in a temporary root; each switch of the context starts idle.
struct Shell
{
    // Builds the stores in dependency order and then points the context at them. The callbacks
    // handed out here capture `this`, so a Shell has to stay where it was constructed for as long
    // as they can be called.
    explicit Shell(bool corruptTools)
    {
        // The lone brace is incomplete JSON. It has to be on disk before LocalTools is constructed
        // below, which is why corruption is a constructor argument and not a breaker that runs on
        // a finished Shell.
        if (corruptTools)
            root.write(QStringLiteral("local-tools-v1.json"), "{");
        // The farm comes first because its profile and pet instance IDs are passed to the other
        // stores and to the backup owner, so that all of them belong to the same profile.
        farm = std::make_unique<FarmStore>(root.path(), QString(), QString());
        tools = std::make_unique<LocalTools>(root.path(), farm->profileID(), farm->petInstanceID(),
                                             LocalTools::WallClock{}, LocalTools::MonotonicSeconds{}, false);
        schedule = std::make_unique<ScheduleStore>(root.path(), farm->profileID(), farm->petInstanceID(),
                                                   ScheduleStore::Now{}, false);
        shortcuts = std::make_unique<TobrinShortcuts::ShortcutStore>(
            root.path(), farm->profileID(), farm->petInstanceID(),
            std::make_shared<TobrinTest::KeyedTargets>(), TobrinShortcuts::ShortcutStore::Opener{},
            TobrinShortcuts::ShortcutStore::Clock{});
        // The context borrows raw pointers while Shell keeps ownership. Code that replaces one of
        // the owned objects must also set the matching pointer here again.
        context.shortcuts = shortcuts.get();
        // Passed by address, so a breaker that sets the flag later is seen by the next predicate
        // call.
        context.quitting = &quitting;
        context.farm = farm.get();
        context.tools = tools.get();
        context.schedule = schedule.get();
        // These callbacks read the flags when they are called, not now. A test can therefore flip
        // a flag after construction without touching the context.
        context.petDragging = [this] { return dragging; };
        context.modalActive = [this] { return modal; };
        context.contentBusy = [this] { return contentBusy; };
        context.playerIdle = [this] { return playerIdle; };
        context.migrationPreviewOpen = [this] { return migrationOpen; };
        context.softwareBusy = [this] { return softwareBusy; };
        // One key serves both the session and the controller's owner, so the two agree on the
        // device.
        const QString device = QStringLiteral("test-device-key");
        session = std::make_unique<TobrinBackup::Session>(root.path(), device, TobrinBackup::coreModules());
        // The fingerprint and readiness callbacks go through the same context that the tests
        // change, so the controller judges the state at the time of the call. The clock always
        // answers 1000, which keeps real time out of the results.
        controller = std::make_unique<TobrinBackup::Controller>(
            session.get(), TobrinBackup::Owner{farm->profileID(), farm->petInstanceID(), device},
            [this] { return backupFingerprints(context); }, [this] { return backupReady(context); },
            TobrinBackup::Controller::Clock([] { return qint64(1000); }));
        // Set last, since neither object exists before this point. The controller's callbacks hold
        // the context through `this` and so also see these two pointers once they are set.
        context.backupSession = session.get();
        context.backupController = controller.get();
    }

    // A backup preview of the profile itself.
    void previewBackup()
    {
        // The export goes to the second temporary root, which keeps the backup file out of the
        // profile folder it was made from. A failing QVERIFY here marks the test as failed but by
        // default returns only from this helper, and the calling breaker carries on.
        const QString path = outside.filePath(QStringLiteral("backup.json"));
        QVERIFY(controller->exportTo(path));
        // The preview gets a function that reads the file, not its content. The file must have
        // been exported before this call, and `outside` must still exist whenever the function
        // runs.
        QVERIFY(controller->previewRestore([this] { return outside.read(QStringLiteral("backup.json")); },
                                           QStringLiteral("backup.json"), QStringLiteral("restore")));
    }

    // Members are destroyed in reverse order, so this folder outlives every store that was given
    // its path. Keep it above them.
    TobrinTest::TempRoot root;
    std::unique_ptr<FarmStore> farm;
    std::unique_ptr<LocalTools> tools;
    std::unique_ptr<ScheduleStore> schedule;
    std::unique_ptr<TobrinShortcuts::ShortcutStore> shortcuts;
    TobrinTest::TempRoot outside;
    // Declared before the controller, which holds a raw pointer to it, so that on destruction the
    // controller goes first.
    std::unique_ptr<TobrinBackup::Session> session;
    std::unique_ptr<TobrinBackup::Controller> controller;
    // The context holds the address of this flag, while the flags below are reached through
    // lambdas.
    bool quitting = false;
    bool dragging = false;
    bool modal = false;
    bool migrationOpen = false;
    bool contentBusy = false;
    // The one flag that starts true, because here true is the idle state. Its breaker therefore
    // clears it, where the others set theirs.
    bool playerIdle = true;
    bool softwareBusy = false;
    ShellContext context;
};

using Breaker = std::function<void(Shell &)>;
using Predicate = bool (*)(const ShellContext &);

} // namespace

// Registers the type with Qt's meta-type system, which carries the values of test data columns.
// The macro belongs at global scope, hence its place after the anonymous namespace is closed.
Q_DECLARE_METATYPE(Breaker)
Q_DECLARE_METATYPE(Predicate)

class TestShell : public QObject
{
    Q_OBJECT

    TobrinTest::TempRoot m_root;

private slots:
    // Each row takes a Shell that is otherwise idle and spoils one thing, so a false result can be
    // traced to that condition. A new condition in a predicate needs a row here, or nothing shows
    // that it counts.
    void eachConditionCounts_data()
    {
        QTest::addColumn<Predicate>("predicate");
        QTest::addColumn<bool>("corruptTools");
        QTest::addColumn<Breaker>("breaker");

        // Used by the rows with corrupt tools: their fault is already in place when the
        // constructor returns, so there is nothing left to break.
        const Breaker none = [](Shell &) {};
        // A writer that reports -1 makes the next save fail. Replacing the writer changes nothing
        // by itself, so loosen is called to force a save, and its false result confirms that the
        // failure took place.
        const Breaker farmFails = [](Shell &s) {
            s.farm->setWriterForTesting([](QIODevice &, const QByteArray &) { return qint64(-1); });
            QVERIFY(!s.farm->loosen(0));
        };
        // Starting the exercise and showing it are separate states. The backup rows use the first,
        // the content rows the second and the software rows both, so the two breakers cannot be
        // merged.
        const Breaker breathing = [](Shell &s) { s.tools->startBreathing(); };
        const Breaker breathingShown = [](Shell &s) { s.tools->presentBreathing(true); };
        const Breaker scheduleEnded = [](Shell &s) { s.schedule->endSession(); };
        const Breaker editing = [](Shell &s) { s.schedule->beginEditing(); };
        const Breaker quitting = [](Shell &s) { s.quitting = true; };
        const Breaker dragging = [](Shell &s) { s.dragging = true; };
        const Breaker modal = [](Shell &s) { s.modal = true; };
        const Breaker contentBusy = [](Shell &s) { s.contentBusy = true; };
        const Breaker playing = [](Shell &s) { s.playerIdle = false; };
        const Breaker softwareBusy = [](Shell &s) { s.softwareBusy = true; };
        const Breaker backupPreview = [](Shell &s) { s.previewBackup(); };
        // A restore can only be queued from an open preview: confirm takes the id that the preview
        // carries, so previewBackup has to run first.
        const Breaker restoreQueued = [](Shell &s) {
            s.previewBackup();
            QVERIFY(s.controller->confirm(s.controller->preview().value(QStringLiteral("id")).toString()));
        };
        // The session is rebuilt on a relative root path, unlike the absolute one of the fixture.
        // The assignment destroys the former session, so the context is given the new pointer.
        const Breaker sessionStopped = [](Shell &s) {
            s.session = std::make_unique<TobrinBackup::Session>(
                QStringLiteral("relative"), QStringLiteral("key"), TobrinBackup::coreModules());
            s.context.backupSession = s.session.get();
        };
        const Breaker migration = [](Shell &s) { s.migrationOpen = true; };

        // The typed constant gives each row a value of exactly the column's type, which QTest
        // checks as rows are filled.
        const Predicate backup = &backupReady;
        QTest::addRow("backup: farm unhealthy") << backup << false << farmFails;
        QTest::addRow("backup: tools unhealthy") << backup << true << none;
        // A bare lambda has its own type and would not match the column, hence the explicit
        // Breaker around it.
        QTest::addRow("backup: shortcuts unhealthy")
            << backup << false << Breaker([](Shell &s) { s.shortcuts->endSession(); });
        QTest::addRow("backup: breathing under way") << backup << false << breathing;
        QTest::addRow("backup: schedule ended") << backup << false << scheduleEnded;
        QTest::addRow("backup: schedule being edited") << backup << false << editing;

        // Switching content and updating the software exclude each other: these rows include a
        // busy software update, and the software rows below include busy content.
        const Predicate content = &contentSwitchAllowed;
        QTest::addRow("content: quitting") << content << false << quitting;
        QTest::addRow("content: breathing shown") << content << false << breathingShown;
        QTest::addRow("content: tools not ready") << content << true << none;
        QTest::addRow("content: pet dragged") << content << false << dragging;
        QTest::addRow("content: schedule being edited") << content << false << editing;
        QTest::addRow("content: modal dialog") << content << false << modal;
        QTest::addRow("content: backup preview open") << content << false << backupPreview;
        QTest::addRow("content: restore queued") << content << false << restoreQueued;
        QTest::addRow("content: migration preview open") << content << false << migration;
        QTest::addRow("content: software update busy") << content << false << softwareBusy;

        // The longest list. Besides the reasons it shares with the two groups above, a stopped
        // backup session and a playing pet must each hold an update back.
        const Predicate software = &softwareUpdateIdle;
        QTest::addRow("software: quitting") << software << false << quitting;
        QTest::addRow("software: content busy") << software << false << contentBusy;
        QTest::addRow("software: farm unhealthy") << software << false << farmFails;
        QTest::addRow("software: tools unhealthy") << software << true << none;
        QTest::addRow("software: breathing shown") << software << false << breathingShown;
        QTest::addRow("software: breathing under way") << software << false << breathing;
        QTest::addRow("software: schedule ended") << software << false << scheduleEnded;
        QTest::addRow("software: schedule being edited") << software << false << editing;
        QTest::addRow("software: modal dialog") << software << false << modal;
        QTest::addRow("software: pet dragged") << software << false << dragging;
        QTest::addRow("software: backup session stopped") << software << false << sessionStopped;
        QTest::addRow("software: backup preview open") << software << false << backupPreview;
        QTest::addRow("software: restore queued") << software << false << restoreQueued;
        QTest::addRow("software: migration preview open") << software << false << migration;
        QTest::addRow("software: pet playing") << software << false << playing;
    }

    // Runs a predicate twice, on an idle Shell and on a broken one, and expects true and then
    // false.
    void eachConditionCounts()
    {
        QFETCH(Predicate, predicate);
        QFETCH(bool, corruptTools);
        QFETCH(Breaker, breaker);

        // Without this check a predicate that was false for some other reason, or always, would
        // pass every row.
        Shell idle(false);
        QVERIFY(predicate(idle.context));

        // A second Shell with its own temporary roots, so the idle one cannot influence the
        // result.
        Shell shell(corruptTools);
        breaker(shell);
        QVERIFY(!predicate(shell.context));
    }

    // Whenever the backup is not ready, its text names the part that holds
    // it back; while it is ready there is no text.
    void backupNotReadyNamesThePart_data()
    {
        // The text column holds plain literals, which QTest converts from UTF-8 to QString. Each
        // is the beginning of the expected message, not necessarily the whole of it.
        QTest::addColumn<bool>("corruptTools");
        QTest::addColumn<Breaker>("breaker");
        QTest::addColumn<QString>("text");
        QTest::addRow("farm unhealthy") << false << Breaker([](Shell &s) {
            s.farm->setWriterForTesting([](QIODevice &, const QByteArray &) { return qint64(-1); });
            QVERIFY(!s.farm->loosen(0));
        }) << "备份暂不可用：农场存档未就绪。";
        QTest::addRow("tools unhealthy")
            << true << Breaker([](Shell &) {}) << "备份暂不可用：陪伴设置未就绪。";
        QTest::addRow("shortcuts ended") << false << Breaker([](Shell &s) { s.shortcuts->endSession(); })
                                         << "备份暂不可用：快捷方式未就绪。";
        QTest::addRow("schedule ended")
            << false << Breaker([](Shell &s) { s.schedule->endSession(); }) << "备份暂不可用：日程未就绪。";
        QTest::addRow("breathing under way") << false << Breaker([](Shell &s) { s.tools->startBreathing(); })
                                             << "备份暂不可用：请先结束呼吸练习。";
        QTest::addRow("schedule being edited")
            << false << Breaker([](Shell &s) { s.schedule->beginEditing(); })
            << "备份暂不可用：请先保存或取消正在编辑的日程。";
    }

    // Ties the message to the predicate: the idle Shell must give an empty text, and the broken
    // one must be not ready and give the text of its row.
    void backupNotReadyNamesThePart()
    {
        QFETCH(bool, corruptTools);
        QFETCH(Breaker, breaker);
        QFETCH(QString, text);
        Shell idle(false);
        QCOMPARE(backupNotReady(idle.context), QString());
        Shell shell(corruptTools);
        breaker(shell);
        QVERIFY(!backupReady(shell.context));
        // Only the beginning is compared, so the message may go on with further detail. The second
        // argument prints the actual text when the check fails.
        QVERIFY2(backupNotReady(shell.context).startsWith(text), qPrintable(backupNotReady(shell.context)));
    }

    // Start-up resolves the base folders below a linked parent once: every
    // later QStandardPaths answer, and a helper started later, sees the
    // resolved folders; the data and updates folders are resolved too.
    void rootsBelowALinkedParent()
    {
        // Creates real/data and real/runtime, then a link named linked that points to real. Paths
        // given through linked must come back through real.
        TobrinTest::TempRoot temp;
        QVERIFY(QDir().mkpath(temp.filePath(QStringLiteral("real/data"))));
        QVERIFY(QDir().mkpath(temp.filePath(QStringLiteral("real/runtime"))));
        QVERIFY(QFile::link(temp.filePath(QStringLiteral("real")), temp.filePath(QStringLiteral("linked"))));
        // Both values are saved before they are overwritten, because the variables belong to the
        // whole process and later tests would otherwise inherit the temporary folders.
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_DATA_HOME", QFile::encodeName(temp.filePath(QStringLiteral("linked/data"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(temp.filePath(QStringLiteral("linked/runtime"))));
        TobrinApp::pinResolvedBaseFolders();
        // The results are copied while the changed environment is still in force; the comparisons
        // wait until it has been restored.
        const QString pinnedData = qEnvironmentVariable("XDG_DATA_HOME");
        const QString pinnedRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // A null value means that the variable was not set at all, which is different from set but
        // empty, so it is removed instead of being written back as an empty string.
        const auto restore = [](const char *name, const QByteArray &value) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        // Restoring comes before the first QCOMPARE because a failing comparison leaves the
        // function at once and would skip it.
        restore("XDG_DATA_HOME", dataHome);
        restore("XDG_RUNTIME_DIR", runtime);
        QCOMPARE(pinnedData, temp.filePath(QStringLiteral("real/data")));
        QCOMPARE(generic, pinnedData);
        QCOMPARE(pinnedRuntime, temp.filePath(QStringLiteral("real/runtime")));

        // The test makes real/data but never the app folder below it, so the link has to be
        // resolved although the end of the path may not exist. The suffixes are then appended:
        // linked/data/app with /f1-guest becomes real/data/app/f1-guest.
        const TobrinApp::Roots roots = TobrinApp::resolveRoots(
            temp.filePath(QStringLiteral("linked/data/app")), QStringLiteral("/f1-guest"),
            QStringLiteral("/updates"));
        QCOMPARE(roots.data, temp.filePath(QStringLiteral("real/data/app/f1-guest")));
        QCOMPARE(roots.updates, temp.filePath(QStringLiteral("real/data/app/updates")));
    }

    // Empties the optional callbacks and the two backup pointers, and expects all three predicates
    // to stay true. An empty playerIdle thus counts as idle, whereas one that returns false blocks
    // an update.
    void absentPartsCountAsIdle()
    {
        Shell shell(false);
        shell.context.petDragging = {};
        shell.context.modalActive = {};
        shell.context.contentBusy = {};
        shell.context.playerIdle = {};
        shell.context.backupSession = nullptr;
        shell.context.backupController = nullptr;
        shell.context.softwareBusy = {};
        QVERIFY(backupReady(shell.context));
        QVERIFY(contentSwitchAllowed(shell.context));
        QVERIFY(softwareUpdateIdle(shell.context));
    }

    // Compares each map entry with the revision of its store. The tools' revision is filed under
    // "preferences", so the key does not follow the member's name, and the size check catches an
    // additional entry.
    void fingerprintsAreTheStoresRevisions()
    {
        Shell shell(false);
        QMap<QString, QString> map = backupFingerprints(shell.context);
        QCOMPARE(map.value(QStringLiteral("farm")), shell.farm->revision());
        QCOMPARE(map.value(QStringLiteral("preferences")), shell.tools->revision());
        QCOMPARE(map.value(QStringLiteral("schedule")), shell.schedule->revision());
        QCOMPARE(map.value(QStringLiteral("shortcuts")), shell.shortcuts->revision());
        QCOMPARE(map.size(), 4);
        QCOMPARE(map.value(QStringLiteral("farm")).size(), 64);

        // An ended schedule must yield an empty fingerprint. QMap::value also returns an empty
        // string for a missing key, so this check accepts either form.
        shell.schedule->endSession();
        map = backupFingerprints(shell.context);
        QCOMPARE(map.value(QStringLiteral("schedule")), QString());
    }

    // The expected numbers leave 12 pixels free on each side and cap the size at 1120x820. For
    // 1366x768 without a frame, the width 1366 - 24 = 1342 is capped to 1120, and the height is
    // 768 - 24 = 744.
    void mainWindowPlacement_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("position");

        const QMargins none;
        // Left, top, right and bottom: this frame takes 8 pixels of width and 34 of height. On
        // 1366x768 the height becomes 768 - 24 - 34 = 710, and the content starts at (12 + 4, 12 +
        // 30) = (16, 42).
        const QMargins frame(4, 30, 4, 4);
        QTest::addRow("1366x768") << QRect(0, 0, 1366, 768) << none << QSize(640, 480) << QSize(1120, 744)
                                  << QPoint(12, 12);
        QTest::addRow("1366x768 framed")
            << QRect(0, 0, 1366, 768) << frame << QSize(640, 480) << QSize(1120, 710) << QPoint(16, 42);
        QTest::addRow("800x600") << QRect(0, 0, 800, 600) << none << QSize(640, 480) << QSize(776, 576)
                                 << QPoint(12, 12);
        QTest::addRow("800x600 framed")
            << QRect(0, 0, 800, 600) << frame << QSize(640, 480) << QSize(768, 542) << QPoint(16, 42);
        // The usual minimum of 640x480 does not fit here, so it shrinks with the window to 600 -
        // 24 = 576 by 400 - 24 = 376. A larger minimum would push the window past the area.
        QTest::addRow("600x400") << QRect(0, 0, 600, 400) << none << QSize(576, 376) << QSize(576, 376)
                                 << QPoint(12, 12);
        QTest::addRow("600x400 framed")
            << QRect(0, 0, 600, 400) << frame << QSize(568, 342) << QSize(568, 342) << QPoint(16, 42);
        // The area does not start at the origin, so its corner has to be added: 1366 + 12 = 1378
        // and 40 + 12 = 52. The height 1040 - 24 = 1016 is capped to 820.
        QTest::addRow("second screen")
            << QRect(1366, 40, 1920, 1040) << none << QSize(640, 480) << QSize(1120, 820) << QPoint(1378, 52);
        // 10 - 24 would be negative, so both sizes stop at 1x1.
        QTest::addRow("tiny") << QRect(0, 0, 10, 10) << none << QSize(1, 1) << QSize(1, 1) << QPoint(12, 12);
        // A frame no window manager can have drawn counts as none.
        const int most = std::numeric_limits<int>::max();
        // Adding two opposite sides of these frames would overflow an int, so the rows cover the
        // arithmetic as well as the rejection.
        const int least = std::numeric_limits<int>::min();
        QTest::addRow("frame near 2^31") << QRect(0, 0, 1366, 768) << QMargins(most, most, most, most)
                                         << QSize(640, 480) << QSize(1120, 744) << QPoint(12, 12);
        QTest::addRow("frame near -2^31") << QRect(0, 0, 1366, 768) << QMargins(least, least, least, least)
                                          << QSize(640, 480) << QSize(1120, 744) << QPoint(12, 12);
        // One bad side discards the whole frame: the valid top of 30 is ignored too, and the
        // position stays at (12, 12) instead of moving down to 42.
        QTest::addRow("frame with a negative side") << QRect(0, 0, 1366, 768) << QMargins(-4, 30, 4, 4)
                                                    << QSize(640, 480) << QSize(1120, 744) << QPoint(12, 12);
        // The sides add up to 800, the full width of the area, so no room is left for content. The
        // result equals the frameless 800x600 row.
        QTest::addRow("frame wider than the area") << QRect(0, 0, 800, 600) << QMargins(400, 30, 400, 4)
                                                   << QSize(640, 480) << QSize(776, 576) << QPoint(12, 12);
    }

    void mainWindowPlacement()
    {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QSize, minimum);
        QFETCH(QSize, size);
        QFETCH(QPoint, position);
        // Two positions come back: `position` is the content's corner, moved in by the frame's
        // left and top, while `framePosition` is the outer corner and does not depend on the
        // frame.
        const MainWindowGeometry g = mainWindowGeometry(available, frame);
        QCOMPARE(g.minimumSize, minimum);
        QCOMPARE(g.size, size);
        QCOMPARE(g.position, position);
        QCOMPARE(g.framePosition,
                 available.topLeft() + QPoint(12, 12)); // the frame's corner, inside the area
    }

    // In the second row neither the idleness test nor the factory is set, since the test fills
    // both in only for the throwing row.
    void softwareStartupFailures_data()
    {
        QTest::addColumn<bool>("throwingFactory");
        QTest::newRow("throwing driver factory") << true;
        QTest::newRow("no idleness test") << false;
    }

    // Either failure must give no controller and one fixed line on the error stream, and must not
    // let an exception out of startSoftwareUpdate.
    void softwareStartupFailures()
    {
        QFETCH(bool, throwingFactory);
        SoftwareStartup startup;
        startup.dataRoot = m_root.path();
        if (throwingFactory) {
            startup.idle = [] { return true; };
            // The written return type is needed because the body has no return statement to deduce
            // it from; the call to fail ends it.
            startup.factory = [](const TobrinSoftware::StatusCallback &,
                                 const TobrinSoftware::SoftwareDriverOptions &)
                -> std::unique_ptr<TobrinSoftware::SoftwareDriver> { TobrinCore::fail("broken"); };
        }
        // A temporary stream takes the place of the error output so that the message can be read
        // back. It has to be rewound first, because writing leaves the position at the end.
        std::FILE *errors = std::tmpfile();
        QVERIFY(errors);
        startup.errors = errors;
        QVERIFY(!startSoftwareUpdate(*QCoreApplication::instance(), startup));
        std::rewind(errors);
        char line[256] = {};
        QVERIFY(std::fgets(line, sizeof line, errors));
        std::fclose(errors);
        QCOMPARE(QByteArray(line),
                 QByteArray("Software update configuration unavailable; local application continues.\n"));
    }

    // With neither a signing key nor a factory set, start-up still returns a controller, but one
    // that is not available. Calling check must leave its status text unchanged.
    void defaultBuildHasNoUpdates()
    {
        SoftwareStartup startup;
        startup.dataRoot = m_root.path();
        startup.idle = [] { return true; };
        const auto controller = startSoftwareUpdate(*QCoreApplication::instance(), startup);
        QVERIFY(controller);
        QVERIFY(!controller->available());
        QCOMPARE(controller->status(), QStringLiteral("当前安装暂不支持自动更新。"));
        controller->check();
        QCOMPARE(controller->status(), QStringLiteral("当前安装暂不支持自动更新。"));
        // The root is shared by the test functions, which QTest runs in the order of declaration,
        // so an earlier one that left this folder behind would make this check fail.
        QVERIFY(!QFileInfo::exists(m_root.filePath(QStringLiteral("software-update"))));
    }

    void softwareStartupWiring()
    {
        struct Driver final : TobrinSoftware::SoftwareDriver
        {
            explicit Driver(int *cancels, bool *gone)
                : cancels(cancels)
                , gone(gone)
            { }
            ~Driver() override { *gone = true; }
            bool busy() const override { return true; }
            void check(const QUrl &) override { }
            void cancel() override { ++*cancels; }
            bool canInstall() const override { return false; }
            void install() override { }
            bool canShowUpdateWindow() const override { return false; }
            void showUpdateWindow() override { }
            int *cancels;
            bool *gone;
        };
        // Declared before the controller, and so destroyed after it: the factory and the driver
        // keep references and pointers to these variables.
        int cancels = 0;
        bool gone = false;
        bool idle = true;
        TobrinSoftware::SoftwareDriverOptions seen;
        QObject watched;
        SoftwareStartup startup;
        startup.dataRoot = m_root.path();
        // Start-up takes the key as Base64 and must hand the driver the decoded 32 bytes, which
        // the comparison with `publicKey` below confirms.
        startup.signingKeyBase64 = QByteArray(32, 'k').toBase64();
        startup.idle = [&idle] { return idle; };
        // Any signal can announce a change of state. objectNameChanged is handy because
        // setObjectName emits it whenever the name differs from the present one, hence the two
        // different names below.
        startup.changes = {changeSource(&watched, &QObject::objectNameChanged)};
        startup.factory = [&](const TobrinSoftware::StatusCallback &,
                              const TobrinSoftware::SoftwareDriverOptions &options) {
            seen = options;
            return std::make_unique<Driver>(&cancels, &gone);
        };
        const auto controller = startSoftwareUpdate(*QCoreApplication::instance(), startup);
        QVERIFY(controller && controller->available());
        QCOMPARE(seen.publicKey, QByteArray(32, 'k'));
        QCOMPARE(seen.stateDirectory, m_root.path() + QStringLiteral("/software-update"));
        QCOMPARE(seen.clientBuild, 17);

        // A change signal alone must not cancel: the idleness test still answers true. Only the
        // second signal, sent after `idle` turned false, may raise the count to 1.
        watched.setObjectName(QStringLiteral("idle"));
        QCOMPARE(cancels, 0);
        idle = false;
        watched.setObjectName(QStringLiteral("busy"));
        QCOMPARE(cancels, 1);

        // aboutToQuit is a private signal that outside code cannot emit, so it is invoked by name,
        // and the application does not really quit. The direct connection runs the handlers before
        // the call returns, so `gone` can be checked on the next line.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QVERIFY(gone);
        // The driver's busy always returned true, so a controller that still calls itself
        // available must no longer take its answer from the driver.
        QVERIFY(!controller->available() || !controller->busy());
    }

    // The result holds blue, green and red from high to low byte: f5, f3, ea becomes 0xEAF3F5. The
    // second colour has the same channels in decimal with an alpha of 10, which must not reach the
    // result.
    void captionColour()
    {
        QCOMPARE(toColorRef(QColor(QStringLiteral("#f5f3ea"))), 0xEAF3F5u);
        QCOMPARE(toColorRef(QColor(245, 243, 234, 10)), 0xEAF3F5u);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The software start-up tests
// rely on that instance existing.
QTEST_GUILESS_MAIN(TestShell)
#include "tst_shell.moc"
