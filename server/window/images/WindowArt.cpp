/*
 * Draws vector images, looked up by name, onto a painter the caller supplies. A table built on
 * first use maps a name to a function that takes the painter and the image's logical size. Many
 * entries pass through InUnitBox, which maps the painter for a glyph written in 0 to 1 coordinates
 * and restores it afterwards; the others work directly in the image's own units. Glyph helpers can
 * leave their last pen and brush set, so a step that follows another must set what it needs. A new
 * image needs an entry in the table, and both public functions then see it.
 */
#include "WindowArt.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <functional>
#include <map>

// The window's images. Bars and the picture overlays are dark, so their glyphs are white; the
// pop-ups, bubbles and dialogs are light, so theirs are dark. Every glyph is drawn in a unit box
// and scaled to its image, so the small variants are the same drawings.

namespace {

const QColor kWhite(255, 255, 255);
const QColor kDark(45, 47, 50);
const QColor kAccent(70, 160, 220);

// The width is in the painter's current units and scales with them: 0.1 inside a unit box that
// covers 24 units draws a stroke 2.4 units wide.
QPen Pen(const QColor& colour, qreal width, Qt::PenCapStyle cap = Qt::RoundCap)
{
    return QPen(colour, width, Qt::SolidLine, cap, Qt::RoundJoin);
}

// Runs `draw` with the painter mapped so that the square (0, 0, 1, 1) fills the centre of the
// image, shrunk by `inset` (a fraction of the shorter side) on every side.
void InUnitBox(QPainter& p, const QSizeF& size, qreal inset, const std::function<void()>& draw)
{
    // A 40x24 image with inset 0.05 has side 24 and box 21.6, so the origin moves to (9.2, 1.2)
    // and the glyph sits centred with equal margins above and below. The inset must stay below
    // 0.5, or the box shrinks to nothing.
    const qreal side = std::min(size.width(), size.height());
    const qreal box = side * (1.0 - 2.0 * inset);
    p.save();
    p.translate((size.width() - box) / 2.0, (size.height() - box) / 2.0);
    p.scale(box, box);
    draw();
    // Puts back the pen and brush as well as the mapping, so nothing a glyph sets reaches the
    // caller.
    p.restore();
}

// The strokes run corner to corner and their round caps reach past the box by half the width, so
// callers shrink the box first.
void Cross(QPainter& p, const QColor& colour, qreal width)
{
    p.setPen(Pen(colour, width));
    p.drawLine(QPointF(0, 0), QPointF(1, 1));
    p.drawLine(QPointF(1, 0), QPointF(0, 1));
}

// ----- Glyphs in the unit box -----

void Shutter(QPainter& p, const QColor& colour)
{
    // The stroke is centred on the ellipse's edge. With width 0.06 and a margin of 0.03, its outer
    // side just touches the unit box.
    p.setPen(Pen(colour, 0.06));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(0.03, 0.03, 0.94, 0.94));
    // Six aperture blades around a hexagonal opening.
    const QPointF c(0.5, 0.5);
    QPolygonF hex;
    for (int k = 0; k < 6; ++k) {
        // The corners lie at 15, 75, 135 degrees and so on, 0.16 from the centre. The 15 degree
        // offset keeps the hexagon from standing square to the image.
        const qreal a = qDegreesToRadians(60.0 * k + 15.0);
        hex << c + QPointF(std::cos(a), std::sin(a)) * 0.16;
    }
    p.setPen(Pen(colour, 0.045));
    for (int k = 0; k < 6; ++k) {
        const QPointF from = hex[k];
        // Each blade leaves its corner turned 100 degrees from that corner's own direction, so it
        // runs almost along the opening's edge and gives the swirl of an iris. It ends about 0.25
        // from the centre. The 60 and 15 must match those used for the corners.
        const qreal a = qDegreesToRadians(60.0 * k + 15.0 + 100.0);
        const QPointF dir(std::cos(a), std::sin(a));
        // From the opening's corner out towards the inner rim.
        p.drawLine(from, from + dir * 0.22);
    }
    p.drawPolygon(hex);
    // A faint wash over the blades. Its radius of 0.37 stays short of the outer ring's inner side
    // at 0.44, which leaves a clear gap between them.
    p.setBrush(QColor(colour.red(), colour.green(), colour.blue(), 60));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0.13, 0.13, 0.74, 0.74));
}

void Pin(QPainter& p, const QColor& colour, bool pinned)
{
    p.save();
    // Moving the origin to the centre and back makes the rotation turn the pin about the middle of
    // the box. Without it the pin would swing around the top left corner and out of the image.
    p.translate(0.5, 0.5);
    if (!pinned)
        p.rotate(45.0);
    p.translate(-0.5, -0.5);
    p.setPen(Pen(colour, 0.09));
    p.setBrush(colour);
    p.drawRect(QRectF(0.32, 0.05, 0.36, 0.12));          // head
    p.drawRect(QRectF(0.38, 0.17, 0.24, 0.28));          // barrel
    p.drawRect(QRectF(0.2, 0.45, 0.6, 0.1));             // collar
    // The needle points down when pinned. After the 45 degree turn the same line points to the
    // lower left, and it is drawn a little shorter.
    p.drawLine(QPointF(0.5, 0.55), QPointF(0.5, pinned ? 0.97 : 0.9)); // needle
    p.restore();
}

