/*
 * Joins the stored placement, the pet window with its drag controller, and the screens, so that
 * the pet stays on a usable work area. A successful attach() places the window, wires the signals
 * and may show it; detach() undoes this. Later drags, screen changes and requests to show, resize
 * or recentre get their rectangle from applyPlacement, which moves nothing itself; the caller
 * applies and saves it. m_busy marks changes this class makes itself, so that the drag and screen
 * handlers do not answer them with another fit and save.
 */
#include "desktoppet/tobrindesktop.h"

#include "desktoppet/desktopscreens.h"
#include "desktoppet/pointerinput.h"
#include "playback/petspriteitem.h"

#include <QGuiApplication>
#include <QTimer>

namespace TobrinDesktopPet {

TobrinDesktop::TobrinDesktop(const QString &dataDir, const QString &profileID, const QString &petInstanceID,
                             bool nativeInput, QObject *parent, std::unique_ptr<DesktopScreens> screens,
                             std::shared_ptr<PointerInput> input)
    : QObject(parent)
    , m_store(dataDir, profileID, petInstanceID)
    , m_controller(nullptr, std::move(input))
    , m_screens(screens ? std::move(screens) : std::make_unique<DesktopScreens>())
    , m_nativeInput(nativeInput)
{
    connect(&m_controller, &PetWindowController::draggingChanged, this, &TobrinDesktop::onDraggingChanged);
    // onVisibleChanged ignores the hiding and showing during a renewal, so the final state is
    // handed to it here.
    connect(&m_controller, &PetWindowController::windowRenewed, this, [this] {
        if (m_window)
            onVisibleChanged(m_window->isVisible());
    });
    m_notifier.start();
}

TobrinDesktop::~TobrinDesktop()
{
    // The controller outlives this object's body; its last notices must not come back here.
    disconnect(&m_controller, nullptr, this, nullptr);
    detach();
}

void TobrinDesktop::setTrayAvailable(bool available)
{
    m_trayAvailable = available;
}

// Follows the notices taken by onVisibleChanged rather than the window itself, so it stays steady
// while the native window is renewed.
bool TobrinDesktop::shown() const
{
    return !m_window.isNull() && m_windowVisible;
}

bool TobrinDesktop::available() const
{
    return m_store.healthy() && m_attached;
}

int TobrinDesktop::scale() const
{
    return m_store.scale();
}

// A store failure goes first, since it lasts.
QString TobrinDesktop::message() const
{
    return m_store.message().isEmpty() ? m_ownMessage : m_store.message();
}

// Starts from the window's present position, or the stored one without a window. Scale is a
// percentage of baseSide, so 80 gives four fifths of it, rounded down. With keepCentre the
// rectangle is laid around the window's middle, which picks the screen, and is then centred on
// that work area. The result is invalid when no screen is usable, so callers must check it.
QRect TobrinDesktop::applyPlacement(int scale, bool keepCentre) const
{
    QPoint origin = m_window ? m_window->position() : m_store.position();
    const int side = scale * baseSide / 100;
    const int half = scale * baseSide / 200;
    if (m_window && keepCentre)
        origin = m_window->geometry().center() - QPoint(half, half);
    return fitToScreens(QRect(origin, QSize(side, side)), m_screens->workAreas(), keepCentre);
}

bool TobrinDesktop::attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite, bool show)
{
    // A refused attach therefore still lets go of the window attached before.
    detach();
    if (!m_store.healthy() || !window || !sprite || sprite->window() != window || window->isVisible()) {
        m_ownMessage = QStringLiteral("桌宠窗口尚不可用。");
        m_notifier.publish();
        return false;
    }
    m_window = window;
    window->setTransientParent(nullptr);
    // On refusal the controller has already detached itself, so only m_window is left to clear.
    if (m_nativeInput && !m_controller.attach(window, sprite)) {
        m_ownMessage = m_controller.status();
        m_window = nullptr;
        m_notifier.publish();
        return false;
    }
    m_attached = true;
    // Must come before applyPlacement, which reads the window's position. A pet without a saved
    // place starts in the middle of the primary work area, reckoned at scale 100.
    if (m_store.positioned()) {
        window->setPosition(m_store.position());
    } else if (const std::optional<QRect> primary = m_screens->primaryWorkArea()) {
        window->setPosition(primary->center() - QPoint(baseSide / 2, baseSide / 2));
    }
    const QRect rect = applyPlacement(m_store.scale(), false);
    if (!rect.isValid()) {
        detach();
        m_ownMessage = QStringLiteral("没有可用屏幕。");
        m_notifier.publish();
        return false;
    }
    window->setGeometry(rect);
    // Connected after the window is placed, so a screen change caused by placing it starts no
    // refit, and before show(), so that m_windowVisible hears of it.
    m_windowConnections = {
        connect(window, &QWindow::visibleChanged, this, &TobrinDesktop::onVisibleChanged),
        connect(window, &QWindow::screenChanged, this,
                [this] {
                    // A drag across screens goes on undisturbed, since refitToScreens would end
                    // it; the end of the drag fits the window anyway.
                    if (!m_controller.dragging())
                        QTimer::singleShot(0, this, [this] { refitToScreens(); });
                }),
        connect(window, &QObject::destroyed, this,
                [this] {
                    // Cleared first, so that detach() does not call hide() on a window being
                    // destroyed.
                    m_window = nullptr;
                    detach();
                }),
        connect(m_screens.get(), &DesktopScreens::screenAdded, this,
                [this] {
                    reconnectScreens();
                    refitToScreens();
                }),
        connect(m_screens.get(), &DesktopScreens::screenRemoved, this,
                [this] {
                    reconnectScreens();
                    // Waits for the event loop, so that Qt can finish handling the removal first.
                    QTimer::singleShot(0, this, [this] { refitToScreens(); });
                }),
    };
    reconnectScreens();
    if (show && m_store.shown())
        window->show();
    m_notifier.publish();
    return true;
}

