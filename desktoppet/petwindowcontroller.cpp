#include "desktoppet/petwindowcontroller.h"

#include "desktoppet/desktoppetlog.h"
#include "desktoppet/inputdiagnostics.h"
#include "desktoppet/pointerinput.h"
#include "desktoppet/x11/windowalphainput.h"
#include "desktoppet/x11/x11desktop.h"
#include "playback/petspriteitem.h"

#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <cmath>

namespace TobrinDesktopPet {

namespace {

constexpr int kDragIntervalMs = 16;

// Attached without a compositing manager: not a failure, the window is
// shaped to the pet instead of blended.
const QString kReadyShaped = QStringLiteral("ready (shaped window, no compositor)");

QPoint rounded(QPointF point)
{
    return QPoint(int(std::lround(point.x())), int(std::lround(point.y())));
}

} // namespace

struct PetWindowController::State
{
    std::shared_ptr<PointerInput> input;
    QPointer<QQuickWindow> window;
    // The same window as a plain object, for comparisons while it is being
    // destroyed (it is then no longer a QQuickWindow).
    const QObject *windowObject = nullptr;
    QPointer<PetPlayback::PetSpriteItem> sprite;
    InputDiagnostics diagnostics{QString()}; // off: the program never gives it a path
    std::unique_ptr<WindowAlphaInput> alphaInput;
    std::unique_ptr<X11::StayAbove> stayAbove;
    QTimer dragTimer;
    // Makes the native window anew once a compositing manager took the screen.
    QTimer renewTimer;
    bool renewing = false;
    QList<QMetaObject::Connection> connections;
    QPoint pressOrigin;
    QPoint windowOrigin;
    // Where the window stood at the last press, from the press itself.
    QPoint pressWindowOrigin;
    bool attached = false;
    bool dragging = false;
    QString status = QStringLiteral("detached");
    QPoint lastPress;
    quint64 cancelTick = 0;
    bool pressPending = false;
    bool hasCancelTick = false;
    bool releaseObserved = false;
    bool releaseInProgress = false;