void Padlock(QPainter& p, const QColor& colour, bool locked)
{
    p.setPen(Pen(colour, 0.1));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    if (locked) {
        shackle.moveTo(0.27, 0.48);
        shackle.lineTo(0.27, 0.3);
        // Arc angles start at three o'clock and grow counter-clockwise, so starting at 180 and
        // sweeping -180 goes from the left leg over the top to the right leg.
        shackle.arcTo(QRectF(0.27, 0.06, 0.46, 0.46), 180, -180);
        // Both legs end at 0.48, just below the body's top edge at 0.46, so the body painted later
        // covers their ends.
        shackle.lineTo(0.73, 0.48);
    } else {
        shackle.moveTo(0.27, 0.48);
        shackle.lineTo(0.27, 0.24);
        shackle.arcTo(QRectF(0.27, 0.0, 0.46, 0.46), 180, -180);
        // The open shackle sits 0.06 higher and its right leg stops at 0.3, well above the body,
        // while the left leg still reaches into it.
        shackle.lineTo(0.73, 0.3);
    }
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath body;
    body.addRoundedRect(QRectF(0.15, 0.46, 0.7, 0.5), 0.08, 0.08);
    QPainterPath keyhole;
    keyhole.addEllipse(QPointF(0.5, 0.66), 0.06, 0.06);
    keyhole.addRect(QRectF(0.475, 0.66, 0.05, 0.16));
    // The keyhole is cut out of the body instead of painted on it, so whatever lies behind the
    // image shows through and no background colour has to be known.
    p.drawPath(body.subtracted(keyhole));
}

// Exposure compensation: a disc split on its diagonal, the bright half carrying a cut-out plus and
// the dark half a minus.
void ExposureSigns(QPainter& p, const QColor& colour)
{
    p.setPen(Pen(colour, 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(0.06, 0.06, 0.88, 0.88));
    QPainterPath bright;
    bright.moveTo(0.5, 0.5);
    // The path goes from the centre to the rim at 45 degrees, then 180 degrees counter-clockwise
    // over the top to the lower left. The filled half is therefore the upper left one, where the
    // plus is placed.
    bright.arcTo(QRectF(0.06, 0.06, 0.88, 0.88), 45, 180);
    bright.closeSubpath();
    QPainterPath plus;
    plus.addRect(QRectF(0.22, 0.34, 0.24, 0.08));
    plus.addRect(QRectF(0.30, 0.26, 0.08, 0.24));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(bright.subtracted(plus.simplified()));
    // The minus lies on the unfilled lower right half, so it is painted in the glyph's colour
    // while the plus is cut out.
    p.drawRect(QRectF(0.54, 0.6, 0.24, 0.08));
}

void CirclingArrows(QPainter& p, const QColor& colour)
{
    p.setPen(Pen(colour, 0.09));
    p.setBrush(Qt::NoBrush);
    const QRectF r(0.14, 0.14, 0.72, 0.72);
    // drawArc counts in sixteenths of a degree. The arcs cover 30 to 160 and 210 to 340 degrees,
    // leaving two gaps of 50 degrees.
    p.drawArc(r, 30 * 16, 130 * 16);
    p.drawArc(r, 210 * 16, 130 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // Arrow heads at the arcs' ends, pointing along the turn.
    auto head = [&](qreal angleDeg, qreal turn) {
        const qreal a = qDegreesToRadians(angleDeg);
        // The radius 0.36 is half the arcs' rectangle, so the point lies on their centre line. The
        // sine is subtracted because the angle grows counter-clockwise while y grows downwards.
        const QPointF tip(0.5 + 0.36 * std::cos(a), 0.5 - 0.36 * std::sin(a));
        const QPointF tangent(-std::sin(a) * turn, -std::cos(a) * turn);
        const QPointF normal(std::cos(a), -std::sin(a));
        QPolygonF tri;
        tri << tip + tangent * 0.14 << tip + normal * 0.12 << tip - normal * 0.12;
        p.drawPolygon(tri);
    };
    head(160.0, -1.0);
    head(340.0, -1.0);
}

void Folder(QPainter& p, const QColor& colour)
{
    // With the outline at 0.06 and a stroke of 0.08, the drawing keeps 0.02 clear of the box's
    // left and right sides.
    p.setPen(Pen(colour, 0.08));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(0.06, 0.22);
    path.lineTo(0.38, 0.22);
    path.lineTo(0.46, 0.32);
    path.lineTo(0.94, 0.32);
    path.lineTo(0.94, 0.84);
    path.lineTo(0.06, 0.84);
    path.closeSubpath();
    p.drawPath(path);
    p.drawLine(QPointF(0.06, 0.42), QPointF(0.94, 0.42));
}

void Bell(QPainter& p, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath bell;
    bell.moveTo(0.12, 0.76);
    // The outline is symmetric about x = 0.5: the two curves after the top repeat these two in
    // reverse order with x replaced by 1 - x, as 0.22 becomes 0.78. A change to one side needs the
    // same change on the other.
    bell.cubicTo(0.24, 0.66, 0.22, 0.54, 0.24, 0.42);
    bell.cubicTo(0.27, 0.2, 0.4, 0.14, 0.5, 0.14);
    bell.cubicTo(0.6, 0.14, 0.73, 0.2, 0.76, 0.42);
    bell.cubicTo(0.78, 0.54, 0.76, 0.66, 0.88, 0.76);
    bell.closeSubpath();
    p.drawPath(bell);
    p.drawEllipse(QPointF(0.5, 0.1), 0.06, 0.06);
    p.drawEllipse(QPointF(0.5, 0.84), 0.09, 0.08);
}

void Megaphone(QPainter& p, const QColor& colour)
{
    // The horn is both filled and stroked, so the round joins soften its corners. The same pen
    // then draws the handle and the sound wave.
    p.setPen(Pen(colour, 0.07));
    p.setBrush(colour);
    QPolygonF horn;
    horn << QPointF(0.12, 0.4) << QPointF(0.3, 0.4) << QPointF(0.74, 0.16) << QPointF(0.74, 0.8)
         << QPointF(0.3, 0.58) << QPointF(0.12, 0.58);
    p.drawPolygon(horn);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(0.26, 0.6), QPointF(0.34, 0.86));
    // Starts 60 degrees below three o'clock and spans 120, so the wave bulges to the right, away
    // from the horn's mouth.
    p.drawArc(QRectF(0.7, 0.32, 0.2, 0.32), -60 * 16, 120 * 16);
}

// One chain link: a capsule along the diagonal.
QPainterPath ChainLink(QPointF centre, qreal length, qreal thickness)
{
    QPainterPath link;
    // Built around the origin so that the rotation turns the link about its own centre. A corner
    // radius of half the thickness makes the ends full half circles.
    link.addRoundedRect(QRectF(-length / 2, -thickness / 2, length, thickness), thickness / 2, thickness / 2);
    QTransform t;
    // QTransform applies the call made last to the points first, so the link is rotated and then
    // moved. In the other order the centre itself would be rotated away from its place. The -45
    // degrees lay the link from lower left to upper right.
    t.translate(centre.x(), centre.y());
    t.rotate(-45.0);
    return t.map(link);
}

void Chain(QPainter& p, const QColor& colour, bool linked, int marker)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(Pen(colour, 0.1));
    if (linked) {
        // The centres are about 0.40 apart along the diagonal and each link is 0.5 long, so the
        // two overlap by about 0.1 and look joined.
        p.drawPath(ChainLink(QPointF(0.36, 0.64), 0.5, 0.24));
        p.drawPath(ChainLink(QPointF(0.64, 0.36), 0.5, 0.24));
    } else {
        // Here the centres are about 0.62 apart and the links 0.42 long, which leaves a gap of
        // about 0.2, less the stroke's width, for the sparks to cross.
        p.drawPath(ChainLink(QPointF(0.28, 0.72), 0.42, 0.22));
        p.drawPath(ChainLink(QPointF(0.72, 0.28), 0.42, 0.22));
        // The break: short sparks between the two halves.
        p.setPen(Pen(colour, 0.06));
        p.drawLine(QPointF(0.42, 0.42), QPointF(0.34, 0.34));
        p.drawLine(QPointF(0.58, 0.58), QPointF(0.66, 0.66));
    }
    // Which point the broken link belongs to: exposure (a dot) or focus (a corner).
    p.setPen(Pen(colour, 0.07));
    // A marker of 0 draws nothing. The two marks sit in the lower right and upper left corners,
    // which the chain's diagonal leaves free.
    if (marker == 1) {
        p.setBrush(colour);
        p.drawEllipse(QPointF(0.85, 0.85), 0.07, 0.07);
    } else if (marker == 2) {
        p.drawLine(QPointF(0.06, 0.22), QPointF(0.06, 0.06));
        p.drawLine(QPointF(0.06, 0.06), QPointF(0.22, 0.06));
    }
}

