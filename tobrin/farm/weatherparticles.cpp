#include "tobrin/farm/weatherparticles.h"

#include <QDateTime>
#include <QImage>
#include <QMetaProperty>
#include <QPainter>
#include <QQuickWindow>
#include <QRegion>
#include <QSGImageNode>
#include <QSGTexture>
#include <QtMath>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace TobrinFarm {

namespace {

constexpr qreal kPad = 1; // room for antialiasing around each sprite
constexpr int kFrameMs = 42;
constexpr int kLightFrameMs = 67;
// How early a tick may come with a frame of the frame source.
constexpr int kEarlyMs = 5;

bool isPrecipitation(const QString &weather)
{
    return weather == QLatin1String("rain") || weather == QLatin1String("storm")
        || weather == QLatin1String("snow");
}

qreal dotRadius(int i)
{
    return 1 + (i % 3) * 0.5;
}

// v mod 1 for v >= 0: as exact as std::fmod, which costs far more.
inline qreal fraction(qreal v)
{
    return v - std::floor(v);
}

QImage spriteImage(QSizeF size, qreal dpr)
{
    QImage image(qCeil(size.width() * dpr), qCeil(size.height() * dpr), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage strokeSprite(QSizeF run, qreal dpr)
{
    QImage image = spriteImage(run + QSizeF(2 * kPad, 2 * kPad), dpr);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(dpr, dpr);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.48), 0.7));
    painter.drawLine(QPointF(kPad + run.width(), kPad), QPointF(kPad, kPad + run.height()));
    return image;
}

QImage dotSprite(qreal radius, qreal alpha, qreal dpr)
{
    const qreal side = 2 * (radius + kPad);
    QImage image = spriteImage(QSizeF(side, side), dpr);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(dpr, dpr);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, alpha));
    const qreal centre = image.width() / dpr / 2;
    painter.drawEllipse(QPointF(centre, image.height() / dpr / 2), radius, radius);
    return image;
}

// Where a sprite centred on a point, or with its top-left corner at a point,
// lands on the canvas: whole device pixels, so it is copied unscaled. The
// particles move several pixels a frame; the rounding does not show.
QPoint placed(QPointF topLeft, qreal dpr)
{
    return QPoint(qRound(topLeft.x() * dpr), qRound(topLeft.y() * dpr));
}

QPoint centred(QPointF centre, const QImage &sprite, qreal dpr)
{
    return placed(centre, dpr) - QPoint(sprite.width() / 2, sprite.height() / 2);
}

// A premultiplied pixel times alpha / 255.
inline QRgb faded(QRgb pixel, uint alpha)
{
    uint rb = (pixel & 0xff00ff) * alpha;
    rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    uint ag = ((pixel >> 8) & 0xff00ff) * alpha;
    ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return ag | rb;
}

// A picture's rows as plain memory, taken once a frame: QImage's row
// accessors are calls into Qt, and the writable one checks for sharing at
// every row.
template<typename Pixel> struct Rows
{
    std::conditional_t<std::is_const_v<Pixel>, const uchar, uchar> *bits = nullptr;
    qsizetype stride = 0;
    Pixel *operator[](int y) const { return reinterpret_cast<Pixel *>(bits + y * stride); }
};

Rows<QRgb> rowsOf(QImage &image)
{
    return {image.bits(), image.bytesPerLine()};
}

Rows<const QRgb> rowsOf(const QImage &image)
{
    return {image.constBits(), image.bytesPerLine()};
}

// Source-over of a premultiplied sprite at alpha / 255, clipped to a part of
// the canvas; returns the pixels it may have changed. A hundred small sprites
// a frame cost far less this way than through QPainter's per-call setup.
QRect blend(const Rows<QRgb> &canvas, const QImage &sprite, QPoint at, uint alpha, const QRect &clip)
{
    const QRect area = QRect(at, sprite.size()) & clip;
    const Rows<const QRgb> rows = rowsOf(sprite);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QRgb *from = rows[y - at.y()] + (area.left() - at.x());
        QRgb *to = canvas[y] + area.left();
        for (int x = 0; x < area.width(); ++x) {
            const QRgb pixel = alpha == 255 ? from[x] : faded(from[x], alpha);
            if (qAlpha(pixel) != 0)
                to[x] = pixel + faded(to[x], 255 - qAlpha(pixel));
        }
    }
    return area;
}

