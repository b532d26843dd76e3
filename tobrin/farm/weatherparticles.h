#pragma once

#include "core/clocks.h"

#include <QImage>
#include <QList>
#include <QMetaMethod>
#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <functional>

namespace TobrinFarm {

// Rain, storm rain, snow and stars over the farm backdrop, painted together
// into one picture that a few scene-graph images show. The software renderer
// re-blends the item's shown rectangles per frame, which costs less than
// tracking every particle's old and new place as nodes of their own.
//
// Given a picture of the scenery under it (opaque, the item's size), the
// item paints the particles over that picture and covers the scenery: each
// frame then copies one opaque picture instead of clearing the area and
// blending the scenery and the particles over it.
//
// Rectangles left out (the farm's plots, which lie over the particles) show
// what lies under the item, without particles, so the items over them are
// not redrawn with every frame of the particles. Where an item over the
// particles is redrawn at every frame anyway (the pet), the picture is kept
// whole: a rectangle left out that meets it is shown, still without
// particles. The renderer then redraws that item as one rectangle, which it
// copies on its own thread, instead of a region it splits over its pool.
//
// While moving, the item keeps its own time from the clock, a tick per
// frame of the particles. While the frame source draws (an object with a
// frameChanged() signal and a `playing` property, the pet's player), the
// particles ride on its frames: a tick nearly due is taken with a frame, so
// the window draws once instead of twice, and a late frame makes a late tick
// rather than a frame of the window's own. The item's timer stands in only
// while the source draws no frames at all (paused, held still, no pet). With
// nothing to draw (clouds by day) nothing ticks.
class WeatherParticles : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QString weather READ weather WRITE setWeather NOTIFY weatherChanged)
    Q_PROPERTY(qreal daylight READ daylight WRITE setDaylight NOTIFY daylightChanged)
    Q_PROPERTY(bool light READ light WRITE setLight NOTIFY lightChanged)
    Q_PROPERTY(qreal time READ time WRITE setTime NOTIFY timeChanged)
    Q_PROPERTY(bool moving READ moving WRITE setMoving NOTIFY movingChanged)
    Q_PROPERTY(QObject *frameSource READ frameSource WRITE setFrameSource NOTIFY frameSourceChanged)
    // Milliseconds between the particles' frames.
    Q_PROPERTY(int interval READ interval NOTIFY lightChanged)
    Q_PROPERTY(QImage scenery READ scenery WRITE setScenery RESET resetScenery NOTIFY sceneryChanged)
    Q_PROPERTY(bool overScenery READ overScenery NOTIFY sceneryChanged)
    // Rectangles in the item's coordinates, widened to whole pixels and one
    // more on each side.
    Q_PROPERTY(QVariantList leftOut READ leftOut WRITE setLeftOut NOTIFY leftOutChanged)
    // A rectangle in the item's coordinates, widened as the ones left out.
    Q_PROPERTY(QRectF keptWhole READ keptWhole WRITE setKeptWhole NOTIFY keptWholeChanged)
    // What the item draws now.
    Q_PROPERTY(int drops READ drops NOTIFY countsChanged)
    Q_PROPERTY(int stars READ stars NOTIFY countsChanged)

public:
    // Milliseconds since the epoch.
    using Clock = TobrinCore::WallMsClock;

    explicit WeatherParticles(QQuickItem *parent = nullptr);

    QString weather() const { return m_weather; }
    void setWeather(const QString &weather);
    qreal daylight() const { return m_daylight; }
    void setDaylight(qreal daylight);
    bool light() const { return m_light; }
    void setLight(bool light);
    qreal time() const { return m_time; }
    void setTime(qreal time);
    bool moving() const { return m_moving; }
    void setMoving(bool moving);
    QObject *frameSource() const { return m_frameSource; }
    void setFrameSource(QObject *source);
    int interval() const;
    void setClock(Clock clock);
    // Takes the clock's time now.
    Q_INVOKABLE void tick();
    QImage scenery() const { return m_scenery; }
    void setScenery(const QImage &scenery);
    void resetScenery() { setScenery(QImage()); }
    bool overScenery() const { return !m_scenery.isNull(); }
    QVariantList leftOut() const;
    void setLeftOut(const QVariantList &rects);
    QRectF keptWhole() const { return QRectF(m_keptWhole); }
    void setKeptWhole(const QRectF &rect);
    int drops() const { return m_drops; }
    int stars() const { return m_stars; }

Q_SIGNALS:
    void weatherChanged();
    void daylightChanged();
    void lightChanged();
    void timeChanged();
    void movingChanged();
    void frameSourceChanged();
    void sceneryChanged();
    void leftOutChanged();
    void keptWholeChanged();
    void countsChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private Q_SLOTS:
    void takeFrame();
    void followSource();

private:
    static constexpr qreal kStillTime = 11; // the time the still picture shows

    static QMetaMethod slotNamed(const char *signature);
    bool drawing() const { return m_drops + m_stars > 0; }
    bool sourceDraws() const;
    void recount();
    // Repaints, unless there is nothing to draw.
    void redraw();

    QString m_weather;
    QImage m_scenery;
    QList<QRect> m_leftOut;
    QRect m_keptWhole;
    QTimer m_timer;
    Clock m_clock;
    QPointer<QObject> m_frameSource;
    qint64 m_lastTick = 0;
    qreal m_daylight = 1;
    qreal m_time = kStillTime;
    int m_drops = 0;
    int m_stars = 0;
    bool m_light = false;
    bool m_moving = false;
    bool m_sourceUsable = false; // it has the frame signal and `playing`
};

} // namespace TobrinFarm
