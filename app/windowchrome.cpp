/*
 * Gives a window its icon and the hooks that would keep its title bar colours current; on this
 * platform the colouring itself does nothing. applyChrome attaches both helpers as children of the
 * window, which therefore deletes them. Window events and colour changes lead to
 * SettingsChrome::apply, which passes on visible windows unless the platform is offscreen.
 */
#include "app/windowchrome.h"

#include "app/shellinfo.h"
#include "playback/pngreader.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QQuickWindow>
#include <QTimer>

namespace TobrinApp {

SettingsChrome::SettingsChrome(QQuickWindow *window)
    : QObject(window)
    , m_window(window)
{ }

SettingsChrome::~SettingsChrome() = default;

void SettingsChrome::apply()
{
    if (m_window->isVisible() && QGuiApplication::platformName() != QLatin1String("offscreen"))
        applyCaptionColors(m_window);
}

bool SettingsChrome::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::WindowActivate:
    case QEvent::ApplicationPaletteChange:
    case QEvent::PlatformSurface:
        // A filter runs before the window handles the event, so apply waits for the next pass of
        // the event loop, when a Show has taken effect.
        QTimer::singleShot(0, this, &SettingsChrome::apply);
        break;
    default:
        break;
    }
    return false;
}

ThemeObserver::ThemeObserver(QQuickWindow *window)
    : QObject(window)
    , m_window(window)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ThemeObserver::~ThemeObserver()
{
    // At shutdown the application object may be gone before the window.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool ThemeObserver::nativeEventFilter(const QByteArray &, void *, qintptr *)
{
    // Only the desktop that colours captions sends the theme messages this
    // reacts to; on this platform there is nothing to recolour.
    return false;
}

// Red goes into the lowest byte and alpha is dropped: red 0x12, green 0x34, blue 0x56 give
// 0x00563412.
quint32 toColorRef(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return quint32(rgb.red()) | (quint32(rgb.green()) << 8) | (quint32(rgb.blue()) << 16);
}

QIcon appIcon()
{
    PetPlayback::PngReader reader(kIconResource);
    return QIcon(QPixmap::fromImage(reader.read()));
}

void applyCaptionColors(QQuickWindow *)
{
    // The window manager draws Linux title bars; it takes no caption colours.
}

// Null and objects that are not windows are ignored. Call it once per window, since each call adds
// another pair of helpers.
void applyChrome(QObject *object)
{
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window)
        return;
    auto *chrome = new SettingsChrome(window);
    new ThemeObserver(window);
    window->setIcon(QGuiApplication::windowIcon());
    window->installEventFilter(chrome);
    QObject::connect(window, &QQuickWindow::colorChanged, chrome, &SettingsChrome::apply);
    // A window that is already visible may send no further Show, so it is handled at once.
    chrome->apply();
}

} // namespace TobrinApp
