#pragma once

class QGraphicsItem;

// Hand layout of graphics items in a row or a column, built on the stack for one pass. Items
// hidden relative to their parent take no room. Sizes are the items' bounding rectangles and
// positions are in the parent's coordinates.
class ItemArranger
{
public:
    ItemArranger(double start, double spacing);
    virtual ~ItemArranger() = default;

    void add(QGraphicsItem* item) { arrange(item, _spacing); }
    // Places one item; `spacing` follows this item only.
    void arrange(QGraphicsItem* item, double spacing);
    double position() const { return _cursor; }
    double lastEdge() const { return _lastEdge; }

protected:
    virtual void advanceBefore(QGraphicsItem* item, double spacing);
    virtual void advanceAfter(QGraphicsItem* item, double spacing);
    virtual void place(QGraphicsItem* item) = 0;

    static double ParentWidth(const QGraphicsItem* item);
    static double ParentHeight(const QGraphicsItem* item);

    double _spacing;
    double _cursor;
    double _lastEdge;
};

// Left to right, centred vertically in the parent.
class HItemArrangerLR : public ItemArranger
{
public:
    using ItemArranger::ItemArranger;

protected:
    void advanceAfter(QGraphicsItem* item, double spacing) override;
    void place(QGraphicsItem* item) override;
};

// Left to right at a fixed y.
class HItemArrangerLRTop : public HItemArrangerLR
{
public:
    HItemArrangerLRTop(double start, double spacing, double y);

protected:
    void place(QGraphicsItem* item) override;

private:
    double _y;
};

// Right to left, centred vertically: the first item's right edge lies one spacing inside the start.
class HItemArrangerRL : public HItemArrangerLR
{
public:
    using HItemArrangerLR::HItemArrangerLR;

protected:
    void advanceBefore(QGraphicsItem* item, double spacing) override;
    void advanceAfter(QGraphicsItem* item, double spacing) override;
};

// Right to left along the top edge (the window's caption buttons).
class WindowsButtonArranger : public HItemArrangerRL
{
public:
    using HItemArrangerRL::HItemArrangerRL;

protected:
    void place(QGraphicsItem* item) override;
};

// Top to bottom, centred horizontally in the parent.
class VItemArrangerTB : public ItemArranger
{
public:
    using ItemArranger::ItemArranger;

protected:
    void advanceAfter(QGraphicsItem* item, double spacing) override;
    void place(QGraphicsItem* item) override;
};

// Top to bottom at a fixed x.
class VItemArrangerTBLeft : public VItemArrangerTB
{
public:
    VItemArrangerTBLeft(double start, double spacing, double x);

protected:
    void place(QGraphicsItem* item) override;

private:
    double _x;
};
