/*
 * Turns Qt's screen list into the rectangles the pet may stand on and passes screen changes on as
 * signals of its own. Screens coming and going are wired once, in the constructor. Changes within
 * a screen arrive only after reconnect(), which must run again to cover a screen added later.
 */
#include "desktoppet/desktopscreens.h"

#include "desktoppet/x11/x11desktop.h"

#include <QGuiApplication>
#include <QScreen>

namespace TobrinDesktopPet {

QRect workArea(const QScreen &screen)
{
    const QRect whole = screen.geometry();
    // A work area of 1920x1200 on a 1920x1080 screen is cut to 1920x1080; one lying wholly outside
    // becomes empty.
    const QRect available = screen.availableGeometry() & whole;
    return available.isEmpty() || X11::workAreaMalformed() ? whole : available;
}

DesktopScreens::DesktopScreens(QObject *parent)
    : QObject(parent)
{
    if (!qGuiApp)
        return;
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &DesktopScreens::screenAdded);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &DesktopScreens::screenRemoved);
}

DesktopScreens::~DesktopScreens() = default;

QList<QRect> DesktopScreens::workAreas() const
{
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.append(workArea(*screen));
    return areas;
}

std::optional<QRect> DesktopScreens::primaryWorkArea() const
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return workArea(*screen);
    return std::nullopt;
}

void DesktopScreens::reconnect()
{
    // Otherwise a screen still present would report each change twice.
    for (const QMetaObject::Connection &connection : std::as_const(m_screenConnections))
        disconnect(connection);
    m_screenConnections.clear();
    for (QScreen *screen : QGuiApplication::screens()) {
        m_screenConnections.append(
            connect(screen, &QScreen::availableGeometryChanged, this, &DesktopScreens::screenChanged));
        m_screenConnections.append(
            connect(screen, &QScreen::logicalDotsPerInchChanged, this, &DesktopScreens::screenChanged));
    }
}

} // namespace TobrinDesktopPet
