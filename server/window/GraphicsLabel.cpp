/*
 * Draws a single line of text cut to a given width, and builds on it a status line that fades
 * between texts. The setters keep the full text and recompute the visible one through elide(), so
 * painting does no measuring. A click is a press on a clickable label followed by a release while
 * the pointer is inside. The status line holds two such labels and swaps their front and back
 * roles when another text level takes over, animating their opacities in opposite directions.
 */
#include "server/window/GraphicsLabel.h"

#include <QApplication>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

namespace {
const QString kEllipsis = QStringLiteral("...");
}

GraphicsLabel::GraphicsLabel(QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , _font(QApplication::font())
    , _metrics(_font)
    , _size(-1, _metrics.height())
{
    setAcceptHoverEvents(true);
}

int GraphicsLabel::measure(const QString& text) const
{
    return _metrics.boundingRect(text).width();
}

void GraphicsLabel::elide()
{
    // An unset width of -1 is below the width of the ellipsis, so such a label ends up with an
    // empty shown text.
    const double w = _size.width();
    if (w >= measure(_text)) {
        _shownText = _text;
        return;
    }
    if (w < measure(kEllipsis)) {
        _shownText.clear();
        return;
    }
    // The widths grow with the prefix, so halve the range of prefix lengths.
    int fits = 0, tooLong = _text.size();
    // The prefix of length fits is taken to fit and the one of length tooLong not to. With 10
    // characters of which 6 fit, mid runs through 5, 7 and 6, and the loop ends with fits 6 and
    // tooLong 7.
    while (tooLong - fits > 1) {
        const int mid = (fits + tooLong) / 2;
        if (measure(_text.left(mid) + kEllipsis) <= w)
            fits = mid;
        else
            tooLong = mid;
    }
    _shownText = _text.left(fits) + kEllipsis;
}

// The width stays as it was, so a label sized with fitWidth() needs another call to it after its
// text or font changes.
void GraphicsLabel::setText(const QString& text)
{
    prepareGeometryChange();
    _text = text;
    elide();
    update();
}

void GraphicsLabel::setFont(const QFont& font)
{
    prepareGeometryChange();
    _font = font;
    _metrics = QFontMetrics(font);
    _size.setHeight(_metrics.height());
    elide();
    update();
}

void GraphicsLabel::setColor(const QColor& colour)
{
    _colour = colour;
    update();
}

void GraphicsLabel::setWidth(double width)
{
    if (width == _size.width())
        return;
    prepareGeometryChange();
    _size.setWidth(width);
    elide();
    update();
}

void GraphicsLabel::fitWidth()
{
    setWidth(naturalWidth());
}

double GraphicsLabel::naturalWidth() const
{
    return measure(_text);
}

void GraphicsLabel::setClickable(bool clickable)
{
    if (clickable == _clickable)
        return;
    prepareGeometryChange();
    _clickable = clickable;
}

QRectF GraphicsLabel::boundingRect() const
{
    return QRectF(0, 0, std::max(0.0, _size.width()), _size.height());
}

QPainterPath GraphicsLabel::shape() const
{
    QPainterPath path;
    if (_clickable)
        path.addRect(boundingRect());
    return path;
}

void GraphicsLabel::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (_shownText.isEmpty())
        return;
    painter->setFont(_font);
    painter->setPen(_colour);
    // drawText takes the baseline, which lies one descent above the bottom edge.
    painter->drawText(QPointF(0, _size.height() - _metrics.descent()), _shownText);
}

void GraphicsLabel::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    _pointerInside = true;
}

void GraphicsLabel::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    _pointerInside = false;
}

void GraphicsLabel::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (!_clickable) {
        event->ignore();
        return;
    }
    _pressed = true;
    _pointerInside = true;
    // Accepting the press makes the label the mouse grabber, so the moves and the release arrive
    // even from outside it.
    event->accept();
}

void GraphicsLabel::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    _pointerInside = shape().contains(event->pos());
}

void GraphicsLabel::mouseReleaseEvent(QGraphicsSceneMouseEvent*)
{
    const bool click = _pressed && _pointerInside;
    _pressed = false;
    if (click)
        emit clicked();
}

GraphicsStatusLabel::GraphicsStatusLabel(QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , _ephemeralTimer(new QTimer(this))
    , _back(new GraphicsLabel(this))
    , _front(new GraphicsLabel(this))
    , _crossfade(new QPropertyAnimation(this, "crossfadeFraction", this))
{
    setFlag(ItemHasNoContents);
    // This multiplies with the labels' own opacities, so a fully faded-in text is drawn at 0.6.
    setOpacity(0.6);
    _ephemeralTimer->setInterval(4000);
    _ephemeralTimer->setSingleShot(true);
    connect(_ephemeralTimer, &QTimer::timeout, this, &GraphicsStatusLabel::_ephemeralTimerStopped);
    _back->setOpacity(0.0);
    _front->setOpacity(1.0);
    _crossfade->setDuration(200);
    _crossfade->setEndValue(1.0);
}

void GraphicsStatusLabel::setPrimaryText(const QString& text)
{
    _texts[0] = text;
    _updateText();
}

void GraphicsStatusLabel::setBaseText(const QString& text)
{
    _texts[2] = text;
    _updateText();
}

void GraphicsStatusLabel::setWidth(double width)
{
    // Must come before the labels change, because boundingRect() is the union of theirs.
    prepareGeometryChange();
    _back->setWidth(width);
    _front->setWidth(width);
}

void GraphicsStatusLabel::_setCrossfadeFraction(double fract)
{
    _front->setOpacity(fract);
    _back->setOpacity(1.0 - fract);
}

double GraphicsStatusLabel::_crossfadeFraction()
{
    return _front->opacity();
}

void GraphicsStatusLabel::_ephemeralTimerStopped()
{
    _texts[1].clear();
    _updateText();
}

void GraphicsStatusLabel::_updateText()
{
    int level = 2;
    for (int i = 0; i < 3; ++i) {
        if (!_texts[i].isEmpty()) {
            level = i;
            break;
        }
    }
    // A new text for the level already on show replaces the old one in place. An empty front falls
    // through, so the first text fades in.
    if (level == _currentLevel && !_front->text().isEmpty()) {
        _front->setText(_texts[level]);
        return;
    }
    std::swap(_back, _front);
    _front->setText(_texts[level]);
    _crossfade->stop();
    // Starting from the opacity the label has now avoids a jump when a fade is cut short:
    // interrupted with front 0.3 and back 0.7, the swapped labels go on from 0.7 to 1.
    _crossfade->setStartValue(_front->opacity());
    _crossfade->setEndValue(1.0);
    _crossfade->start();
    _currentLevel = level;
}

QRectF GraphicsStatusLabel::boundingRect() const
{
    return _back->boundingRect().united(_front->boundingRect());
}

QPainterPath GraphicsStatusLabel::shape() const
{
    return QPainterPath();
}

void GraphicsStatusLabel::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*)
{
}