    bool windowShown() const { return window && window->isVisible(); }
};

PetWindowController::PetWindowController(QObject *parent, std::shared_ptr<PointerInput> input)
    : QObject(parent)
    , d(std::make_unique<State>())
{
    d->input = input ? std::move(input) : systemPointerInput();
    d->dragTimer.setInterval(kDragIntervalMs);
    d->dragTimer.setTimerType(Qt::PreciseTimer);
    connect(&d->dragTimer, &QTimer::timeout, this, [this] { dragTick(); });
    // Not within the notice: it comes from an object that goes with the old window.
    d->renewTimer.setSingleShot(true);
    d->renewTimer.setInterval(0);
    connect(&d->renewTimer, &QTimer::timeout, this, [this] { renewNativeWindow(); });
    m_notifier.start();
}

PetWindowController::~PetWindowController()
{
    detach();
}

bool PetWindowController::dragging() const
{
    return d->dragging;
}

QString PetWindowController::status() const
{
    return d->status;
}

QString PetWindowController::readyStatus() const
{
    return !d->alphaInput || d->alphaInput->composited() ? QStringLiteral("ready") : kReadyShaped;
}

bool PetWindowController::nativeInputPolicy() const
{
    return d->alphaInput != nullptr;
}

bool PetWindowController::dragTimerActive() const
{
    return d->dragTimer.isActive();
}

bool PetWindowController::renewingWindow() const
{
    return d->renewing;
}

void PetWindowController::cancel()
{
    d->cancelTick = d->input->nowMs();
    d->pressPending = false;
    d->hasCancelTick = true;
}

bool PetWindowController::acceptsPress(double spriteX, double spriteY) const
{
    if (!d->attached || !d->window || !d->sprite || !d->window->isVisible())
        return false;
    if (!(spriteX >= 0 && spriteX < d->sprite->width() && spriteY >= 0 && spriteY < d->sprite->height()))
        return false;
    // Without an input shape the window takes every click, so the sprite's
    // own alpha decides.
    return d->alphaInput || d->sprite->hit(spriteX, spriteY);
}

bool PetWindowController::beginDrag()
{
    if (d->dragging)
        return true;
    if (!d->attached || !d->windowShown() || !d->input->leftButtonDown() || !d->pressPending)
        return false;
    d->pressOrigin = d->lastPress;
    d->pressPending = false;
    // Not the window's position(): a window manager may have placed the
    // window without Qt having heard of it yet.
    d->windowOrigin = d->pressWindowOrigin;
    d->dragging = true;
    d->dragTimer.start();
    m_notifier.publish();
    return true;
}

void PetWindowController::updateDrag()
{
    if (d->dragging && d->window)
        d->window->setPosition(d->input->cursorPosition() + d->windowOrigin - d->pressOrigin);
}

void PetWindowController::endDrag()
{
    if (!d->releaseInProgress && (d->dragging || d->pressPending)) {
        d->cancelTick = d->input->nowMs();
        d->hasCancelTick = true;
    }
    d->pressPending = false;
    if (!d->dragging)
        return;
    d->dragging = false;
    // A pet standing still needs no ticks.
    d->dragTimer.stop();
    m_notifier.publish();
    dragTick();
}

void PetWindowController::setDragging(bool dragging)
{
    if (dragging)
        beginDrag();
    else
        endDrag();
}

void PetWindowController::dragTick()
{
    if (!d->attached || !d->window || !d->window->handle() || !d->window->isVisible())
        return;
    if (!d->dragging)
        return;
    // A release this tick found may still be queued behind the last motion:
    // the pet goes where the cursor is before the drag ends.
    updateDrag();
    if (!d->input->leftButtonDown())
        endDrag();
}

void PetWindowController::recordPress(QEvent *event)
{
    auto *press = static_cast<QMouseEvent *>(event);
    d->pressPending = false;
    const quint64 now = d->input->nowMs();
    // Event times are 32-bit millisecond counters of the same clock.
    const quint64 age = quint32(quint32(now) - quint32(press->timestamp()));
    if (age > now)
        return;
    if (d->hasCancelTick && !(now - age > d->cancelTick))
        return;
    d->lastPress = rounded(press->globalPosition());
    // Both positions come from the same server event, so their difference is
    // where the window really stands on the screen.
    d->pressWindowOrigin = rounded(press->globalPosition() - press->position());
    d->pressPending = true;
}

void PetWindowController::endByRelease(QEvent *event)
{
    if (d->dragging && d->windowShown()) {
        const QPoint at = rounded(static_cast<QMouseEvent *>(event)->globalPosition());
        d->window->setPosition(at + d->windowOrigin - d->pressOrigin);
    }
    d->releaseInProgress = true;
    endDrag();
    d->releaseInProgress = false;
}

bool PetWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != d->windowObject || d->window.isNull())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && !d->dragging && d->attached
            && d->windowShown())
            recordPress(event);
        break;
    case QEvent::Hide:
    case QEvent::Close:
    case QEvent::UngrabMouse:
        cancel();
        endDrag();
        break;
    case QEvent::MouseButtonRelease:
        if (!d->input->leftButtonDown())
            endByRelease(event);
        break;
    case QEvent::Resize:
        dragTick();
        break;
    case QEvent::PlatformSurface:
        if (static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
            == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
            cancel();
            endDrag();
            d->dragTimer.stop();
        }
        break;
    default:
        break;
    }
    return false;
}

void PetWindowController::onVisibleChanged(bool visible)
{
    if (visible) {
        dragTick();
    } else {
        cancel();
        endDrag();
        d->dragTimer.stop();
    }
}

void PetWindowController::inputEnded()
{
    d->releaseInProgress = d->releaseObserved;
    if (!d->releaseObserved)
        cancel();
    endDrag();
    d->releaseInProgress = false;
    d->releaseObserved = false;
}

void PetWindowController::attachNativeInput()
{
    d->alphaInput = std::make_unique<WindowAlphaInput>(&d->diagnostics);
    d->alphaInput->captureReleased = [this] {
        d->releaseObserved = true;
        updateDrag();
    };
    d->alphaInput->inputEnded = [this] { inputEnded(); };
    d->alphaInput->modeChanged = [this] {
        if (!d->attached)
            return;
        d->status = readyStatus();
        m_notifier.publish();
    };
    d->alphaInput->compositorTaken = [this] { d->renewTimer.start(); };
    d->alphaInput->attach(d->window, d->sprite);
    WindowAlphaInput *alpha = d->alphaInput.get();
    // Ends with the object, also when the native window is made anew.
    connect(d->window, &QQuickWindow::frameSwapped, alpha, [alpha] { alpha->frameSwapped(); });
    // No window manager handles the window, so none lists it as a task; a
    // taskbar that lists every window still learns that it is none.
    const WId wid = d->window->winId();
    if (!X11::addWindowStates(
            wid,
            {QByteArrayLiteral("_NET_WM_STATE_SKIP_TASKBAR"), QByteArrayLiteral("_NET_WM_STATE_SKIP_PAGER")}))
        qCWarning(lcDesktopPet, "Desktop pet window states refused");
    d->stayAbove = std::make_unique<X11::StayAbove>(wid);
}

