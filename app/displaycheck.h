#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Which display the GUI application will open, asked before it exists: Qt
// ends the program with an abort when no platform it tries can start.
namespace TobrinApp {

// A display, or a platform chosen by Qt's -platform option or QT_QPA_PLATFORM.
bool displayNamed(const QStringList &arguments);

// Whether an X server accepts a connection to this display name.
bool xDisplayAnswers(const QByteArray &name);

// When the platforms Qt will try need a display and none is named, or none
// of the named ones can be reached: the line that says so, names the
// display tried and what to do.
std::optional<QString> missingDisplay(const QStringList &arguments);

} // namespace TobrinApp
