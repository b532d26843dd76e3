/*
 * Draws a bean-shaped pet as vector art, one transparent image per animation frame, and lists the
 * actions each pack offers. renderFrame picks an action by its id; that action turns the frame
 * number into a Pose, and drawPet turns the pose into a Geometry and paints feet, tuft, body,
 * props and arms in body space. Notes, sparkles, seeds, soil and falling water are painted
 * afterwards in frame coordinates, so they do not lean or hop with the pet. Nothing is carried
 * from one frame to the next, so frames can be rendered singly and in any order; motion has to be
 * a pure function of the frame number.
 */
#include "tools/content/petart.h"
#include "core/fail.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace TobrinContent {

// Builds the table in two passes: the literals give what is authored here, then the loop fills in
// module, pack id, frame count and sound flag from the contract and checks that both sides agree.
QList<PackSpec> packSpecs()
{
    // Titles, timing and order per action; ids ascend. Frame counts and
    // sounds come from the content contract.
    PackSpec lively{
        {},
        {},
        Look::Lively,
        {
            {QStringLiteral("dance_tobrin"), QStringLiteral("豆团舞"), QStringLiteral("dance"), 24, false,
             60},
            {QStringLiteral("dance_vesko"), QStringLiteral("摇摆舞"), QStringLiteral("dance"), 24, false, 61},
            {QStringLiteral("drink"), QStringLiteral("喝水"), QStringLiteral("care"), 16, false, 40},
            {QStringLiteral("idle"), QStringLiteral("发呆"), QString(), 24, true, 0, 0, 53},
            {QStringLiteral("loosen_soil"), QStringLiteral("松土"), QStringLiteral("farm"), 16, false, 10},
            {QStringLiteral("sow"), QStringLiteral("播种"), QStringLiteral("farm"), 16, false, 11},
            {QStringLiteral("stretch"), QStringLiteral("伸展"), QStringLiteral("care"), 24, false, 41},
            {QStringLiteral("water"), QStringLiteral("浇水"), QStringLiteral("farm"), 16, false, 12},
        }};
    PackSpec breezy{
        {},
        {},
        Look::Breezy,
        {
            {QStringLiteral("dance"), QStringLiteral("转圈圈"), QStringLiteral("dance"), 16, false, 61},
            {QStringLiteral("dance_tobrin"), QStringLiteral("豆团舞"), QStringLiteral("dance"), 24, false,
             60},
            {QStringLiteral("drink"), QStringLiteral("喝水"), QStringLiteral("care"), 16, false, 40},
            {QStringLiteral("idle"), QStringLiteral("发呆"), QString(), 12, true, 0, 0, 0},
            {QStringLiteral("loosen_soil"), QStringLiteral("松土"), QStringLiteral("farm"), 16, false, 10},
            {QStringLiteral("sow"), QStringLiteral("播种"), QStringLiteral("farm"), 16, false, 11},
            {QStringLiteral("stretch"), QStringLiteral("伸展"), QStringLiteral("care"), 14, false, 41},
            {QStringLiteral("water"), QStringLiteral("浇水"), QStringLiteral("farm"), 16, false, 12},
        }};
    // The order matters: index i below picks both this entry and the contract's entry, so Lively
    // has to match the contract's pack 0 and Breezy its pack 1.
    QList<PackSpec> packs{lively, breezy};
    namespace Contract = TobrinResources::ContentContract;
    // The contract may not list more packs than the two above, since its size drives the indexing
    // into packs.
    for (std::size_t i = 0; i < Contract::kActionPacks.size(); ++i) {
        PackSpec &pack = packs[qsizetype(i)];
        pack.module = Contract::kActionPacks[i].module;
        pack.packId = Contract::kActionPacks[i].identity;
        // Comparing sizes catches a missing or surplus action; a misspelt id keeps the size right
        // and is caught by the zero frame count below. Together they tie the table to the
        // contract.
        if (pack.actions.size() != Contract::actionCount(i))
            TobrinCore::fail("the pack's actions differ from the content contract");
        for (ActionSpec &action : pack.actions) {
            // Frame counts are looked up per pack, so one id can be longer in one pack than in the
            // other. Sounds are looked up by id alone, so an id has the same sound flag in both
            // packs.
            action.frameCount = Contract::frameCount(i, action.id);
            action.hasSound = !Contract::soundFile(action.id).isEmpty();
            if (action.frameCount == 0)
                TobrinCore::fail("an action outside the content contract");
        }
    }
    return packs;
}

namespace {

// Per-pack colours plus two switches that the drawing and action code read. A new look needs all
// of the colours set, because they have no defaults of their own.
struct Style
{
    QColor body, light, dark, outline, belly, cheek, foot;
    // Scales the size of many movements, not their timing: a 22 pixel dance hop becomes 15.4 at
    // 0.7.
    double energy = 1.0;
    // Chooses more than the headgear: true draws the sprout and no scarf, false draws the curl and
    // also the scarf band and knot.
    bool sprout = true;
};

Style styleFor(Look look)
{
    Style s;
    if (look == Look::Lively) {
        // Apricot bean with a sprout: the farm's busy helper.
        s.body = QColor(0xff, 0xa5, 0x4c);
        s.light = QColor(0xff, 0xd6, 0x96);
        s.dark = QColor(0xe9, 0x7c, 0x2c);
        s.outline = QColor(0x8f, 0x43, 0x18);
        s.belly = QColor(0xff, 0xe8, 0xc2);
        // The fourth value is the alpha. Pose::blush multiplies it, so it leaves headroom: 170 of
        // 255 times the largest blush used, 1.3, gives 221.
        s.cheek = QColor(0xff, 0x6f, 0x61, 170);
        s.foot = QColor(0xe8, 0x86, 0x3a);
        s.energy = 1.0;
        s.sprout = true;
    } else {
        // Strawberry-milk bean with a curl and a mustard scarf: lighter steps.
        s.body = QColor(0xff, 0xb4, 0xa6);
        s.light = QColor(0xff, 0xe4, 0xda);
        s.dark = QColor(0xef, 0x8c, 0x84);
        s.outline = QColor(0x9a, 0x48, 0x4a);
        s.belly = QColor(0xff, 0xf3, 0xea);
        s.cheek = QColor(0xff, 0x6b, 0x8e, 160);
        s.foot = QColor(0xef, 0x92, 0x88);
        s.energy = 0.7;
        s.sprout = false;
    }
    return s;
}

enum class Eyes {
    Open,
    Happy,
    Closed,
    Wink
};
enum class Mouth {
    Smile,
    Open,
    Small,
    Grin,
    Yawn
};

// What an action decides for one frame. The defaults are a calm standing pet, so an action sets
// just the fields it animates; layout and the draw functions do the rest.
struct Pose
{
    // The width changes by 0.7 of the height change: 1.16 gives a body height of 220.4 and a width
    // of 177.6 instead of 190 and 200.
    double squash = 1.0; // height factor; width follows inversely
    double lean = 0.0;   // degrees, clockwise
    double hop = 0.0;    // pixels above the ground
    double shiftX = 0.0;
    // 0 faces the viewer, 90 is side on and 180 shows the back. Face, belly, scarf knot and tuft
    // slide or vanish with it; arms, feet and outline do not change.
    double turn = 0.0; // degrees of a turn around the vertical axis
    Eyes eyes = Eyes::Open;
    // Scales the height of an open eye. Below 0.18 the eye is drawn as a closed line, and the
    // Happy and Closed modes ignore the value.
    double eyeOpen = 1.0;
    double lookX = 0.0, lookY = 0.0;
    Mouth mouth = Mouth::Smile;
    // Has no effect on Smile, and Grin treats anything below 0.6 as 0.6.
    double mouthOpen = 0.0;
    // 90 is level and 180 straight up. A negative angle swings the arm inward across the body,
    // which drinking uses to reach the mouth.
    double armL = 22, armR = 22;         // degrees from hanging down, outward positive
    // A target replaces the arm angle altogether, and the arm is drawn to that point however far
    // it is, so kArmLen no longer holds.
    std::optional<QPointF> handL, handR; // explicit hand targets in body space
    // Pixels each foot is raised relative to the body, in addition to any hop.
    double footL = 0, footR = 0;
    double tuftSway = 0;
    double blush = 1.0;
};

// The pose worked out in coordinates. The points are in body space, where y grows downward and the
// body therefore lies at negative y; map them through toWorld before mixing them with frame
// coordinates such as kGroundY.
struct Geometry
{
    double w = 0, h = 0;
    QTransform toWorld; // body space (origin: bottom centre) -> frame
    QPointF shoulderL, shoulderR, handL, handR, mouth;
};

constexpr double kGroundY = 299.0;
constexpr double kBodyW = 200.0;
constexpr double kBodyH = 190.0;
constexpr double kArmLen = 42.0;
constexpr double kArmThick = 27.0;
constexpr double kOutline = 4.5;

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}
// Smoothstep with clamped input: it starts and ends at zero speed, and 0.25 maps to about 0.156.
// Values outside 0 to 1 stay at the nearer end.
double smooth(double t)
{
    t = clamp01(t);
    return t * t * (3 - 2 * t);
}
double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}
// Progress of t through [a, b], eased.
double seg(double t, double a, double b)
{
    // Gives 0 before a and 1 after b, so seg(t, a, b) * (1 - seg(t, c, d)) rises, holds and falls
    // again, the pattern most actions are built from. Any unit works as long as all three
    // arguments share it, frames included. a and b must differ, as their distance is the divisor.
    return smooth((t - a) / (b - a));
}

