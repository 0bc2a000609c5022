/*
 * Draws dimmed tutorial overlays and light notice boxes over the scene, both faded through their
 * opacity property. A layer holds its callouts as child items: displaySlot lays them out against
 * the scene rectangle, shows the layer and fades it in, and a press fades it out until it hides
 * and reports its dismissal. The info bubble works on its own: create fills it, relayout derives
 * body, pointer and child positions together, and showFor runs a hold followed by a fade. Callouts
 * and bubbles repeat their layout when the item they follow moves.
 */
#include "server/window/GraphicsCoachmark.h"

#include "server/window/GraphicsButton.h"
#include "server/window/GraphicsIcon.h"
#include "server/window/GraphicsScene.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QVector2D>

#include <cmath>

// The layer has to start hidden, because displaySlot does nothing on a visible layer.
GraphicsCoachmarkLayer::GraphicsCoachmarkLayer(QGraphicsItem* parent, ViewConfiguration configuration)
    : QGraphicsObject(parent)
    , _hint(new QGraphicsSimpleTextItem(tr("Click anywhere to dismiss"), this))
    , _fade(new QPropertyAnimation(this, "opacity", this))
    , _configuration(configuration)
{
    hide();
    setOpacity(0.0);
    _hint->setBrush(_textColour);
    _hint->setPos(16, 36);
    _fade->setStartValue(0.0);
    _fade->setEndValue(1.0);
    _fade->setDuration(500);
    _fade->setEasingCurve(QEasingCurve::OutCubic);
}

GraphicsCoachmark* GraphicsCoachmarkLayer::addCoachmark(const QPointF& anchor, const QString& text)
{
    return addCoachmark(anchor, text, nullptr, nullptr);
}

// Both objects may be null: without a target the callout is a plain box at its anchor, and without
// a followed object no movement triggers a new layout. The mark is a child item and is destroyed
// with the layer, but the list holds plain pointers, so a mark must live as long as the layer.
// Nothing is laid out here; that waits for displaySlot.
GraphicsCoachmark* GraphicsCoachmarkLayer::addCoachmark(const QPointF& anchor, const QString& text,
                                                        QGraphicsObject* target, QGraphicsObject* followObject)
{
    auto* mark = new GraphicsCoachmark(this);
    mark->setAnchor(anchor);
    mark->setText(text);
    mark->setTarget(target, followObject);
    _coachmarks.append(mark);
    return mark;
}

// Only records the value for the next displaySlot; a layer already on screen stays up.
void GraphicsCoachmarkLayer::viewConfigurationChanged(ViewConfiguration newConfiguration)
{
    _configuration = newConfiguration;
}

void GraphicsCoachmarkLayer::displaySlot()
{
    if (isVisible() || _configuration == ViewSmall || _configuration == ViewTiny)
        return;
    // Layout reads the current anchor, not the configured one, so without this copy a new mark
    // would be placed at fraction (0, 0).
    for (GraphicsCoachmark* mark : std::as_const(_coachmarks))
        mark->resetAnchor();
    const QRectF rect = scene() ? scene()->sceneRect() : _rect;
    for (GraphicsCoachmark* mark : std::as_const(_coachmarks)) {
        mark->layoutInRect(rect);
        if (QGraphicsObject* follow = mark->followObject()) {
            // A layer can be displayed again after a dismissal; the unique connection keeps one
            // move from running the layout once per earlier display.
            connect(follow, &QGraphicsObject::xChanged, mark, &GraphicsCoachmark::_targetLocationChangedSlot,
                    Qt::UniqueConnection);
            connect(follow, &QGraphicsObject::yChanged, mark, &GraphicsCoachmark::_targetLocationChangedSlot,
                    Qt::UniqueConnection);
        }
    }
    show();
    emit displayed(this);
    _fade->start();
}

// Connected only by mousePressEvent, so it marks the end of a fade-out. Disconnecting first keeps
// the end of a later fade from hiding the layer.
void GraphicsCoachmarkLayer::_fadeOutFinishedSlot()
{
    disconnect(_fade, &QAbstractAnimation::finished, this, &GraphicsCoachmarkLayer::_fadeOutFinishedSlot);
    hide();
    emit dismissed(this);
}

// This rectangle is the bounding rectangle, and as shape() is not overridden it is also the area
// that takes the dismissing press. The scene must be told before it changes.
void GraphicsCoachmarkLayer::_sceneRectChangedSlot(const QRectF& newRect)
{
    prepareGeometryChange();
    _rect = newRect;
}