struct Layout
{
    QSizeF size;
    qreal dpr = 1;
    QString weather;
    int drops = 0;
    int stars = 0;
    qint64 scenery = 0; // the scenery picture's cache key, 0 without one
    QList<QRect> leftOut;
    QRect keptWhole;
    bool operator==(const Layout &) const = default;
};

// All particles painted into one picture the size of the item, shown by a
// few image nodes: one per rectangle of the area not left out. The software
// renderer then has a few nodes and rectangles to update per frame; a node
// per particle made it merge every particle's old and new place into a
// region of hundreds of rectangles, which cost more than re-blending the
// whole area. Rebuilt when the layout changes.
class ParticleNode : public QSGNode
{
public:
    ParticleNode(QQuickWindow *window, const Layout &wanted, const QImage &scenery)
        : layout(wanted)
        , m_window(window)
    {
        const bool snow = layout.weather == QLatin1String("snow");
        m_run = QSizeF(0.012 * layout.size.width(), 0.022 * layout.size.height());
        if (layout.drops > 0 && !snow)
            m_stroke = strokeSprite(m_run, layout.dpr);
        for (int r = 0; r < 3; ++r) {
            if (layout.drops > 0 && snow)
                m_snow[r] = dotSprite(dotRadius(r), 0.8, layout.dpr);
            if (layout.stars > 0)
                m_star[r] = dotSprite(dotRadius(r), 1, layout.dpr);
        }
        placeStill();
        m_canvas = spriteImage(layout.size, layout.dpr);
        for (const QRect &rect : layout.leftOut)
            m_leftOut += QRectF(QPointF(rect.topLeft()) * layout.dpr, QSizeF(rect.size()) * layout.dpr)
                             .toAlignedRect();
        // An opaque canvas lets the renderer skip everything under the item.
        if (!scenery.isNull() && scenery.size() == m_canvas.size()) {
            m_base = scenery.convertToFormat(QImage::Format_RGB32);
            m_canvas = m_base.copy();
        }
        addImages();
    }

    ~ParticleNode() override
    {
        // The image nodes go before the texture they show.
        removeAllChildNodes();
        qDeleteAll(m_images);
    }

    void place(qreal t)
    {
        // The texture shares the canvas's pixels: let go of it first, so
        // painting the next frame copies nothing.
        m_texture.reset();
        paint(t);
        const auto options = m_base.isNull() ? QQuickWindow::TextureHasAlphaChannel
                                             : QQuickWindow::CreateTextureOptions();
        m_texture.reset(m_window->createTextureFromImage(m_canvas, options));
        for (QSGImageNode *image : m_images) {
            image->setTexture(m_texture.get());
            image->markDirty(QSGNode::DirtyMaterial);
        }
    }

    const Layout layout;

private:
    struct Draw
    {
        const QImage *sprite;
        QPoint at;
        uint alpha;
    };

    // One image per rectangle of the item outside the left-out ones, each
    // showing its part of the canvas unscaled, so nothing is resampled on
    // the way to the window. A rectangle left out that meets the part kept
    // whole is shown (without particles): an edge of the picture under a
    // see-through item at a fractional place in the window would leave a
    // column that the item is blended into again at every frame.
    void addImages()
    {
        const QRectF item(QPointF(0, 0), QSizeF(m_canvas.size()) / layout.dpr);
        QRegion shown(item.toAlignedRect());
        for (const QRect &rect : layout.leftOut) {
            if (!rect.intersects(layout.keptWhole))
                shown -= rect;
        }
        for (const QRect &part : shown) {
            const QRectF rect = QRectF(part) & item;
            QSGImageNode *image = m_window->createImageNode();
            image->setFiltering(QSGTexture::Nearest);
            image->setRect(rect);
            image->setSourceRect(QRectF(rect.topLeft() * layout.dpr, rect.size() * layout.dpr));
            m_images.push_back(image);
            appendChildNode(image);
        }
    }

