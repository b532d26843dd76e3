#pragma once

#include <QPoint>

#include <memory>

namespace TobrinDesktopPet {

// What the desktop pet's drag reads of the pointer, behind one seam so that
// tests can drive a drag without a real mouse.
class PointerInput
{
public:
    virtual ~PointerInput() = default;
    // Milliseconds on CLOCK_MONOTONIC, the clock X11 event times also count on.
    virtual quint64 nowMs() const = 0;
    // The left button as the system sees it now, not as the last event said.
    virtual bool leftButtonDown() const = 0;
    // Global cursor position in logical desktop pixels.
    virtual QPoint cursorPosition() const = 0;
};

std::shared_ptr<PointerInput> systemPointerInput();

} // namespace TobrinDesktopPet
