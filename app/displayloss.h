#pragma once

#include <functional>

// Qt's X11 platform ends the program with exit(1) the moment it finds its
// connection to the X server broken, which would skip the shutdown and leave
// every lock file behind. exit() first runs the handlers registered with
// atexit, latest first: while armed, one of them hands the end to `leave`.
namespace TobrinApp {

// `leave` runs on the GUI thread, inside exit(), only when the X connection
// is broken, and must end the process itself.
void armDisplayLoss(std::function<void()> leave);
void disarmDisplayLoss();

} // namespace TobrinApp