    // Restoring only where the last frame drew saves rewriting the whole
    // canvas at every frame; the sprites cover a small part of it. The
    // window's copy of the whole canvas between two frames leaves those rows
    // out of the cache, and one row at a time each waits for memory: asking
    // for all of them first lets the loads overlap.
    void paint(qreal t)
    {
        m_draws.clear();
        placeDrops(t);
        placeStars(t);
        const Rows<QRgb> canvas = rowsOf(m_canvas);
        const Rows<const QRgb> base = rowsOf(std::as_const(m_base));
        for (const QRect &r : m_painted)
            prefetch(canvas, base, r);
        for (const Draw &d : m_draws)
            prefetch(canvas, {}, QRect(d.at, d.sprite->size()) & m_canvas.rect());
        for (const QRect &r : m_painted)
            restore(canvas, base, r);
        m_painted.clear();
        for (const Draw &d : m_draws)
            blendOutsideLeftOut(canvas, d);
    }

    // No particle falls into a rectangle left out, also where the canvas
    // shows there.
    void blendOutsideLeftOut(const Rows<QRgb> &canvas, const Draw &d)
    {
        const QRect rect = QRect(d.at, d.sprite->size()) & m_canvas.rect();
        if (!m_leftOut.intersects(rect)) {
            m_painted.push_back(blend(canvas, *d.sprite, d.at, d.alpha, rect));
            return;
        }
        for (const QRect &part : QRegion(rect) - m_leftOut)
            m_painted.push_back(blend(canvas, *d.sprite, d.at, d.alpha, part));
    }

    // Queues a sprite for this frame.
    void draw(const QImage &sprite, QPoint at, qreal opacity = 1)
    {
        m_draws.push_back({&sprite, at, uint(qRound(opacity * 255))});
    }

    // Asks for the first and last pixel of each row of a rectangle of the
    // canvas, and of the scenery under it when there is one.
    static void prefetch(const Rows<QRgb> &canvas, const Rows<const QRgb> &base, const QRect &rect)
    {
        const int last = rect.width() - 1;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            __builtin_prefetch(canvas[y] + rect.left(), 1);
            __builtin_prefetch(canvas[y] + rect.left() + last, 1);
            if (base.bits) {
                __builtin_prefetch(base[y] + rect.left());
                __builtin_prefetch(base[y] + rect.left() + last);
            }
        }
    }

    static void restore(const Rows<QRgb> &canvas, const Rows<const QRgb> &base, const QRect &rect)
    {
        const size_t bytes = rect.width() * sizeof(QRgb);
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            QRgb *line = canvas[y] + rect.left();
            if (base.bits)
                std::memcpy(line, base[y] + rect.left(), bytes);
            else
                std::memset(line, 0, bytes);
        }
    }

    // What does not move: the drops' columns and the stars' places.
    void placeStill()
    {
        const qreal w = layout.size.width();
        const qreal h = layout.size.height();
        for (int i = 0; i < layout.drops; ++i)
            m_dropX.push_back(fraction(i * 0.6180339887) * w);
        for (int i = 0; i < layout.stars; ++i) {
            const int seed = i + 1;
            const QPointF centre((0.06 + std::fmod(seed * 0.613, 0.88)) * w,
                                 (0.03 + std::fmod(qreal(seed) * seed * 0.117, 0.28)) * h);
            m_starAt.push_back(centred(centre, m_star[i % 3], layout.dpr));
        }
    }

    void placeDrops(qreal t)
    {
        const qreal h = layout.size.height();
        const qreal dpr = layout.dpr;
        const bool snow = layout.weather == QLatin1String("snow");
        const qreal speed = snow ? 0.07 : layout.weather == QLatin1String("storm") ? 0.85 : 0.6;
        for (int i = 0; i < layout.drops; ++i) {
            const qreal x = m_dropX[i];
            const qreal y = fraction(qreal(i) * i * 0.371 + i * 0.217 + t * speed) * h;
            if (snow) {
                const QImage &sprite = m_snow[i % 3];
                draw(sprite, centred(QPointF(x + std::sin(t + i) * 4, y), sprite, dpr));
            } else {
                draw(m_stroke, placed(QPointF(x - m_run.width() - kPad, y - kPad), dpr));
            }
        }
    }

    void placeStars(qreal t)
    {
        for (int i = 0; i < layout.stars; ++i) {
            const int seed = i + 1;
            draw(m_star[i % 3], m_starAt[i], 0.25 + 0.55 * std::abs(std::sin(t * 0.9 + seed * 1.7)));
        }
    }

    QQuickWindow *m_window;
    QSizeF m_run;
    QImage m_stroke;
    std::array<QImage, 3> m_snow;
    std::array<QImage, 3> m_star;
    std::vector<qreal> m_dropX;   // each drop's column, in the item's pixels
    std::vector<QPoint> m_starAt; // each star's place on the canvas
    QImage m_base;                // the scenery under the particles, or none
    QImage m_canvas;
    QRegion m_leftOut;            // in the canvas's pixels
    std::vector<QRect> m_painted; // where the last frame drew
    std::vector<Draw> m_draws;    // this frame's sprites
    std::vector<QSGImageNode *> m_images;
    std::unique_ptr<QSGTexture> m_texture;
};

} // namespace

