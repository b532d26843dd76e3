// The update controller over a scripted driver, and over the real driver on
// a local service for the withdrawal of a running download.

#include "driverrig.h"
#include "core/fail.h"
#include "fakedriver.h"
#include "software/softwareupdatecontroller.h"
#include "software/updatenotice.h"
#include "noticestage.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace TobrinSoftware;
using TobrinTest::DriverRig;
using TobrinTest::FakeDriver;
using TobrinTest::HttpFault;
using TobrinTest::SoftwareService;

// Drives SoftwareUpdateController through its public calls and compares the exact status texts,
// the signals and what reaches the driver. Most tests build a Rig, whose log records the
// controller's calls to a fake driver and keeps the status callback, so a test can also speak as
// the driver. Two flags in Rig decide what the idle predicate answers, and tests flip them between
// calls. Other tests use the real driver factory on a temporary installation, or a real driver
// against a local service. The metatype declaration lets UpdateNotice travel through QTest data
// columns and QFETCH.
Q_DECLARE_METATYPE(TobrinSoftware::UpdateNotice)

namespace {

const QString kUnavailableText = QStringLiteral("当前安装暂不支持自动更新。");
const QString kReadyText = QStringLiteral("可手动检查软件更新。");
const QString kBusyUserText = QStringLiteral("请结束当前互动后再检查软件更新。");
const QString kCannotInstallText = QStringLiteral("当前状态不允许安装，请重新检查更新。");
const QString kCancelledText = QStringLiteral("已取消软件更新，当前版本继续运行。");
const QString kWithdrawnText = QStringLiteral("互动状态已改变，软件更新已撤回，可重新检查。");
// %1 takes the path of the link itself, not of its target, so the user is told which entry to
// replace.
const QString kLinkText = QStringLiteral(
    "“%1”是符号链接，软件更新只在不含链接的路径上进行；用实际文件夹代替该链接即可更新。");
const QString kRecoveryText = QStringLiteral(
    "上次安装没有完成，留下了标记“%1”。请重新运行完整的安装程序；确认安装完好后也可删除该标记。");
// Only the scheme and host; the check test expects the controller to add the path and query. With
// the fake driver this address is recorded, not contacted.
const QUrl kOrigin(QStringLiteral("https://updates.example"));

// A controller over a fake driver, with the predicate and the log in the test's hands. The lambdas
// capture this, so a Rig has to stay at the address where it was built.
struct Rig
{
    explicit Rig(bool withDriver = true, const QString &stateDirectory = {})
    {
        // Built in the constructor body, when log, idle and throwing are already initialised,
        // because the controller may call either lambda while it is being constructed.
        controller = std::make_unique<SoftwareUpdateController>(
            kOrigin, SoftwareDriverOptions{{}, stateDirectory, 17},
            [this] {
                // Tested before idle, so a throwing predicate hides whatever idle says.
                if (throwing)
                    TobrinCore::fail("broken");
                return idle;
            },
            nullptr,
            [this, withDriver](const StatusCallback &status, const SoftwareDriverOptions &) {
                // Kept even when no driver is returned. Calling log.status(text) later plays the
                // part of a driver that reports progress.
                log.status = status;
                // An empty pointer is how a factory says that updates are unavailable here.
                return withDriver ? std::make_unique<FakeDriver>(&log) : std::unique_ptr<SoftwareDriver>();
            });
    }

    FakeDriver::Log log;
    bool idle = true;
    bool throwing = false;
    // Declared last, so it is destroyed first: the fake driver holds a pointer to log, and the
    // predicate reads the flags above.
    std::unique_ptr<SoftwareUpdateController> controller;
};

} // namespace

class ControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void withoutDriverNothingHappens()
    {
        Rig rig(false);
        // The spies are attached after construction, so they count only what the four calls below
        // cause.
        QSignalSpy status(rig.controller.get(), &SoftwareUpdateController::statusChanged);
        QSignalSpy busy(rig.controller.get(), &SoftwareUpdateController::busyChanged);
        QSignalSpy canInstall(rig.controller.get(), &SoftwareUpdateController::canInstallChanged);
        QVERIFY(!rig.controller->available());
        QCOMPARE(rig.controller->status(), kUnavailableText);
        QCOMPARE(rig.controller->detail(), QString());
        rig.controller->check();
        rig.controller->install();
        rig.controller->cancel();
        rig.controller->reevaluate();
        QCOMPARE(rig.controller->status(), kUnavailableText);
        QVERIFY(!rig.controller->busy() && !rig.controller->canInstall());
        // Counts cannot be negative, so a sum of zero means that none of the three signals was
        // emitted.
        QCOMPARE(status.count() + busy.count() + canInstall.count(), 0);
    }

    void offWithAReason_data()
    {
        QTest::addColumn<QString>("change");
        // The data function runs before the test has its temporary folder, so the path is written
        // as a placeholder and filled in at the comparison.
        QTest::addColumn<QString>("detail"); // "@root": the root
        QTest::addRow("link on the way to the installation")
            << "link" << kLinkText.arg(u"@root/data/Programs"_qs);
        QTest::addRow("installation cut mid-way")
            << "marker" << kRecoveryText.arg(u"@root/data/Programs/Quorvale/TobrinQt/install-recovery"_qs);
        // This test is not the installed program: off, with nothing to act on.
        QTest::addRow("not the installed program") << ""
                                                   << "";
    }

    // The real factory on a real installation: updates are off, and the
    // panel's detail says why where the user can act.
    void offWithAReason()
    {
        QFETCH(QString, change);
        QFETCH(QString, detail);
        const TobrinTest::TempRoot root;
        TobrinTest::InstallFixture install(root);
        QVERIFY(install.isValid() && !install.install().isEmpty());
        if (change == u"link") {
            // The programs folder moved to another disk and linked back.
            const QString moved = root.filePath(u"disk/Programs"_qs);
            // The target's parent must exist first, since a rename does not create it. The rename
            // then frees the old name for the link.
            QVERIFY(QDir().mkpath(root.filePath(u"disk"_qs)));
            QVERIFY(QDir().rename(root.filePath(u"data/Programs"_qs), moved));
            QVERIFY(QFile::link(moved, root.filePath(u"data/Programs"_qs)));
        } else if (change == u"marker") {
            // The marker is written empty: its presence is enough to produce the recovery text,
            // whatever it contains.
            QVERIFY(root.write(u"data/Programs/Quorvale/TobrinQt/install-recovery"_qs, {}));
        }
        const SoftwareDriverOptions options{TobrinTest::SoftwareReleaseBuilder().publicKey(),
                                            root.filePath(u"guest/software-update"_qs), 17};
        // The predicate answers idle throughout, so a busy user cannot be the reason that updates
        // are off.
        SoftwareUpdateController controller(
            kOrigin, options, [] { return true; }, nullptr, &makeSoftwareDriver);
        QVERIFY(!controller.available());
        QCOMPARE(controller.status(), kUnavailableText);
        // With a root of /tmp/x, the link row expects /tmp/x/data/Programs inside the sentence.
        // The third row stays empty, so a plain "off" must not invent a reason.
        QCOMPARE(controller.detail(), detail.replace(u"@root"_qs, root.path()));
    }

    // Each expected text is built from the step, then the cause with its path if there is one,
    // then an ending chosen by the last field: true gives the reopened ending, false the one that
    // asks for the full installer.
    void noticeOfTheLastUpdate_data()
    {
        using Step = UpdateNotice::Step;
        using Cause = UpdateNotice::Cause;
        QTest::addColumn<UpdateNotice>("notice");
        QTest::addColumn<bool>("withDriver");
        QTest::addColumn<QString>("text");
        const QString started = u"。已重新打开原来的版本。"_qs;
        const QString notStarted = u"。原来的版本未通过检查，没有自动打开；请重新运行完整的安装程序。"_qs;
        const QString after = u"上次软件更新安装后的检查未通过，新版本未被采用"_qs;
        QTest::addRow("new folder open, old program back")
            << UpdateNotice{Step::AfterInstaller, Cause::OpenToOthers, u"/i/versions/2-ab"_qs, 30, true}
            << false << after + u"：“/i/versions/2-ab”可被其他用户修改"_qs + started;
        QTest::addRow("another program, old one gone")
            << UpdateNotice{Step::AfterInstaller, Cause::ProgramMismatch, {}, 30, false} << false
            << after + u"：新版本的程序与已验证的版本不符"_qs + notStarted;
        // The number shows up in the text only for a failed installer, here as exit code 2; the
        // rows with 30 do not mention it. Cause::None adds no cause clause.
        QTest::addRow("installer failed, old program back")
            << UpdateNotice{Step::InstallerFailed, Cause::None, {}, 2, true} << true
            << u"上次软件更新的安装程序失败（退出代码 2）"_qs + started;
        QTest::addRow("state changed before the installer")
            << UpdateNotice{Step::BeforeInstaller, Cause::StateChanged, {}, 30, false} << true
            << u"上次软件更新在安装前的最后检查中被拒绝，安装未进行：安装状态在程序退出后被改动"_qs
                + notStarted;
    }

    // What the helper left about an update that installed nothing is the
    // first status of the next start, told once.
    void noticeOfTheLastUpdate()
    {
        QFETCH(UpdateNotice, notice);
        QFETCH(bool, withDriver);
        QFETCH(QString, text);
        const TobrinTest::TempRoot root;
        const QString state = TobrinTest::stateWithNotice(root, notice);
        QVERIFY(!state.isEmpty());
        {
            // The inner scope ends the first controller before the second is built, as two starts
            // of the program in a row would.
            Rig rig(withDriver, state);
            // The notice takes the place of both the ready text and the unavailable text, so it is
            // told even when there is no driver.
            QCOMPARE(rig.controller->status(), text);
            QVERIFY(rig.controller->noticeAtStart());
            QCOMPARE(rig.controller->available(), withDriver);
        }
        // Gone once told; the stage itself stays for the sweep.
        QCOMPARE(QDir(state + u"/update-0b6f1c2d-3e4f-4a5b-8c7d-9e0f1a2b3c4d"_qs)
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        Rig again(withDriver, state);
        QCOMPARE(again.controller->status(), withDriver ? kReadyText : kUnavailableText);
        QVERIFY(!again.controller->noticeAtStart());
    }

    void emptyPredicateIsRefused()
    {
        // The exception type matters: calling an empty std::function would throw
        // std::bad_function_call, which is not an invalid_argument and would fail here.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 SoftwareUpdateController(kOrigin, {}, {}, nullptr, {}));
    }

    void checkWaitsForTheUser_data()
    {
        QTest::addColumn<bool>("idle");
        QTest::addColumn<bool>("throwing");
        QTest::newRow("busy user") << false << false;
        // idle is true in this row, so only the exception can make the controller refuse. A
        // predicate that fails counts as a busy user.
        QTest::newRow("predicate throws") << true << true;
    }

    void checkWaitsForTheUser()
    {
        QFETCH(bool, idle);
        QFETCH(bool, throwing);
        Rig rig;
        QCOMPARE(rig.controller->status(), kReadyText);
        // Changed after construction; the predicate reads the flags at each call, so check() sees
        // the new values.
        rig.idle = idle;
        rig.throwing = throwing;
        rig.controller->check();
        QCOMPARE(rig.controller->status(), kBusyUserText);
        // The refusal comes before the driver is asked, so nothing has to be withdrawn.
        QVERIFY(rig.log.checks.isEmpty());
    }

    void checkAsksTheDriver()
    {
        Rig rig;
        rig.controller->check();
        QCOMPARE(rig.log.checks,
                 QList<QUrl>{QUrl(QStringLiteral(
                     "https://updates.example/v1/software?path=app/qt/windows-x64/releases-v1.json"))});
        // Busy from the moment of the check, before the driver has reported anything.
        QVERIFY(rig.controller->busy());
        rig.controller->check(); // busy: ignored
        QCOMPARE(rig.log.checks.size(), 1);
        rig.log.status(QStringLiteral("正在下载完整性已验证的 Windows 更新…"));
        QCOMPARE(rig.controller->status(), QStringLiteral("正在下载完整性已验证的 Windows 更新…"));
    }

    void cancelDropsLaterDriverTexts()
    {
        Rig rig;
        rig.controller->cancel(); // not busy: nothing
        QCOMPARE(rig.log.cancels, 0);
        QCOMPARE(rig.controller->status(), kReadyText);

        rig.controller->check();
        rig.controller->cancel();
        QCOMPARE(rig.log.cancels, 1);
        QCOMPARE(rig.controller->status(), kCancelledText);
        // A driver may still report after it was cancelled. That late text must not replace the
        // cancelled message.
        rig.log.status(QStringLiteral("更新下载未完成，保留当前安装。"));
        QCOMPARE(rig.controller->status(), kCancelledText);

        // A new check lifts the block, and driver texts reach the status again.
        rig.controller->check();
        rig.log.status(QStringLiteral("已是最新版本。"));
        QCOMPARE(rig.controller->status(), QStringLiteral("已是最新版本。"));
    }

    void installOnlyWhenTheDriverCan()
    {
        Rig rig;
        rig.controller->check();
        rig.log.canInstall = true;
        rig.controller->install();
        QCOMPARE(rig.log.installs, 1);
        QCOMPARE(rig.log.cancels, 0);

        // The driver can lose its readiness between two calls, so install() has to ask again. A
        // refusal also cancels the driver, which is why cancels goes from 0 to 1 while installs
        // stays at 1.
        rig.log.canInstall = false;
        rig.controller->install();
        QCOMPARE(rig.log.installs, 1);
        QCOMPARE(rig.log.cancels, 1);
        QCOMPARE(rig.controller->status(), kCannotInstallText);
    }

    void reevaluateWithdrawsOnlyWhenNeeded()
    {
        Rig rig;
        rig.idle = false;
        // The user is busy but no update is running, so there is nothing to cancel.
        rig.controller->reevaluate(); // nothing under way
        QCOMPARE(rig.log.cancels, 0);
        rig.idle = true;
        rig.controller->check();
        // An update is running and the user is idle, so it goes on undisturbed.
        rig.controller->reevaluate();
        QCOMPARE(rig.log.cancels, 0);
        // As in check(), an exception from the predicate counts as not idle, and the running
        // update is withdrawn.
        rig.throwing = true;
        rig.controller->reevaluate();
        QCOMPARE(rig.log.cancels, 1);
        QCOMPARE(rig.controller->status(), kWithdrawnText);
    }

    void shutdownIsFinal()
    {
        Rig rig;
        rig.controller->check();
        rig.controller->shutdown();
        // Readable after the driver is gone because the log belongs to the Rig, not to the driver.
        QVERIFY(rig.log.destroyed);
        QCOMPARE(rig.log.cancels, 1);
        // Taken after the shutdown: the later calls, a second shutdown among them, must leave this
        // text as it is.
        const QString status = rig.controller->status();
        rig.controller->check();
        rig.controller->install();
        rig.controller->cancel();
        rig.controller->shutdown();
        QCOMPARE(rig.controller->status(), status);
        QCOMPARE(rig.log.checks.size(), 1);
        QVERIFY(!rig.controller->available() && !rig.controller->busy());
    }

    void interactionWithdrawsARunningDownload()
    {
        DriverRig rig;
        QVERIFY(rig.fixture.valid && rig.service.listen());
        rig.service.setDocument(rig.fixture.release.document());
        // The stalled installer response holds the download open, so the withdrawal surely meets
        // one that is still running.
        rig.service.setFault(SoftwareService::installerPath(QStringLiteral("TobrinQt-setup-2.exe")),
                             TobrinTest::httpFault(HttpFault::Stall));
        bool idle = true;
        // The clock reads the fixture's time at each call, so the result does not depend on the
        // machine's date. idle and seam are captured by reference below and declared before the
        // controller, so they outlive it.
        const Internal::DriverSeam seam{rig.service.origin(), rig.limits,
                                        TobrinCore::WallSecondsClock([&rig] { return rig.fixture.now; })};
        SoftwareUpdateController controller(
            rig.service.origin(), rig.fixture.options(), [&idle] { return idle; }, nullptr,
            [&](const StatusCallback &status, const SoftwareDriverOptions &options) {
                return Internal::makeDriver(options, status, rig.fixture.launcher(), {}, seam);
            });
        QVERIFY(controller.available());
        controller.check();
        // Two requests: the release document, then the installer that stalls.
        QTRY_COMPARE(rig.service.requests().size(), 2);
        QCOMPARE(rig.fixture.stages().size(), 1);
        QCOMPARE(controller.status(), TobrinTest::kDownloadingText);

        idle = false; // a breathing session starts
        // Nothing here calls reevaluate(). The controller has to notice the change by itself while
        // QTRY_COMPARE runs the event loop.
        QTRY_COMPARE(controller.status(), kWithdrawnText);
        QVERIFY(!controller.busy());
        // The withdrawal also removes the stage that was created for the download.
        QVERIFY(rig.fixture.stages().isEmpty());

        controller.shutdown();
        controller.check();
        QCOMPARE(rig.service.requests().size(), 2);
    }
};

// Needs no GUI platform but still provides the application object and event loop that the signals
// and the local service rely on.
QTEST_GUILESS_MAIN(ControllerTest)
#include "tst_controller.moc"
