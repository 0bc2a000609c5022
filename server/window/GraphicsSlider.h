#pragma once

#include "server/window/GraphicsIcon.h"

#include <QGraphicsObject>
#include <QPointF>

class GraphicsButton;
class GraphicsSliderThumb;
class GraphicsSliderTrack;
class QGraphicsSimpleTextItem;

// The horizontal slider of the bottom bar: a thumb on a track with a dot at its left end,
// optional end buttons that step by tenths of the track, a clamped value range and an optional
// mapping between thumb position and value (both as fractions in [0, 1]).
class GraphicsSlider : public QGraphicsObject
{
    Q_OBJECT
    Q_PROPERTY(float valueTextOpacity READ valueTextOpacity WRITE setValueTextOpacity)

public:
    class IValueMapping
    {
    public:
        virtual ~IValueMapping() = default;
        virtual float toValue(float position) const = 0;
        virtual float toPosition(float value) const = 0;
    };

    GraphicsSlider(QGraphicsItem* parent, double width);
    ~GraphicsSlider() override;

    void setValue(float value);
    void setValueSilently(float value);
    float value() const { return _value; }
    float minimum() const { return _minimum; }
    float maximum() const { return _maximum; }
    void setRange(float minimum, float maximum);
    void setWidth(double width);
    double width() const { return _width; }
    void setLeftIcon(const QIcon& icon);
    void setRightIcon(const QIcon& icon);
    void setThumbIcon(const QIcon& icon);
    // Takes ownership; null means linear.
    void setValueMapping(IValueMapping* mapping);
    GraphicsSliderThumb* thumb() const { return _thumb; }
    GraphicsSliderTrack* track() const { return _track; }
    GraphicsButton* leftButton() const { return _leftButton; }
    GraphicsButton* rightButton() const { return _rightButton; }
    QGraphicsSimpleTextItem* valueText() const { return _valueText; }
    void stepLeft();
    void stepRight();
    float valueTextOpacity() const;
    void setValueTextOpacity(float opacity);
    // Where the thumb's centre stands on the track, 0 at the left end and 1 at the right.
    double thumbPosition() const;
    double trackLeft() const;
    double trackRight() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void valueChanged(float newValue);

private slots:
    void _leftIconClickedSlot();
    void _rightIconClickedSlot();

protected:
    bool sceneEventFilter(QGraphicsItem* watched, QEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    void layoutParts();
    void placeThumb();
    void placeValueText();
    void updateValueText();
    void valueFromThumb();
    void setFromPosition(float position);
    void installFilters();
    double height() const;
    GraphicsButton* setEndIcon(GraphicsButton*& button, const QIcon& icon, void (GraphicsSlider::*slot)());

    double _width;
    float _value = 0.0f;
    float _minimum = 0.0f;
    float _maximum = 100.0f;
    GraphicsSliderThumb* _thumb;
    GraphicsSliderTrack* _track;
    QGraphicsSimpleTextItem* _valueText;
    GraphicsButton* _leftButton = nullptr;
    GraphicsButton* _rightButton = nullptr;
    IValueMapping* _mapping = nullptr;
    bool _placingThumb = false;
    QPointF _pressPoint;
    QPointF _dragOffset;
};

// Equal thumb movements give small value changes near the left end and large ones near the right:
// value = (100^t - 1) / 99.
class ExponentialMapping : public GraphicsSlider::IValueMapping
{
public:
    float toValue(float position) const override;
    float toPosition(float value) const override;
};

// The thumb: its position is its centre; brighter while the pointer is over it.
class GraphicsSliderThumb : public GraphicsIcon
{
    Q_OBJECT

public:
    explicit GraphicsSliderThumb(QGraphicsItem* parent);
    void centre();

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
};

// The track: a thin capsule with a dot at its left end; its position is the middle of that end.
class GraphicsSliderTrack : public QGraphicsItem
{
public:
    explicit GraphicsSliderTrack(QGraphicsItem* parent);
    void setLength(double length);
    double length() const { return _length; }
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    double _thickness = 2.0;
    double _length = 100.0;
    double _radius = 3.0;
};
