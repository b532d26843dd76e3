#pragma once

#include <functional>

// Qt's X11 platform ends the program with exit(1) the moment it finds its
// connection to the X server broken, which would skip the shutdown and leave
// every lock file behind. While armed, the warning Qt prints first hands the
// end to `leave`; a handler registered with atexit does if no warning came.
namespace TobrinApp {

// `leave` runs on the GUI thread, only when the X connection is broken, and
// must end the process itself.
void armDisplayLoss(std::function<void()> leave);
void disarmDisplayLoss();

} // namespace TobrinApp
