#include "server/window/GraphicsViewItems.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

ButtonContainer::ButtonContainer(QGraphicsItem* parent)
    : QGraphicsItem(parent)
{
}

void ButtonContainer::setSize(const QSizeF& size)
{
    if (size == _size)
        return;
    prepareGeometryChange();
    _size = size;
}

QRectF ButtonContainer::boundingRect() const
{
    return QRectF(QPointF(0, 0), _size);
}

void ButtonContainer::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(10, 10, 10, 150));
    painter->drawRoundedRect(boundingRect(), 0, 0);
}

VisibilityContainer::VisibilityContainer(QGraphicsItem* parent)
    : QGraphicsItem(parent)
{
    setFlag(ItemHasNoContents, true);
}

RenderedImageContainer::RenderedImageContainer(QGraphicsItem* parent)
    : QGraphicsPixmapItem(parent)
{
    // The exposed part is all that is drawn of a picture shown pixel for pixel.
    setFlag(ItemUsesExtendedStyleOption, true);
}

void RenderedImageContainer::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    // The picture's rows run bottom up and the view shows it upside down, mostly at its own size.
    // Drawn through that flip, every pixel goes through the painter's scaling path, three times
    // what a plain copy of the rows costs (a 4K picture: about 8 ms against 3 on the window's
    // thread at every pass). Row by row, each row a copy to its own line, the same pixels land in
    // the same places.
    const QPixmap picture = pixmap();
    const QTransform world = painter->worldTransform();
    const bool flippedOneToOne = world.type() == QTransform::TxScale && world.m11() == 1.0 && world.m22() == -1.0 &&
                                 world.dx() == std::round(world.dx()) && world.dy() == std::round(world.dy());
    if (picture.isNull() || !flippedOneToOne || offset() != QPointF() || picture.devicePixelRatio() != 1.0 ||
        transformationMode() != Qt::FastTransformation || painter->opacity() != 1.0 ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver) {
        QGraphicsPixmapItem::paint(painter, option, widget);
        return;
    }
    const QRectF exposed = option->exposedRect.intersected(QRectF(QPointF(), QSizeF(picture.size())));
    if (exposed.isEmpty())
        return;
    const int first = std::max(0, int(std::floor(exposed.top())));
    const int last = std::min(picture.height(), int(std::ceil(exposed.bottom())));
    const int dx = int(world.dx());
    const int dy = int(world.dy());
    painter->save();
    painter->resetTransform();
    for (int y = first; y < last; ++y)
        painter->drawPixmap(QPoint(dx, dy - y - 1), picture, QRect(0, y, picture.width(), 1));
    painter->restore();
}