// Focus brackets: four corners around the centre.
void FocusBrackets(QPainter& p, const QColor& colour, qreal width, qreal inset, qreal arm, bool dashed)
{
    // Square caps reach half a stroke past each end, so the two arms of a corner fill it
    // completely where flat caps would leave a notch.
    QPen pen = Pen(colour, width, Qt::SquareCap);
    if (dashed)
        pen.setDashPattern({1.5, 1.5});
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal a = inset, b = 1.0 - inset;
    const QPointF corners[4] = {{a, a}, {b, a}, {b, b}, {a, b}};
    // The entries pair up with `corners` by index and point inwards. With inset 0.1 and arm 0.22,
    // the corner (0.9, 0.1) gets arms to (0.68, 0.1) and (0.9, 0.32).
    const QPointF dirs[4] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (int k = 0; k < 4; ++k) {
        p.drawLine(corners[k], corners[k] + QPointF(dirs[k].x() * arm, 0));
        p.drawLine(corners[k], corners[k] + QPointF(0, dirs[k].y() * arm));
    }
}

// The exposure mark: a circle split on its diagonal, one half filled, with a plus and a minus.
void ExposureMark(QPainter& p, const QColor& colour, QRectF r, qreal width)
{
    p.setPen(Pen(colour, width));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r);
    QPainterPath half;
    half.moveTo(r.center());
    // Runs from the upper right counter-clockwise to the lower left, so the filled half is the
    // upper left one.
    half.arcTo(r, 45, 180);
    half.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(half);
    // Signs are sized and placed relative to `r`. For a rectangle from 0.3 to 0.7 the plus is
    // centred at (0.42, 0.42), the minus at (0.58, 0.58), and each stroke reaches 0.056 to either
    // side.
    const qreal s = r.width() * 0.14;
    const QPointF plus = r.center() + QPointF(-r.width() * 0.2, -r.height() * 0.2);
    const QPointF minus = r.center() + QPointF(r.width() * 0.2, r.height() * 0.2);
    // The plus lies on the filled half, where `colour` would vanish, so it gets a near-black pen.
    // The minus lies on the open half and keeps `colour`.
    p.setPen(Pen(QColor(0, 0, 0, 200), width * 0.8, Qt::FlatCap));
    p.drawLine(plus - QPointF(s, 0), plus + QPointF(s, 0));
    p.drawLine(plus - QPointF(0, s), plus + QPointF(0, s));
    p.setPen(Pen(colour, width * 0.8, Qt::FlatCap));
    p.drawLine(minus - QPointF(s, 0), minus + QPointF(s, 0));
}

