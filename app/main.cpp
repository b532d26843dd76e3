// TobrinQt: reads the command line, dresses the application and runs one
// Program, which builds the program's objects and tears them down in reverse.

#include "app/commandline.h"
#include "app/heapahead.h"
#include "app/program.h"
#include "app/qmlsetup.h"
#include "app/shellinfo.h"
#include "app/startuproots.h"
#include "app/windowchrome.h"
#include "net/opensslexit.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QQuickStyle>
#include <QQuickWindow>

using namespace TobrinApp;

int main(int argc, char *argv[])
{
    // Before the program sets anything for itself (its platform, its resolved
    // folders): what shortcuts start gets the user's own settings.
    const QProcessEnvironment userEnvironment = QProcessEnvironment::systemEnvironment();
    TobrinNet::leaveOpenSslToTheSystemAtExit();
    pinResolvedBaseFolders();
    nameApplication();
    CommandLine commandLine;
    if (const auto stop = commandLine.readEarly(argc, argv))
        return *stop;
    choosePlatform(commandLine);
    if (const auto stop = commandLine.refuseWithoutDisplay())
        return *stop;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // A window repaints in the wake-up that changed it, not 5 ms later: one
    // wake-up less for every pet frame, and one wait less on a busy machine.
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    // About what the start's first view leaves taken on this thread's heap.
    mapHeapAhead(std::size_t(8) << 20);
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication::setApplicationDisplayName(kDisplayName);
    applyApplicationFont();
    installQtTranslations();

    if (const auto stop = commandLine.process(app))
        return *stop;
    Program program(app, commandLine, userEnvironment);
    return program.run();
}
