// Stands in for the program in the end-to-end update test, installed as the
// program. "--origin <url> --state <folder> --log <file>" checks the local
// service, installs what it verified and quits as the program does, logging
// each status text; "--stay" never quits; "--hold <file>" waits, once the
// update is verified, until <file> exists before installing, and runs on after
// a failure, as the program does; "--probe" only tells by its exit
// code whether an update driver could be made (0) or not (4); "--profile"
// opens the guest's data folder as the program does at start (the backup
// session makes it below the application's data location) and keeps the
// state folder in it, in place of "--state". Started with no
// arguments, as the helper restarts a program, it leaves
// "$XDG_RUNTIME_DIR/harness-started-<pid>".
#include "testreleasekey.h"
#include "backup/backupmodule.h"
#include "backup/backupsession.h"
#include "core/filesafety.h"
#include "software/installlauncher.h"
#include "software/softwareupdate_p.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

using namespace TobrinSoftware;

namespace {

const QStringList kProgressTexts{QStringLiteral("正在下载完整性已验证的 Windows 更新…"),
                                 QStringLiteral("正在准备安全退出与安装…"),
                                 QStringLiteral("正在退出并安装，完成后会重新打开。")};

int recordStart()
{
    QFile marker(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/harness-started-")
                 + QString::number(QCoreApplication::applicationPid()));
    return marker.open(QIODevice::WriteOnly) ? 0 : 2;
}

// The guest's data folder of the program, made and held as at its start.
std::unique_ptr<TobrinBackup::Session> openProfile()
{
    QCoreApplication::setOrganizationName(QStringLiteral("QuorvaleTobrin"));
    QCoreApplication::setApplicationName(QStringLiteral("TobrinQt"));
    const QString root = TobrinCore::resolvedPath(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/f1-guest"));
    return std::make_unique<TobrinBackup::Session>(root, QStringLiteral("harness-device"),
                                                   TobrinBackup::coreModules());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() == 1)
        return recordStart();
    QCommandLineParser parser;
    const QCommandLineOption origin(QStringLiteral("origin"), {}, QStringLiteral("url"));
    const QCommandLineOption state(QStringLiteral("state"), {}, QStringLiteral("folder"));
    const QCommandLineOption logFile(QStringLiteral("log"), {}, QStringLiteral("file"));
    const QCommandLineOption stay(QStringLiteral("stay"));
    const QCommandLineOption probe(QStringLiteral("probe"));
    const QCommandLineOption hold(QStringLiteral("hold"), {}, QStringLiteral("file"));
    const QCommandLineOption profile(QStringLiteral("profile"));
    parser.addOptions({origin, state, logFile, stay, probe, hold, profile});
    parser.process(app);

    std::unique_ptr<TobrinBackup::Session> session;
    QString stateFolder = parser.value(state);
    if (parser.isSet(profile)) {
        session = openProfile();
        if (!session->healthy())
            return 5;
        stateFolder = session->root() + QStringLiteral("/software-update");
    }
    const SoftwareDriverOptions options{QByteArray::fromHex(TOBRIN_TEST_RELEASE_KEY_HEX), stateFolder, 17};
    std::shared_ptr<WindowsInstallLauncher> launcher;
    try {
        launcher = makeWindowsInstallLauncher(options);
    } catch (const std::exception &) {
        return 4;
    }
    QFile log(parser.value(logFile));
    if (!parser.isSet(probe) && !log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return 2;

    std::unique_ptr<SoftwareDriver> driver;
    // Lets the test change the stage between the verified state and the install.
    QTimer holdTimer;
    holdTimer.setInterval(20);
    QObject::connect(&holdTimer, &QTimer::timeout, &app, [&] {
        if (!QFileInfo::exists(parser.value(hold)))
            return;
        holdTimer.stop();
        driver->install();
    });
    const auto status = [&](const QString &text) {
        log.write(text.toUtf8() + '\n');
        if (text.startsWith(u"新版本") && parser.isSet(hold))
            holdTimer.start();
        else if (text.startsWith(u"新版本"))
            QTimer::singleShot(0, &app, [&driver] { driver->install(); });
        else if (!kProgressTexts.contains(text) && !parser.isSet(hold))
            QTimer::singleShot(0, &app, [] { QCoreApplication::exit(1); });
    };
    const QuitCallback quit = parser.isSet(stay) ? QuitCallback([] {}) : QuitCallback(&quitApplication);
    const QUrl service(parser.value(origin));
    driver = Internal::makeDriver(options, status, launcher, quit, {service, {}, {}});
    if (!driver)
        return 4;
    if (parser.isSet(probe))
        return 0;
    driver->check(Internal::softwareEndpointUrl(service, service));
    const int code = app.exec();
    driver.reset();
    return code;
}
