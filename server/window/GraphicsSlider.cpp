/*
 * Keeps a value and a thumb's place on a horizontal track in step, in both directions. A thumb
 * drag passes through sceneEventFilter to valueFromThumb, while a track press or a tenth step goes
 * to setFromPosition; both end in setValue, which clamps, places the thumb and text and emits
 * valueChanged. Value and position cross over as fractions of the range and the track, through the
 * mapping if one is set. The geometry comes from layoutParts, which has to run again after a
 * change of width or icon.
 */
#include "server/window/GraphicsSlider.h"

#include "server/window/GraphicsButton.h"

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QPainter>

#include <cmath>

GraphicsSlider::GraphicsSlider(QGraphicsItem* parent, double width)
    : QGraphicsObject(parent)
    , _width(width)
    , _thumb(nullptr)
    , _track(new GraphicsSliderTrack(this))
    , _valueText(new QGraphicsSimpleTextItem(this))
{
    setFlag(ItemHasNoContents);
    // Made after the track and the text, so it stacks above both siblings.
    _thumb = new GraphicsSliderThumb(this);
    _valueText->setBrush(QColor(255, 255, 255, 128));
    _valueText->setOpacity(0.0);
    updateValueText();
    // The base constructor may already have joined the parent's scene, before this class's
    // itemChange could be called, so the filters are tried for here too.
    installFilters();
    layoutParts();
}

GraphicsSlider::~GraphicsSlider()
{
    delete _mapping;
}

void GraphicsSlider::installFilters()
{
    // A scene event filter needs both items in one scene; without a scene, itemChange calls this
    // again once there is one.
    if (!scene())
        return;
    _thumb->installSceneEventFilter(this);
    _track->installSceneEventFilter(this);
}

double GraphicsSlider::height() const
{
    double h = std::max(_thumb->boundingRect().height(), _track->boundingRect().height());
    if (_leftButton)
        h = std::max(h, _leftButton->boundingRect().height());
    if (_rightButton)
        h = std::max(h, _rightButton->boundingRect().height());
    return h;
}

QRectF GraphicsSlider::boundingRect() const
{
    return QRectF(0, 0, _width, height());
}

void GraphicsSlider::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*)
{
}

double GraphicsSlider::trackLeft() const
{
    // Half the track's height is the radius of its dot, so position 0 is the dot's middle: a track
    // at x 25 with radius 3 gives 28.
    return _track->x() + _track->boundingRect().height() / 2.0;
}

double GraphicsSlider::trackRight() const
{
    return _track->x() + _track->length();
}

void GraphicsSlider::layoutParts()
{
    prepareGeometryChange();
    const double h = height();
    const double leftW = _leftButton ? _leftButton->boundingRect().width() : 0.0;
    const double rightW = _rightButton ? _rightButton->boundingRect().width() : 0.0;
    const double thumbW = _thumb->boundingRect().width();
    double x = 0.0;
    if (_leftButton) {
        _leftButton->setPos(0, (h - _leftButton->boundingRect().height()) / 2.0);
        x = leftW;
    }
    // Half a thumb stays free at each end, so that the thumb keeps clear of the buttons. Width
    // 200, buttons of 20 and a thumb of 10 give a track from 25 to 175 and a right button at 180.
    _track->setPos(x + thumbW / 2.0, h / 2.0);
    _track->setLength(_width - (rightW + leftW + thumbW));
    placeThumb();
    if (_rightButton)
        _rightButton->setPos(x + thumbW / 2.0 + _track->length() + thumbW / 2.0,
                             (h - _rightButton->boundingRect().height()) / 2.0);
    placeValueText();
}

void GraphicsSlider::placeThumb()
{
    // While this is set valueFromThumb returns at once, so placing the thumb cannot feed back into
    // the value.
    _placingThumb = true;
    float p = (_value - _minimum) / (_maximum - _minimum);
    // Under ExponentialMapping a value 1/11 of the way up the range puts the thumb at the middle.
    if (_mapping)
        p = _mapping->toPosition(p);
    _thumb->setPos(trackLeft() + (trackRight() - trackLeft()) * p, height() / 2.0);
    _placingThumb = false;
}

void GraphicsSlider::placeValueText()
{
    const QRectF text = _valueText->boundingRect();
    // The thumb's position is its centre, so the text is centred over it with its lower edge on
    // the thumb's upper edge.
    _valueText->setPos(_thumb->x() - text.width() / 2.0,
                       _thumb->y() - text.height() - _thumb->boundingRect().height() / 2.0);
}

void GraphicsSlider::updateValueText()
{
    // One decimal is shown: 2.8 becomes F2.8.
    _valueText->setText(QStringLiteral("F%1").arg(QString::number(_value, 'f', 1)));
}

double GraphicsSlider::thumbPosition() const
{
    return (_thumb->x() - trackLeft()) / (trackRight() - trackLeft());
}

