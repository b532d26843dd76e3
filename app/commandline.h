#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <optional>

class QCoreApplication;

namespace TobrinApp {

// The program's options. They are read before any GUI application exists,
// because building one without a display aborts the program: help, version,
// a rejected option and a lone output folder must answer anywhere.
class CommandLine
{
public:
    CommandLine();
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    // Before any application object. Help, version and a rejected command
    // line print their text and end the program here, unless only the GUI
    // application can read the command line (Qt's own options while a
    // display is named). Answers an exit code when the start must not go on.
    std::optional<int> readEarly(int argc, char **argv);
    // With the GUI application, whose arguments no longer hold Qt's own
    // options; ends the program the same way.
    std::optional<int> process(const QCoreApplication &app);
    // After the platform is chosen, before the GUI application: Qt ends the
    // program with an abort when its platform needs a display and none is
    // named or none answers, so this says so in one line and answers
    // ExitNoDisplay instead, before anything is written or locked.
    std::optional<int> refuseWithoutDisplay() const;

    bool checkUi() const { return m_parser.isSet(m_checkUi); }
    QString checkUiOutput() const { return m_parser.value(m_checkUiOutput); }
    // As the program was started, Qt's own options included.
    const QStringList &arguments() const { return m_arguments; }

private:
    std::optional<int> outcome() const;

    QStringList m_arguments;
    QCommandLineParser m_parser;
    QCommandLineOption m_checkUi;
    QCommandLineOption m_checkUiOutput;
};

// The names and version the parser prints; set before any application object.
void nameApplication();

// X11 where there is an X display: the program places its windows there,
// and Wayland does not let it. The interface check runs offscreen when no
// display is named or none can be reached.
void choosePlatform(const CommandLine &commandLine);

} // namespace TobrinApp