// Reticle spots. kind: 0 exposure, 1 focus, 2 both. variant: 0 normal, 1 will link (a dashed
// ring around: the spot is about to join the other one), 2 no blur (both, with the sharp dot).
void Spot(QPainter& p, int kind, int variant, qreal pixels)
{
    // Smaller spots get relatively bolder lines, so they stay legible over a busy picture.
    const qreal line = (pixels >= 80 ? 1.6 : pixels >= 40 ? 1.3 : 1.1) / pixels;
    // `line` is in unit box terms: a spot 96 wide gets 1.6 / 96, about 0.017, and one 24 wide gets
    // 1.1 / 24, about 0.046. The halo is three times as wide and drawn first, so it shows on both
    // sides of the white strokes laid over it.
    QColor shadow(0, 0, 0, 90);
    // A soft dark halo keeps the white marks readable over a bright picture.
    p.setPen(Pen(shadow, line * 3));
    p.setBrush(Qt::NoBrush);
    if (kind == 0)
        p.drawEllipse(QRectF(0.2, 0.2, 0.6, 0.6));
    else
        FocusBrackets(p, shadow, line * 3, 0.1, 0.22, false);
    // When both marks are shown the exposure mark shrinks from 0.4 to 0.28 of the box, which
    // leaves room between it and the focus brackets.
    if (kind == 0 || kind == 2)
        ExposureMark(p, kWhite, kind == 0 ? QRectF(0.3, 0.3, 0.4, 0.4) : QRectF(0.36, 0.36, 0.28, 0.28), line);
    if (kind == 0) {
        p.setPen(Pen(kWhite, line));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(0.2, 0.2, 0.6, 0.6));
    }
    if (kind == 1 || kind == 2) {
        FocusBrackets(p, kWhite, line, 0.1, 0.22, false);
        // The centre dot belongs to the focus spot alone; in the combined spot the exposure mark
        // occupies the centre.
        if (kind == 1) {
            p.setPen(Qt::NoPen);
            p.setBrush(kWhite);
            p.drawEllipse(QPointF(0.5, 0.5), 0.05, 0.05);
        }
    }
    if (variant == 1) {
        QPen dashed = Pen(kAccent, line * 1.4, Qt::FlatCap);
        // Dash lengths count in pen widths: three drawn, two left out. Flat caps matter here,
        // since round ones would lengthen each dash by a full width and halve the gaps.
        dashed.setDashPattern({3, 2});
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(0.03, 0.03, 0.94, 0.94));
    }
    if (variant == 2) {
        // Blur is off: the sharp-edged dot and a stroke through the soft one.
        p.setPen(Pen(kAccent, line * 1.4));
        p.drawLine(QPointF(0.3, 0.7), QPointF(0.7, 0.3));
    }
}

// The linked state is a light disc with dark ink, the unlinked one a translucent dark disc with a
// white rim and white ink, so the state can be read from the disc alone.
void Badge(QPainter& p, bool exposure, bool linked)
{
    if (linked) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 230));
        p.drawEllipse(QRectF(0, 0, 1, 1));
    } else {
        p.setPen(Pen(kWhite, 0.07));
        p.setBrush(QColor(0, 0, 0, 110));
        // The inset makes room for the rim: its outer side lands at 0.005, just inside the box.
        // The linked disc has no pen and can fill the box.
        p.drawEllipse(QRectF(0.04, 0.04, 0.92, 0.92));
    }
    const QColor ink = linked ? kDark : kWhite;
    if (exposure)
        ExposureMark(p, ink, QRectF(0.22, 0.22, 0.56, 0.56), 0.07);
    else {
        FocusBrackets(p, ink, 0.08, 0.24, 0.16, false);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QPointF(0.5, 0.5), 0.07, 0.07);
    }
}

void BlurDot(QPainter& p, bool blurred)
{
    p.setPen(Qt::NoPen);
    if (!blurred) {
        p.setBrush(kWhite);
        p.drawEllipse(QPointF(0.5, 0.5), 0.2, 0.2);
        p.setBrush(QColor(0, 0, 0, 120));
        p.drawEllipse(QPointF(0.5, 0.5), 0.07, 0.07);
        return;
    }
    // The gradient's radius equals that of the ellipse painted with it, so the colour is fully
    // transparent exactly at the edge. Changing one without the other would show a hard rim or cut
    // the fade short.
    QRadialGradient g(QPointF(0.5, 0.5), 0.46);
    g.setColorAt(0.0, QColor(255, 255, 255, 255));
    g.setColorAt(0.35, QColor(255, 255, 255, 200));
    g.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(g);
    p.drawEllipse(QPointF(0.5, 0.5), 0.46, 0.46);
}

void Thumb(QPainter& p)
{
    // The translucent dark rim sets the white disc off from a light background. It is centred on
    // the disc's edge and so covers the outer 0.05 of the white.
    p.setPen(Pen(QColor(0, 0, 0, 120), 0.1));
    p.setBrush(kWhite);
    p.drawEllipse(QRectF(0.1, 0.1, 0.8, 0.8));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 120, 120));
    p.drawEllipse(QPointF(0.5, 0.5), 0.12, 0.12);
}

void Star(QPainter& p, QPointF c, qreal r, bool filled, const QColor& colour, qreal width)
{
    QPolygonF star;
    // Ten points, 36 degrees apart, alternate between the full radius and 0.45 of it. The first
    // lies at -90 degrees, which is straight up because y grows downwards.
    for (int k = 0; k < 10; ++k) {
        const qreal a = qDegreesToRadians(-90.0 + 36.0 * k);
        const qreal rr = (k % 2 == 0) ? r : r * 0.45;
        star << c + QPointF(std::cos(a), std::sin(a)) * rr;
    }
    p.setPen(Pen(colour, width));
    p.setBrush(filled ? QBrush(colour) : Qt::NoBrush);
    p.drawPolygon(star);
}

void SizeFrame(QPainter& p, const QColor& colour)
{
    // Clears the brush as well as setting the pen, so the frame stays hollow whatever the painter
    // held before.
    p.setPen(Pen(colour, 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.06, 0.2, 0.88, 0.6));
}

