#pragma once

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QQmlApplicationEngine;
class QQmlEngine;

namespace TobrinResources {
class FarmResourceSlot;
}
namespace TobrinUi {
class ProgramObjects;
}

namespace TobrinApp {

// One family with full CJK coverage for every window.
void applyApplicationFont();

// The first view's font faces, each opened by one call: the application
// font, its bold and the colour emoji of the coin badge. FreeType takes
// milliseconds to open a face, and one opened face serves every size.
QList<std::function<void()>> fontFaceOpeners();

// Qt's own texts (a message box's standard buttons, a file dialog's) in
// Simplified Chinese, from Qt's translations where the system has them
// installed; English otherwise. Answers whether they were found.
bool installQtTranslations();

// Lets the engine find the program's own module; enough to compile documents.
void prepareEngine(QQmlEngine &engine);

// Prepares the engine, hands the main window the program's objects as its
// `program` and adds the "farm" image provider, then raises *warningsSeen on
// every later engine warning. The objects must outlive the engine's windows.
void setupEngine(QQmlApplicationEngine &engine, TobrinUi::ProgramObjects *objects,
                 std::shared_ptr<TobrinResources::FarmResourceSlot> farmSlot, bool *warningsSeen);

} // namespace TobrinApp