WeatherParticles::WeatherParticles(QQuickItem *parent)
    : QQuickItem(parent)
    , m_timer(this)
{
    setFlag(ItemHasContents);
    m_timer.setInterval(interval());
    connect(&m_timer, &QTimer::timeout, this, &WeatherParticles::tick);
}

int WeatherParticles::interval() const
{
    return m_light ? kLightFrameMs : kFrameMs;
}

void WeatherParticles::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void WeatherParticles::tick()
{
    m_lastTick = m_clock();
    setTime(std::fmod(double(m_lastTick) / 1000, 86400));
}

bool WeatherParticles::sourceDraws() const
{
    return m_sourceUsable && m_frameSource && m_frameSource->property("playing").toBool();
}

// The timer stands in for the source's frames only while the source draws
// none: a late frame is still drawn with the particles, so on a busy machine
// the window does not draw a frame of its own for them.
void WeatherParticles::followSource()
{
    const bool standIn = m_moving && drawing() && !sourceDraws();
    if (standIn && !m_timer.isActive())
        m_timer.start(interval());
    else if (!standIn)
        m_timer.stop();
}

void WeatherParticles::setMoving(bool moving)
{
    if (moving == m_moving)
        return;
    m_moving = moving;
    if (moving)
        tick();
    else
        setTime(kStillTime);
    followSource();
    Q_EMIT movingChanged();
}

void WeatherParticles::setFrameSource(QObject *source)
{
    if (source == m_frameSource)
        return;
    if (m_frameSource)
        disconnect(m_frameSource, nullptr, this, nullptr);
    m_frameSource = source;
    m_sourceUsable = false;
    const QMetaObject *meta = source ? source->metaObject() : nullptr;
    const int signal = meta ? meta->indexOfSignal("frameChanged()") : -1;
    const QMetaProperty playing = meta ? meta->property(meta->indexOfProperty("playing")) : QMetaProperty();
    if (signal >= 0 && playing.hasNotifySignal()) {
        m_sourceUsable = true;
        connect(source, meta->method(signal), this, slotNamed("takeFrame()"));
        connect(source, playing.notifySignal(), this, slotNamed("followSource()"));
        connect(source, &QObject::destroyed, this, &WeatherParticles::followSource);
    }
    followSource();
    Q_EMIT frameSourceChanged();
}

