#pragma once

#include "core/propertynotifier.h"
#include "desktoppet/desktopplacementstore.h"
#include "desktoppet/petwindowcontroller.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

namespace PetPlayback {
class PetSpriteItem;
}

namespace TobrinDesktopPet {

class DesktopScreens;
class PointerInput;

// Owns the desktop pet window's placement: places the hidden pet window from
// the remembered placement, keeps it on a usable screen, shows and hides it,
// resizes and recentres it, saves where a drag left it, and asks for the farm
// on a right click.
class TobrinDesktop : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(int scale READ scale NOTIFY scaleChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    static constexpr int baseSide = 320;

    // Empty seams mean Qt's screens and the system pointer.
    TobrinDesktop(const QString &dataDir, const QString &profileID, const QString &petInstanceID,
                  bool nativeInput, QObject *parent = nullptr, std::unique_ptr<DesktopScreens> screens = {},
                  std::shared_ptr<PointerInput> input = {});
    ~TobrinDesktop() override;

    bool attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite, bool show);
    void detach();

    // With a tray icon the program stays reachable when the pet hides itself.
    void setTrayAvailable(bool available);

    PetWindowController *controller() { return &m_controller; }
    const DesktopPlacementStore &store() const { return m_store; }

    bool shown() const;
    bool available() const;
    int scale() const;
    QString message() const;

    Q_INVOKABLE bool setShown(bool shown);
    Q_INVOKABLE bool setScale(int scale);
    Q_INVOKABLE bool recenter();
    Q_INVOKABLE void showFarm();

Q_SIGNALS:
    void shownChanged();
    void availableChanged();
    void scaleChanged();
    void messageChanged();
    void farmRequested();

private:
    QRect applyPlacement(int scale, bool keepCentre) const;
    void reconnectScreens();
    void refitToScreens();
    void onDraggingChanged();
    void onVisibleChanged(bool visible);
    bool resizeTo(int scale, bool keepCentre);
    void endDragQuietly();

    DesktopPlacementStore m_store;
    PetWindowController m_controller;
    std::unique_ptr<DesktopScreens> m_screens;
    QPointer<QQuickWindow> m_window;
    // Followed from visibleChanged: that signal also comes while the window is
    // destroyed, when it is no longer a QQuickWindow and m_window must not be read.
    bool m_windowVisible = false;
    QList<QMetaObject::Connection> m_windowConnections;
    QList<QMetaObject::Connection> m_screenConnections;
    bool m_nativeInput = false;
    bool m_attached = false;
    bool m_wasDragging = false;
    bool m_busy = false;
    bool m_trayAvailable = false;
    QString m_ownMessage;
    TobrinCore::PropertyNotifier m_notifier{*this};
};

} // namespace TobrinDesktopPet