// Unit vector for an arm angle, with y pointing down: 0 gives (0, 1), straight down, and 90 gives
// one unit outward. The left arm mirrors x, so equal angles give a symmetrical pose.
QPointF armDir(bool left, double deg)
{
    const double r = qDegreesToRadians(deg);
    return QPointF(left ? -std::sin(r) : std::sin(r), std::cos(r));
}

// Turns a pose into sizes, joints and the body-to-frame transform without painting anything.
// Actions also call it on altered copies of a pose to find where a hand would be at another
// moment.
Geometry layout(const Pose &p)
{
    Geometry g;
    g.h = kBodyH * p.squash;
    g.w = kBodyW * (1.0 + (1.0 - p.squash) * 0.7);
    // Translating before rotating makes the body lean about its bottom centre; the other order
    // would swing it around the frame's corner. At rest the base sits at y 288, and hop is
    // subtracted because up is negative.
    g.toWorld.translate(kFrameSide / 2.0 + p.shiftX, kGroundY - 11.0 - p.hop);
    g.toWorld.rotate(p.lean);
    // Shoulders are fractions of the squashed size, so the arms stay attached when the body
    // stretches. The arm length itself stays at 42.
    g.shoulderL = QPointF(-g.w * 0.44, -g.h * 0.40);
    g.shoulderR = QPointF(g.w * 0.44, -g.h * 0.40);
    g.handL = p.handL ? *p.handL : g.shoulderL + armDir(true, p.armL) * kArmLen;
    g.handR = p.handR ? *p.handR : g.shoulderR + armDir(false, p.armR) * kArmLen;
    g.mouth = QPointF(std::sin(qDegreesToRadians(p.turn)) * g.w * 0.3, -g.h * 0.43);
    return g;
}