void TobrinDesktop::detach()
{
    // Keeps the end of a drag, which the controller may report here, from being saved as a new
    // place.
    m_busy = true;
    m_controller.detach();
    m_wasDragging = false;
    for (const QMetaObject::Connection &connection : std::as_const(m_windowConnections))
        disconnect(connection);
    m_windowConnections.clear();
    for (const QMetaObject::Connection &connection : std::as_const(m_screenConnections))
        disconnect(connection);
    m_screenConnections.clear();
    // Its visibility signal is already disconnected, so hiding asks for no farm window, and
    // m_windowVisible has to be reset by hand.
    if (m_window)
        m_window->hide();
    m_window = nullptr;
    m_windowVisible = false;
    m_attached = false;
    m_busy = false;
    m_notifier.publish();
}

void TobrinDesktop::reconnectScreens()
{
    // Dropping the old connection keeps one screen change from fitting the window twice.
    for (const QMetaObject::Connection &connection : std::as_const(m_screenConnections))
        disconnect(connection);
    m_screens->reconnect();
    m_screenConnections = {
        connect(m_screens.get(), &DesktopScreens::screenChanged, this, &TobrinDesktop::refitToScreens)};
}

void TobrinDesktop::refitToScreens()
{
    if (!m_attached || !m_window || m_busy)
        return;
    m_busy = true;
    m_controller.endDrag();
    m_wasDragging = false;
    // Fits the place where the window stands now, which after a broken-off drag may differ from
    // the stored one.
    const QRect rect = applyPlacement(m_store.scale(), false);
    if (rect.isValid()) {
        m_window->setGeometry(rect);
        // Saving would mark the pet as positioned. One never placed stays unmarked, so the next
        // attach looks for the primary screen again. The stored shown flag is kept, whatever the
        // window's visibility.
        if (m_store.positioned())
            m_store.save(rect.topLeft(), m_store.scale(), m_store.shown());
    } else {
        // Nothing is saved here, so the stored wish to be shown outlives the loss of all screens.
        m_ownMessage = QStringLiteral("没有可用屏幕，桌宠已收起。");
        m_window->hide();
    }
    m_busy = false;
    m_notifier.publish();
}

