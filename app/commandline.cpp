#include "app/commandline.h"

#include "app/shellinfo.h"
#include "app/startrefusal.h"

#include <QCoreApplication>

#include <algorithm>

namespace TobrinApp {

namespace {

bool platformOption(const QString &argument)
{
    return argument == QLatin1String("-platform") || argument == QLatin1String("--platform");
}

// An X or Wayland display, from the environment or Qt's own -display option.
bool displayPresent(const QStringList &arguments)
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_SOCKET") || arguments.contains(QLatin1String("-display"));
}

bool displayNamed(const QStringList &arguments)
{
    return displayPresent(arguments) || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        || std::any_of(arguments.cbegin(), arguments.cend(), platformOption);
}

// Qt's -platform option wins over QT_QPA_PLATFORM.
QString platformRequested(const QStringList &arguments)
{
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (platformOption(arguments.at(i)))
            return arguments.at(i + 1);
    }
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

// Qt tries the platforms of a ';'-separated list in turn, each with its
// options after a ':'; none at all is its default, xcb. Only xcb and
// Wayland need a display: offscreen and the others run anywhere.
bool needsDisplay(const QString &platforms)
{
    const QStringList entries = platforms.split(u';');
    return std::all_of(entries.cbegin(), entries.cend(), [](const QString &entry) {
        const QString name = entry.section(u':', 0, 0).trimmed();
        return name.isEmpty() || name == QLatin1String("xcb") || name.startsWith(QLatin1String("wayland"));
    });
}

} // namespace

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
    m_arguments = arguments;
    const bool parsed = m_parser.parse(arguments);
    const bool textOnly = m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all"))
        || m_parser.isSet(QStringLiteral("version"));
    if (parsed && !textOnly)
        return outcome();
    if (!parsed && displayNamed(arguments))
        return std::nullopt;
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
    if (displayPresent(m_arguments) || !needsDisplay(platformRequested(m_arguments)))
        return std::nullopt;
    printStopLine(QStringLiteral("No display found (DISPLAY and WAYLAND_DISPLAY are not set); "
                                 "to check the interface without one, run: TobrinQt --check-ui"));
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

void choosePlatform(bool checkUi)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    else if (checkUi && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace TobrinApp
