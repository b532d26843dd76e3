#pragma once

#include <QList>
#include <QRect>
#include <QWindow>

#include <optional>

// The few X11 calls the desktop pet needs, over the application's own xcb
// connection. Every function answers "unknown" (empty, false or 0) when the
// application does not run on the xcb platform.
namespace TobrinApp::X11 {

// The application runs on X11 (the xcb platform plugin).
bool available();

// The left pointer button as the X server sees it now.
std::optional<bool> leftButtonDown();

// A compositing manager owns the screen's _NET_WM_CM_S<n> selection, without
// which an ARGB window shows no transparency.
bool compositingManagerRunning();

bool shapeExtensionPresent();

// Replaces the window's input shape with these device-pixel rectangles
// (none: the window takes no pointer input). Returns the X error code, 0 on success.
int setInputShape(WId window, const QList<QRect> &rects);
// Gives the window back its default input shape (the whole window).
int resetInputShape(WId window);
// The window's current input shape as the server reports it.
QList<QRect> inputShape(WId window);

// Depth of the window's visual; 32 means it has an alpha channel.
std::optional<int> windowDepth(WId window);
// Whether WM_HINTS asks the window manager to give the window keyboard focus.
std::optional<bool> takesFocus(WId window);

// The window that holds the keyboard focus (0 when none or unknown).
WId inputFocus();

} // namespace TobrinApp::X11