void GraphicsSlider::valueFromThumb()
{
    if (!_thumb || _placingThumb)
        return;
    float t = float(thumbPosition());
    if (_mapping)
        t = _mapping->toValue(t);
    setValue(_minimum + (_maximum - _minimum) * t);
}

void GraphicsSlider::setFromPosition(float position)
{
    if (_mapping)
        position = _mapping->toValue(position);
    // The position may lie outside 0 to 1, as after a step past an end; setValue clamps the
    // result.
    setValue(_minimum + (_maximum - _minimum) * position);
}

void GraphicsSlider::setValue(float value)
{
    value = std::clamp(value, _minimum, _maximum);
    // An unchanged value stops here, so a valueChanged handler that sets the same value again
    // starts no loop.
    if (value == _value)
        return;
    _value = value;
    updateValueText();
    placeValueText();
    placeThumb();
    placeValueText();
    emit valueChanged(_value);
}

void GraphicsSlider::setValueSilently(float value)
{
    value = std::clamp(value, _minimum, _maximum);
    if (value == _value)
        return;
    _value = value;
    updateValueText();
    // The thumb goes first, because the text is placed from its position.
    placeThumb();
    placeValueText();
}

void GraphicsSlider::setRange(float minimum, float maximum)
{
    _minimum = minimum;
    _maximum = maximum;
    // A value outside the new range is pulled to the nearer end without valueChanged.
    _value = std::clamp(_value, _minimum, _maximum);
    placeThumb();
}

void GraphicsSlider::setWidth(double width)
{
    if (width == _width)
        return;
    _width = width;
    layoutParts();
}

// A null icon removes the button, an existing button only changes its icon and keeps its
// connection, and otherwise a new one is made and connected to slot. The pointer is passed by
// reference so that the member itself is set or cleared.
GraphicsButton* GraphicsSlider::setEndIcon(GraphicsButton*& button, const QIcon& icon, void (GraphicsSlider::*slot)())
{
    if (icon.isNull()) {
        delete button;
        button = nullptr;
    } else if (button) {
        button->setIcon(icon);
    } else {
        button = new GraphicsButton(this, icon);
        button->setEnabled(isEnabled());
        connect(button, &GraphicsButton::clicked, this, slot);
    }
    layoutParts();
    return button;
}

void GraphicsSlider::setLeftIcon(const QIcon& icon)
{
    setEndIcon(_leftButton, icon, &GraphicsSlider::_leftIconClickedSlot);
}

void GraphicsSlider::setRightIcon(const QIcon& icon)
{
    setEndIcon(_rightButton, icon, &GraphicsSlider::_rightIconClickedSlot);
}

void GraphicsSlider::setThumbIcon(const QIcon& icon)
{
    _thumb->setIcon(icon);
    // The new icon may differ in size, so the centring shift is computed again.
    _thumb->centre();
    layoutParts();
}

void GraphicsSlider::setValueMapping(IValueMapping* mapping)
{
    // Setting the mapping already held must not reach the delete below.
    if (mapping == _mapping)
        return;
    delete _mapping;
    _mapping = mapping;
}

void GraphicsSlider::stepLeft()
{
    const float p = float(thumbPosition());
    // Goes to the next tenth on the left; a thumb less than 0.01 past a mark counts as on it. From
    // 0.35, ceil(3.4) is 4 and the target 0.3; from 0.3, ceil(2.9) is 3 and the target 0.2.
    const float k = std::ceil((p - 0.01f) * 10.0f);
    setFromPosition((k - 1.0f) / 10.0f);
}

void GraphicsSlider::stepRight()
{
    const float p = float(thumbPosition());
    // The mirror of stepLeft: from 0.35, floor(3.6) is 3 and the target 0.4. From 1 the target is
    // 1.1, which setValue clamps.
    const float k = std::floor((p + 0.01f) * 10.0f);
    setFromPosition((k + 1.0f) / 10.0f);
}

void GraphicsSlider::_leftIconClickedSlot()
{
    stepLeft();
}

void GraphicsSlider::_rightIconClickedSlot()
{
    stepRight();
}

float GraphicsSlider::valueTextOpacity() const
{
    return float(_valueText->opacity());
}

void GraphicsSlider::setValueTextOpacity(float opacity)
{
    _valueText->setOpacity(opacity);
}

