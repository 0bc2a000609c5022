#include "server/window/GraphicsViewItems.h"

#include <QPainter>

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
}
