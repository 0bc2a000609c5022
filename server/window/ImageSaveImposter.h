#pragma once

#include <QGraphicsItem>
#include <QRectF>
#include <QSizeF>

// The white frame that flies from the whole view into the folder button after a picture is taken.
// Its tween value t runs from 0 (the whole scene) to 1 (the folder button, fully transparent).
class ImageSaveImposter : public QGraphicsItem
{
public:
    explicit ImageSaveImposter(QGraphicsItem* parent = nullptr);

    double tween() const { return _tween; }
    void setTween(double t) { _tween = t; }
    // The folder button's rectangle in scene coordinates.
    void setStartRect(const QRectF& rect) { _startRect = rect; }
    QRectF startRect() const { return _startRect; }
    void updateGeometry();
    QSizeF currentSize() const { return _size; }
    // Width of the frame's pen and the painter opacity at the current tween value.
    double penWidth() const;
    double paintOpacity() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    double _tween = 1.0;
    QRectF _startRect;
    QSizeF _size;
};