void TobrinDesktop::onVisibleChanged(bool visible)
{
    // Hidden only while its native window is made anew: the user saw nothing.
    if (m_controller.renewingWindow())
        return;
    m_windowVisible = visible;
    m_notifier.publish();
    if (visible || m_trayAvailable)
        return;
    // The pet may hide itself (no room left, a failed first frame): keep the
    // program reachable when no other window of it is on screen.
    // Compared as plain objects: while the pet window is being destroyed it is
    // no longer a QQuickWindow, and reading m_window would downcast it.
    const QObject *pet = sender();
    const QWindowList windows = QGuiApplication::topLevelWindows();
    const bool otherShown = std::any_of(windows.cbegin(), windows.cend(), [pet](QWindow *w) {
        return static_cast<const QObject *>(w) != pet && w->isVisible();
    });
    if (!otherShown)
        Q_EMIT farmRequested();
}

void TobrinDesktop::onDraggingChanged()
{
    const bool dragging = m_controller.dragging();
    // Passes only the step from dragging to not dragging; a start, or a repeated notice of either
    // state, is just remembered.
    if (!m_wasDragging || dragging) {
        m_wasDragging = dragging;
        return;
    }
    m_wasDragging = false;
    if (m_busy || !m_attached || !m_window)
        return;
    m_busy = true;
    const QRect rect = applyPlacement(m_store.scale(), false);
    if (rect.isValid()) {
        m_window->setGeometry(rect);
        m_store.save(rect.topLeft(), m_store.scale(), m_window->isVisible());
    }
    m_busy = false;
    m_notifier.publish();
}

// For callers about to save a placement of their own: the drag's end would otherwise fit and save
// one first. Clearing m_wasDragging makes a later notice of that end count for nothing.
void TobrinDesktop::endDragQuietly()
{
    m_busy = true;
    m_controller.endDrag();
    m_busy = false;
    m_wasDragging = false;
}

bool TobrinDesktop::setShown(bool shown)
{
    if (!m_attached || !m_window)
        return false;
    endDragQuietly();
    const QRect rect = applyPlacement(m_store.scale(), false);
    const bool ok = rect.isValid() && m_store.save(rect.topLeft(), m_store.scale(), shown);
    // Hiding happens even if the save failed, and the result is then still false; showing needs
    // both a usable screen and a successful save.
    if (!shown) {
        m_window->hide();
    } else if (ok) {
        m_window->setGeometry(rect);
        m_window->show();
    }
    m_notifier.publish();
    return ok;
}

bool TobrinDesktop::resizeTo(int scale, bool keepCentre)
{
    if (!m_store.healthy() || !m_attached || !m_window)
        return false;
    endDragQuietly();
    const QRect rect = applyPlacement(scale, keepCentre);
    // Saved before the window changes, so a failed save leaves the window at its old size, in step
    // with the stored scale.
    const bool ok = rect.isValid() && m_store.save(rect.topLeft(), scale, m_window->isVisible());
    if (ok)
        m_window->setGeometry(rect);
    m_notifier.publish();
    return ok;
}

bool TobrinDesktop::setScale(int scale)
{
    // Both ends are allowed: 80 and 140 pass, while 79 and 141 are refused before a running drag
    // is touched.
    if (scale < DesktopPlacementStore::minScale || scale > DesktopPlacementStore::maxScale)
        return false;
    return resizeTo(scale, false);
}

bool TobrinDesktop::recenter()
{
    // Resizing to the present scale leaves only the centring, and the saved result counts as
    // positioned from then on.
    return resizeTo(m_store.scale(), true);
}

void TobrinDesktop::showFarm()
{
    Q_EMIT farmRequested();
}

} // namespace TobrinDesktopPet