QMetaMethod WeatherParticles::slotNamed(const char *signature)
{
    return staticMetaObject.method(staticMetaObject.indexOfMethod(signature));
}

void WeatherParticles::takeFrame()
{
    if (!m_moving || !drawing() || m_clock() - m_lastTick < interval() - kEarlyMs)
        return;
    tick();
}

void WeatherParticles::setWeather(const QString &weather)
{
    if (weather == m_weather)
        return;
    m_weather = weather;
    recount();
    Q_EMIT weatherChanged();
}

void WeatherParticles::setScenery(const QImage &scenery)
{
    if (scenery.cacheKey() == m_scenery.cacheKey())
        return;
    m_scenery = scenery;
    redraw();
    Q_EMIT sceneryChanged();
}

QVariantList WeatherParticles::leftOut() const
{
    QVariantList rects;
    for (const QRect &rect : m_leftOut)
        rects.append(QRectF(rect));
    return rects;
}

namespace {

// The item may lie at a fractional place in the window, where the renderer
// widens both it and the items over it to whole pixels: one more on each side.
QRect widened(const QRectF &rect)
{
    return rect.isEmpty() ? QRect() : rect.toAlignedRect().adjusted(-1, -1, 1, 1);
}

} // namespace

void WeatherParticles::setLeftOut(const QVariantList &rects)
{
    QList<QRect> leftOut;
    for (const QVariant &value : rects) {
        if (const QRect rect = widened(value.toRectF()); !rect.isEmpty())
            leftOut.append(rect);
    }
    if (leftOut == m_leftOut)
        return;
    m_leftOut = leftOut;
    redraw();
    Q_EMIT leftOutChanged();
}

void WeatherParticles::setKeptWhole(const QRectF &rect)
{
    const QRect kept = widened(rect);
    if (kept == m_keptWhole)
        return;
    m_keptWhole = kept;
    redraw();
    Q_EMIT keptWholeChanged();
}

void WeatherParticles::setDaylight(qreal daylight)
{
    if (daylight == m_daylight)
        return;
    m_daylight = daylight;
    recount();
    Q_EMIT daylightChanged();
}

void WeatherParticles::setLight(bool light)
{
    if (light == m_light)
        return;
    m_light = light;
    m_timer.setInterval(interval()); // restarts a running timer
    recount();
    Q_EMIT lightChanged();
}

void WeatherParticles::setTime(qreal time)
{
    if (time == m_time)
        return;
    m_time = time;
    redraw();
    Q_EMIT timeChanged();
}

// Light motion (and the still picture) draws fewer particles.
void WeatherParticles::recount()
{
    const int drops = !isPrecipitation(m_weather) ? 0
        : m_light                                 ? 35
        : m_weather == QLatin1String("storm")     ? 125
                                                  : 85;
    const int stars = m_daylight >= 0.2 ? 0 : m_light ? 8 : 15;
    // An item that drew nothing and still draws nothing has no node to change.
    if (drawing() || drops + stars > 0)
        update();
    if (drops == m_drops && stars == m_stars)
        return;
    m_drops = drops;
    m_stars = stars;
    followSource();
    Q_EMIT countsChanged();
}

void WeatherParticles::redraw()
{
    if (drawing())
        update();
}

void WeatherParticles::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        redraw();
}

QSGNode *WeatherParticles::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<ParticleNode *>(old);
    const Layout layout{size(),  window()->effectiveDevicePixelRatio(),         m_weather, m_drops,
                        m_stars, m_scenery.isNull() ? 0 : m_scenery.cacheKey(), m_leftOut, m_keptWhole};
    if (node && !(node->layout == layout)) {
        delete node;
        node = nullptr;
    }
    if (layout.size.isEmpty() || !drawing())
        return nullptr;
    if (!node)
        node = new ParticleNode(window(), layout, m_scenery);
    node->place(m_time);
    return node;
}

} // namespace TobrinFarm