// Samples a deformed ellipse as a 120-sided polygon whose lowest point ends at y 0, the body-space
// origin. After flattening and shifting it is 0.95 h tall, so h 190 puts the top at about -180.5.
QPainterPath beanPath(double w, double h)
{
    // Wider low down, a little flat at the bottom: a bean sitting on the ground.
    QPainterPath path;
    const int n = 120;
    for (int i = 0; i <= n; ++i) {
        const double t = 2 * M_PI * i / n;
        const double s = std::sin(t);
        const double c = std::cos(t);
        // s is positive in the lower half, so this term widens the part below the middle and
        // narrows the part above it by up to 7 percent.
        const double x = (w / 2) * c * (1.0 + 0.07 * s);
        double y = (h / 2) * s;
        if (s > 0)
            y *= 1.0 - 0.10 * s * s * s * s; // flatter base
        const QPointF pt(x, y - h / 2);
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    // The flattening lifts the base; move the shape so its lowest point is at 0.
    const QRectF b = path.boundingRect();
    // At the lowest sample y is only 0.9 of h / 2, which leaves a gap of 0.05 h under the shape.
    // Without this shift the body would float above its origin by 9.5 pixels at h 190.
    path.translate(0, -b.bottom());
    return path;
}

QPen outlinePen(const Style &s, double width = kOutline)
{
    QPen pen(s.outline, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// Has to run before drawBody, which then covers the upper part of each foot. A lifted foot slides
// further up behind the body.
void drawFeet(QPainter &p, const Style &s, const Pose &pose, const Geometry &g)
{
    for (int side = -1; side <= 1; side += 2) {
        const double lift = side < 0 ? pose.footL : pose.footR;
        // side is -1 for the foot on the left of the image and 1 for the right one; lift is
        // subtracted because up is negative.
        const QPointF c(side * g.w * 0.22, 5 - lift);
        p.setPen(outlinePen(s));
        p.setBrush(s.foot);
        p.drawEllipse(c, 27, 13);
    }
}

// Painted before the body so that the body's outline overlaps the root of the stem or curl.
void drawTuft(QPainter &p, const Style &s, const Pose &pose, const Geometry &g)
{
    const double top = -g.h + 4;
    p.save();
    // Moving the origin to the root first makes tuftSway pivot there. At a 90 degree turn the root
    // shifts sideways by 12 pixels on a 200 pixel wide body.
    p.translate(std::sin(qDegreesToRadians(pose.turn)) * g.w * 0.06, top);
    p.rotate(pose.tuftSway);
    if (s.sprout) {
        // A two-leaf sprout.
        QPen stem(QColor(0x3d, 0x7a, 0x2a), 5);
        stem.setCapStyle(Qt::RoundCap);
        p.setPen(stem);
        p.setBrush(Qt::NoBrush);
        QPainterPath st;
        st.moveTo(0, 2);
        st.cubicTo(0, -10, 3, -20, 1, -28);
        p.drawPath(st);
        // side mirrors one leaf outline to the left and right of the stem; both start and end at
        // the stem's tip.
        for (int side = -1; side <= 1; side += 2) {
            QPainterPath leaf;
            leaf.moveTo(1, -26);
            leaf.cubicTo(side * 10, -46, side * 34, -42, side * 40, -30);
            leaf.cubicTo(side * 30, -18, side * 10, -18, 1, -26);
            QLinearGradient lg(0, -40, 0, -18);
            lg.setColorAt(0, QColor(0x9b, 0xe0, 0x5a));
            lg.setColorAt(1, QColor(0x5c, 0xb0, 0x38));
            p.setPen(QPen(QColor(0x2f, 0x63, 0x20), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(lg);
            p.drawPath(leaf);
            QPen vein(QColor(0x3d, 0x7a, 0x2a, 200), 2);
            vein.setCapStyle(Qt::RoundCap);
            p.setPen(vein);
            p.drawLine(QPointF(side * 6, -28), QPointF(side * 28, -32));
        }
    } else {
        // A soft curl of hair.
        QPainterPath curl;
        curl.moveTo(-14, 6);
        curl.cubicTo(-18, -18, 6, -34, 18, -22);
        curl.cubicTo(28, -12, 14, 2, 6, -6);
        curl.cubicTo(0, -12, 8, -18, 12, -14);
        // The same curve is stroked twice, 11 wide in the outline colour and then 5 wide in the
        // hair colour, which leaves a 3 pixel rim on each side.
        QPen pen(s.outline, 11);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(curl);
        pen.setColor(s.dark);
        pen.setWidthF(5);
        p.setPen(pen);
        p.drawPath(curl);
    }
    p.restore();
}

// c is the centre of the eye and scaleX narrows it as the head turns. The mode is checked before
// the opening, so a blink does not show while an eye is Happy.
void drawEye(QPainter &p, const Style &s, QPointF c, double open, Eyes mode, double scaleX)
{
    const QColor ink(0x3a, 0x22, 0x1a);
    if (mode == Eyes::Happy) {
        QPen pen(ink, 5.5, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath arc;
        arc.moveTo(c + QPointF(-11 * scaleX, 5));
        arc.quadTo(c + QPointF(0, -14), c + QPointF(11 * scaleX, 5));
        p.drawPath(arc);
        return;
    }
    // Below 0.18 the ellipse would be under 3 pixels in half-height, so a clean downward curve
    // replaces it. In a blink the phases at 0.1 and 0.0 take this branch, while 0.2 is still a
    // thin ellipse.
    if (mode == Eyes::Closed || open < 0.18) {
        QPen pen(ink, 5, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath arc;
        arc.moveTo(c + QPointF(-11 * scaleX, -1));
        arc.quadTo(c + QPointF(0, 9), c + QPointF(11 * scaleX, -1));
        p.drawPath(arc);
        return;
    }
    const double rx = 11.5 * scaleX;
    const double ry = 16.0 * open;
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(c, rx, ry);
    p.setBrush(Qt::white);
    // Both highlights shrink and move with the opening, which keeps them inside the eye as it
    // narrows.
    p.drawEllipse(c + QPointF(-3.5 * scaleX, -6 * open), 4.6 * scaleX, 5.2 * open);
    p.drawEllipse(c + QPointF(4 * scaleX, 6 * open), 2.2 * scaleX, 2.4 * open);
    Q_UNUSED(s);
}

// Fakes a turning head by sliding the features sideways with the sine of the turn and narrowing
// them with its cosine. At 60 degrees on a 200 pixel body the centre moves 52 pixels and each eye
// sits 17 instead of 34 pixels from it.
void drawFace(QPainter &p, const Style &s, const Pose &pose, const Geometry &g)
{
    const double tr = qDegreesToRadians(pose.turn);
    const double facing = std::cos(tr);
    // Cuts off at about 87 degrees, just before the features would lie edge on.
    if (facing <= 0.05)
        return; // turned away: only the back shows
    const double fx = std::sin(tr) * g.w * 0.30;
    // The floor keeps eyes and mouth from shrinking to slivers in the last degrees before the face
    // disappears.
    const double sx = std::max(0.25, facing);
    const double eyeY = -g.h * 0.58 + pose.lookY;
    const double eyeDX = g.w * 0.17 * sx;
    // The eyes move by the full glance, the mouth by 0.6 and the cheeks by 0.5 of it, which gives
    // a little depth. lookY moves the eyes alone.
    const QPointF look(pose.lookX, 0);
    // Cheeks first, under the eyes.
    p.setPen(Qt::NoPen);
    QColor cheek = s.cheek;
    cheek.setAlphaF(cheek.alphaF() * pose.blush);
    p.setBrush(cheek);
    p.drawEllipse(QPointF(fx - g.w * 0.29 * sx, -g.h * 0.44) + look * 0.5, 16 * sx, 9.5);
    p.drawEllipse(QPointF(fx + g.w * 0.29 * sx, -g.h * 0.44) + look * 0.5, 16 * sx, 9.5);

    // A wink leaves the eye on the image's left open and draws the other as Happy, so drawEye
    // never receives Wink.
    const Eyes left = pose.eyes == Eyes::Wink ? Eyes::Open : pose.eyes;
    const Eyes right = pose.eyes == Eyes::Wink ? Eyes::Happy : pose.eyes;
    drawEye(p, s, QPointF(fx - eyeDX, eyeY) + look, pose.eyeOpen, left, sx);
    drawEye(p, s, QPointF(fx + eyeDX, eyeY) + look, pose.eyeOpen, right, sx);

    const QPointF m = QPointF(fx, -g.h * 0.43) + look * 0.6;
    const QColor ink(0x3a, 0x22, 0x1a);
    QPen pen(ink, 4.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (pose.mouth) {
    case Mouth::Smile: {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath w;
        w.moveTo(m + QPointF(-12 * sx, -2));
        w.quadTo(m + QPointF(-6 * sx, 6), m + QPointF(0, 0));
        w.quadTo(m + QPointF(6 * sx, 6), m + QPointF(12 * sx, -2));
        p.drawPath(w);
        break;
    }
    case Mouth::Small:
        p.setPen(pen);
        p.setBrush(QColor(0x9c, 0x3a, 0x3a));
        p.drawEllipse(m + QPointF(0, 2), 5 * sx, 5 + 2 * pose.mouthOpen);
        break;
    case Mouth::Open:
    case Mouth::Grin:
    case Mouth::Yawn: {
        // The floor lets an action choose Grin without setting mouthOpen and still get an open
        // mouth: 0.6 gives a height value of 11.8.
        const double open = pose.mouth == Mouth::Grin ? std::max(0.6, pose.mouthOpen) : pose.mouthOpen;
        const double mw = (pose.mouth == Mouth::Yawn ? 11 : 15) * sx;
        const double mh = 4 + 13 * open;
        QPainterPath shape;
        if (pose.mouth == Mouth::Yawn) {
            shape.addEllipse(m + QPointF(0, mh * 0.5), mw, mh * 0.7);
        } else {
            shape.moveTo(m + QPointF(-mw, -1));
            shape.quadTo(m + QPointF(0, 3), m + QPointF(mw, -1));
            shape.quadTo(m + QPointF(mw * 0.9, mh * 1.4), m + QPointF(0, mh * 1.4));
            shape.quadTo(m + QPointF(-mw * 0.9, mh * 1.4), m + QPointF(-mw, -1));
        }
        p.setPen(pen);
        p.setBrush(QColor(0x8e, 0x2d, 0x33));
        p.drawPath(shape);
        p.save();
        // Keeps the tongue inside the lips. This replaces the body clip set by drawBody, so the
        // surrounding save and restore are needed to bring that clip back.
        p.setClipPath(shape);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0x8a, 0x8a));
        p.drawEllipse(m + QPointF(0, mh * 1.35), mw * 0.7, mh * 0.5);
        p.restore();
        break;
    }
    }
}

// Paints in layers: the filled bean, decorations clipped to it, the scarf knot, the outline once
// more and last the face. Changing the order would let decorations cover the outline or the face.
void drawBody(QPainter &p, const Style &s, const Pose &pose, const Geometry &g)
{
    const QPainterPath body = beanPath(g.w, g.h);
    // The light centre is tied to the body's current size, so the shading stretches with it; it
    // does not move with the turn, as the light stays put.
    QRadialGradient rg(QPointF(-g.w * 0.18, -g.h * 0.72), g.w * 0.95);
    rg.setColorAt(0.0, s.light);
    rg.setColorAt(0.45, s.body);
    rg.setColorAt(1.0, s.dark);
    p.setPen(outlinePen(s, kOutline + 0.5));
    p.setBrush(rg);
    p.drawPath(body);

    p.save();
    p.setClipPath(body);
    const double tr = qDegreesToRadians(pose.turn);
    const double facing = std::cos(tr);
    // Belly patch, sliding with the turn.
    if (facing > 0.1) {
        p.setPen(Qt::NoPen);
        QColor belly = s.belly;
        belly.setAlphaF(clamp01(facing * 1.4));
        p.setBrush(belly);
        p.drawEllipse(QPointF(std::sin(tr) * g.w * 0.25, -g.h * 0.20), g.w * 0.30 * std::max(0.3, facing),
                      g.h * 0.22);
    }
    // A soft gloss on the upper left.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawEllipse(QPointF(-g.w * 0.23, -g.h * 0.80), g.w * 0.12, g.h * 0.07);
    if (!s.sprout) {
        // Scarf band, clipped by the body.
        const double y = -g.h * 0.29;
        QPainterPath band;
        // The band runs from -g.w to g.w, twice the body's width, so its ends fall outside the
        // clip and no end line shows at any squash.
        band.moveTo(-g.w, y - 9);
        band.quadTo(0, y + 12, g.w, y - 9);
        band.lineTo(g.w, y + 9);
        band.quadTo(0, y + 32, -g.w, y + 9);
        band.closeSubpath();
        p.setPen(QPen(QColor(0x9a, 0x63, 0x12), 3));
        p.setBrush(QColor(0xf4, 0xbb, 0x3e));
        p.drawPath(band);
        p.setPen(QPen(QColor(0xff, 0xdb, 0x7a), 3, Qt::DashLine, Qt::RoundCap));
        QPainterPath mid;
        mid.moveTo(-g.w, y);
        mid.quadTo(0, y + 21, g.w, y);
        p.drawPath(mid);
    }
    p.restore();
    // The knot is drawn after the clip is lifted, so its tails are not cut by the body's edge. It
    // stays visible until about 107 degrees of turn, longer than the face.
    if (!s.sprout && facing > -0.3) {
        // Scarf knot with two short tails on the pet's right side.
        const double x = g.w * 0.22 + std::sin(tr) * g.w * 0.22;
        const double y = -g.h * 0.24;
        const QPen ribbonPen(QColor(0x9a, 0x63, 0x12), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(ribbonPen);
        p.setBrush(QColor(0xf4, 0xbb, 0x3e));
        for (int side = -1; side <= 1; side += 2) {
            QPainterPath tail;
            tail.moveTo(x, y);
            tail.quadTo(x + side * 6, y + 16, x + side * 12, y + 30);
            tail.lineTo(x + side * 12 - 10, y + 32);
            tail.quadTo(x + side * 2 - 4, y + 18, x - 4, y + 2);
            tail.closeSubpath();
            p.drawPath(tail);
        }
        p.drawEllipse(QPointF(x, y), 9, 8);
    }
    // Outline again on top of the clipped decorations.
    p.setPen(outlinePen(s, kOutline + 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(body);
    // The face wraps around the body while it turns, so keep it on the body.
    p.save();
    p.setClipPath(body);
    drawFace(p, s, pose, g);
    p.restore();
}

// A thick line with round caps serves as the arm: first 36 wide in the outline colour, then 27
// wide in the body colour, leaving a 4.5 pixel border. Reversing the strokes would hide the body
// colour.
void drawArm(QPainter &p, const Style &s, QPointF from, QPointF to)
{
    QPen pen(s.outline, kArmThick + 2 * kOutline, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(from, to);
    pen.setColor(s.body);
    pen.setWidthF(kArmThick);
    p.setPen(pen);
    p.drawLine(from, to);
    // A lighter paw tip.
    p.setPen(Qt::NoPen);
    p.setBrush(s.light);
    const QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    // Avoids dividing by zero when hand and shoulder coincide; the paw tip then points straight
    // down.
    const QPointF u = len > 0.1 ? d / len : QPointF(0, 1);
    p.drawEllipse(to - u * 2, kArmThick * 0.28, kArmThick * 0.28);
}

void drawArms(QPainter &p, const Style &s, const Geometry &g, bool left = true, bool right = true)
{
    // Start inside the body so the shoulder joint reads as one piece.
    const QPointF inL = g.shoulderL + QPointF(14, 2);
    const QPointF inR = g.shoulderR + QPointF(-14, 2);
    if (left)
        drawArm(p, s, inL, g.handL);
    if (right)
        drawArm(p, s, inR, g.handR);
}

// ---- props ---------------------------------------------------------------

QPen inkPen(QColor c, double w)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// at is the middle of the glass, not its rim. level runs from 0, empty to the base line, to 1,
// above the rim.
void drawCup(QPainter &p, QPointF at, double tiltDeg, double level)
{
    p.save();
    p.translate(at);
    p.rotate(tiltDeg);
    p.scale(1.15, 1.15);
    const QColor line(0x2d, 0x5d, 0x86);
    QPainterPath glass;
    glass.moveTo(-19, -30);
    glass.lineTo(19, -30);
    glass.lineTo(15, 26);
    glass.quadTo(0, 30, -15, 26);
    glass.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe6, 0xf6, 0xff, 235));
    p.drawPath(glass);
    // Water stays level while the glass tips.
    p.save();
    p.setClipPath(glass);
    // Undoes the tilt for the water alone. The clip was set before this rotation and so stays with
    // the tilted glass, while the surface drawn next is level in the space the cup was placed in.
    p.rotate(-tiltDeg);
    // Level 0.8 puts the surface at -15.6 and level 0.3 at 10.4, in a glass that spans -30 to
    // about 28.
    const double surface = 26 - 52 * level;
    p.setBrush(QColor(0x6c, 0xc0, 0xf5));
    // Wider and deeper than the glass on purpose, so the clip alone shapes the water when the
    // glass is tipped.
    p.drawRect(QRectF(-60, surface, 120, 100));
    p.setBrush(QColor(0xb8, 0xe6, 0xff));
    p.drawRect(QRectF(-60, surface, 120, 4));
    p.restore();
    p.setPen(inkPen(line, 4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(glass);
    p.setPen(inkPen(QColor(255, 255, 255, 220), 3.5));
    p.drawLine(QPointF(-11, -20), QPointF(-9, 12));
    p.restore();
}

void drawHoe(QPainter &p, QPointF butt, double angleDeg, double length)
{
    // Angles run clockwise because y points down: 0 points right, 90 down, -90 up. nrm is a
    // quarter turn clockwise from the handle, and the blade extends to that side.
    const double r = qDegreesToRadians(angleDeg);
    const QPointF dir(std::cos(r), std::sin(r));
    const QPointF nrm(-dir.y(), dir.x());
    const QPointF tip = butt + dir * length;
    // Blade: a steel plate bent off the end of the handle.
    QPainterPath blade;
    blade.moveTo(tip - dir * 4 - nrm * 2);
    blade.lineTo(tip + dir * 14 + nrm * 4);
    blade.lineTo(tip + dir * 18 + nrm * 34);
    blade.lineTo(tip - dir * 18 + nrm * 34);
    blade.lineTo(tip - dir * 10 + nrm * 4);
    blade.closeSubpath();
    p.setPen(inkPen(QColor(0x3b, 0x40, 0x48), 4));
    p.setBrush(QColor(0xa9, 0xb4, 0xbf));
    p.drawPath(blade);
    p.setPen(inkPen(QColor(0xe4, 0xea, 0xf0), 3));
    p.drawLine(tip - dir * 12 + nrm * 30, tip + dir * 12 + nrm * 30);
    // The handle comes after the blade so that it covers the joint between them.
    QPen handle(QColor(0x5a, 0x33, 0x1a), 13, Qt::SolidLine, Qt::RoundCap);
    p.setPen(handle);
    p.drawLine(butt, tip + dir * 6);
    handle.setColor(QColor(0xc2, 0x84, 0x4a));
    handle.setWidthF(7);
    p.setPen(handle);
    p.drawLine(butt, tip + dir * 6);
}

// Finds the middle of the blade's edge without painting. The direction, the length and the offset
// of 34 repeat those in drawHoe; change both together or the soil will no longer meet the blade.
QPointF hoeTip(QPointF butt, double angleDeg, double length)
{
    const double r = qDegreesToRadians(angleDeg);
    const QPointF dir(std::cos(r), std::sin(r));
    const QPointF nrm(-dir.y(), dir.x());
    return butt + dir * length + nrm * 34;
}

// Watering can, drawn around its handle grip; returns the spout's rose.
void drawMug(QPainter &p, QPointF at, double tiltDeg)
{
    p.save();
    p.translate(at);
    p.rotate(tiltDeg);
    const QColor ink(0x7a, 0x4a, 0x3a);
    QPen handle(ink, 12, Qt::SolidLine, Qt::RoundCap);
    p.setPen(handle);
    p.setBrush(Qt::NoBrush);
    // drawArc takes sixteenths of a degree, so this is the right half of a circle. The mug body
    // painted next covers both ends of the handle.
    p.drawArc(QRectF(8, -14, 28, 28), -90 * 16, 180 * 16);
    handle.setColor(QColor(0xff, 0xf4, 0xe6));
    handle.setWidthF(5);
    p.setPen(handle);
    p.drawArc(QRectF(8, -14, 28, 28), -90 * 16, 180 * 16);
    QPainterPath body;
    body.addRoundedRect(QRectF(-22, -26, 42, 54), 10, 10);
    QLinearGradient lg(-22, 0, 20, 0);
    lg.setColorAt(0, QColor(0xff, 0xff, 0xfb));
    lg.setColorAt(1, QColor(0xf0, 0xe2, 0xd0));
    p.setPen(inkPen(ink, 4));
    p.setBrush(lg);
    p.drawPath(body);
    p.setPen(inkPen(QColor(0x9a, 0x5a, 0x3a), 3));
    p.setBrush(QColor(0xc9, 0x8a, 0x5a));
    p.drawEllipse(QRectF(-19, -29, 36, 8)); // warm tea at the rim
    QPainterPath heart;
    heart.moveTo(-1, 12);
    heart.cubicTo(-16, 2, -10, -12, -1, -4);
    heart.cubicTo(8, -12, 14, 2, -1, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0x7a, 0x90));
    p.drawPath(heart);
    p.restore();
}

// The origin is the grip, so tilting swings the can around the paw. The returned outlet point is
// in the coordinates grip was given in, which for watering is body space.
QPointF drawCan(QPainter &p, QPointF grip, double tiltDeg, Look look)
{
    QTransform t;
    t.translate(grip.x(), grip.y());
    t.rotate(tiltDeg);
    t.scale(0.78, 0.78);
    p.save();
    // The true combines this with the painter's present transform; replacing it would lose the
    // pet's position and lean. Keeping the transform in t also lets the outlet be mapped by
    // exactly what was painted.
    p.setTransform(t, true);
    const bool lively = look == Look::Lively;
    const QColor ink = lively ? QColor(0x1f, 0x4d, 0x46) : QColor(0x7a, 0x4a, 0x10);
    const QColor metal = lively ? QColor(0x4f, 0xb8, 0x9f) : QColor(0xf5, 0xc8, 0x4c);
    const QColor shine = lively ? QColor(0xa8, 0xe8, 0xd4) : QColor(0xff, 0xec, 0xa8);
    const QColor shade = lively ? QColor(0x2f, 0x8a, 0x78) : QColor(0xd9, 0x96, 0x1e);
    const QColor band = lively ? QColor(0xf2, 0xb6, 0x3c) : QColor(0xff, 0x86, 0x9a);
    // Spout first, behind the body.
    QPen spout(ink, 13, Qt::SolidLine, Qt::RoundCap);
    p.setPen(spout);
    p.drawLine(QPointF(20, 34), QPointF(58, 4));
    spout.setColor(metal);
    spout.setWidthF(6);
    p.setPen(spout);
    p.drawLine(QPointF(20, 34), QPointF(58, 4));
    p.setPen(inkPen(ink, 4));
    p.setBrush(band);
    QPainterPath rose;
    rose.moveTo(54, 0);
    rose.lineTo(66, -8);
    rose.lineTo(72, 6);
    rose.lineTo(60, 10);
    rose.closeSubpath();
    p.drawPath(rose);
    // Handle arc over the top.
    QPen hp(ink, 11, Qt::SolidLine, Qt::RoundCap);
    p.setPen(hp);
    p.setBrush(Qt::NoBrush);
    QPainterPath arc;
    arc.moveTo(-24, 20);
    arc.cubicTo(-24, -4, 20, -4, 20, 18);
    p.drawPath(arc);
    hp.setColor(metal);
    hp.setWidthF(5);
    p.setPen(hp);
    p.drawPath(arc);
    // Body.
    QPainterPath body;
    body.addRoundedRect(QRectF(-32, 14, 56, 48), 10, 10);
    QLinearGradient lg(-32, 0, 24, 0);
    lg.setColorAt(0, shine);
    lg.setColorAt(0.4, metal);
    lg.setColorAt(1, shade);
    p.setPen(inkPen(ink, 4));
    p.setBrush(lg);
    p.drawPath(body);
    p.setPen(inkPen(band, 5));
    p.drawLine(QPointF(-30, 30), QPointF(22, 30));
    p.restore();
    // Untilted, this is the grip plus about (51.5, 3.1), because the can is scaled by 0.78.
    return t.map(QPointF(66, 4));
}

void drawPouch(QPainter &p, QPointF at)
{
    QPainterPath bag;
    bag.moveTo(at + QPointF(-14, -14));
    bag.quadTo(at + QPointF(-26, 10), at + QPointF(-16, 22));
    bag.quadTo(at + QPointF(0, 30), at + QPointF(16, 22));
    bag.quadTo(at + QPointF(26, 10), at + QPointF(14, -14));
    bag.quadTo(at + QPointF(0, -8), at + QPointF(-14, -14));
    p.setPen(inkPen(QColor(0x6b, 0x47, 0x22), 4));
    p.setBrush(QColor(0xd9, 0xb3, 0x77));
    p.drawPath(bag);
    p.setPen(inkPen(QColor(0x9a, 0x2f, 0x2f), 4));
    p.drawLine(at + QPointF(-13, -8), at + QPointF(13, -8));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8a, 0x5a, 0x2b));
    p.drawEllipse(at + QPointF(-5, -14), 4, 3);
    p.drawEllipse(at + QPointF(5, -15), 4, 3);
}

void drawSeed(QPainter &p, QPointF at, double rot)
{
    p.save();
    p.translate(at);
    p.rotate(rot);
    p.setPen(inkPen(QColor(0x5b, 0x3a, 0x1a), 2.5));
    p.setBrush(QColor(0xf0, 0xc8, 0x60));
    p.drawEllipse(QPointF(0, 0), 7, 4.8);
    p.restore();
}

void drawDrop(QPainter &p, QPointF at, double size)
{
    QPainterPath d;
    d.moveTo(at + QPointF(0, -size * 1.5));
    d.quadTo(at + QPointF(size, 0), at + QPointF(0, size));
    d.quadTo(at + QPointF(-size, 0), at + QPointF(0, -size * 1.5));
    p.setPen(inkPen(QColor(0x2a, 0x6f, 0xb0), 2));
    p.setBrush(QColor(0x7c, 0xcb, 0xff));
    p.drawPath(d);
}

void drawClod(QPainter &p, QPointF at, double r)
{
    p.setPen(inkPen(QColor(0x4a, 0x2c, 0x16), 2));
    p.setBrush(QColor(0x8d, 0x5a, 0x33));
    p.drawEllipse(at, r, r * 0.8);
}

void drawNote(QPainter &p, QPointF at, double scale, QColor c, bool twin)
{
    p.save();
    p.translate(at);
    p.scale(scale, scale);
    p.setPen(inkPen(c.darker(160), 3));
    p.setBrush(c);
    p.drawEllipse(QPointF(-6, 10), 8, 6);
    if (twin) {
        p.drawEllipse(QPointF(16, 6), 8, 6);
        p.setPen(inkPen(c.darker(160), 4));
        p.drawLine(QPointF(1, 10), QPointF(1, -16));
        p.drawLine(QPointF(23, 6), QPointF(23, -20));
        p.setPen(inkPen(c.darker(160), 7));
        p.drawLine(QPointF(1, -16), QPointF(23, -20));
    } else {
        p.setPen(inkPen(c.darker(160), 4));
        p.drawLine(QPointF(1, 10), QPointF(1, -18));
        QPainterPath flag;
        flag.moveTo(1, -18);
        flag.quadTo(14, -12, 12, 0);
        p.drawPath(flag);
    }
    p.restore();
}

void drawSparkle(QPainter &p, QPointF at, double r, QColor c)
{
    QPainterPath s;
    s.moveTo(at + QPointF(0, -r));
    // Using the centre as control point for each side bends the sides inward, which makes a
    // four-pointed star.
    s.quadTo(at, at + QPointF(r, 0));
    s.quadTo(at, at + QPointF(0, r));
    s.quadTo(at, at + QPointF(-r, 0));
    s.quadTo(at, at + QPointF(0, -r));
    p.setPen(inkPen(c.darker(150), 2));
    p.setBrush(c);
    p.drawPath(s);
}

// ---- actions -------------------------------------------------------------

struct Frame
{
    // Both references point at locals of renderFrame, so a Frame must not outlive that call.
    QPainter &p;
    const Style &s;
    Look look;
    int f;
    int n;
    // Frames count from 0, so t stays below 1 for frames inside the action. A sine with whole
    // cycles over t therefore loops without showing the same frame twice.
    double t; // f / n
};

// Draws the pet in body space; `behind` and `front` paint props around the arms.
template<typename Behind, typename Front>
Geometry drawPet(Frame &fr, const Pose &pose, Behind behind, Front front)
{
    // The callbacks receive this geometry and paint in body space: behind runs over the body but
    // under the arms, front over everything. The geometry is returned so that callers can map body
    // points to the frame afterwards.
    const Geometry g = layout(pose);
    fr.p.save();
    // Replaces the painter's transform instead of adding to it; the restore at the end puts frame
    // coordinates back for the effects that follow.
    fr.p.setTransform(g.toWorld);
    drawFeet(fr.p, fr.s, pose, g);
    drawTuft(fr.p, fr.s, pose, g);
    drawBody(fr.p, fr.s, pose, g);
    behind(g);
    drawArms(fr.p, fr.s, g);
    front(g);
    fr.p.restore();
    return g;
}

Geometry drawPet(Frame &fr, const Pose &pose)
{
    return drawPet(
        fr, pose, [](const Geometry &) {}, [](const Geometry &) {});
}

// Returns the phase, 0 to 4, of the blink running at frame f, or -1 if there is none. With starts
// at 24 and 80, frame 26 gives 2. The length of five must match the table in blinkOpen.
int blinkAt(int f, std::initializer_list<int> starts)
{
    for (int s : starts) {
        const int d = f - s;
        if (d >= 0 && d < 5)
            return d;
    }
    return -1;
}

double blinkOpen(int phase)
{
    static const double open[] = {0.55, 0.1, 0.0, 0.2, 0.7};
    return phase < 0 ? 1.0 : open[phase];
}

void actIdle(Frame &fr)
{
    Pose pose;
    // A single frame is a still picture. The breathing formula would give a stiff symmetrical pose
    // at t 0, so a fixed, slightly uneven one is used.
    if (fr.n == 1) {
        pose.lookX = 3;
        pose.armL = 24;
        pose.armR = 30;
        pose.tuftSway = 4;
        drawPet(fr, pose);
        return;
    }
    // One full breath per loop: frame 0 is empty lungs, the middle frame a full breath.
    const double breath = 0.5 - 0.5 * std::cos(2 * M_PI * fr.t);
    pose.squash = 1.0 + 0.045 * breath;
    pose.armL = 18 + 10 * breath;
    pose.armR = 18 + 10 * breath;
    // Two whole sways per loop, so the tuft is back in place when the loop restarts; a fractional
    // count would make it jump.
    pose.tuftSway = 5 * std::sin(2 * M_PI * fr.t * 2);
    // Blinks and the glance below use absolute frames, so an idle of 24 frames or fewer has
    // neither.
    pose.eyeOpen = blinkOpen(blinkAt(fr.f, {24, 80}));
    // The glance eases in over frames 62 to 70, holds until 88 and is back at centre by 96.
    pose.lookX = fr.f > 62 && fr.f < 96 ? 4 * seg(fr.f, 62, 70) * (1 - seg(fr.f, 88, 96)) : 0;
    drawPet(fr, pose);
}

void actDrink(Frame &fr)
{
    const double t = fr.t;
    Pose pose;
    // The arm is up by 0.25, exactly when the tilt starts, and goes down from 0.72 as the tilt
    // ends at 0.74. The drink sinks between 0.3 and 0.66, inside the tilted span.
    const double up = seg(t, 0.05, 0.25) * (1 - seg(t, 0.72, 0.88));
    const double tilt = seg(t, 0.25, 0.4) * (1 - seg(t, 0.62, 0.74));
    const double level = lerp(0.8, 0.3, seg(t, 0.3, 0.66));
    pose.armL = 22 + 6 * std::sin(t * 2 * M_PI);
    // Passing through 0, the arm swings down and then inward. At -102, with a body at rest size,
    // the hand is near (47, -85), just beside the mouth at (0, -82).
    pose.armR = lerp(28, -102, up);
    pose.eyes = tilt > 0.3 ? Eyes::Closed : (t > 0.86 ? Eyes::Happy : Eyes::Open);
    pose.mouth = tilt > 0.3 ? Mouth::Small : (t > 0.86 ? Mouth::Grin : Mouth::Smile);
    pose.mouthOpen = t > 0.86 ? 0.7 : 0.0;
    pose.lookX = 3 * up;
    pose.lean = -4 * tilt * fr.s.energy;
    pose.squash = 1.0 + 0.03 * tilt + (t > 0.86 ? 0.04 * std::sin((t - 0.86) / 0.14 * M_PI) : 0);
    pose.blush = 1.0 + 0.3 * tilt;
    pose.tuftSway = -6 * tilt;
    drawPet(
        fr, pose, [](const Geometry &) {},
        [&](const Geometry &g) {
            // The offset shifts with the lift so that the vessel hangs beside the paw when low and
            // sits closer to the mouth when raised.
            const QPointF cupAt = g.handR + QPointF(lerp(-6, -16, up), lerp(-18, -10, up));
            if (fr.look == Look::Lively)
                drawCup(fr.p, cupAt, -8 * up - 36 * tilt, level);
            else
                drawMug(fr.p, cupAt, -8 * up - 44 * tilt);
            // The paw wraps the glass in front of it.
            fr.p.setPen(QPen(fr.s.outline, kOutline));
            fr.p.setBrush(fr.s.body);
            fr.p.drawEllipse(g.handR, 12, 12);
        });
    if (t > 0.88) {
        const double k = seg(t, 0.88, 0.98);
        drawSparkle(fr.p, QPointF(240, 70 - 10 * k), 8 + 6 * k, QColor(0xff, 0xe0, 0x66));
        drawSparkle(fr.p, QPointF(266, 100 - 6 * k), 5 + 3 * k, QColor(0xff, 0xf0, 0xa0));
    }
}

// The lighter pack keeps a small skip in its step while it works.
void breezyBob(const Frame &fr, Pose &pose)
{
    // Adds to hop and tuftSway instead of setting them, so call it after the action has filled
    // those in and before the pose is drawn.
    if (fr.look != Look::Breezy)
        return;
    // Three sine cycles per action; the absolute value turns them into six small hops, while the
    // tuft swings both ways.
    const double ph = 2 * M_PI * fr.t * 3;
    pose.hop += 5 * std::abs(std::sin(ph));
    pose.tuftSway += 9 * std::sin(ph);
}

void actLoosen(Frame &fr)
{
    // Two strokes: raise the hoe, strike, let the soil fly.
    const int cycle = fr.n / 2;
    const double u = double(fr.f % cycle) / cycle;
    const double raise = seg(u, 0.0, 0.2);
    const double strike = seg(u, 0.44, 0.54);
    const double e = fr.s.energy;
    // The hoe is overhead from 0.2 to 0.44 and down again by 0.54; body, arm and hoe angles all
    // follow this one value, which keeps them in step.
    const double pos = raise * (1 - strike); // 1 = overhead
    Pose pose;
    // Moves the pet left to make room for the hoe on its right.
    pose.shiftX = -24;
    pose.squash = 1.0 + 0.06 * pos - (u > 0.54 && u < 0.7 ? 0.08 * e * (1 - seg(u, 0.56, 0.7)) : 0);
    pose.lean = -5 * pos * e + (u > 0.5 ? 5 * e * (1 - seg(u, 0.6, 0.95)) : 0);
    pose.lookX = 4;
    pose.lookY = u > 0.5 ? 3 : -3 * pos;
    pose.mouth = (u > 0.52 && u < 0.7) ? Mouth::Open : Mouth::Smile;
    pose.mouthOpen = 0.5;
    pose.eyes = (u > 0.53 && u < 0.62) ? Eyes::Closed : Eyes::Open;
    pose.tuftSway = -8 * pos + (u > 0.55 ? 10 * (1 - seg(u, 0.55, 0.9)) * std::sin(u * 30) : 0);
    // The extra sine bends the path without changing its ends: halfway the arm is at 142.5 instead
    // of 117.5 degrees.
    pose.armR = lerp(70, 165, pos) + 25 * std::sin(M_PI * pos);
    pose.armL = 16 + 14 * pos;
    const double ang = lerp(100, -80, pos);
    const double r = qDegreesToRadians(ang);
    const QPointF dir(std::cos(r), std::sin(r));
    breezyBob(fr, pose);
    Geometry g = layout(pose);
    // The paw grips the handle 34 pixels from its end. The hand position is needed before drawing,
    // hence the separate layout call with the same pose that drawPet uses next.
    const QPointF butt = g.handR - dir * 34;
    g = drawPet(
        fr, pose, [&](const Geometry &) { drawHoe(fr.p, butt, ang, 88); }, [](const Geometry &) {});
    // Soil: a loosened patch and clods thrown up from the blade.
    Pose strikePose = pose;
    // 70 is the arm angle and 100 the hoe angle when pos is 0, so this finds where the blade lands
    // even in frames where the hoe is raised. The numbers must match the lerp start values above.
    strikePose.armR = 70;
    const Geometry sg = layout(strikePose);
    const QPointF strikeDir(std::cos(qDegreesToRadians(100.0)), std::sin(qDegreesToRadians(100.0)));
    const QPointF blade = sg.toWorld.map(hoeTip(sg.handR - strikeDir * 34, 100, 88));
    const double groundY = kGroundY - 4;
    const int stroke = fr.f / cycle;
    // The first stroke grows the patch to half and the second to full size, with half-widths of 26
    // and 34. The minimum caps it when an odd frame count leaves one extra frame.
    const double patch = std::min(1.0, (stroke + (u > 0.55 ? seg(u, 0.55, 0.75) : 0)) / 2.0);
    if (patch > 0) {
        fr.p.setPen(inkPen(QColor(0x4a, 0x2c, 0x16), 3));
        fr.p.setBrush(QColor(0x7a, 0x4b, 0x2a));
        fr.p.drawEllipse(QPointF(blade.x(), groundY), 18 + 16 * patch, 5 + 3 * patch);
    }
    if (u > 0.55) {
        const double tau = (u - 0.55) / 0.45;
        static const double vx[] = {-46, -20, 12, 30, -4};
        static const double vy[] = {-80, -110, -95, -60, -125};
        for (int i = 0; i < 5; ++i) {
            const double x = blade.x() + vx[i] * tau * e;
            // A launch speed plus 170 tau squared for gravity. Energy scales the launch but not
            // the fall, so the Breezy clods fly lower and land sooner; a clod is not drawn once it
            // is back at the ground.
            const double y = groundY - 4 + vy[i] * tau * e + 170 * tau * tau;
            if (y < groundY)
                drawClod(fr.p, QPointF(x, y), 5 + (i % 3));
        }
    }
}

void actSow(Frame &fr)
{
    const int cycle = fr.n / 2;
    const double u = double(fr.f % cycle) / cycle;
    const double e = fr.s.energy;
    Pose pose;
    pose.shiftX = -24;
    // The right paw swings out and up to scatter; the left one holds the pouch.
    const double swing = seg(u, 0.2, 0.45) * (1 - seg(u, 0.7, 1.0));
    pose.lean = 5 * swing * e;
    // The comparison counts as 0 or 1 and limits the hop to 0.2 to 0.55. Without it the sine would
    // turn positive again after 0.9 and add a second hop.
    pose.hop = 6 * e * std::max(0.0, std::sin((u - 0.2) / 0.35 * M_PI)) * (u > 0.2 && u < 0.55);
    pose.squash = 1.0 + 0.03 * swing;
    pose.eyes = swing > 0.6 ? Eyes::Happy : Eyes::Open;
    pose.mouth = swing > 0.4 ? Mouth::Grin : Mouth::Smile;
    pose.lookX = 5 * swing;
    pose.tuftSway = 8 * swing;
    pose.armL = 30 + 6 * swing;
    pose.armR = lerp(18, 125, swing);
    breezyBob(fr, pose);
    drawPet(
        fr, pose, [](const Geometry &) {},
        [&](const Geometry &g) { drawPouch(fr.p, g.handL + QPointF(2, 20)); });
    // Seeds leave the paw at the top of the swing and fall in a fan.
    Pose rp = pose;
    // Seeds start from where the paw is at the top of the swing, not from where it is in the
    // current frame; otherwise seeds in the air would follow the arm back down.
    rp.armR = 125;
    rp.lean = 5 * e;
    rp.hop = 0;
    const Geometry rg = layout(rp);
    const QPointF start = rg.toWorld.map(rg.handR);
    const double groundY = kGroundY - 3;
    // Both throws are tested in each frame because a fall can outlast its stroke: with 48 frames
    // the first release is at about 10 and its seeds show through frame 30, well into the second
    // stroke.
    for (int throwIx = 0; throwIx < 2; ++throwIx) {
        const double release = throwIx * cycle + 0.42 * cycle;
        const double tau = (fr.f - release) / 16.0;
        if (tau < 0 || tau > 1.3)
            continue;
        for (int i = 0; i < 6; ++i) {
            const double vx = (-4 + 8 * i) * (0.8 + 0.2 * e);
            const double vy = -80 + 10 * (i % 3);
            QPointF pt(start.x() + vx * tau, start.y() + vy * tau + 200 * tau * tau);
            // A seed that lands is held at ground level until its time runs out at 1.3, about 21
            // frames after release.
            if (pt.y() >= groundY)
                pt.setY(groundY);
            drawSeed(fr.p, pt, 30 * i + 200 * tau);
        }
    }
}

void actWater(Frame &fr)
{
    const double t = fr.t;
    const double tilt = seg(t, 0.08, 0.24) * (1 - seg(t, 0.8, 0.95));
    Pose pose;
    pose.lookX = 5;
    pose.lookY = 3 * tilt;
    pose.lean = 4 * tilt * fr.s.energy;
    pose.eyes = (t > 0.4 && t < 0.5) ? Eyes::Happy : Eyes::Open;
    pose.eyeOpen = blinkOpen(blinkAt(fr.f, {30}));
    pose.mouth = tilt > 0.5 ? Mouth::Open : Mouth::Smile;
    pose.mouthOpen = 0.35 + 0.15 * std::sin(t * 20);
    pose.tuftSway = 6 * tilt;
    pose.squash = 1.0 + 0.02 * std::sin(t * 4 * M_PI) * tilt;
    pose.shiftX = -42;
    // The arm barely moves; most of the pouring comes from the can turning by up to 38 degrees.
    pose.armR = lerp(62, 84, tilt);
    pose.armL = 8 + 6 * std::sin(t * 4 * M_PI);
    breezyBob(fr, pose);
    const double angle = 38 * tilt;
    // Filled in by the callback while drawPet runs, and in body space, so it has to go through
    // g.toWorld before the water is drawn in the frame.
    QPointF rose;
    const Geometry g = drawPet(
        fr, pose, [&](const Geometry &g) { rose = drawCan(fr.p, g.handR + QPointF(-4, 4), angle, fr.look); },
        [](const Geometry &) {});
    // Water appears only well into the tilt, so none leaves the can while it is nearly upright.
    if (tilt > 0.6) {
        // A shower of drops from the rose down to the ground.
        const QPointF start = g.toWorld.map(rose);
        const double groundY = kGroundY - 4;
        QPainterPath stream;
        stream.moveTo(start + QPointF(-2, 4));
        stream.quadTo(start + QPointF(8, 20), QPointF(start.x() + 8, groundY - 2));
        fr.p.setPen(QPen(QColor(0x9a, 0xd8, 0xff, 190), 9, Qt::SolidLine, Qt::RoundCap));
        fr.p.setBrush(Qt::NoBrush);
        fr.p.drawPath(stream);
        fr.p.setPen(QPen(QColor(0xe6, 0xf6, 0xff, 220), 3, Qt::SolidLine, Qt::RoundCap));
        fr.p.drawPath(stream);
        for (int i = 0; i < 6; ++i) {
            // Six rows of drops start a sixth of the way apart, and each falls 0.11 of the way per
            // frame before wrapping to the top, which reads as a steady shower.
            const double k = std::fmod(i / 6.0 + fr.f * 0.11, 1.0);
            for (int lane = 0; lane < 3; ++lane) {
                // The lanes start together and spread as they fall, ending at -3.4, 4.6 and 12.6
                // pixels from the rose.
                const double x = start.x() + (1 + 5 * lane) * k * 1.6 - 5;
                const double y = start.y() + 6 + k * (groundY - start.y() - 6);
                if (y < groundY - 2)
                    drawDrop(fr.p, QPointF(x, y), 3.6);
            }
        }
        // Splash where the water lands.
        const double sx = start.x() + 6;
        // The splash drops repeat every four frames.
        const double bounce = std::fmod(fr.f * 0.25, 1.0);
        fr.p.setPen(inkPen(QColor(0x2a, 0x6f, 0xb0), 2.5));
        fr.p.setBrush(QColor(0x9a, 0xd8, 0xff));
        fr.p.drawEllipse(QPointF(sx, groundY), 17, 4);
        drawDrop(fr.p, QPointF(sx - 10 - 4 * bounce, groundY - 6 - 10 * std::sin(bounce * M_PI)), 2.8);
        drawDrop(fr.p, QPointF(sx + 8 + 2 * bounce, groundY - 6 - 10 * std::sin(bounce * M_PI)), 2.8);
    }
}

void actStretch(Frame &fr)
{
    const double t = fr.t;
    // Long versions lean left and then right, while short ones have time for a single lean to the
    // right.
    const bool longForm = fr.n > 60;
    Pose pose;
    double up, side;
    if (longForm) {
        up = seg(t, 0.05, 0.3) * (1 - seg(t, 0.75, 0.92));
        // The right lean begins at 0.5, before the left one has ended at 0.58, so the body passes
        // through the middle without stopping.
        side = -12 * seg(t, 0.32, 0.45) * (1 - seg(t, 0.47, 0.58))
            + 12 * seg(t, 0.5, 0.6) * (1 - seg(t, 0.64, 0.74));
    } else {
        up = seg(t, 0.05, 0.4) * (1 - seg(t, 0.7, 0.95));
        side = 8 * seg(t, 0.35, 0.5) * (1 - seg(t, 0.58, 0.72));
    }
    pose.squash = 1.0 + 0.16 * up;
    pose.lean = side;
    pose.armL = lerp(22, 168, up);
    pose.armR = lerp(22, 168, up);
    pose.eyes = up > 0.5 ? Eyes::Closed : Eyes::Open;
    pose.mouth = up > 0.3 ? Mouth::Yawn : Mouth::Smile;
    pose.mouthOpen = up;
    pose.footL = 3 * up;
    pose.footR = 3 * up;
    pose.tuftSway = -side * 0.8;
    // Must follow the assignments above because it replaces the eyes and the squash: the last
    // tenth is a brief dip of up to 5 percent and back.
    if (t > 0.9) {
        pose.eyes = Eyes::Happy;
        pose.squash = 1.0 - 0.05 * std::sin((t - 0.9) / 0.1 * M_PI);
    }
    drawPet(fr, pose);
    if (up > 0.6) {
        drawSparkle(fr.p, QPointF(70, 60), 7 * up, QColor(0xff, 0xe0, 0x66));
        drawSparkle(fr.p, QPointF(252, 52), 9 * up, QColor(0xff, 0xf0, 0xa0));
    }
}

const QColor kNoteColours[] = {QColor(0xff, 0x7a, 0x8a), QColor(0x6c, 0xb8, 0xff), QColor(0xff, 0xc8, 0x3d),
                               QColor(0x8a, 0xd8, 0x6c)};

// Each note rises from y 150 to 40 in period frames and then starts again at the bottom. The notes
// are spread evenly: with a count of 3, frame 0 has them at 0, a third and two thirds of the way.
void drawNotes(Frame &fr, double period, int count)
{
    for (int i = 0; i < count; ++i) {
        const double k = std::fmod(fr.f / period + i / double(count), 1.0);
        const bool leftSide = i % 2 == 0;
        const double x = (leftSide ? 42 : 268) + 10 * std::sin(k * 2 * M_PI + i);
        const double y = 150 - 110 * k;
        const double sc = 0.9 + 0.3 * std::sin(k * M_PI);
        drawNote(fr.p, QPointF(x, y), sc, kNoteColours[i % 4], i % 3 == 1);
    }
}

// Degrees after `turns` turns; the face lingers in front and the back passes quickly.
double spinAngle(double turns)
{
    const double whole = std::floor(turns);
    const double phase = turns - whole;
    // The sine term slows the turn near the front and speeds it up at the back: a quarter of the
    // phase gives 39.6 degrees instead of 90, half gives exactly 180. It vanishes at whole turns,
    // so successive turns join smoothly.
    return 360 * (whole + phase - 0.14 * std::sin(2 * M_PI * phase));
}

// One bouncy beat: u in [0, 1) from landing to landing.
void beatBounce(Pose &pose, double u, double height, double e)
{
    // Sets hop and squash outright, discarding earlier values. With e 1 the squash is 0.91 at
    // landing, 1.06 at the top and close to 0.91 again at the end, so consecutive beats connect.
    pose.hop = height * e * std::sin(M_PI * u);
    pose.squash = 1.0 + 0.06 * e * std::sin(M_PI * u) - 0.09 * e * std::pow(1 - std::min(1.0, u * 4), 2)
        - 0.09 * e * std::pow(std::max(0.0, u * 4 - 3), 2);
}

void actDanceTobrin(Frame &fr)
{
    const int beat = 12; // 120 beats a minute at 24 frames a second
    const int b = fr.f / beat;
    const double u = double(fr.f % beat) / beat;
    const double e = fr.s.energy;
    Pose pose;
    beatBounce(pose, u, 22, e);
    // Even beats lean right with the left arm high, odd beats mirror that. The swing value is zero
    // at each landing, which hides the change of side.
    const double side = (b % 2 == 0) ? 1.0 : -1.0;
    const double sw = std::sin(M_PI * u);
    pose.lean = side * 9 * e * sw;
    pose.armL = side > 0 ? lerp(40, 160, sw) : lerp(40, 70, sw);
    pose.armR = side < 0 ? lerp(40, 160, sw) : lerp(40, 70, sw);
    pose.eyes = Eyes::Happy;
    pose.mouth = Mouth::Grin;
    pose.mouthOpen = 0.5 + 0.3 * sw;
    pose.footL = side > 0 ? 8 * sw : 0;
    pose.footR = side < 0 ? 8 * sw : 0;
    pose.tuftSway = -side * 12 * sw;
    if (fr.look == Look::Breezy) {
        // Lighter: a sway with a little turn of the head instead of big hops.
        pose.turn = side * 18 * sw;
    }
    // Frames 60 to 71 form the closing pose. It blends from the values already computed, so it
    // must come after them, and it ends with both arms up and the lean gone.
    if (b == 5) {
        const double k = seg(u, 0.0, 0.5);
        pose.armL = lerp(pose.armL, 150, k);
        pose.armR = lerp(pose.armR, 150, k);
        pose.lean *= 1 - k;
        pose.eyes = fr.look == Look::Breezy ? Eyes::Wink : Eyes::Happy;
    }
    drawPet(fr, pose);
    drawNotes(fr, 36.0, 3);
    if (b == 5)
        drawSparkle(fr.p, QPointF(160, 30), 10 * seg(u, 0.2, 0.6), QColor(0xff, 0xe0, 0x66));
}

void actDanceVesko(Frame &fr)
{
    const int f = fr.f;
    const double e = fr.s.energy;
    Pose pose;
    pose.eyes = Eyes::Happy;
    pose.mouth = Mouth::Grin;
    // Sections are cut at absolute frames, 72 each for the sway, the hops and the turns, with the
    // finale from 216. A different frame count does not stretch them.
    if (f < 72) {
        // Sway side to side, paws waving overhead.
        const double ph = 2 * M_PI * f / 24.0;
        pose.lean = 7 * std::sin(ph);
        pose.shiftX = 3 * std::sin(ph);
        pose.armL = 150 + 15 * std::sin(ph);
        pose.armR = 150 - 15 * std::sin(ph);
        pose.footL = std::max(0.0, 8 * std::sin(ph));
        pose.footR = std::max(0.0, -8 * std::sin(ph));
        pose.tuftSway = -14 * std::sin(ph);
        pose.eyes = Eyes::Open;
        pose.lookX = 5 * std::sin(ph);
        pose.mouth = Mouth::Smile;
    } else if (f < 144) {
        // Hop on every beat, paws pumping overhead in turn.
        const int local = f - 72;
        const double u = double(local % 12) / 12;
        const double side = (local / 12) % 2 == 0 ? 1.0 : -1.0;
        beatBounce(pose, u, 18, e);
        const double pump = std::sin(M_PI * u);
        pose.armL = 140 + side * 25 * pump;
        pose.armR = 140 - side * 25 * pump;
        pose.lean = side * 5 * pump;
        pose.tuftSway = -side * 10 * pump;
        pose.mouthOpen = 0.4 + 0.4 * pump;
    } else if (f < 216) {
        // Two slow turns on the spot.
        const double k = (f - 144) / 72.0;
        // Reaches exactly two full turns at the end of the section, so the finale opens facing the
        // viewer.
        pose.turn = spinAngle(2 * k);
        pose.hop = 6 * std::abs(std::sin(M_PI * k * 4));
        pose.armL = 95 + 10 * std::sin(k * 8 * M_PI);
        pose.armR = 95 - 10 * std::sin(k * 8 * M_PI);
        pose.tuftSway = 10 * std::sin(k * 4 * M_PI);
    } else {
        // Finale: fast hops with alternating paws, then a big pose.
        const int local = f - 216;
        // The sixth beat is cut after 9 of its 12 frames. It is an odd beat, with the left arm at
        // 60 and the right at 165, and those are the values the final pose blends from.
        if (local < 69) {
            const double u = double(local % 12) / 12;
            const int b = local / 12;
            beatBounce(pose, u, 26, e);
            const double side = b % 2 == 0 ? 1.0 : -1.0;
            const double sw = std::sin(M_PI * u);
            pose.lean = side * 10 * sw;
            pose.armL = side > 0 ? 165 : 60;
            pose.armR = side < 0 ? 165 : 60;
            pose.tuftSway = -side * 14 * sw;
            pose.mouthOpen = 0.8;
        } else {
            const double k = seg(local, 69, 78);
            pose.armL = lerp(60, 150, k);
            pose.armR = lerp(165, 150, k);
            pose.squash = 1.0 + 0.06 * k;
            pose.eyes = Eyes::Wink;
            pose.mouthOpen = 0.9;
        }
    }
    drawPet(fr, pose);
    drawNotes(fr, 40.0, 4);
    // Frame 285 is local frame 69 of the finale, so the sparkles grow as the final pose begins.
    if (f >= 285) {
        const double k = seg(f, 285, 293);
        drawSparkle(fr.p, QPointF(70, 40), 12 * k, QColor(0xff, 0xe0, 0x66));
        drawSparkle(fr.p, QPointF(250, 36), 9 * k, QColor(0xff, 0xb0, 0xd0));
        drawSparkle(fr.p, QPointF(160, 18), 7 * k, QColor(0xff, 0xf0, 0xa0));
    }
}

void actDanceTwirl(Frame &fr)
{
    const int f = fr.f;
    Pose pose;
    pose.eyes = Eyes::Happy;
    pose.mouth = Mouth::Grin;
    // Absolute frames again: one full turn until 26, two beats of ten frames until 46, then a held
    // wink.
    if (f < 26) {
        const double k = f / 26.0;
        pose.turn = spinAngle(k);
        pose.hop = 8 * std::sin(M_PI * k);
        pose.armL = lerp(30, 100, std::sin(M_PI * k));
        pose.armR = lerp(30, 100, std::sin(M_PI * k));
        pose.tuftSway = 16 * std::sin(2 * M_PI * k);
    } else if (f < 46) {
        const double u = std::fmod((f - 26) / 10.0, 1.0);
        // Passes a fixed energy of 1, so this dance hops at full height whatever the pack's style
        // says.
        beatBounce(pose, u, 16, 1.0);
        const bool second = f >= 36;
        pose.armL = second ? 60 : 155;
        pose.armR = second ? 155 : 60;
        pose.lean = (second ? -6 : 6) * std::sin(M_PI * u);
        pose.tuftSway = (second ? 10 : -10) * std::sin(M_PI * u);
    } else {
        const double k = seg(f, 46, 50);
        pose.armR = lerp(60, 160, k);
        pose.armL = lerp(155, 30, k);
        pose.eyes = Eyes::Wink;
        pose.lean = 4 * k;
    }
    drawPet(fr, pose);
    drawNotes(fr, 26.0, 2);
    if (f >= 46)
        drawSparkle(fr.p, QPointF(250, 48), 10 * seg(f, 46, 50), QColor(0xff, 0xe0, 0x66));
}

} // namespace

// Renders one frame. An action id that matches no branch is not an error here: the image simply
// comes back fully transparent.
QImage renderFrame(Look look, const QString &action, int frame, int frameCount)
{
    QImage image(kFrameSide, kFrameSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const Style style = styleFor(look);
    // A frame count of zero gives t 0 instead of a division by zero; loosen_soil and sow still
    // need at least two frames.
    Frame fr{painter, style, look, frame, frameCount, frameCount > 0 ? double(frame) / frameCount : 0.0};
    if (action == QLatin1String("idle"))
        actIdle(fr);
    else if (action == QLatin1String("drink"))
        actDrink(fr);
    else if (action == QLatin1String("loosen_soil"))
        actLoosen(fr);
    else if (action == QLatin1String("sow"))
        actSow(fr);
    else if (action == QLatin1String("water"))
        actWater(fr);
    else if (action == QLatin1String("stretch"))
        actStretch(fr);
    else if (action == QLatin1String("dance_tobrin"))
        actDanceTobrin(fr);
    else if (action == QLatin1String("dance_vesko"))
        actDanceVesko(fr);
    else if (action == QLatin1String("dance"))
        actDanceTwirl(fr);
    // Ends painting explicitly because the return value is built before the painter's destructor
    // would run, and the image should not be handed over while a painter is still active on it.
    painter.end();
    return image;
}

} // namespace TobrinContent
