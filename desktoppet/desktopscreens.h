#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QRect>

#include <optional>

class QScreen;

namespace TobrinDesktopPet {

// The screen's work area as the pet and the main window use it: Qt's
// available geometry within the screen, or the whole screen where the work
// area, which any X client may set, is empty or cannot be one of this screen.
QRect workArea(const QScreen &screen);

// The screens the desktop pet may stand on: their work areas in the
// application's screen order, the primary one, and notices when screens come,
// go or change their work area or logical DPI. The default reads Qt's
// screens; tests give their own layout.
class DesktopScreens : public QObject
{
    Q_OBJECT

public:
    explicit DesktopScreens(QObject *parent = nullptr);
    ~DesktopScreens() override;

    virtual QList<QRect> workAreas() const;
    virtual std::optional<QRect> primaryWorkArea() const;
    // Watches every current screen for work-area and logical-DPI changes,
    // forgetting the screens watched before.
    virtual void reconnect();

Q_SIGNALS:
    void screenAdded();
    void screenRemoved();
    void screenChanged();

private:
    QList<QMetaObject::Connection> m_screenConnections;
};

} // namespace TobrinDesktopPet
