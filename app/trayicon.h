#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QQuickWindow;

namespace TobrinDesktopPet {
class TobrinDesktop;
namespace X11 {
class SelectionOwnerWatch;
}
} // namespace TobrinDesktopPet

namespace TobrinApp {

// Brings the main window back, raised and active.
void showMainWindow(QQuickWindow *window);

// The tray icon with its menu: open the farm, show the pet, quit. The icon is
// shown while a tray is there. Without one, closing the main window is the
// user's way out, so it quits the way the menu's "退出" does. The tray is
// followed while the program runs, since a panel may start or end later.
class TrayIcon : public QObject
{
public:
    // `enabled` false (the interface check): the icon is never shown and a
    // close quits only through the last window closing.
    TrayIcon(QQuickWindow *mainWindow, TobrinDesktopPet::TobrinDesktop *desktop, bool enabled,
             std::function<void()> quit);
    ~TrayIcon() override;

    bool trayAvailable() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();

    QQuickWindow *m_window;
    TobrinDesktopPet::TobrinDesktop *m_desktop;
    bool m_enabled;
    std::function<void()> m_quit;
    QSystemTrayIcon m_icon; // declared before the menu, which dies first
    QMenu m_menu;
    std::unique_ptr<TobrinDesktopPet::X11::SelectionOwnerWatch> m_tray;
};

} // namespace TobrinApp
