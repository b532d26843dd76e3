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
QtMessageHandler g_previousHandler = nullptr;

bool xConnectionBroken()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection() && xcb_connection_has_error(x11->connection()) != 0;
}

void leaveIfBroken()
{
    if (!qGuiApp || QThread::currentThread() != qGuiApp->thread() || !g_leave || !xConnectionBroken())
        return;
    std::exchange(g_leave, {})();
}

// Qt warns that the connection broke just before it calls exit(). Leaving
// from that warning tears down while every static of Qt's is alive: exit()
// destroys those made after arming before it runs our handler.
void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    if (type == QtWarningMsg)
        leaveIfBroken();
}

extern "C" void onExit()
{
    leaveIfBroken();
}

} // namespace

void armDisplayLoss(std::function<void()> leave)
{
    static const bool registered = std::atexit(onExit) == 0;
    if (!registered)
        return;
    g_leave = std::move(leave);
    g_previousHandler = qInstallMessageHandler(onMessage);
}

void disarmDisplayLoss()
{
    if (g_leave)
        qInstallMessageHandler(g_previousHandler);
    g_leave = {};
}

} // namespace TobrinApp