// `which` is the image's name without its `size_` prefix. A value that matches no branch draws
// nothing.
void SizeGlyph(QPainter& p, const QString& which)
{
    const QColor c = kWhite;
    if (which == "user") {
        SizeFrame(p, c);
        // The frame's corners pulled outwards: "choose a size".
        p.setPen(Pen(c, 0.07));
        p.drawLine(QPointF(0.62, 0.5), QPointF(0.82, 0.68));
        p.drawLine(QPointF(0.82, 0.68), QPointF(0.82, 0.52));
        p.drawLine(QPointF(0.82, 0.68), QPointF(0.66, 0.68));
        p.drawLine(QPointF(0.38, 0.5), QPointF(0.18, 0.32));
        p.drawLine(QPointF(0.18, 0.32), QPointF(0.18, 0.48));
        p.drawLine(QPointF(0.18, 0.32), QPointF(0.34, 0.32));
    } else if (which == "hexloft") {
        // The host's view: a frame whose aspect follows, shown by a house-like roof over it.
        p.setPen(Pen(c, 0.08));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(0.14, 0.4, 0.72, 0.48));
        QPolygonF roof;
        roof << QPointF(0.06, 0.44) << QPointF(0.5, 0.1) << QPointF(0.94, 0.44);
        p.drawPolyline(roof);
        p.setBrush(c);
        p.drawRect(QRectF(0.42, 0.62, 0.16, 0.26));
    } else if (which.startsWith("favorite_")) {
        const int n = which.mid(9).toInt();
        Star(p, QPointF(0.5, 0.4), 0.34, false, c, 0.06);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // The dots are centred under the star, 0.22 apart: two land at x = 0.39 and 0.61, three at
        // 0.28, 0.5 and 0.72.
        for (int k = 0; k < n; ++k)
            p.drawEllipse(QPointF(0.5 + (k - (n - 1) / 2.0) * 0.22, 0.88), 0.07, 0.07);
    } else if (which == "favorite_set") {
        Star(p, QPointF(0.42, 0.44), 0.34, true, c, 0.06);
        p.setPen(Pen(c, 0.09));
        p.drawLine(QPointF(0.82, 0.64), QPointF(0.82, 0.96));
        p.drawLine(QPointF(0.66, 0.8), QPointF(0.98, 0.8));
    } else if (which == "custom") {
        SizeFrame(p, c);
        // A pencil across the frame: "type a size".
        p.setPen(Pen(c, 0.12, Qt::FlatCap));
        p.drawLine(QPointF(0.34, 0.7), QPointF(0.78, 0.26));
        p.setPen(Pen(c, 0.05));
        p.drawLine(QPointF(0.34, 0.7), QPointF(0.24, 0.8));
    }
}

void CaptionGlyph(QPainter& p, const QSizeF& size, const QString& which)
{
    // Works in the image's own units around its centre, not in a unit box. The glyph and its 1.2
    // stroke keep their size when the table gives the button a different width or height.
    p.setPen(Pen(kWhite, 1.2, Qt::SquareCap));
    p.setBrush(Qt::NoBrush);
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    if (which == "close") {
        p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
        p.drawLine(c + QPointF(4, -4), c + QPointF(-4, 4));
    } else if (which == "minimize") {
        p.drawLine(c + QPointF(-5, 3.5), c + QPointF(5, 3.5));
    } else if (which == "maximize") {
        p.drawRect(QRectF(c + QPointF(-4.5, -4.5), QSizeF(9, 9)));
        // A second line one unit below the top edge thickens it into a title bar.
        p.drawLine(c + QPointF(-4.5, -3.5), c + QPointF(4.5, -3.5));
    } else if (which == "restore") {
        p.drawRect(QRectF(c + QPointF(-5, -2), QSizeF(7, 7)));
        // The rear window is an open line that starts on the front window's top edge at (-2.5, -2)
        // and ends on its right edge at (2, 2.5). The part hidden behind the front window is never
        // drawn, so nothing has to be erased.
        p.drawPolyline(QPolygonF() << c + QPointF(-2.5, -2) << c + QPointF(-2.5, -5)
                                   << c + QPointF(4.5, -5) << c + QPointF(4.5, 2.5) << c + QPointF(2, 2.5));
    }
}

void Logo(QPainter& p, const QSizeF& size, const QColor& ink)
{
    // A four-pointed glint and the product's name beside it.
    const qreal h = size.height();
    const QPointF c(h * 0.5, h * 0.5);
    QPainterPath glint;
    // `r` is the reach of the points and `w` places the curves' control points close to the
    // centre. That pulls the sides inwards; a larger `w` makes the glint fatter.
    const qreal r = h * 0.42, w = h * 0.09;
    glint.moveTo(c + QPointF(0, -r));
    glint.quadTo(c + QPointF(w, -w), c + QPointF(r, 0));
    glint.quadTo(c + QPointF(w, w), c + QPointF(0, r));
    glint.quadTo(c + QPointF(-w, w), c + QPointF(-r, 0));
    glint.quadTo(c + QPointF(-w, -w), c + QPointF(0, -r));
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawPath(glint);
    QFont font("DejaVu Sans");
    font.setPixelSize(int(h * 0.72));
    font.setBold(true);
    QPainterPath text;
    // The text becomes a path so that its real outline can be measured, shrunk by a fraction and
    // filled like any other shape.
    text.addText(0, 0, font, "Glintview");
    const QRectF tb = text.boundingRect();
    // The text starts at 1.1 heights and keeps 0.05 of a height free on the right. The image must
    // be wider than 1.15 times its height, or no room is left.
    const qreal room = size.width() - h * 1.15;
    // Long text is shrunk but short text is not enlarged. In a 200x40 image the room is 154, so
    // text 180 wide is scaled by about 0.86.
    const qreal scale = std::min(1.0, room / tb.width());
    QTransform t;
    // The path's baseline is at y = 0, so its top is negative. Subtracting the scaled top centres
    // the visible letters, not the font's line height.
    t.translate(h * 1.1, (h - tb.height() * scale) / 2.0 - tb.top() * scale);
    t.scale(scale, scale);
    p.setBrush(ink);
    p.drawPath(t.map(text));
}

