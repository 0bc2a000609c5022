#pragma once

#include <QGraphicsItem>
#include <QGraphicsPixmapItem>
#include <QSizeF>

// The title bar and the bottom bar: a translucent dark strip that parents its controls.
class ButtonContainer : public QGraphicsItem
{
public:
    explicit ButtonContainer(QGraphicsItem* parent = nullptr);
    void setSize(const QSizeF& size);
    QSizeF size() const { return _size; }
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QSizeF _size;
};

// Parent of the three reticles, so that their common visibility and opacity are set at once.
class VisibilityContainer : public QGraphicsItem
{
public:
    explicit VisibilityContainer(QGraphicsItem* parent = nullptr);
    QRectF boundingRect() const override { return {}; }
    void paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}
};

// The displayed picture.
class RenderedImageContainer : public QGraphicsPixmapItem
{
public:
    explicit RenderedImageContainer(QGraphicsItem* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
};
