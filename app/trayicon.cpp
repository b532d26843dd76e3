#include "app/trayicon.h"

#include "app/shellinfo.h"
#include "desktoppet/tobrindesktop.h"
#include "desktoppet/x11/x11desktop.h"

#include <QApplication>
#include <QEvent>
#include <QQuickWindow>
#include <QTimer>

namespace TobrinApp {

namespace X11 = TobrinDesktopPet::X11;

void showMainWindow(QQuickWindow *window)
{
    window->showNormal();
    window->raise();
    window->requestActivate();
}

TrayIcon::TrayIcon(QQuickWindow *mainWindow, TobrinDesktopPet::TobrinDesktop *desktop, bool enabled,
                   std::function<void()> quit)
    : m_window(mainWindow)
    , m_desktop(desktop)
    , m_enabled(enabled)
    , m_quit(std::move(quit))
{
    m_icon.setIcon(QApplication::windowIcon());
    m_icon.setToolTip(kDisplayName);
    connect(m_menu.addAction(QStringLiteral("打开豆团农场")), &QAction::triggered, qApp,
            [mainWindow] { showMainWindow(mainWindow); });
    connect(m_menu.addAction(QStringLiteral("显示桌宠")), &QAction::triggered, qApp,
            [desktop] { desktop->setShown(true); });
    m_menu.addSeparator();
    connect(m_menu.addAction(QStringLiteral("退出")), &QAction::triggered, qApp, [this] { m_quit(); });
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, qApp,
            [mainWindow](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    showMainWindow(mainWindow);
            });
    if (!m_enabled)
        return;
    mainWindow->installEventFilter(this);
    m_tray = std::make_unique<X11::SelectionOwnerWatch>(QByteArrayLiteral("_NET_SYSTEM_TRAY_S"));
    // Qt learns of a vanished tray from the panel's destruction, which may
    // come in the same batch after this notice.
    connect(m_tray.get(), &X11::SelectionOwnerWatch::ownerChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { follow(); }); });
    follow();
}

TrayIcon::~TrayIcon()
{
    if (m_enabled && m_window)
        m_window->removeEventFilter(this);
}

bool TrayIcon::trayAvailable() const
{
    return m_enabled && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::follow()
{
    const bool available = trayAvailable();
    QApplication::setQuitOnLastWindowClosed(!available);
    m_desktop->setTrayAvailable(available);
    // Once shown, Qt moves the icon into a tray that comes back by itself.
    if (available && !m_icon.isVisible())
        m_icon.show();
}

bool TrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    // The window's own handler may still hide it instead; the quit comes after.
    if (watched == m_window && event->type() == QEvent::Close && !trayAvailable())
        m_quit();
    return false;
}

} // namespace TobrinApp