void AppIcon(QPainter& p, const QSizeF& size)
{
    // Everything is measured from the width and the height is not consulted, so the image is
    // expected to be square.
    const qreal s = size.width();
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, QColor(40, 110, 170));
    g.setColorAt(1, QColor(15, 40, 70));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
    const QPointF c(s * 0.5, s * 0.5);
    QPainterPath glint;
    // The same outline as the glint in Logo with slightly slimmer proportions, kept as a separate
    // copy, so a change of shape has to be made in both places.
    const qreal r = s * 0.38, w = s * 0.07;
    glint.moveTo(c + QPointF(0, -r));
    glint.quadTo(c + QPointF(w, -w), c + QPointF(r, 0));
    glint.quadTo(c + QPointF(w, w), c + QPointF(0, r));
    glint.quadTo(c + QPointF(-w, w), c + QPointF(-r, 0));
    glint.quadTo(c + QPointF(-w, -w), c + QPointF(0, -r));
    p.setBrush(kWhite);
    p.drawPath(glint);
}

void Radio(QPainter& p, bool on)
{
    p.setPen(Pen(kDark, 0.08));
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(QRectF(0.08, 0.08, 0.84, 0.84));
    // Both states share the ring drawn above and differ only by the dot, so the button does not
    // shift when it is toggled.
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(50, 90, 110));
        p.drawEllipse(QPointF(0.5, 0.5), 0.24, 0.24);
    }
}

void CheckBox(QPainter& p, bool checked, bool down)
{
    p.setPen(Pen(kDark, 0.08, Qt::SquareCap));
    // Being pressed changes only the fill. The outline and the tick are the same in both, so the
    // two flags combine freely.
    p.setBrush(down ? QColor(185, 185, 185) : QColor(250, 250, 250));
    p.drawRoundedRect(QRectF(0.06, 0.06, 0.88, 0.88), 0.12, 0.12);
    if (checked) {
        p.setPen(Pen(kDark, 0.14));
        p.drawPolyline(QPolygonF() << QPointF(0.24, 0.52) << QPointF(0.42, 0.72) << QPointF(0.78, 0.28));
    }
}

// Handles `disabled`, `over` and `down`; any other state gives a plain dark cross. The cross turns
// white on the coloured disc of the last two.
void CloseX(QPainter& p, const QString& state)
{
    QColor ink = kDark;
    if (state == "disabled")
        ink = QColor(170, 170, 170);
    if (state == "over" || state == "down") {
        p.setPen(Qt::NoPen);
        p.setBrush(state == "over" ? QColor(200, 60, 50) : QColor(140, 35, 30));
        p.drawEllipse(QRectF(0, 0, 1, 1));
        ink = kWhite;
    }
    p.save();
    // Maps the cross to the middle 0.44 of the box, from 0.28 to 0.72. The pen shrinks with it, so
    // 0.26 becomes about 0.11 of the whole box.
    p.translate(0.28, 0.28);
    p.scale(0.44, 0.44);
    Cross(p, ink, 0.26);
    p.restore();
}