bool GraphicsSlider::sceneEventFilter(QGraphicsItem* watched, QEvent* event)
{
    // When disabled, events pass unhandled and the value stays as it is.
    if (!isEnabled())
        return false;
    const QEvent::Type type = event->type();
    if (watched == _thumb) {
        if (type == QEvent::GraphicsSceneMousePress) {
            auto* mouse = static_cast<QGraphicsSceneMouseEvent*>(event);
            _pressPoint = mouse->scenePos();
            // Keeps the thumb at its distance from the pointer instead of jumping to it: pressed
            // at 53 with the thumb at 50, the offset is -3, and a move of 10 takes the thumb to
            // 60.
            _dragOffset = _thumb->pos() - mapFromScene(_pressPoint);
            return true;
        }
        if (type == QEvent::GraphicsSceneMouseMove) {
            auto* mouse = static_cast<QGraphicsSceneMouseEvent*>(event);
            const QPointF pointer = mapFromScene(_pressPoint) + (mouse->scenePos() - _pressPoint);
            QPointF target = pointer + _dragOffset;
            target.setX(std::max(trackLeft(), std::min(target.x(), trackRight())));
            target.setY(height() / 2.0);
            _thumb->setPos(target);
            valueFromThumb();
            // setValue returns early when the value did not change, so the text is moved along
            // with the thumb here.
            placeValueText();
            return true;
        }
        return type == QEvent::GraphicsSceneMouseRelease || type == QEvent::GraphicsSceneMouseDoubleClick;
    }
    if (watched == _track && (type == QEvent::GraphicsSceneMousePress || type == QEvent::GraphicsSceneMouseMove)) {
        auto* mouse = static_cast<QGraphicsSceneMouseEvent*>(event);
        // The pointer's share of the track's length: x 25 on a length of 100 gives 0.25.
        setFromPosition(float(mouse->pos().x() / _track->boundingRect().width()));
        return true;
    }
    return false;
}

QVariant GraphicsSlider::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemVisibleHasChanged)
        layoutParts();
    else if (change == ItemSceneHasChanged)
        installFilters();
    else if (change == ItemEnabledHasChanged)
        setOpacity(isEnabled() ? 1.0 : 0.2);
    return QGraphicsObject::itemChange(change, value);
}

float ExponentialMapping::toValue(float position) const
{
    // Position 0 gives 0, 1 gives 1, and 0.5 gives (10 - 1) / 99, about 0.09.
    return (std::pow(100.0f, position) - 1.0f) / 99.0f;
}

float ExponentialMapping::toPosition(float value) const
{
    // The exact inverse of toValue; change both together or the thumb jumps away from the pointer
    // while dragged.
    return std::log(99.0f * value + 1.0f) / std::log(100.0f);
}

GraphicsSliderThumb::GraphicsSliderThumb(QGraphicsItem* parent)
    : GraphicsIcon(QIcon(QStringLiteral(":focus_blur_thumb.png")), parent)
{
    setAcceptHoverEvents(true);
    setFlag(ItemSendsGeometryChanges);
    setOpacity(0.6);
    centre();
}

void GraphicsSliderThumb::centre()
{
    const QRectF r = boundingRect();
    // Shifts the drawing by half its size, so that pos() means the centre. It depends on the
    // icon's size.
    setTransform(QTransform::fromTranslate(-r.width() / 2.0, -r.height() / 2.0));
}

void GraphicsSliderThumb::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    setOpacity(1.0);
}

void GraphicsSliderThumb::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    setOpacity(0.6);
}

GraphicsSliderTrack::GraphicsSliderTrack(QGraphicsItem* parent)
    : QGraphicsItem(parent)
{
    // Lifts the track by its radius, so that its y position is its middle line.
    setTransform(QTransform::fromTranslate(0, -_radius));
}

void GraphicsSliderTrack::setLength(double length)
{
    if (length == _length)
        return;
    // Has to come before the length changes, since boundingRect depends on it.
    prepareGeometryChange();
    _length = length;
}

QRectF GraphicsSliderTrack::boundingRect() const
{
    return QRectF(0, 0, _length, 2.0 * _radius);
}

void GraphicsSliderTrack::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const double h = boundingRect().height();
    const double y0 = (h - _thickness) / 2.0;
    QPainterPath path;
    path.moveTo(_thickness / 2.0, y0);
    // The left cap runs from top to bottom, the right one from bottom to top, and closing the
    // subpath draws the upper edge.
    path.arcTo(QRectF(0, y0, _thickness, _thickness), 90, 180);
    path.lineTo(_length - _thickness / 2.0, y0 + _thickness);
    path.arcTo(QRectF(_length - _thickness, y0, _thickness, _thickness), 270, 180);
    path.closeSubpath();
    path.arcMoveTo(QRectF(0, h / 2.0 - _radius, 2.0 * _radius, 2.0 * _radius), 0);
    path.arcTo(QRectF(0, h / 2.0 - _radius, 2.0 * _radius, 2.0 * _radius), 0, 360);
    // Dot and capsule overlap; the default odd-even rule would leave a hole there. As one path,
    // the translucent colour is also laid on only once.
    path.setFillRule(Qt::WindingFill);
    painter->fillPath(path, QColor(200, 200, 200, 128));
}
