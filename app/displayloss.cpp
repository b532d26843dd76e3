#include "app/displayloss.h"

#include <QGuiApplication>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

namespace TobrinApp {

namespace {

// Built before main, so it outlives the handler registered in it.
std::function<void()> g_leave;

bool xConnectionBroken()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection() && xcb_connection_has_error(x11->connection()) != 0;
}

extern "C" void onExit()
{
    if (!g_leave || !qGuiApp || QThread::currentThread() != qGuiApp->thread() || !xConnectionBroken())
        return;
    std::exchange(g_leave, {})();
}

} // namespace

void armDisplayLoss(std::function<void()> leave)
{
    static const bool registered = std::atexit(onExit) == 0;
    if (registered)
        g_leave = std::move(leave);
}

void disarmDisplayLoss()
{
    g_leave = {};
}

} // namespace TobrinApp