// A new native window in place of the old one: same place, size and flags,
// its input shape made from the next frame, shown again if it was.
void PetWindowController::renewNativeWindow()
{
    QQuickWindow *window = d->window;
    if (!d->attached || !d->alphaInput || !window || !window->handle())
        return;
    const bool shown = window->isVisible();
    const QRect geometry = window->geometry();
    d->renewing = true;
    d->stayAbove.reset();
    d->alphaInput->detach();
    d->alphaInput.reset();
    window->destroy();
    try {
        window->setGeometry(geometry);
        attachNativeInput();
        if (shown)
            window->show();
    } catch (const std::exception &failure) {
        qCWarning(lcDesktopPet, "Desktop pet window not made anew, pet hidden: %s", failure.what());
        d->stayAbove.reset();
        if (d->alphaInput) {
            d->alphaInput->detach();
            d->alphaInput.reset();
        }
        window->hide();
        d->status = QString::fromUtf8(failure.what());
    }
    d->renewing = false;
    m_notifier.publish();
    Q_EMIT windowRenewed();
}

bool PetWindowController::attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite)
{
    detach();
    if (!window || !sprite || sprite->window() != window || window->isVisible()) {
        d->status = QStringLiteral("Attach requires a hidden pet window and its sprite");
        m_notifier.publish();
        return false;
    }
    d->window = window;
    d->windowObject = window;
    d->sprite = sprite;
    try {
        // Before the native window exists, so that it is made with an alpha
        // channel and without focus.
        window->setColor(Qt::transparent);
        Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
            | Qt::WindowDoesNotAcceptFocus;
        // On X11 no window manager handles the window: a manager would put it
        // into a frame of its own, and not every manager gives that frame the
        // window's input shape, so clicks beside the pet would not pass. It
        // also places the window where it is asked to be, even under Xwayland.
        // Kept above other windows by StayAbove instead.
        if (WindowAlphaInput::supported())
            flags |= Qt::BypassWindowManagerHint;
        window->setFlags(flags);
        if (WindowAlphaInput::supported())
            attachNativeInput();
        d->connections.append(connect(window, &QWindow::visibleChanged, this,
                                      [this](bool visible) { onVisibleChanged(visible); }));
        d->connections.append(connect(window, &QWindow::screenChanged, this, [this] { dragTick(); }));
        d->connections.append(connect(window, &QObject::destroyed, this, [this] {
            d->window = nullptr;
            d->windowObject = nullptr;
            detach();
        }));
        d->connections.append(connect(sprite, &QObject::destroyed, this, [this] {
            d->sprite = nullptr;
            cancel();
            endDrag();
            dragTick();
        }));
        window->installEventFilter(this);
    } catch (const std::exception &failure) {
        qCWarning(lcDesktopPet, "Desktop pet input policy refused: %s", failure.what());
        detach();
        d->status = QString::fromUtf8(failure.what());
        m_notifier.publish();
        return false;
    }
    d->attached = true;
    d->status = readyStatus();
    m_notifier.publish();
    return true;
}

void PetWindowController::detach()
{
    cancel();
    d->dragTimer.stop();
    d->renewTimer.stop();
    endDrag();
    for (const QMetaObject::Connection &connection : std::as_const(d->connections))
        disconnect(connection);
    d->connections.clear();
    if (d->window)
        d->window->removeEventFilter(this);
    d->stayAbove.reset();
    if (d->alphaInput) {
        d->alphaInput->detach();
        d->alphaInput.reset();
    }
    d->window = nullptr;
    d->windowObject = nullptr;
    d->sprite = nullptr;
    d->attached = false;
    d->status = QStringLiteral("detached");
    m_notifier.publish();
}

} // namespace TobrinDesktopPet
