#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QList>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <QWindow>

#include <memory>
#include <optional>

// The few X11 calls the desktop pet needs, over the application's own xcb
// connection. Every function answers "unknown" (empty, false or 0) when the
// application does not run on the xcb platform.
namespace TobrinDesktopPet::X11 {

// The application runs on X11 (the xcb platform plugin).
bool available();

// The left pointer button as the X server sees it now.
std::optional<bool> leftButtonDown();

// A compositing manager owns the screen's _NET_WM_CM_S<n> selection, without
// which an ARGB window shows no transparency.
bool compositingManagerRunning();

bool shapeExtensionPresent();

// The input shape decides where the window takes the pointer; the bounding
// shape where it is drawn at all.
enum class ShapeKind {
    Input,
    Bounding
};

// A shape request on its way to the server.
struct ShapeRequest
{
    ShapeKind kind = ShapeKind::Input;
    unsigned int sequence = 0;
    bool sent = false;
};

// Replaces the window's shape with these device-pixel rectangles (none: the
// window takes no pointer input, or is not drawn) without waiting for the
// server's answer.
ShapeRequest sendShape(WId window, ShapeKind kind, const QList<QRect> &rects);
// The request's X error code, 0 on success. It waits for the server only if
// the server has not answered yet: a request sent for the frame before has
// long been answered by the time the next frame comes.
int shapeResult(const ShapeRequest &request);
// Forgets a request whose answer no longer matters (the window is gone).
void discardShapeResult(const ShapeRequest &request);
// sendShape and shapeResult at once.
int setShape(WId window, ShapeKind kind, const QList<QRect> &rects);
// Gives the window back its default shape (the whole window).
int resetShape(WId window, ShapeKind kind);
// The window's current shape as the server reports it.
QList<QRect> shape(WId window, ShapeKind kind);

inline int setInputShape(WId window, const QList<QRect> &rects)
{
    return setShape(window, ShapeKind::Input, rects);
}
inline int resetInputShape(WId window)
{
    return resetShape(window, ShapeKind::Input);
}
inline QList<QRect> inputShape(WId window)
{
    return shape(window, ShapeKind::Input);
}

// Depth of the window's visual; 32 means it has an alpha channel.
std::optional<int> windowDepth(WId window);
// Whether WM_HINTS asks the window manager to give the window keyboard focus.
std::optional<bool> takesFocus(WId window);

// The window that holds the keyboard focus (0 when none or unknown).
WId inputFocus();

// Adds states ("_NET_WM_STATE_SKIP_TASKBAR", ...) to the window's
// _NET_WM_STATE. Only for a window that is not shown: a shown one must ask
// its window manager instead. Qt keeps them when it shows the window.
bool addWindowStates(WId window, const QList<QByteArray> &states);
QList<QByteArray> windowStates(WId window);

// Values any X client may set, bounded to the screen they describe before
// anyone does arithmetic with them.

// The frame a window manager says it drew around the window
// (_NET_FRAME_EXTENTS), in device pixels. Empty while it has said nothing,
// and when the property is not exactly four CARDINALs, or its sides do not
// fit on the screen together.
std::optional<QMargins> frameExtents(WId window);

// Whether the root window's work area (_NET_WORKAREA) is there but cannot be
// one of this screen: not CARDINALs in fours (one area per desktop), or an
// area empty or reaching beyond the screen. Qt reads its first four values
// whatever they are.
bool workAreaMalformed();

// Keeps a window that no window manager handles (override-redirect) above
// the windows a manager handles: whenever a window is mapped or restacked,
// or the window itself is shown again, it goes right above the highest of
// them. A manager's frame counts as handled even where the manager makes it
// override-redirect (icewm, fluxbox): it holds a client with WM_STATE. So a
// manager that restarts and stacks its new frames above the window loses it
// no more. Windows that no manager handles either (menus, tooltips, screen
// lockers) keep their place above it, also when a manager stacks a new frame
// over them: the pet then stays below them until they go. Listens on a
// connection of its own to the display Qt opened, so Qt's own event
// selection on the root window stays as it is.
class StayAbove : public QObject
{
    Q_OBJECT

public:
    explicit StayAbove(WId window, QObject *parent = nullptr);
    ~StayAbove() override;

    // Puts the window above the highest shown window a manager handles, if
    // one is above it.
    void restack();

private:
    void readEvents();

    struct Connection;
    std::unique_ptr<Connection> m_connection;
    quint32 m_window = 0;
    QTimer m_pending;
};

// Follows who owns a selection of the default screen, such as the compositing
// manager's "_NET_WM_CM_S" or the tray's "_NET_SYSTEM_TRAY_S" (the screen
// number is appended), through XFixes notices on the application's own
// connection. Outside X11 it never reports an owner.
class SelectionOwnerWatch : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit SelectionOwnerWatch(const QByteArray &prefix, QObject *parent = nullptr);
    ~SelectionOwnerWatch() override;

    bool owned() const { return m_owner != 0; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    void ownerChanged(bool owned);
    // A client took the selection, from none or from another client (a
    // manager replaced, or one that ended and came back).
    void taken();

private:
    // `setNotice`: the notice told of a client that set itself as the owner.
    void refresh(bool setNotice);

    quint32 m_selection = 0;
    int m_notifyEvent = -1;   // XFixes SelectionNotify's event code; -1 without XFixes
    quint32 m_owner = 0;      // the owner's window; 0 while none
    bool m_ownerLeft = false; // a notice told of an owner gone since the last one taken
};

} // namespace TobrinDesktopPet::X11