QVariant GraphicsCoachmarkLayer::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // During ItemSceneChange scene() is still the old scene, and at ItemSceneHasChanged it is
    // already the new one, so each branch reaches the right object. The direct slot call is needed
    // because the signal reports only later changes.
    if (change == ItemSceneChange && scene()) {
        disconnect(scene(), &QGraphicsScene::sceneRectChanged, this, &GraphicsCoachmarkLayer::_sceneRectChangedSlot);
    } else if (change == ItemSceneHasChanged && scene()) {
        connect(scene(), &QGraphicsScene::sceneRectChanged, this, &GraphicsCoachmarkLayer::_sceneRectChangedSlot);
        _sceneRectChangedSlot(scene()->sceneRect());
    }
    return QGraphicsObject::itemChange(change, value);
}

void GraphicsCoachmarkLayer::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (isVisible()) {
        connect(_fade, &QAbstractAnimation::finished, this, &GraphicsCoachmarkLayer::_fadeOutFinishedSlot,
                Qt::UniqueConnection);
        // The fade-out starts from the opacity reached so far: a press at 0.4 during the fade-in
        // goes from 0.4 to 0 without a jump. Stopping midway does not emit finished, so the slot
        // connected above waits for the real end.
        _fade->stop();
        _fade->setStartValue(_fade->currentValue());
        _fade->setEndValue(0.0);
        _fade->start();
    }
    // The press also belongs to the control under the pointer.
    event->ignore();
}

QRectF GraphicsCoachmarkLayer::boundingRect() const
{
    return _rect;
}

void GraphicsCoachmarkLayer::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->fillRect(_rect, QColor(0, 0, 0, 64));
}

GraphicsCoachmark::GraphicsCoachmark(QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , _text(new QGraphicsSimpleTextItem(this))
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    _text->setFont(font);
    _text->setBrush(QColor(0, 0, 0, 255));
    _text->setOpacity(0.6);
}

void GraphicsCoachmark::setText(const QString& text)
{
    _text->setText(text);
}

// Both are held as QPointer, so a deleted target reads as null and the next layout falls back to
// the plain box. The followed object is connected in displaySlot, not here.
void GraphicsCoachmark::setTarget(QGraphicsObject* target, QGraphicsObject* followObject)
{
    _target = target;
    _follow = followObject;
}

// Builds the outline around the local origin and then moves the item, so p is the centre of the
// box. The anchor is a fraction of the size: (0.5, 0.25) in 800 by 600 gives (400, 150).
void GraphicsCoachmark::layoutInRect(const QRectF& rect)
{
    prepareGeometryChange();
    _rect = rect;
    // Padding is 12 at each side and 10 above and below. Text of 100 by 20 gives a box of 124 by
    // 40 from (-62, -20), with the text at (-50, -10).
    QRectF r = _text->boundingRect().adjusted(0, 0, 2 * 12.0, 2 * 10.0);
    r.moveCenter(QPointF(0, 0));
    QPointF p(_currentAnchor.x() * rect.width(), _currentAnchor.y() * rect.height());
    _shape = QPainterPath();
    if (_target) {
        // The pointer starts at the middle of the box and overlaps it; the default odd-even rule
        // would leave that overlap unfilled.
        _shape.setFillRule(Qt::WindingFill);
        const QPointF c = _target->sceneBoundingRect().center();
        // With a target the anchor sets the direction, and its distance counts only within the
        // limits. For p (400, 150) and a target centre of (400, 400), the distance 250 becomes 200
        // and the box moves to (400, 200).
        QVector2D d(p - c);
        float length = d.length();
        length = std::clamp(length, 100.0f, 200.0f);
        // A box exactly on its target has no direction; it goes straight up.
        const QVector2D unit = d.lengthSquared() > 0.0f ? d.normalized() : QVector2D(0.0f, -1.0f);
        p = c + (unit * length).toPointF();
        // n is perpendicular to the pointer and gives it a base 20 wide; the tip is c - p because
        // the outline is relative to p. The sign of n makes the triangle run the same way round as
        // addRect. Reversed, the windings would cancel and open a hole in the box.
        const QPointF n(-unit.y(), unit.x());
        QPolygonF pointer;
        pointer << r.center() + 10.0 * n << (c - p) << r.center() - 10.0 * n;
        _shape.addPolygon(pointer);
        _shape.closeSubpath();
    }
    _shape.addRect(r);
    _text->setPos(r.topLeft() + QPointF(12, 10));
    setPos(p);
}

void GraphicsCoachmark::_targetLocationChangedSlot()
{
    layoutInRect(_rect);
}

QRectF GraphicsCoachmark::boundingRect() const
{
    return _shape.boundingRect();
}

void GraphicsCoachmark::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(_shape, QColor(220, 220, 220, 230));
}

