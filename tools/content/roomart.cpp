/*
 * Paints the farm room in code, one picture per weather, and describes it in JSON. weatherFor
 * turns a name into colours and flags, and renderRoom hands these to the draw functions from back
 * to front: sky, hills, house, lamp, field, then rain or snow. Land colours pass through tone,
 * which darkens and tints them, while sky, lights and snow mostly keep their own. The painter and
 * sceneJson share the constants for windows, sun patches and lamp, so the description matches the
 * picture. Random scatter uses fixed seeds, so a weather gives the same picture each time.
 */
#include "tools/content/roomart.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cmath>

namespace TobrinContent {

namespace {

// The room size as doubles. Positions are kept as fractions of the picture and multiplied by these
// to get pixels, so most shapes follow a change of room size, while line widths and small details
// are fixed pixel counts.
constexpr double W = kRoomWidth;
constexpr double H = kRoomHeight;

// Where the farm view centres its nine plot tiles, and their size.
const QPointF kPlots[9] = {{0.20, 0.54},  {0.50, 0.54}, {0.80, 0.54}, {0.18, 0.665}, {0.50, 0.665},
                           {0.82, 0.665}, {0.16, 0.82}, {0.50, 0.82}, {0.84, 0.82}};
// Fractions of the width and of the height. drawField paints a bed at 0.94 and 0.86 of these, so
// it covers 0.2444 of the width and 0.086 of the height and leaves a margin inside its tile.
constexpr double kTileW = 0.26;
constexpr double kTileH = 0.10;

// House windows, the lamp and sunlit grass, as fractions of the picture.
const QList<QList<QPointF>> kWindows = {
    {{0.075, 0.312}, {0.135, 0.312}, {0.135, 0.358}, {0.075, 0.358}},
    {{0.195, 0.312}, {0.255, 0.312}, {0.255, 0.358}, {0.195, 0.358}},
};
// Centre of the lamp head. sceneJson writes the same point, so the painted lamp and the described
// one move together.
const QPointF kLamp(0.885, 0.300);
// A fraction of the width on both axes: drawLamp multiplies it by W for either radius, which keeps
// the glow a circle.
constexpr double kLampRadius = 0.12;
// Painted in sunny weather alone, but written to the scene whatever the weather.
const QList<QList<QPointF>> kSunPatches = {
    {{0.02, 0.60}, {0.10, 0.59}, {0.07, 0.70}, {0.01, 0.72}},
    {{0.62, 0.91}, {0.80, 0.90}, {0.84, 0.95}, {0.60, 0.96}},
    {{0.90, 0.58}, {0.99, 0.57}, {0.99, 0.66}, {0.93, 0.66}},
};

QPointF px(QPointF f)
{
    return QPointF(f.x() * W, f.y() * H);
}

QPolygonF poly(const QList<QPointF> &pts)
{
    QPolygonF out;
    for (const QPointF &p : pts)
        out << px(p);
    return out;
}

// Deterministic scatter for stars, drops and flakes.
struct Scatter
{
    quint32 state;
    // The seed must not be 0: the shifts and xors would keep the state at 0, and each number drawn
    // would be 0.
    explicit Scatter(quint32 seed)
        : state(seed)
    { }
    // Advances the state by a 32-bit xorshift and scales its low 24 bits to 0 up to just under 1.
    // Seed 1 becomes 270369, which gives about 0.016. Items drawn from one Scatter share its
    // sequence, so an added or dropped call moves everything scattered after it.
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (state & 0xffffff) / double(0x1000000);
    }
};

// What the draw functions need to know about one weather. The defaults mean full daylight with no
// tint, lights or snow, so weatherFor sets just what differs from that.
struct Weather
{
    QString name;
    QColor skyTop, skyBottom;
    double light = 1.0; // overall brightness of the land
    QColor tint;        // colour the land leans toward
    // At 0 the tint has no effect; at 1 it would replace the land colour entirely.
    double tintAmount = 0.0;
    bool litWindows = false;
    bool lampOn = false;
    // Turns hills, meadow and trees white, adds caps to roof, fence and beds, and switches on the
    // falling flakes.
    bool snow = false;
};

// Names are compared exactly. A name that matches no branch gets the snow look while w.name keeps
// the text it was given, so code that draws snow tests the flag and not the name.
Weather weatherFor(const QString &name)
{
    Weather w;
    w.name = name;
    if (name == QLatin1String("sunny")) {
        // Only the sky is set here: with light at 1 and no tint, tone gives the land colours back
        // as they are, bar rounding.
        w.skyTop = QColor(0x5d, 0xb4, 0xf0);
        w.skyBottom = QColor(0xcf, 0xee, 0xff);
    } else if (name == QLatin1String("night")) {
        w.skyTop = QColor(0x0e, 0x14, 0x3a);
        w.skyBottom = QColor(0x34, 0x3e, 0x78);
        w.light = 0.42;
        w.tint = QColor(0x28, 0x34, 0x70);
        w.tintAmount = 0.35;
        w.litWindows = true;
        w.lampOn = true;
    } else if (name == QLatin1String("cloudy")) {
        w.skyTop = QColor(0x9c, 0xb0, 0xc4);
        w.skyBottom = QColor(0xdc, 0xe3, 0xea);
        w.light = 0.88;
        w.tint = QColor(0x9a, 0xa6, 0xb0);
        w.tintAmount = 0.18;
    } else if (name == QLatin1String("rain")) {
        w.skyTop = QColor(0x5f, 0x6c, 0x7c);
        w.skyBottom = QColor(0xa4, 0xae, 0xba);
        w.light = 0.72;
        w.tint = QColor(0x4f, 0x64, 0x7c);
        w.tintAmount = 0.25;
        w.litWindows = true;
    } else if (name == QLatin1String("storm")) {
        w.skyTop = QColor(0x23, 0x27, 0x36);
        w.skyBottom = QColor(0x58, 0x5e, 0x74);
        w.light = 0.55;
        w.tint = QColor(0x30, 0x36, 0x52);
        w.tintAmount = 0.35;
        w.litWindows = true;
        w.lampOn = true;
    } else {
        w.skyTop = QColor(0xb8, 0xc8, 0xdc);
        w.skyBottom = QColor(0xee, 0xf2, 0xf8);
        w.light = 0.95;
        w.tint = QColor(0xd8, 0xe2, 0xf0);
        w.tintAmount = 0.2;
        w.snow = true;
    }
    return w;
}

// Scales a daylight colour by the light, then moves it tintAmount of the way to the tint, keeping
// its alpha. White at night has a red of 1.0 that drops to 0.42; the tint's red is 0x28 / 255 =
// 0.157, so the result is 0.42 + (0.157 - 0.42) * 0.35, about 0.328.
QColor tone(const Weather &w, QColor c)
{
    double r = c.redF() * w.light, g = c.greenF() * w.light, b = c.blueF() * w.light;
    if (w.tintAmount > 0) {
        r = r + (w.tint.redF() - r) * w.tintAmount;
        g = g + (w.tint.greenF() - g) * w.tintAmount;
        b = b + (w.tint.blueF() - b) * w.tintAmount;
    }
    return QColor::fromRgbF(float(std::clamp(r, 0.0, 1.0)), float(std::clamp(g, 0.0, 1.0)),
                            float(std::clamp(b, 0.0, 1.0)), c.alphaF());
}

// Round joins keep thick outlines from growing spikes at sharp corners such as the roof peak or
// the lightning bolt.
QPen pen(QColor c, double w)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Merges three ellipses and a rounded base into one shape, with offsets and radii scaled by s
// around c. The cloud reaches 115 * s to the left, 112 * s to the right, 72 * s above c and 38 * s
// below it, which helps when placing one near an edge.
void drawCloud(QPainter &p, QPointF c, double s, QColor fill, QColor shade)
{
    QPainterPath path;
    path.addEllipse(c + QPointF(-60, 0) * s, 55 * s, 38 * s);
    path.addEllipse(c + QPointF(0, -22) * s, 62 * s, 50 * s);
    path.addEllipse(c + QPointF(62, 2) * s, 50 * s, 36 * s);
    path.addRoundedRect(QRectF(c + QPointF(-100, 0) * s, c + QPointF(105, 36) * s), 30 * s, 30 * s);
    // Must be set before simplified is called: under the default odd-even rule, places where two
    // of the parts overlap would turn into holes.
    path.setFillRule(Qt::WindingFill);
    const QPainterPath solid = path.simplified();
    QLinearGradient lg(c + QPointF(0, -70) * s, c + QPointF(0, 36) * s);
    lg.setColorAt(0, fill);
    lg.setColorAt(1, shade);
    p.setPen(Qt::NoPen);
    p.setBrush(lg);
    p.drawPath(solid);
}

// Fills the sky, then adds what hangs in it. The gradient ends at 0.42 of the height but the fill
// goes on to 0.45, behind the near ridge that drawHills paints next, so no gap shows at the
// horizon.
void drawSky(QPainter &p, const Weather &w)
{
    QLinearGradient sky(0, 0, 0, H * 0.42);
    sky.setColorAt(0, w.skyTop);
    sky.setColorAt(1, w.skyBottom);
    p.fillRect(QRectF(0, 0, W, H * 0.45), sky);

    if (w.name == QLatin1String("sunny")) {
        const QPointF sun(W * 0.80, H * 0.09);
        QRadialGradient glow(sun, 230);
        glow.setColorAt(0, QColor(255, 250, 210, 200));
        glow.setColorAt(1, QColor(255, 250, 210, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(sun, 230, 230);
        p.setPen(pen(QColor(0xff, 0xd0, 0x4a), 10));
        // Twelve rays, 30 degrees apart, run from radius 90 to 122 and so stay clear of the disc
        // of radius 70. The added 0.1 radian turns them a little, so none lies exactly level or
        // upright.
        for (int i = 0; i < 12; ++i) {
            const double a = i * M_PI / 6 + 0.1;
            p.drawLine(sun + QPointF(std::cos(a), std::sin(a)) * 90,
                       sun + QPointF(std::cos(a), std::sin(a)) * 122);
        }
        p.setPen(pen(QColor(0xf0, 0xa0, 0x20), 6));
        p.setBrush(QColor(0xff, 0xd8, 0x4d));
        p.drawEllipse(sun, 70, 70);
        drawCloud(p, QPointF(W * 0.24, H * 0.10), 1.0, Qt::white, QColor(0xe4, 0xf0, 0xfb));
        drawCloud(p, QPointF(W * 0.56, H * 0.19), 0.7, Qt::white, QColor(0xe4, 0xf0, 0xfb));
    } else if (w.name == QLatin1String("night")) {
        Scatter sc(7);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 90; ++i) {
            // Stars fall in the top 0.33 of the height. That is lower than parts of the far ridge,
            // which is painted later and hides the ones behind it.
            const QPointF at(sc.next() * W, sc.next() * H * 0.33);
            const double r = 1.5 + sc.next() * 2.5;
            // The alpha runs from 140 to 254, because next stays below 1 and the product is cut to
            // a whole number.
            p.setBrush(QColor(255, 250, 220, 140 + int(sc.next() * 115)));
            p.drawEllipse(at, r, r);
        }
        const QPointF moon(W * 0.78, H * 0.10);
        QRadialGradient glow(moon, 200);
        glow.setColorAt(0, QColor(255, 246, 200, 110));
        glow.setColorAt(1, QColor(255, 246, 200, 0));
        p.setBrush(glow);
        p.drawEllipse(moon, 200, 200);
        QPainterPath crescent;
        crescent.addEllipse(moon, 72, 72);
        // Cutting out a slightly smaller disc, moved up and to the right, leaves a crescent that
        // is thickest at the lower left.
        QPainterPath bite;
        bite.addEllipse(moon + QPointF(34, -22), 64, 64);
        p.setBrush(QColor(0xff, 0xf1, 0xb8));
        p.drawPath(crescent.subtracted(bite));
        drawCloud(p, QPointF(W * 0.30, H * 0.16), 0.8, QColor(0x4a, 0x55, 0x8c), QColor(0x33, 0x3c, 0x6c));
    } else if (w.name == QLatin1String("cloudy")) {
        drawCloud(p, QPointF(W * 0.18, H * 0.08), 1.2, QColor(0xf4, 0xf6, 0xf8), QColor(0xbf, 0xc8, 0xd2));
        drawCloud(p, QPointF(W * 0.62, H * 0.06), 1.4, QColor(0xee, 0xf1, 0xf4), QColor(0xb4, 0xbe, 0xca));
        drawCloud(p, QPointF(W * 0.42, H * 0.20), 1.0, QColor(0xe6, 0xea, 0xee), QColor(0xaa, 0xb4, 0xc0));
        drawCloud(p, QPointF(W * 0.90, H * 0.21), 0.9, QColor(0xe6, 0xea, 0xee), QColor(0xaa, 0xb4, 0xc0));
    } else if (w.name == QLatin1String("rain") || w.name == QLatin1String("storm")) {
        // Rain and storm share one cloud layout; the storm takes darker colours and adds the bolt.
        const bool storm = w.name == QLatin1String("storm");
        const QColor a = storm ? QColor(0x4a, 0x50, 0x64) : QColor(0x8a, 0x94, 0xa2);
        const QColor b = storm ? QColor(0x2c, 0x30, 0x40) : QColor(0x66, 0x70, 0x80);
        drawCloud(p, QPointF(W * 0.15, H * 0.07), 1.5, a, b);
        drawCloud(p, QPointF(W * 0.55, H * 0.05), 1.7, a, b);
        drawCloud(p, QPointF(W * 0.92, H * 0.09), 1.4, a, b);
        drawCloud(p, QPointF(W * 0.38, H * 0.17), 1.1, a.lighter(108), b);
        if (storm) {
            QPainterPath bolt;
            bolt.moveTo(W * 0.64, H * 0.10);
            bolt.lineTo(W * 0.60, H * 0.18);
            bolt.lineTo(W * 0.63, H * 0.18);
            bolt.lineTo(W * 0.58, H * 0.29);
            bolt.lineTo(W * 0.67, H * 0.16);
            bolt.lineTo(W * 0.64, H * 0.16);
            bolt.lineTo(W * 0.68, H * 0.10);
            bolt.closeSubpath();
            // The flash is painted before the bolt so that the bolt lies on top of its own glow.
            QRadialGradient flash(QPointF(W * 0.62, H * 0.18), 300);
            flash.setColorAt(0, QColor(255, 255, 230, 90));
            flash.setColorAt(1, QColor(255, 255, 230, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(flash);
            p.drawEllipse(QPointF(W * 0.62, H * 0.18), 300, 300);
            p.setPen(pen(QColor(0xff, 0xf6, 0xc0), 6));
            p.setBrush(QColor(0xff, 0xe8, 0x6a));
            p.drawPath(bolt);
        }
    } else {
        // Reached by the same names as the last branch of weatherFor, so these clouds go with the
        // snow look.
        drawCloud(p, QPointF(W * 0.25, H * 0.09), 1.3, QColor(0xfa, 0xfb, 0xfd), QColor(0xd6, 0xde, 0xea));
        drawCloud(p, QPointF(W * 0.75, H * 0.13), 1.2, QColor(0xfa, 0xfb, 0xfd), QColor(0xd6, 0xde, 0xea));
    }
}

// Paints the far ridge first so that the near one overlaps it. They end at 0.45 and 0.46 of the
// height, below the meadow's top at 0.445, so drawField covers their flat lower edges.
void drawHills(QPainter &p, const Weather &w)
{
    QPainterPath far;
    far.moveTo(0, H * 0.36);
    far.cubicTo(W * 0.2, H * 0.29, W * 0.35, H * 0.33, W * 0.5, H * 0.31);
    far.cubicTo(W * 0.7, H * 0.28, W * 0.85, H * 0.33, W, H * 0.30);
    far.lineTo(W, H * 0.45);
    far.lineTo(0, H * 0.45);
    far.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(w.snow ? tone(w, QColor(0xe2, 0xea, 0xf2)) : tone(w, QColor(0x8c, 0xc4, 0x7a)));
    p.drawPath(far);
    QPainterPath near;
    near.moveTo(0, H * 0.40);
    near.cubicTo(W * 0.3, H * 0.36, W * 0.6, H * 0.41, W, H * 0.37);
    near.lineTo(W, H * 0.46);
    near.lineTo(0, H * 0.46);
    near.closeSubpath();
    p.setBrush(w.snow ? tone(w, QColor(0xf2, 0xf6, 0xfa)) : tone(w, QColor(0x74, 0xb5, 0x5c)));
    p.drawPath(near);
}

// The parts overlap, so their order counts: the roof hides the top edge of the wall, and the
// chimney is painted over the roof and its snow.
void drawHouse(QPainter &p, const Weather &w)
{
    const QColor ink = tone(w, QColor(0x5a, 0x33, 0x22));
    // Walls and roof.
    const QRectF wall(W * 0.045, H * 0.275, W * 0.245, H * 0.145);
    p.setPen(pen(ink, 5));
    p.setBrush(tone(w, QColor(0xf6, 0xe2, 0xbf)));
    p.drawRect(wall);
    QPainterPath roof;
    roof.moveTo(W * 0.025, H * 0.280);
    roof.lineTo(W * 0.167, H * 0.190);
    roof.lineTo(W * 0.310, H * 0.280);
    roof.closeSubpath();
    p.setBrush(tone(w, QColor(0xd8, 0x5a, 0x3c)));
    p.drawPath(roof);
    if (w.snow) {
        // The cap reaches slightly past the roof on both sides. Its lower edge curves up to 0.212
        // of the height in the middle, which leaves the roof colour visible beneath the snow.
        QPainterPath cap;
        cap.moveTo(W * 0.022, H * 0.282);
        cap.lineTo(W * 0.167, H * 0.186);
        cap.lineTo(W * 0.313, H * 0.282);
        cap.quadTo(W * 0.24, H * 0.262, W * 0.167, H * 0.212);
        cap.quadTo(W * 0.09, H * 0.262, W * 0.022, H * 0.282);
        p.setPen(pen(QColor(0xc8, 0xd4, 0xe4), 3));
        p.setBrush(QColor(0xfb, 0xfd, 0xff));
        p.drawPath(cap);
        // Puts the outline pen back, because the chimney and the door below set just their brush.
        p.setPen(pen(ink, 5));
    }
    // Chimney.
    p.setBrush(tone(w, QColor(0xa8, 0x6a, 0x4c)));
    p.drawRect(QRectF(W * 0.235, H * 0.205, W * 0.03, H * 0.05));
    // Door between the windows.
    p.setBrush(tone(w, QColor(0x9c, 0x5e, 0x34)));
    // Spans 0.145 to 0.190 of the width, between window edges at 0.135 and 0.195, and ends at
    // 0.420 of the height, which is the foot of the wall.
    p.drawRoundedRect(QRectF(W * 0.145, H * 0.345, W * 0.045, H * 0.075), 8, 8);
    // Windows.
    for (const QList<QPointF> &win : kWindows) {
        const QPolygonF pg = poly(win);
        if (w.litWindows) {
            // The halo goes under the pane. Neither colour passes through tone, which would dim
            // the light along with the land.
            QRadialGradient glow(pg.boundingRect().center(), 120);
            glow.setColorAt(0, QColor(255, 214, 120, 120));
            glow.setColorAt(1, QColor(255, 214, 120, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(pg.boundingRect().center(), 120, 120);
            p.setBrush(QColor(0xff, 0xd2, 0x6e));
        } else {
            p.setBrush(tone(w, QColor(0x9c, 0xd6, 0xf2)));
        }
        p.setPen(pen(ink, 5));
        p.drawPolygon(pg);
        // The bars are taken from the bounding box, which fits the pane as long as a window is an
        // upright rectangle.
        const QRectF r = pg.boundingRect();
        p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
        p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    }
}

// The head is centred on kLamp and its parts are placed in pixels from there. The post runs to
// 0.455 of the height, just past the meadow's top at 0.445, so drawField later covers its foot and
// the lamp seems to stand in the grass.
void drawLamp(QPainter &p, const Weather &w)
{
    const QPointF head = px(kLamp);
    const QColor ink = tone(w, QColor(0x33, 0x2c, 0x2a));
    if (w.lampOn) {
        QRadialGradient glow(head, kLampRadius * W);
        glow.setColorAt(0, QColor(255, 220, 140, 170));
        glow.setColorAt(0.5, QColor(255, 220, 140, 60));
        glow.setColorAt(1, QColor(255, 220, 140, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(head, kLampRadius * W, kLampRadius * W);
    }
    p.setPen(pen(ink, 12));
    p.drawLine(head + QPointF(0, 30), QPointF(head.x(), H * 0.455));
    p.setPen(pen(ink, 5));
    p.setBrush(w.lampOn ? QColor(0xff, 0xe2, 0x8a) : tone(w, QColor(0xe8, 0xe4, 0xd0)));
    QPainterPath cage;
    cage.moveTo(head + QPointF(-24, -30));
    cage.lineTo(head + QPointF(24, -30));
    cage.lineTo(head + QPointF(18, 30));
    cage.lineTo(head + QPointF(-18, 30));
    cage.closeSubpath();
    p.drawPath(cage);
    p.setBrush(ink);
    QPainterPath cap;
    cap.moveTo(head + QPointF(-34, -30));
    cap.lineTo(head + QPointF(0, -54));
    cap.lineTo(head + QPointF(34, -30));
    cap.closeSubpath();
    p.drawPath(cap);
}

// Takes the foot of the trunk as base. The scale s applies to the shape but not to the outline,
// which stays 4 pixels wide. The crown is merged in the same way as a cloud, with the winding rule
// set before simplified.
void drawTree(QPainter &p, const Weather &w, QPointF base, double s)
{
    const QColor ink = tone(w, QColor(0x3c, 0x5a, 0x2a));
    p.setPen(pen(tone(w, QColor(0x5a, 0x36, 0x1e)), 4));
    p.setBrush(tone(w, QColor(0x8a, 0x5a, 0x33)));
    p.drawRect(QRectF(base.x() - 9 * s, base.y() - 60 * s, 18 * s, 60 * s));
    QPainterPath crown;
    crown.addEllipse(base + QPointF(0, -110) * s, 62 * s, 58 * s);
    crown.addEllipse(base + QPointF(-40, -80) * s, 40 * s, 34 * s);
    crown.addEllipse(base + QPointF(42, -82) * s, 40 * s, 34 * s);
    crown.setFillRule(Qt::WindingFill);
    const QPainterPath solid = crown.simplified();
    p.setPen(pen(ink, 4));
    p.setBrush(w.snow ? QColor(0xf4, 0xf7, 0xfb) : tone(w, QColor(0x6c, 0xb8, 0x4a)));
    p.drawPath(solid);
    if (!w.snow) {
        p.setPen(Qt::NoPen);
        p.setBrush(tone(w, QColor(0x9a, 0xd8, 0x6a)));
        p.drawEllipse(base + QPointF(-18, -128) * s, 22 * s, 16 * s);
        // Night, rain and storm get the same green tree without fruit.
        if (w.name == QLatin1String("sunny") || w.name == QLatin1String("cloudy")) {
            p.setBrush(tone(w, QColor(0xff, 0x7a, 0x5a)));
            for (const QPointF &fruit :
                 {QPointF(20, -100), QPointF(-30, -86), QPointF(8, -140), QPointF(44, -78)})
                p.drawEllipse(base + fruit * s, 6 * s, 6 * s);
        }
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xdc, 0xe6, 0xf2));
        p.drawEllipse(base + QPointF(10, -84) * s, 40 * s, 18 * s);
    }
}

void drawFence(QPainter &p, const Weather &w)
{
    const QColor wood = tone(w, QColor(0xe2, 0xb2, 0x7a));
    const QColor ink = tone(w, QColor(0x7a, 0x4e, 0x2c));
    p.setPen(pen(ink, 4));
    p.setBrush(wood);
    const double y0 = H * 0.425;
    p.drawRect(QRectF(W * 0.33, y0 + 14, W * 0.50, 10));
    p.drawRect(QRectF(W * 0.33, y0 + 40, W * 0.50, 10));
    // Posts stand a fixed 46 pixels apart, so a wider room gets more posts rather than wider gaps.
    // They are painted after the rails and therefore stand in front of them.
    for (double x = W * 0.34; x < W * 0.83; x += 46) {
        QPainterPath post;
        post.moveTo(x - 9, y0 + 66);
        post.lineTo(x - 9, y0);
        post.lineTo(x, y0 - 10);
        post.lineTo(x + 9, y0);
        post.lineTo(x + 9, y0 + 66);
        post.closeSubpath();
        p.drawPath(post);
        if (w.snow) {
            // Keeps the ink pen and wood brush for the next post; without this, posts after the
            // first would come out white and without an outline.
            p.save();
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xfb, 0xfd, 0xff));
            p.drawEllipse(QPointF(x, y0 - 6), 11, 6);
            p.restore();
        }
    }
}

// Paints the ground in layers that rely on their order. Trees and fence come after the meadow
// because the fence crosses its top edge, and paths and beds come after the grass tufts because
// they cover those that land beneath them.
void drawField(QPainter &p, const Weather &w)
{
    // Meadow.
    QLinearGradient grass(0, H * 0.44, 0, H);
    if (w.snow) {
        grass.setColorAt(0, QColor(0xf4, 0xf7, 0xfb));
        grass.setColorAt(1, QColor(0xdc, 0xe5, 0xf0));
    } else {
        grass.setColorAt(0, tone(w, QColor(0x8e, 0xce, 0x62)));
        grass.setColorAt(1, tone(w, QColor(0x5e, 0xa8, 0x44)));
    }
    // Runs from 0.445 to 1.005 of the height, slightly past the bottom, so that rounding leaves no
    // line of the black base fill there.
    p.fillRect(QRectF(0, H * 0.445, W, H * 0.56), grass);
    drawTree(p, w, QPointF(W * 0.36, H * 0.405), 1.0);
    drawTree(p, w, QPointF(W * 0.72, H * 0.395), 0.8);
    drawFence(p, w);

    // A little texture in the meadow.
    Scatter tufts(23);
    p.setPen(pen(w.snow ? QColor(0xc8, 0xd4, 0xe4) : tone(w, QColor(0x4f, 0x9a, 0x3c)), 3));
    // Tufts are strewn from 0.47 to 0.97 of the height without regard to paths and beds, which are
    // painted over them afterwards.
    for (int i = 0; i < 70; ++i) {
        const QPointF at(tufts.next() * W, H * (0.47 + tufts.next() * 0.5));
        p.drawLine(at, at + QPointF(-5, -11));
        p.drawLine(at, at + QPointF(5, -12));
    }

    if (w.name == QLatin1String("sunny")) {
        // Sunlit grass: soft light that fades before the patch's edge.
        for (const QList<QPointF> &patch : kSunPatches) {
            const QPolygonF pg = poly(patch);
            const QPointF c = pg.boundingRect().center();
            // At 0.7 of the shorter side the circle is larger than the patch in that direction, so
            // the clip path trims it. The save and restore around it keep the clip from affecting
            // what is drawn next.
            const double r = std::min(pg.boundingRect().width(), pg.boundingRect().height()) * 0.7;
            QRadialGradient light(c, r);
            light.setColorAt(0, QColor(0xf4, 0xff, 0xb0, 90));
            light.setColorAt(1, QColor(0xf4, 0xff, 0xb0, 0));
            p.save();
            QPainterPath clip;
            clip.addPolygon(pg);
            p.setClipPath(clip);
            p.setPen(Qt::NoPen);
            p.setBrush(light);
            p.drawEllipse(c, r, r);
            p.restore();
        }
    }

    // Paths between the beds.
    const QColor path = w.snow ? QColor(0xe6, 0xec, 0xf4) : tone(w, QColor(0xd9, 0xbd, 0x8c));
    p.setPen(Qt::NoPen);
    p.setBrush(path);
    QPainterPath lane;
    // The lane widens from 0.06 of the width at the top to 0.20 at the bottom edge, which gives
    // the field depth.
    lane.moveTo(W * 0.47, H * 0.47);
    lane.lineTo(W * 0.53, H * 0.47);
    lane.lineTo(W * 0.60, H);
    lane.lineTo(W * 0.40, H);
    lane.closeSubpath();
    p.drawPath(lane);
    // The cross paths must fit between the rows of beds. Before outlines, the first row ends at
    // 0.583 of the height and the second starts at 0.622, with this path at 0.585 to 0.615. The
    // next path, at 0.725 to 0.760, lies between 0.708 and 0.777. Moving a row in kPlots means
    // moving these too.
    p.drawRoundedRect(QRectF(W * 0.0, H * 0.585, W, H * 0.03), 20, 20);
    p.drawRoundedRect(QRectF(W * 0.0, H * 0.725, W, H * 0.035), 20, 20);

    // Nine soil beds centred where the farm view puts its tiles.
    Scatter sc(41);
    for (const QPointF &c : kPlots) {
        const QPointF centre = px(c);
        const double bw = kTileW * W * 0.94;
        const double bh = kTileH * H * 0.86;
        const QRectF bed(centre.x() - bw / 2, centre.y() - bh / 2, bw, bh);
        p.setPen(pen(tone(w, QColor(0x5a, 0x36, 0x1e)), 6));
        p.setBrush(tone(w, QColor(0x9b, 0x63, 0x3a)));
        // The same shape 8 pixels lower shows as a thick front edge once the soil is painted over
        // it.
        p.drawRoundedRect(bed.translated(0, 8), 26, 26);
        QLinearGradient soil(0, bed.top(), 0, bed.bottom());
        soil.setColorAt(0, tone(w, QColor(0x8a, 0x56, 0x30)));
        soil.setColorAt(1, tone(w, QColor(0x6e, 0x42, 0x24)));
        p.setBrush(soil);
        p.drawRoundedRect(bed, 26, 26);
        // Furrows.
        p.setPen(pen(tone(w, QColor(0x5a, 0x36, 0x1e)), 4));
        // The furrows lie at one, two and three quarters of the bed's height and bend 6 pixels up,
        // then down, between their ends.
        for (int i = 1; i <= 3; ++i) {
            const double y = bed.top() + bed.height() * i / 4.0;
            QPainterPath furrow;
            furrow.moveTo(bed.left() + 24, y);
            furrow.cubicTo(bed.left() + bw * 0.35, y - 6, bed.left() + bw * 0.65, y + 6, bed.right() - 24, y);
            p.drawPath(furrow);
        }
        if (w.snow) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xfb, 0xfd, 0xff, 235));
            for (int i = 0; i < 5; ++i) {
                // Keeps the centres of the snow patches 30 pixels in from the sides and 14 from
                // top and bottom.
                const QPointF at(bed.left() + 30 + sc.next() * (bw - 60),
                                 bed.top() + 14 + sc.next() * (bh - 28));
                p.drawEllipse(at, 26 + sc.next() * 20, 9 + sc.next() * 5);
            }
            p.setPen(pen(QColor(0xd0, 0xdc, 0xea), 3));
            p.setBrush(QColor(0xfb, 0xfd, 0xff));
            // The strip of snow along the back edge comes last, so it lies over the patches and
            // the bed's outline.
            QPainterPath rim;
            rim.addRoundedRect(QRectF(bed.left() - 4, bed.top() - 8, bw + 8, 18), 9, 9);
            p.drawPath(rim);
        } else if (w.name == QLatin1String("rain") || w.name == QLatin1String("storm")) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xa8, 0xc8, 0xe8, 120));
            // The puddle's centre falls between 0.25 and 0.75 of the bed's width, so puddles
            // differ from bed to bed but keep off the ends.
            p.drawEllipse(QPointF(bed.left() + bw * (0.25 + 0.5 * sc.next()), bed.bottom() - 22), 38, 9);
        }
    }

    // Flowers and tufts along the bottom edge.
    Scatter fl(99);
    for (int i = 0; i < 26; ++i) {
        const QPointF at(fl.next() * W, H * (0.905 + fl.next() * 0.085));
        // Keeps the lane free. It spans 0.40 to 0.60 of the width at the bottom, and anything
        // within 0.11 of the middle is dropped, so fewer than 26 plants may appear. The position
        // is drawn before this test, so a skipped plant does not shift the later ones.
        if (std::abs(at.x() - W * 0.5) < W * 0.11)
            continue;
        if (w.snow) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xff, 0xff, 0xff));
            p.drawEllipse(at, 22, 9);
            continue;
        }
        p.setPen(pen(tone(w, QColor(0x3f, 0x86, 0x32)), 4));
        p.drawLine(at, at + QPointF(-8, -22));
        p.drawLine(at, at + QPointF(8, -20));
        // Even plants carry a flower and odd ones stay plain grass. For i = 0, 2, 4 the index i %
        // 3 is 0, 2, 1, so the three petal colours still take turns.
        if (i % 2 == 0) {
            static const QColor petals[] = {QColor(0xff, 0xf2, 0x80), QColor(0xff, 0xa0, 0xb4),
                                            QColor(0xff, 0xff, 0xff)};
            p.setPen(Qt::NoPen);
            p.setBrush(tone(w, petals[i % 3]));
            const QPointF head = at + QPointF(0, -26);
            for (int k = 0; k < 5; ++k) {
                const double a = k * 2 * M_PI / 5;
                p.drawEllipse(head + QPointF(std::cos(a), std::sin(a)) * 7, 6, 6);
            }
            p.setBrush(tone(w, QColor(0xf0, 0xa0, 0x30)));
            p.drawEllipse(head, 5, 5);
        }
    }
}

