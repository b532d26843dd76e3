/*
 * Reads the command line in stages around the creation of the GUI application. The raw arguments
 * are parsed first, the platform is then chosen through the environment and tested for a display,
 * and the parser runs again on what the GUI application leaves. In the functions that return an
 * optional, an empty one lets the start go on and a number is the exit code to end with.
 */
#include "app/commandline.h"

#include "app/displaycheck.h"
#include "app/shellinfo.h"
#include "app/startrefusal.h"

#include <QCoreApplication>

namespace TobrinApp {

CommandLine::CommandLine()
    : m_checkUi(QStringLiteral("check-ui"),
                QStringLiteral("Load the QA farm offscreen with temporary guest data and muted audio."))
    , m_checkUiOutput(QStringLiteral("check-ui-output"),
                      QStringLiteral("Save offscreen QA evidence to this directory (requires --check-ui)."),
                      QStringLiteral("directory"))
{
    m_parser.addHelpOption();
    m_parser.addVersionOption();
    m_parser.addOption(m_checkUi);
    m_parser.addOption(m_checkUiOutput);
}

std::optional<int> CommandLine::readEarly(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Stored before parsing and left unfiltered, because the display checks search it for Qt's own
    // options.
    m_arguments = arguments;
    const bool parsed = m_parser.parse(arguments);
    const bool textOnly = m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all"))
        || m_parser.isSet(QStringLiteral("version"));
    if (parsed && !textOnly)
        return outcome();
    // The rejected option may be one that Qt itself consumes, such as -display, so the verdict is
    // left to process().
    if (!parsed && displayNamed(arguments))
        return std::nullopt;
    // Local to this branch, so it never coexists with the GUI application.
    const QCoreApplication app(argc, argv);
    m_parser.process(app); // prints its text and ends the program
    return ExitUsage;
}

std::optional<int> CommandLine::process(const QCoreApplication &app)
{
    m_parser.process(app);
    return outcome();
}

std::optional<int> CommandLine::refuseWithoutDisplay() const
{
    const std::optional<QString> line = missingDisplay(m_arguments);
    if (!line)
        return std::nullopt;
    printStopLine(*line);
    return ExitNoDisplay;
}

std::optional<int> CommandLine::outcome() const
{
    if (m_parser.isSet(m_checkUiOutput) && !checkUi()) {
        printStopLine(QStringLiteral("--check-ui-output needs --check-ui"));
        return ExitCheckOutputAlone;
    }
    return std::nullopt;
}

void nameApplication()
{
    QCoreApplication::setOrganizationName(kOrganization);
    QCoreApplication::setApplicationName(kApplication);
    QCoreApplication::setApplicationVersion(kVersion);
}

void choosePlatform(const CommandLine &commandLine)
{
    // A platform already set in the environment wins, even for the interface check.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    const QByteArray display = qgetenv("DISPLAY");
    if (!commandLine.checkUi()) {
        // Without DISPLAY the variable stays unset and Qt picks its own default.
        if (!display.isEmpty())
            qputenv("QT_QPA_PLATFORM", "xcb");
        return;
    }
    // The check runs offscreen where no display can be reached; a display
    // that never answers is waited for once.
    if (missingDisplay(commandLine.arguments()))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else if (!display.isEmpty() && xDisplayAnswers(display))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

} // namespace TobrinApp
