/*
 * Clickable icon buttons for a graphics scene, each drawn by a child item whose opacity shows the
 * button's state. Mouse and hover handlers set the hovered and held flags, then call
 * updateHighlight(), which derives a state from them and fades the child to that state's opacity.
 * A release over an enabled button ends in activate(), which emits clicked(); the toggle variant
 * swaps its icon first. The shutter variant has an elliptical hit area and a separate translucent
 * backing disc.
 */
#include "server/window/GraphicsButton.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace {

// An icon that lists no sizes gives an invalid QSizeF, which boundingRect() turns into an empty
// rectangle.
QSizeF FirstSize(const QIcon& icon)
{
    const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
    return sizes.isEmpty() ? QSizeF() : QSizeF(sizes.first());
}

}

GraphicsButton::GraphicsButton(QGraphicsItem* parent, const QIcon& icon)
    : QGraphicsObject(parent)
    , _icon(icon)
{
    init();
}

GraphicsButton::GraphicsButton(QGraphicsItem* parent, const QString& imagePath)
    : QGraphicsObject(parent)
    , _icon(QIcon(imagePath))
{
    init();
}

GraphicsButton::~GraphicsButton() = default;

void GraphicsButton::init()
{
    setFlag(ItemHasNoContents);
    setAcceptHoverEvents(true);
    _size = FirstSize(_icon);
    _display = new GraphicsButtonDisplay(this, _size);
    _display->setOpacity(highlightForState(StateNormal));
}

// Dragging off a held button ends its pressed state and dragging back restores it, because pressed
// is recomputed from _mouseDown. No fade starts here: callers follow with updateHighlight().
void GraphicsButton::setHovered(bool hovered)
{
    if (hovered == _hovered)
        return;
    _hovered = hovered;
    setPressed(_mouseDown && hovered);
}

void GraphicsButton::setPressed(bool pressed)
{
    _pressed = pressed;
}

void GraphicsButton::activate()
{
    emit clicked();
}

int GraphicsButton::state() const
{
    if (!isEnabled())
        return StateDisabled;
    if (_pressed && _hovered)
        return StatePressed;
    if (_hovered)
        return StateHover;
    return StateNormal;
}

float GraphicsButton::highlight() const
{
    return float(_display->opacity());
}

void GraphicsButton::setHighlight(float highlight)
{
    _display->setOpacity(highlight);
}

float GraphicsButton::highlightForState(int state) const
{
    switch (state) {
    case StatePressed:
        return 0.4f;
    case StateHover:
        return 1.0f;
    case StateDisabled:
        return 0.2f;
    default:
        return 0.6f;
    }
}

void GraphicsButton::setIcon(const QIcon& icon)
{
    _icon = icon;
    setSize(FirstSize(icon));
    // setSize() returns early for an icon of the same size, so the repaint must be requested
    // separately.
    updateAll();
}

void GraphicsButton::setHoverIcon(const QIcon& icon)
{
    _hoverIcon = icon;
    updateAll();
}

void GraphicsButton::setSize(const QSizeF& size)
{
    if (qFuzzyCompare(size.width(), _size.width()) && qFuzzyCompare(size.height(), _size.height()))
        return;
    prepareGeometryChange();
    _size = size;
    _display->setSize(size);
}

// Reads the hover from the cursor's actual position. itemChange() clears it when the button is
// disabled or hidden, and enabling or showing the button again does not bring it back.
void GraphicsButton::refreshHover()
{
    _hovered = isVisible() && isEnabled() && isUnderMouse();
    updateHighlight();
}

void GraphicsButton::updateAll(const QRectF& rect)
{
    update(rect);
    _display->update(rect);
}

void GraphicsButton::updateHighlight()
{
    const int s = state();
    if (s == _currentState)
        return;
    _currentState = s;
    const float target = highlightForState(s);
    // The new fade starts from the opacity reached so far, so interrupting one causes no jump:
    // leaving at 0.8 on the way from 0.6 to 1.0 fades from 0.8 back to 0.6.
    delete _highlightAnimation;
    _highlightAnimation = new QPropertyAnimation(this, "highlight", this);
    _highlightAnimation->setStartValue(highlight());
    _highlightAnimation->setEndValue(target);
    _highlightAnimation->setDuration(150);
    _highlightAnimation->setEasingCurve(QEasingCurve::OutCubic);
    _highlightAnimation->start();
}

QRectF GraphicsButton::boundingRect() const
{
    return QRectF(QPointF(0, 0), _size.isValid() ? _size : QSizeF(0, 0));
}

void GraphicsButton::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*)
{
}

void GraphicsButton::paintButton(QPainter* painter)
{
    const QIcon& icon = (_hovered && !_hoverIcon.isNull()) ? _hoverIcon : _icon;
    const QSize size(int(_size.width()), int(_size.height()));
    if (icon.isNull() || size.isEmpty())
        return;
    // QIcon may return a pixmap smaller than requested; drawing into the rectangle stretches it,
    // so a hover icon also fills the main icon's size.
    painter->drawPixmap(QRect(QPoint(0, 0), size), icon.pixmap(size, QIcon::Normal, QIcon::Off));
}