// Runs last so that drops and flakes fall in front of the whole scene. A storm has more drops than
// rain, and they are longer, more slanted and less transparent. Sunny, night and cloudy draw
// nothing here.
void drawPrecipitation(QPainter &p, const Weather &w)
{
    if (w.name == QLatin1String("rain") || w.name == QLatin1String("storm")) {
        const bool storm = w.name == QLatin1String("storm");
        Scatter sc(storm ? 5 : 3);
        p.setPen(pen(QColor(0xdc, 0xea, 0xff, storm ? 170 : 140), 3));
        const int count = storm ? 260 : 170;
        const QPointF slant = storm ? QPointF(-18, 48) : QPointF(-6, 40);
        for (int i = 0; i < count; ++i) {
            // Drops slant to the left, so their start points reach 60 pixels beyond the right
            // edge; otherwise that side would look thinner.
            const QPointF at(sc.next() * (W + 60), sc.next() * H);
            p.drawLine(at, at + slant);
        }
    } else if (w.snow) {
        Scatter sc(11);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 160; ++i) {
            const QPointF at(sc.next() * W, sc.next() * H);
            const double r = 3 + sc.next() * 6;
            p.setBrush(QColor(255, 255, 255, 200 + int(sc.next() * 55)));
            p.drawEllipse(at, r, r);
        }
    }
}

