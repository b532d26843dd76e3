#include "tobrin/farm/weatherparticles.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QtMath>
#include <QtQml>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace TobrinFarm {

namespace {

constexpr qreal kPad = 1; // room for antialiasing around each sprite

bool isPrecipitation(const QString &weather)
{
    return weather == QLatin1String("rain") || weather == QLatin1String("storm")
        || weather == QLatin1String("snow");
}

qreal dotRadius(int i)
{
    return 1 + (i % 3) * 0.5;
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

// A sprite's rectangle in item coordinates with its image's own size, so it
// is drawn unscaled.
QRectF spriteRect(QPointF topLeft, const QImage &sprite, qreal dpr)
{
    return QRectF(topLeft, QSizeF(sprite.size()) / dpr);
}

QRectF centredRect(QPointF centre, const QImage &sprite, qreal dpr)
{
    const QSizeF size = QSizeF(sprite.size()) / dpr;
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

struct Layout
{
    QSizeF size;
    qreal dpr = 1;
    QString weather;
    int drops = 0;
    int stars = 0;
    bool operator==(const Layout &) const = default;
};

// All particles painted into one picture the size of the item, shown by one
// image node. The software renderer then has one node and one rectangle to
// update per frame; a node per particle made it merge every particle's old
// and new place into a region of hundreds of rectangles, which cost more
// than re-blending the whole area. Rebuilt when the layout changes.
class ParticleNode : public QSGNode
{
public:
    ParticleNode(QQuickWindow *window, const Layout &wanted)
        : layout(wanted)
        , m_window(window)
        , m_canvas(spriteImage(wanted.size, wanted.dpr))
        , m_image(window->createImageNode())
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
        m_canvas.setDevicePixelRatio(layout.dpr);
        // Shown unscaled, so nothing is resampled on the way to the window.
        m_image->setFiltering(QSGTexture::Nearest);
        m_image->setRect(QRectF(QPointF(0, 0), QSizeF(m_canvas.size()) / layout.dpr));
        appendChildNode(m_image);
    }

    ~ParticleNode() override
    {
        // The image node goes before the texture it shows.
        removeAllChildNodes();
        delete m_image;
    }

    void place(qreal t)
    {
        // The texture shares the canvas's pixels: let go of it first, so
        // painting the next frame copies nothing.
        m_texture.reset();
        paint(t);
        m_texture.reset(m_window->createTextureFromImage(m_canvas, QQuickWindow::TextureHasAlphaChannel));
        m_image->setTexture(m_texture.get());
        m_image->markDirty(QSGNode::DirtyMaterial);
    }

    const Layout layout;

private:
    void paint(qreal t)
    {
        // Clearing only where the last frame drew saves filling the whole
        // canvas at every frame; the sprites cover a small part of it.
        for (const QRect &r : m_painted)
            clear(r);
        m_painted.clear();
        QPainter painter(&m_canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        paintDrops(painter, t);
        paintStars(painter, t);
    }

    // Draws a sprite and notes the device pixels it may touch, with one to
    // spare for the smooth transform at a fractional place.
    void draw(QPainter &painter, const QRectF &rect, const QImage &sprite)
    {
        painter.drawImage(rect, sprite);
        const qreal dpr = layout.dpr;
        const QRectF device(rect.topLeft() * dpr, rect.size() * dpr);
        m_painted.push_back(device.toAlignedRect().adjusted(-1, -1, 1, 1));
    }

    void clear(QRect rect)
    {
        rect &= m_canvas.rect();
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            std::memset(m_canvas.scanLine(y) + rect.left() * sizeof(QRgb), 0, rect.width() * sizeof(QRgb));
    }

    void paintDrops(QPainter &painter, qreal t)
    {
        const qreal w = layout.size.width();
        const qreal h = layout.size.height();
        const qreal dpr = layout.dpr;
        const bool snow = layout.weather == QLatin1String("snow");
        const qreal speed = snow ? 0.07 : layout.weather == QLatin1String("storm") ? 0.85 : 0.6;
        for (int i = 0; i < layout.drops; ++i) {
            const qreal x = std::fmod(i * 0.6180339887, 1.0) * w;
            const qreal y = std::fmod(qreal(i) * i * 0.371 + i * 0.217 + t * speed, 1.0) * h;
            if (snow) {
                const QImage &sprite = m_snow[i % 3];
                draw(painter, centredRect(QPointF(x + std::sin(t + i) * 4, y), sprite, dpr), sprite);
            } else {
                draw(painter, spriteRect(QPointF(x - m_run.width() - kPad, y - kPad), m_stroke, dpr), m_stroke);
            }
        }
    }

    void paintStars(QPainter &painter, qreal t)
    {
        const qreal w = layout.size.width();
        const qreal h = layout.size.height();
        for (int i = 0; i < layout.stars; ++i) {
            const int seed = i + 1;
            const QImage &sprite = m_star[i % 3];
            painter.setOpacity(0.25 + 0.55 * std::abs(std::sin(t * 0.9 + seed * 1.7)));
            const QPointF centre((0.06 + std::fmod(seed * 0.613, 0.88)) * w,
                                 (0.03 + std::fmod(qreal(seed) * seed * 0.117, 0.28)) * h);
            draw(painter, centredRect(centre, sprite, layout.dpr), sprite);
        }
    }

    QQuickWindow *m_window;
    QSizeF m_run;
    QImage m_stroke;
    std::array<QImage, 3> m_snow;
    std::array<QImage, 3> m_star;
    QImage m_canvas;
    std::vector<QRect> m_painted;
    QSGImageNode *m_image;
    std::unique_ptr<QSGTexture> m_texture;
};

} // namespace

WeatherParticles::WeatherParticles(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void WeatherParticles::setWeather(const QString &weather)
{
    if (weather == m_weather)
        return;
    m_weather = weather;
    recount();
    Q_EMIT weatherChanged();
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
    recount();
    Q_EMIT lightChanged();
}

void WeatherParticles::setTime(qreal time)
{
    if (time == m_time)
        return;
    m_time = time;
    update();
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
    update();
    if (drops == m_drops && stars == m_stars)
        return;
    m_drops = drops;
    m_stars = stars;
    Q_EMIT countsChanged();
}

void WeatherParticles::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode *WeatherParticles::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<ParticleNode *>(old);
    const Layout layout{size(), window()->effectiveDevicePixelRatio(), m_weather, m_drops, m_stars};
    if (node && !(node->layout == layout)) {
        delete node;
        node = nullptr;
    }
    if (layout.size.isEmpty() || m_drops + m_stars == 0)
        return nullptr;
    if (!node)
        node = new ParticleNode(window(), layout);
    node->place(m_time);
    return node;
}

void registerFarmTypes()
{
    static const bool registered = [] {
        qmlRegisterType<WeatherParticles>("Tobrin.Farm", 1, 0, "WeatherParticles");
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace TobrinFarm