void RatioChain(QPainter& p, const QSizeF& size, bool linked)
{
    // Brackets from the width field (top) and the height field (bottom) into a chain link.
    const qreal w = size.width(), h = size.height();
    // Drawn in the image's own units, so the strokes stay 1.2 wide and the brackets can follow an
    // image that is much taller than wide.
    p.setPen(Pen(kDark, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF() << QPointF(1, 2) << QPointF(w / 2, 2) << QPointF(w / 2, h * 0.3));
    p.drawPolyline(QPolygonF() << QPointF(1, h - 2) << QPointF(w / 2, h - 2) << QPointF(w / 2, h * 0.7));
    const qreal lw = w * 0.5, lh = h * 0.2;
    if (linked) {
        // In a 40 high image the closed links span 12 to 20 and 20 to 28, so they meet in the
        // middle and a short bar joins them. The open ones below span 10.4 to 18.4 and 21.6 to
        // 29.6, which leaves a gap.
        p.drawRoundedRect(QRectF(w / 2 - lw / 2, h * 0.3, lw, lh), lw / 2, lw / 2);
        p.drawRoundedRect(QRectF(w / 2 - lw / 2, h * 0.5, lw, lh), lw / 2, lw / 2);
        p.drawLine(QPointF(w / 2, h * 0.42), QPointF(w / 2, h * 0.58));
    } else {
        p.drawRoundedRect(QRectF(w / 2 - lw / 2, h * 0.26, lw, lh), lw / 2, lw / 2);
        p.drawRoundedRect(QRectF(w / 2 - lw / 2, h * 0.54, lw, lh), lw / 2, lw / 2);
        p.drawLine(QPointF(w * 0.15, h * 0.48), QPointF(w * 0.35, h * 0.5));
        p.drawLine(QPointF(w * 0.85, h * 0.52), QPointF(w * 0.65, h * 0.5));
    }
}

void DoubleArrow(QPainter& p, bool horizontal)
{
    p.save();
    if (!horizontal) {
        // The arrow is defined once, lying flat, and turned a quarter about the centre of the box
        // for the vertical case.
        p.translate(0.5, 0.5);
        p.rotate(90);
        p.translate(-0.5, -0.5);
    }
    p.setPen(Pen(kDark, 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(0.05, 0.2), QPointF(0.05, 0.8));
    p.drawLine(QPointF(0.95, 0.2), QPointF(0.95, 0.8));
    p.drawLine(QPointF(0.15, 0.5), QPointF(0.85, 0.5));
    p.drawPolyline(QPolygonF() << QPointF(0.32, 0.34) << QPointF(0.15, 0.5) << QPointF(0.32, 0.66));
    p.drawPolyline(QPolygonF() << QPointF(0.68, 0.34) << QPointF(0.85, 0.5) << QPointF(0.68, 0.66));
    p.restore();
}

void BatteryDrain(QPainter& p)
{
    p.setPen(Pen(kDark, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.08, 0.28, 0.74, 0.44), 0.06, 0.06);
    p.setBrush(kDark);
    p.drawRect(QRectF(0.82, 0.42, 0.08, 0.16));
    // A low charge and a lightning bolt: running on battery drains it.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 60, 50));
    // The charge fills a narrow strip at the left end of the case, whose other end carries the
    // contact.
    p.drawRect(QRectF(0.14, 0.34, 0.12, 0.32));
    p.setBrush(kDark);
    QPolygonF bolt;
    // The bolt is painted last and runs from 0.2 to 0.82, past the case's edges at 0.28 and 0.72,
    // so it stands out in front of the battery.
    bolt << QPointF(0.56, 0.2) << QPointF(0.38, 0.54) << QPointF(0.5, 0.54) << QPointF(0.44, 0.82)
         << QPointF(0.64, 0.46) << QPointF(0.52, 0.46);
    p.drawPolygon(bolt);
}

using Drawer = std::function<void(QPainter&, const QSizeF&)>;

// The table is built by the first call and kept for the rest of the process. The language
// guarantees that this happens once even with several threads, and the table is constant from then
// on.
const std::map<QString, Drawer>& Drawers()
{
    static const std::map<QString, Drawer> table = [] {
        std::map<QString, Drawer> t;
        // Turns a unit box glyph into a Drawer. The inset and the glyph are captured by value
        // because the result outlives this function; the inner capture by reference is sound since
        // InUnitBox runs it before returning.
        auto unit = [](qreal inset, std::function<void(QPainter&)> f) {
            return [inset, f](QPainter& p, const QSizeF& s) { InUnitBox(p, s, inset, [&] { f(p); }); };
        };
        t["splash_logo"] = [](QPainter& p, const QSizeF& s) { Logo(p, s, kWhite); };
        t["about_logo"] = [](QPainter& p, const QSizeF& s) { Logo(p, s, kDark); };
        t["pin_pinned"] = unit(0.0, [](QPainter& p) { Pin(p, kWhite, true); });
        t["pin_unpinned"] = unit(0.0, [](QPainter& p) { Pin(p, kWhite, false); });
        t["announcement"] = unit(0.05, [](QPainter& p) { Megaphone(p, kWhite); });
        t["sync"] = unit(0.05, [](QPainter& p) { CirclingArrows(p, kWhite); });
        for (const char* c : {"close", "minimize", "maximize", "restore"}) {
            // Each function needs its own copy of the name, as the loop's variable is gone by the
            // time the image is drawn.
            const QString which = c;
            t[which + "_windows"] = [which](QPainter& p, const QSizeF& s) { CaptionGlyph(p, s, which); };
        }
        for (const char* c : {"user", "hexloft", "favorite_1", "favorite_2", "favorite_3", "favorite_set", "custom"}) {
            const QString which = c;
            t["size_" + which] = unit(0.05, [which](QPainter& p) { SizeGlyph(p, which); });
        }
        t["folder"] = unit(0.05, [](QPainter& p) { Folder(p, kWhite); });
        t["folder_small"] = unit(0.04, [](QPainter& p) { Folder(p, kWhite); });
        t["folder_chooser"] = [](QPainter& p, const QSizeF& s) {
            // A chevron 6 wide and 3 high in the image's own units, so it keeps its size whatever
            // the image measures.
            p.setPen(Pen(kWhite, 1.4));
            const qreal cx = s.width() / 2.0, cy = s.height() / 2.0;
            p.drawPolyline(QPolygonF() << QPointF(cx - 3, cy - 1.5) << QPointF(cx, cy + 1.5) << QPointF(cx + 3, cy - 1.5));
        };
        t["scene_lock_locked"] = unit(0.06, [](QPainter& p) { Padlock(p, kWhite, true); });
        t["scene_lock_unlocked"] = unit(0.06, [](QPainter& p) { Padlock(p, kWhite, false); });
        // The small variants use a slightly smaller inset, so the glyph fills more of the few
        // pixels it has.
        t["scene_lock_locked_small"] = unit(0.04, [](QPainter& p) { Padlock(p, kWhite, true); });
        t["scene_lock_unlocked_small"] = unit(0.04, [](QPainter& p) { Padlock(p, kWhite, false); });
        t["exposure_editor"] = unit(0.05, [](QPainter& p) { ExposureSigns(p, kWhite); });
        t["exposure_editor_small"] = unit(0.04, [](QPainter& p) { ExposureSigns(p, kWhite); });
        t["focus_blur_0"] = unit(0.1, [](QPainter& p) { BlurDot(p, false); });
        t["focus_blur_100"] = unit(0.0, [](QPainter& p) { BlurDot(p, true); });
        t["focus_blur_0_small"] = unit(0.08, [](QPainter& p) { BlurDot(p, false); });
        t["focus_blur_100_small"] = unit(0.0, [](QPainter& p) { BlurDot(p, true); });
        t["focus_blur_thumb"] = unit(0.0, [](QPainter& p) { Thumb(p); });
        t["focus_blur_thumb_small"] = unit(0.02, [](QPainter& p) { Thumb(p); });
        t["shutter_button"] = unit(0.0, [](QPainter& p) { Shutter(p, kWhite); });
        t["shutter_button_small"] = unit(0.01, [](QPainter& p) { Shutter(p, kWhite); });
        // The index into this array is also the `kind` passed to Spot, so the order here must stay
        // in step with the numbers Spot tests.
        const char* kinds[3] = {"ae", "af", "afae"};
        const char* sizes[3] = {"", "_small", "_thumb"};
        for (int k = 0; k < 3; ++k) {
            for (const char* sz : sizes) {
                const QString base = QString("spot_") + kinds[k];
                // The combined spot has nothing left to link to, so its second image is the one
                // without blur. This gives names such as `spot_ae_willlink_small` and
                // `spot_afae_no_blur_thumb`.
                const QString second = k == 2 ? "_no_blur" : "_willlink";
                const int variant = k == 2 ? 2 : 1;
                t[base + sz] = [k](QPainter& p, const QSizeF& s) {
                    // The width goes along because Spot chooses its line thickness from it. With
                    // no inset it equals the side of the box in a square image, so the strokes
                    // come out at the intended width.
                    InUnitBox(p, s, 0.0, [&] { Spot(p, k, 0, s.width()); });
                };
                t[base + second + sz] = [k, variant](QPainter& p, const QSizeF& s) {
                    InUnitBox(p, s, 0.0, [&] { Spot(p, k, variant, s.width()); });
                };
            }
        }
        for (const char* sz : {"", "_small"}) {
            const QString suffix = sz;
            t["link_linked" + suffix] = unit(0.04, [](QPainter& p) { Chain(p, kWhite, true, 0); });
            t["link_unlinked_ae" + suffix] = unit(0.04, [](QPainter& p) { Chain(p, kWhite, false, 1); });
            t["link_unlinked_af" + suffix] = unit(0.04, [](QPainter& p) { Chain(p, kWhite, false, 2); });
            t["ae_linked" + suffix] = unit(0.02, [](QPainter& p) { Badge(p, true, true); });
            t["ae_unlinked" + suffix] = unit(0.02, [](QPainter& p) { Badge(p, true, false); });
            t["af_linked" + suffix] = unit(0.02, [](QPainter& p) { Badge(p, false, true); });
            t["af_unlinked" + suffix] = unit(0.02, [](QPainter& p) { Badge(p, false, false); });
        }
        t["bell_icon"] = unit(0.04, [](QPainter& p) { Bell(p, kDark); });
        t["radio_button_on"] = unit(0.0, [](QPainter& p) { Radio(p, true); });
        t["radio_button_off"] = unit(0.0, [](QPainter& p) { Radio(p, false); });
        t["info_bubble_close"] = unit(0.15, [](QPainter& p) { Cross(p, kDark, 0.16); });
        t["batt_drain_warning"] = unit(0.0, [](QPainter& p) { BatteryDrain(p); });
        for (const char* st : {"", "disabled", "down", "over"}) {
            const QString state = st;
            t[state.isEmpty() ? "win_close_x" : "win_close_x_" + state] = unit(0.0, [state](QPainter& p) { CloseX(p, state); });
        }
        t["checkbox_checked"] = unit(0.0, [](QPainter& p) { CheckBox(p, true, false); });
        t["checkbox_checked_down"] = unit(0.0, [](QPainter& p) { CheckBox(p, true, true); });
        t["checkbox_unchecked"] = unit(0.0, [](QPainter& p) { CheckBox(p, false, false); });
        t["checkbox_unchecked_down"] = unit(0.0, [](QPainter& p) { CheckBox(p, false, true); });
        t["button_ratio_linked"] = [](QPainter& p, const QSizeF& s) { RatioChain(p, s, true); };
        t["button_ratio_unlinked"] = [](QPainter& p, const QSizeF& s) { RatioChain(p, s, false); };
        t["custom_width"] = unit(0.0, [](QPainter& p) { DoubleArrow(p, true); });
        t["custom_height"] = unit(0.0, [](QPainter& p) { DoubleArrow(p, false); });
        t["material_editor_close_icon"] = unit(0.0, [](QPainter& p) {
            p.setPen(Pen(kWhite, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(0.05, 0.05, 0.9, 0.9));
            p.save();
            // The cross covers the middle 0.36 of the box, from 0.32 to 0.68, well clear of the
            // ring. Its pen of 0.24 shrinks to about 0.09, close to the ring's 0.07.
            p.translate(0.32, 0.32);
            p.scale(0.36, 0.36);
            Cross(p, kWhite, 0.24);
            p.restore();
        });
        // The number is only part of the name; the icon is drawn at whatever size the caller
        // passes.
        for (int px : {16, 24, 32, 48})
            t[QString("win_app_icon_%1").arg(px)] = [](QPainter& p, const QSizeF& s) { AppIcon(p, s); };
        return t;
    }();
    return table;
}

}

// Returns false and paints nothing for an unknown name. `size` is in the painter's current units,
// so a caller that wants more pixels scales the painter and leaves `size` alone. Drawers that
// bypass InUnitBox can leave the painter's pen and brush changed.
bool DrawWindowImage(const QString& name, QPainter& painter, const QSizeF& size)
{
    const auto& drawers = Drawers();
    const auto it = drawers.find(name);
    if (it == drawers.end())
        return false;
    it->second(painter, size);
    return true;
}

// Consults the same table as DrawWindowImage, so it is true for exactly the names that function
// can draw.
bool HasWindowImage(const QString& name)
{
    return Drawers().count(name) != 0;
}