// Writes the fractions as they are, not pixels, so the scene still fits when the picture is shown
// at another size.
QJsonObject point(QPointF f)
{
    return QJsonObject{{QStringLiteral("x"), f.x()}, {QStringLiteral("y"), f.y()}};
}

// Keeps the nesting of the list: an array of polygons, each an array of points in outline order.
QJsonArray polygons(const QList<QList<QPointF>> &list)
{
    QJsonArray out;
    for (const QList<QPointF> &pg : list) {
        QJsonArray pts;
        for (const QPointF &pt : pg)
            pts.append(point(pt));
        out.append(pts);
    }
    return out;
}

} // namespace

QImage renderRoom(const QString &weather)
{
    const Weather w = weatherFor(weather);
    QImage image(kRoomWidth, kRoomHeight, QImage::Format_RGB32);
    // The pixels of a new QImage are uninitialised, so the picture gets a known colour before
    // anything is painted.
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawSky(p, w);
    drawHills(p, w);
    drawHouse(p, w);
    drawLamp(p, w);
    drawField(p, w);
    drawPrecipitation(p, w);
    p.end();
    return image;
}

QByteArray sceneJson()
{
    QJsonObject scene;
    scene.insert(QStringLiteral("schemaVersion"), 1);
    scene.insert(QStringLiteral("title"), QStringLiteral("豆团的小农场"));
    scene.insert(QStringLiteral("width"), kRoomWidth);
    scene.insert(QStringLiteral("height"), kRoomHeight);
    scene.insert(QStringLiteral("base"), QStringLiteral("farm-cloudy.png"));
    // Each weather name becomes a key beside title, width and the others. insert replaces the
    // value of an existing key, so a weather must not be named like one of them.
    for (const QString &w : weatherNames())
        scene.insert(w, QStringLiteral("farm-%1.png").arg(w));
    scene.insert(QStringLiteral("windows"), polygons(kWindows));
    scene.insert(QStringLiteral("sunPatches"), polygons(kSunPatches));
    scene.insert(QStringLiteral("lamp"), point(kLamp));
    scene.insert(QStringLiteral("lampRadius"), kLampRadius);
    return QJsonDocument(scene).toJson(QJsonDocument::Indented);
}

} // namespace TobrinContent
