#pragma once

#include <QImage>
#include <QList>
#include <QQuickItem>
#include <QRect>
#include <QString>
#include <QVariantList>

namespace TobrinFarm {

// Rain, storm rain, snow and stars over the farm backdrop, painted together
// into one picture that one scene-graph image shows. The software renderer
// re-blends the item's whole rectangle per frame, which costs less than
// tracking every particle's old and new place as nodes of their own.
//
// Given a picture of the scenery under it (opaque, the item's size), the
// item paints the particles over that picture and covers the scenery: each
// frame then copies one opaque picture instead of clearing the area and
// blending the scenery and the particles over it.
//
// Rectangles left out (the farm's plots, which lie over the particles) keep
// what was last drawn there, so the items over them are not redrawn with
// every frame of the particles.
class WeatherParticles : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QString weather READ weather WRITE setWeather NOTIFY weatherChanged)
    Q_PROPERTY(qreal daylight READ daylight WRITE setDaylight NOTIFY daylightChanged)
    Q_PROPERTY(bool light READ light WRITE setLight NOTIFY lightChanged)
    Q_PROPERTY(qreal time READ time WRITE setTime NOTIFY timeChanged)
    Q_PROPERTY(QImage scenery READ scenery WRITE setScenery RESET resetScenery NOTIFY sceneryChanged)
    Q_PROPERTY(bool overScenery READ overScenery NOTIFY sceneryChanged)
    // Rectangles in the item's coordinates, widened to whole pixels and one
    // more on each side.
    Q_PROPERTY(QVariantList leftOut READ leftOut WRITE setLeftOut NOTIFY leftOutChanged)
    // What the item draws now.
    Q_PROPERTY(int drops READ drops NOTIFY countsChanged)
    Q_PROPERTY(int stars READ stars NOTIFY countsChanged)

public:
    explicit WeatherParticles(QQuickItem *parent = nullptr);

    QString weather() const { return m_weather; }
    void setWeather(const QString &weather);
    qreal daylight() const { return m_daylight; }
    void setDaylight(qreal daylight);
    bool light() const { return m_light; }
    void setLight(bool light);
    qreal time() const { return m_time; }
    void setTime(qreal time);
    QImage scenery() const { return m_scenery; }
    void setScenery(const QImage &scenery);
    void resetScenery() { setScenery(QImage()); }
    bool overScenery() const { return !m_scenery.isNull(); }
    QVariantList leftOut() const;
    void setLeftOut(const QVariantList &rects);
    int drops() const { return m_drops; }
    int stars() const { return m_stars; }

Q_SIGNALS:
    void weatherChanged();
    void daylightChanged();
    void lightChanged();
    void timeChanged();
    void sceneryChanged();
    void leftOutChanged();
    void countsChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void recount();

    QString m_weather;
    QImage m_scenery;
    QList<QRect> m_leftOut;
    qreal m_daylight = 1;
    qreal m_time = 11;
    int m_drops = 0;
    int m_stars = 0;
    bool m_light = false;
};

// Registers "Tobrin.Farm" 1.0; safe to call more than once.
void registerFarmTypes();

} // namespace TobrinFarm
