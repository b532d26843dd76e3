#pragma once

#include <QString>

namespace TobrinStores {
class FarmStore;
class LocalTools;
} // namespace TobrinStores

namespace TobrinApp {

// A start that stops before the event loop: the exit code, the line on
// standard error (may be empty) and the box a user started from a menu sees.
struct StartRefusal
{
    int exitCode = 0;
    QString errorLine; // with its line break
    QString title;
    QString boxText;
};

inline const QString kStartStoppedTitle = QStringLiteral("豆团无法启动");

// A store whose file cannot be opened: the store's own text, the file's
// path and the way out. `subject` names the file for the user,
// `freshStart` says what the next start makes instead.
StartRefusal storeRefusal(int exitCode, const QString &error, const QString &path, const QString &subject,
                          const QString &freshStart);

// The farm (exit 3) and the companion settings (exit 11).
StartRefusal farmRefusal(const TobrinStores::FarmStore &farm);
StartRefusal toolsRefusal(const TobrinStores::LocalTools &tools, const QString &dataRoot);

// The program itself is incomplete (its interface or its platform parts).
StartRefusal programRefusal(int exitCode);

// A start or check that stops with only a line on standard error: the line,
// without its line break.
void printStopLine(const QString &line);

// Writes the line and, where someone can answer it, shows the box; answers
// the exit code once the box is closed. The interface check and a platform
// without a screen (offscreen) show no box: nobody could close it.
int refuseStart(const StartRefusal &refusal, bool checkUi);

} // namespace TobrinApp