void GraphicsButton::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    setHovered(true);
    updateHighlight();
}

void GraphicsButton::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    setHovered(false);
    updateHighlight();
}

void GraphicsButton::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (!_mouseDown) {
        _mouseDown = true;
        // Needed when the cursor already hovers, since setHovered(true) then returns before
        // recomputing pressed.
        setPressed(_hovered);
    }
    setHovered(true);
    updateHighlight();
    // Accepting the press makes this item the mouse grabber, so moves and the release arrive even
    // from outside it.
    event->accept();
}

void GraphicsButton::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    // The scene sends no hover events while an item holds the mouse, so the position is tested
    // against the shape instead.
    setHovered(shape().contains(event->pos()));
    updateHighlight();
}

void GraphicsButton::mouseReleaseEvent(QGraphicsSceneMouseEvent*)
{
    if (_mouseDown) {
        _mouseDown = false;
        setPressed(false);
    }
    updateHighlight();
    // Activation comes last, so slots find the button already released; letting go outside it
    // cancels the click.
    if (_hovered && isEnabled())
        activate();
}

QVariant GraphicsButton::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemEnabledHasChanged || change == ItemVisibleHasChanged) {
        if (!isEnabled() || !isVisible())
            _hovered = false;
        updateHighlight();
    }
    return QGraphicsObject::itemChange(change, value);
}

GraphicsButtonDisplay::GraphicsButtonDisplay(GraphicsButton* button, const QSizeF& size)
    : QGraphicsItem(button)
    , _size(size)
{
}

void GraphicsButtonDisplay::setSize(const QSizeF& size)
{
    prepareGeometryChange();
    _size = size;
}

QRectF GraphicsButtonDisplay::boundingRect() const
{
    return QRectF(QPointF(0, 0), _size.isValid() ? _size : QSizeF(0, 0));
}

QPainterPath GraphicsButtonDisplay::shape() const
{
    // The child lies above the button, and an empty shape keeps it from taking the button's mouse
    // and hover events.
    return QPainterPath();
}

void GraphicsButtonDisplay::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    static_cast<GraphicsButton*>(parentItem())->paintButton(painter);
}

GraphicsButtonToggle::GraphicsButtonToggle(QGraphicsItem* parent, const QIcon& onIcon, const QIcon& offIcon)
    : GraphicsButton(parent, onIcon)
    , _onIcon(onIcon)
    , _offIcon(offIcon)
{
}

// Unlike activate(), this emits no clicked(), so code can set the state without triggering click
// handlers.
void GraphicsButtonToggle::setOn(bool on)
{
    if (on == _on)
        return;
    _on = on;
    setIcon(on ? _onIcon : _offIcon);
}

void GraphicsButtonToggle::setOnIcon(const QIcon& icon)
{
    _onIcon = icon;
    if (_on)
        setIcon(icon);
}

void GraphicsButtonToggle::setOffIcon(const QIcon& icon)
{
    _offIcon = icon;
    if (!_on)
        setIcon(icon);
}

void GraphicsButtonToggle::activate()
{
    _on = !_on;
    setIcon(_on ? _onIcon : _offIcon);
    emit clicked();
}

ShutterButton::ShutterButton(QGraphicsItem* parent)
    : GraphicsButton(parent, QStringLiteral(":shutter_button.png"))
{
}

// Corners of the bounding rectangle do not count as hits: on a 60 by 60 button, (5, 5) lies about
// 35 from the centre, beyond the radius of 30.
QPainterPath ShutterButton::shape() const
{
    QPainterPath path;
    path.addEllipse(boundingRect());
    return path;
}

ShutterButtonBacking::ShutterButtonBacking(QGraphicsItem* parent, ShutterButton* shutter)
    : QGraphicsItem(parent)
    , _shutter(shutter)
{
}

QRectF ShutterButtonBacking::boundingRect() const
{
    const QRectF shutter = _shutter ? _shutter->boundingRect() : QRectF();
    return QRectF(0, 0, shutter.width() + 10, shutter.height() + 10);
}

QPainterPath ShutterButtonBacking::shape() const
{
    return QPainterPath();
}

void ShutterButtonBacking::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QRectF bounds = boundingRect();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(QColor(10, 10, 10, 150));
    painter->setPen(Qt::NoPen);
    // Only the part above the bar: the bar's own fill draws the rest in the same colour.
    if (QGraphicsItem* bar = parentItem()) {
        // The fill is translucent, so overlapping the bar would darken it. With the bar's top at 0
        // and this item at y = -20, barTop is 20 and only the ellipse's first 20 units are
        // painted.
        const QRectF barRect = bar->boundingRect();
        const qreal barTop = mapFromParent(barRect.topLeft()).y();
        painter->setClipRect(QRectF(0, barRect.top(), bounds.width(), barTop));
    }
    painter->drawEllipse(bounds);
}