GraphicsInfoBubble::GraphicsInfoBubble(QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , _fadeGroup(new QSequentialAnimationGroup(this))
    , _hold(new QPropertyAnimation(this, "opacity", _fadeGroup))
    , _titleItem(new QGraphicsSimpleTextItem(this))
    , _textItem(new QGraphicsSimpleTextItem(this))
    , _icon(new GraphicsIcon(this))
    , _closeButton(new GraphicsButton(this, QStringLiteral(":info_bubble_close.png")))
{
    _hold->setStartValue(1.0);
    _hold->setEndValue(1.0);
    _hold->setDuration(0);
    auto* fadeOut = new QPropertyAnimation(this, "opacity", _fadeGroup);
    fadeOut->setStartValue(1.0);
    fadeOut->setEndValue(0.0);
    fadeOut->setDuration(1000);
    fadeOut->setEasingCurve(QEasingCurve::OutCubic);
    // The group plays its parts in the order added: the hold at full opacity, then the one-second
    // fade. The hold lasts 0 ms until showFor sets its time.
    _fadeGroup->addAnimation(_hold);
    _fadeGroup->addAnimation(fadeOut);
    connect(_fadeGroup, &QAbstractAnimation::finished, this, &GraphicsInfoBubble::_animationFinishedSlot);
    _closeButton->hide();
    connect(_closeButton, &GraphicsButton::clicked, this, &GraphicsInfoBubble::_CloseClickedSlot);
}

GraphicsInfoBubble::~GraphicsInfoBubble()
{
    // The animations run on this object's opacity: stop them before it goes.
    _fadeGroup->stop();
}

// Negative x positions are moved to 0. The icon may be null and is read only during this call.
// relayout comes last because it measures the texts and reads the scene position set just before.
GraphicsInfoBubble* GraphicsInfoBubble::create(QGraphicsItem* parent, const QPointF& position, const QString& title,
                                               const QString& text, bool showCloseButton, const QIcon* icon,
                                               QGraphicsObject* target, float pointerOffset)
{
    auto* bubble = new GraphicsInfoBubble(parent);
    bubble->_title = title;
    bubble->_titleItem->setText(title);
    bubble->_hasTitle = !title.isEmpty();
    bubble->_text = text;
    bubble->_textItem->setText(text);
    bubble->_hasText = !text.isEmpty();
    bubble->_showCloseButton = showCloseButton;
    bubble->_closeButton->setVisible(showCloseButton);
    if (icon) {
        bubble->_icon->setIcon(*icon);
        bubble->_hasIcon = true;
    }
    bubble->setTarget(target, pointerOffset);
    bubble->setPos(std::max(0.0, position.x()), position.y());
    bubble->relayout();
    return bubble;
}

// Moves the position signals from the old target to the new one; null just detaches. The outline
// and the remembered target position change only in relayout, so call that afterwards.
void GraphicsInfoBubble::setTarget(QGraphicsObject* target, float pointerOffset)
{
    if (_target) {
        disconnect(_target, &QGraphicsObject::xChanged, this, &GraphicsInfoBubble::_targetLocationChangedSlot);
        disconnect(_target, &QGraphicsObject::yChanged, this, &GraphicsInfoBubble::_targetLocationChangedSlot);
    }
    _target = target;
    _pointerOffset = pointerOffset;
    if (_target) {
        connect(_target, &QGraphicsObject::xChanged, this, &GraphicsInfoBubble::_targetLocationChangedSlot);
        connect(_target, &QGraphicsObject::yChanged, this, &GraphicsInfoBubble::_targetLocationChangedSlot);
    }
}

// Stores the text without measuring it; relayout must follow for the body to fit.
void GraphicsInfoBubble::setText(const QString& text)
{
    _text = text;
    _textItem->setText(text);
    _hasText = !text.isEmpty();
}

// A time of zero or less shows the bubble without starting the timed fade.
void GraphicsInfoBubble::showFor(int milliseconds)
{
    show();
    if (milliseconds > 0) {
        _hold->setDuration(milliseconds);
        _fadeGroup->start();
    }
}

// dismissed goes out first and the bubble is used afterwards, so a receiver must not delete it
// directly. Stopping the group midway emits no finished, hence no fadeAnimationDone.
void GraphicsInfoBubble::dismissPopup()
{
    emit dismissed();
    _fadeGroup->stop();
    setOpacity(0.0);
    hide();
}

void GraphicsInfoBubble::_CloseClickedSlot()
{
    hide();
    emit dismissed();
}

void GraphicsInfoBubble::_animationFinishedSlot()
{
    emit fadeAnimationDone();
}

// Shifts the bubble by the target's movement: from (100, 50) to (130, 50) takes a bubble at (20,
// 80) to (50, 80). If x and y both change, two signals arrive and the second finds no difference.
// relayout then aims the pointer again, since the limit at x 0 can alter the offset to the target.
void GraphicsInfoBubble::_targetLocationChangedSlot()
{
    if (!_target)
        return;
    const QPointF now = _target->scenePos();
    QPointF p = pos() + (now - _lastTargetPosition);
    p.setX(std::max(0.0, p.x()));
    setPos(p);
    _lastTargetPosition = now;
    relayout();
}

void GraphicsInfoBubble::relayout()
{
    prepareGeometryChange();
    _shape = QPainterPath();
    const float base = float(QApplication::font().pointSizeF());
    const double margin = 8, spacing = 8, iconSize = 24, half = 5;
    QRectF T, B, I, C;
    if (_hasTitle) {
        QFont font = QApplication::font();
        font.setPointSizeF(base * 1.1f);
        _titleItem->setFont(font);
        _titleItem->setOpacity(0.6);
        T = _titleItem->boundingRect();
    }
    if (_hasText) {
        QFont font = QApplication::font();
        font.setPointSize(std::max(1, int(base * 0.9f)));
        _textItem->setFont(font);
        _textItem->setOpacity(0.6);
        B = _textItem->boundingRect();
    }
    if (_hasIcon) {
        _icon->setOpacity(0.6);
        I = QRectF(margin, margin, iconSize, iconSize);
    }
    if (_showCloseButton)
        C = _closeButton->boundingRect();
    // The header row is as high as the taller of icon and title, and the width is that of the
    // wider row. A 100 by 16 title, a 150 by 14 text and an icon without close button give H 24,
    // W1 166, W2 148, so a body of 166 by 62.
    const double H = std::max(I.height(), T.height());
    const double W1 = B.width() + 2 * margin;
    const double W2 = (_hasTitle ? T.width() + 2 * margin : 0.0) + (_hasIcon ? I.width() + spacing : 0.0) +
                      (_showCloseButton ? C.width() + spacing : 0.0);
    double height = B.height() + H + 2 * margin;
    if (_hasTitle && _hasText)
        height += spacing;
    _body = QRectF(0, 0, int(std::max(W1, W2)), int(height));

    if (_target) {
        _lastTargetPosition = _target->scenePos();
        const QPointF s = scenePos();
        const QPointF t = _target->scenePos();
        const QRectF R = _target->sceneBoundingRect();
        // The tip is in local coordinates: a target centred at 250 and a bubble at 200 with no
        // offset give 50, and a base from 45 to 55.
        const double tipX = _pointerOffset + R.center().x() - s.x();
        if (t.y() < s.y()) {
            // For a target higher up, the body slides down by the height difference and the tip
            // takes y 0. With the target at 40 and the bubble at 100, the body starts at 60.
            _body.translate(0, s.y() - t.y());
            _shape.moveTo(tipX - half, _body.top());
            _shape.lineTo(tipX, 0);
            _shape.lineTo(tipX + half, _body.top());
            _shape.lineTo(_body.topRight());
            _shape.lineTo(_body.bottomRight());
            _shape.lineTo(_body.bottomLeft());
            _shape.lineTo(_body.topLeft());
            _shape.closeSubpath();
        } else if (t.y() > s.y()) {
            _shape.moveTo(tipX - half, _body.bottom());
            _shape.lineTo(tipX, t.y() - s.y());
            _shape.lineTo(tipX + half, _body.bottom());
            _shape.lineTo(_body.bottomLeft());
            _shape.lineTo(_body.topLeft());
            _shape.lineTo(_body.topRight());
            _shape.lineTo(_body.bottomRight());
            _shape.closeSubpath();
        } else {
            // At the target's own height there is no side to point from: the body alone.
            _shape.addRect(_body);
        }
    } else {
        _shape.addRect(_body);
    }

    // Children are placed from the body's corner, not the origin, because the body may have been
    // moved down. Beside an icon the title starts at 8 + 24 + 8 = 40.
    _icon->setPos(_body.topLeft() + QPointF(margin, margin));
    _titleItem->setPos(_body.topLeft() + (_hasIcon ? QPointF(iconSize + margin + spacing, margin) : QPointF(margin, margin)));
    _closeButton->setPos(_body.right() - 4 - C.width(), _body.top() + 4);
    _textItem->setPos(_body.left() + margin, _body.top() + H + margin + (_hasTitle && _hasText ? spacing : 0.0));
    update();
}

QRectF GraphicsInfoBubble::boundingRect() const
{
    return _shape.boundingRect();
}

void GraphicsInfoBubble::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(_shape, QColor(220, 220, 220, 230));
}

QVariant GraphicsInfoBubble::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // Keeps the scene's popup list in step with visibility, whichever method shows or hides the
    // bubble. In another kind of scene, or none, the cast gives null and nothing is registered.
    if (change == ItemVisibleHasChanged) {
        if (auto* graphicsScene = qobject_cast<GraphicsScene*>(scene())) {
            if (isVisible())
                graphicsScene->addPopup(this);
            else
                graphicsScene->removePopup(this);
        }
    }
    return QGraphicsObject::itemChange(change, value);
}
