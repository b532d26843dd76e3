#pragma once

#include "desktoppet/x11/x11desktop.h"

#include <QCache>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

class QQuickWindow;

namespace PetPlayback {
class PetSpriteItem;
}

namespace TobrinDesktopPet {

class InputDiagnostics;

namespace X11 {
class SelectionOwnerWatch;
}

// Gives the desktop pet's window its input policy on X11: an ARGB window that
// never takes the keyboard focus, whose input shape (XShape, SK_INPUT) holds
// exactly the pixels the sprite painted with alpha above 0, so clicks on its
// transparent surroundings reach the windows beneath. The shape is updated
// only when the painted frame or the window's size changes, and cached per
// frame. Failed checks throw "<what> failed (X11 <code>)".
//
// Only a compositing manager shows an ARGB window's transparency; without
// one the X server draws its transparent pixels black. So while no
// compositing manager runs, the same rectangles also become the window's
// bounding shape and only the pet is drawn, with hard edges. The manager is
// followed while the window lives, and the mode switches with it.
class WindowAlphaInput : public QObject
{
public:
    std::function<void()> inputEnded;
    // The X server never reports a capture change without a release event, so
    // this notice is kept for the owner's sake but not called on X11.
    std::function<void()> captureReleased;
    // Called when a compositing manager starts or stops.
    std::function<void()> modeChanged;
    // Called when a compositing manager takes the screen, also one that
    // replaces another. Some (xfwm4's) paint the windows they find already
    // there in their old order, under every window shown later: only a
    // window made afterwards is painted where it stands.
    std::function<void()> compositorTaken;

    explicit WindowAlphaInput(InputDiagnostics *diagnostics, QObject *parent = nullptr);
    ~WindowAlphaInput() override;

    // The platform this policy can be set up on.
    static bool supported();

    void attach(QQuickWindow *window, PetPlayback::PetSpriteItem *sprite);
    void detach();
    // For every frameSwapped of the window: checks the first flush, then
    // brings the input shape up to date.
    void frameSwapped();
    void firstFlush();
    void updateInputShape();

    // Whether a compositing manager shows the window's alpha; false: the
    // window is shaped to the pet.
    bool composited() const { return m_composited; }
    QString error() const { return m_error; }
    QJsonObject stateObject() const;
    quint64 shapeUpdates() const { return m_shapeUpdates; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void verifyInputStyle();
    void write(const char *stage, const QJsonObject &fields);
    void markUnhealthy(const QString &text);
    int applyShape(const QList<QRect> &rects);
    void sendShape(const QList<QRect> &rects);
    bool collectSentShapes();
    void forgetSentShapes();
    void compositorChanged(bool running);
    void dropBoundingShape();

    InputDiagnostics *m_diagnostics = nullptr;
    QPointer<QQuickWindow> m_window;
    QPointer<PetPlayback::PetSpriteItem> m_sprite;
    bool m_detached = false;
    bool m_shaped = false; // our input shape is on the window
    bool m_composited = true;
    bool m_bounded = false; // our bounding shape is on the window
    bool m_styleRestored = false;
    bool m_preShowLayered = false;
    bool m_layered = false;
    bool m_inputTransparent = false;
    bool m_noActivate = false;
    bool m_rasterSurface = false;
    bool m_softwareBackend = false;
    int m_alphaBufferBits = 0;
    quint64 m_flushedFrames = 0;
    quint64 m_styleChecks = 0;
    quint64 m_shapeUpdates = 0;
    QString m_error;
    WId m_wid = 0;

    // The shape last sent, and what it was made from.
    qint64 m_shapeSerial = -1;
    QSize m_shapePixels;
    QList<QRect> m_shape;
    // Sent with the last frame; their answers are collected with the next.
    QList<X11::ShapeRequest> m_sentShapes;
    // Collects them when no next frame comes.
    QTimer m_collectTimer;
    // Least recently used shapes, bounded in bytes.
    QCache<QByteArray, QList<QRect>> m_shapeCache;

    std::unique_ptr<X11::SelectionOwnerWatch> m_compositor;
    QTimer m_unshapeTimer;
};

} // namespace TobrinDesktopPet
