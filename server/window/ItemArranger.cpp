/*
 * Lays out graphics items one after another along an axis by moving a cursor. For each visible
 * item, arrange() runs advanceBefore(), place() and advanceAfter() in that order, and subclasses
 * override these steps to choose direction and alignment. Forward layouts move the cursor after
 * placing; right-to-left ones move it before, since setPos() takes the left edge.
 */
#include "server/window/ItemArranger.h"

#include <QGraphicsItem>

ItemArranger::ItemArranger(double start, double spacing)
    : _spacing(spacing)
    , _cursor(start)
    , _lastEdge(start)
{
}

void ItemArranger::arrange(QGraphicsItem* item, double spacing)
{
    // Visibility is tested relative to the parent, so a layout also works while the parent itself
    // is hidden. A skipped item leaves no gap.
    if (!item || !item->isVisibleTo(item->parentItem()))
        return;
    advanceBefore(item, spacing);
    place(item);
    advanceAfter(item, spacing);
}

void ItemArranger::advanceBefore(QGraphicsItem*, double)
{
}

void ItemArranger::advanceAfter(QGraphicsItem*, double)
{
}

double ItemArranger::ParentWidth(const QGraphicsItem* item)
{
    // Without a parent the extent is 0, so centring puts the item's middle at coordinate 0.
    return item->parentItem() ? item->parentItem()->boundingRect().width() : 0.0;
}

double ItemArranger::ParentHeight(const QGraphicsItem* item)
{
    return item->parentItem() ? item->parentItem()->boundingRect().height() : 0.0;
}

void HItemArrangerLR::advanceAfter(QGraphicsItem* item, double spacing)
{
    // From cursor 10, width 30 and spacing 5 give last edge 40 and cursor 45; the last edge
    // excludes the trailing spacing.
    _lastEdge = _cursor + item->boundingRect().width();
    _cursor = _lastEdge + spacing;
}

void HItemArrangerLR::place(QGraphicsItem* item)
{
    item->setPos(_cursor, (ParentHeight(item) - item->boundingRect().height()) / 2.0);
}

HItemArrangerLRTop::HItemArrangerLRTop(double start, double spacing, double y)
    : HItemArrangerLR(start, spacing)
    , _y(y)
{
}

void HItemArrangerLRTop::place(QGraphicsItem* item)
{
    item->setPos(_cursor, _y);
}

void HItemArrangerRL::advanceBefore(QGraphicsItem* item, double spacing)
{
    // From cursor 100, width 20 and spacing 5 put the item at 75, its right edge at 95.
    _lastEdge = _cursor - item->boundingRect().width();
    _cursor = _lastEdge - spacing;
}

// Must stay empty: the inherited left-to-right step would move the cursor back right.
void HItemArrangerRL::advanceAfter(QGraphicsItem*, double)
{
}

void WindowsButtonArranger::place(QGraphicsItem* item)
{
    item->setPos(_cursor, 0.0);
}

void VItemArrangerTB::advanceAfter(QGraphicsItem* item, double spacing)
{
    _lastEdge = _cursor + item->boundingRect().height();
    _cursor = _lastEdge + spacing;
}

void VItemArrangerTB::place(QGraphicsItem* item)
{
    item->setPos((ParentWidth(item) - item->boundingRect().width()) / 2.0, _cursor);
}

VItemArrangerTBLeft::VItemArrangerTBLeft(double start, double spacing, double x)
    : VItemArrangerTB(start, spacing)
    , _x(x)
{
}

void VItemArrangerTBLeft::place(QGraphicsItem* item)
{
    item->setPos(_x, _cursor);
}
