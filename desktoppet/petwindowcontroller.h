#pragma once

#include "core/propertynotifier.h"

#include <QObject>
#include <QString>

#include <memory>

class QQuickWindow;

namespace PetPlayback {
class PetSpriteItem;
}

namespace TobrinDesktopPet {

class PointerInput;

// Turns presses on the desktop pet into window drags, and gives the pet
// window its native input policy while attached. A drag starts only from a
// fresh press recorded on the window, follows the cursor on a 16 ms timer
// that runs only during the drag, and ends exactly once, whatever ends it.
class PetWindowController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY draggingChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)

public:
    // An empty input means the system's pointer and monotonic clock.
    explicit PetWindowController(QObject *parent = nullptr, std::shared_ptr<PointerInput> input = {});
    ~PetWindowController() override;

    bool attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite);
    void detach();

    bool dragging() const;
    QString status() const;
    // Whether the window has its native per-pixel input policy (X11 only).
    bool nativeInputPolicy() const;
    // Whether the drag timer runs; it runs only while a drag does.
    bool dragTimerActive() const;
    // While the native window is made anew its visibility says nothing.
    bool renewingWindow() const;

    Q_INVOKABLE bool acceptsPress(double spriteX, double spriteY) const;
    Q_INVOKABLE bool beginDrag();
    Q_INVOKABLE void updateDrag();
    Q_INVOKABLE void endDrag();
    Q_INVOKABLE void setDragging(bool dragging);

Q_SIGNALS:
    void draggingChanged();
    void statusChanged();
    // The native window was made anew; the window is shown again if it was.
    void windowRenewed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct State;
    void cancel();
    void dragTick();
    void onVisibleChanged(bool visible);
    void recordPress(QEvent *event);
    void endByRelease(QEvent *event);
    void inputEnded();
    void attachNativeInput();
    void renewNativeWindow();
    QString readyStatus() const;
    TobrinCore::PropertyNotifier m_notifier{*this};
    std::unique_ptr<State> d;
};

} // namespace TobrinDesktopPet
