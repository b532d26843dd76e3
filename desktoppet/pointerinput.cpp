#include "desktoppet/pointerinput.h"

#include "desktoppet/x11/x11desktop.h"

#include <QCursor>
#include <QGuiApplication>

#include <time.h>

namespace TobrinDesktopPet {

namespace {

class SystemPointerInput final : public PointerInput
{
public:
    quint64 nowMs() const override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1'000'000u;
    }

    bool leftButtonDown() const override
    {
        // Qt's own button state misses a release that went to another client;
        // the X server knows the real one.
        if (const std::optional<bool> down = X11::leftButtonDown())
            return *down;
        return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
    }

    QPoint cursorPosition() const override { return QCursor::pos(); }
};

} // namespace

std::shared_ptr<PointerInput> systemPointerInput()
{
    return std::make_shared<SystemPointerInput>();
}

} // namespace TobrinDesktopPet
