#include "server/window/ImageSaveImposter.h"

#include <QGraphicsScene>
#include <QPainter>

namespace {

// The cubic Bezier curve through p0..p3 and linear interpolation, in single precision as the
// animation's curves are defined.
float Bezier(float t, float p0, float p1, float p2, float p3)
{
    const float u = 1.0f - t;
    return u * u * u * p0 + 3.0f * u * u * t * p1 + 3.0f * u * t * t * p2 + t * t * t * p3;
}

float Lerp(float a, float b, float u)
{
    return (1.0f - u) * a + u * b;
}

}

ImageSaveImposter::ImageSaveImposter(QGraphicsItem* parent)
    : QGraphicsItem(parent)
{
    // The frame flies over the controls without taking their presses.
    setAcceptedMouseButtons(Qt::NoButton);
}

void ImageSaveImposter::updateGeometry()
{
    if (!scene())
        return;
    const float t = float(_tween);
    const float grow = Bezier(t, 0.0f, 0.25f, 1.0f, 1.0f);
    const float s = Lerp(1.0f, 0.0f, grow);
    const QSizeF sceneSize = scene()->sceneRect().size();
    const QSizeF startSize = _startRect.size();
    const QSizeF size((float(sceneSize.width()) - float(startSize.width())) * s + float(startSize.width()),
                      (float(sceneSize.height()) - float(startSize.height())) * s + float(startSize.height()));
    const float x = Lerp(0.0f, float(_startRect.x()), grow);
    const float y = Lerp(0.0f, float(_startRect.y()), Bezier(t, 0.0f, -0.5f, 0.5f, 1.0f));
    prepareGeometryChange();
    _size = size;
    setPos(x, y);
}

double ImageSaveImposter::penWidth() const
{
    return (1.0 - _tween) * 10.0;
}

double ImageSaveImposter::paintOpacity() const
{
    return Lerp(1.0f, 0.0f, Bezier(float(_tween), 0.0f, 0.0f, 0.0f, 1.0f));
}

QRectF ImageSaveImposter::boundingRect() const
{
    return QRectF(QPointF(0, 0), _size);
}

void ImageSaveImposter::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    // A pen of width 0 would be Qt's one-pixel cosmetic pen: at rest nothing is drawn.
    const double width = penWidth();
    const double opacity = paintOpacity();
    if (width <= 0.0 || opacity <= 0.0)
        return;
    QPen pen(QColor(255, 255, 255, 255), width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    pen.setMiterLimit(1.0);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->setOpacity(painter->opacity() * opacity);
    painter->drawRect(QRectF(QPointF(5, 5), QPointF(_size.width() - 5, _size.height() - 5)));
}
