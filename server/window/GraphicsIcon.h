#pragma once

#include "server/window/GraphicsButton.h"

#include <QGraphicsObject>
#include <QIcon>

class GraphicsLabel;

// One icon drawn at its natural size (the first size it offers).
class GraphicsIcon : public QGraphicsObject
{
    Q_OBJECT

public:
    GraphicsIcon(const QIcon& icon, QGraphicsItem* parent);
    explicit GraphicsIcon(QGraphicsItem* parent);

    void setIcon(const QIcon& icon);
    QIcon icon() const { return _icon; }
    QSize size() const { return _size; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QIcon _icon;
    QSize _size;
};

// The title bar's announcements button with a badge of unread announcements: the count up to 9
// and a small "+" beyond. A click on the badge clicks the button. Disabled while nothing is unread.
class AnnouncementButton : public GraphicsButton
{
    Q_OBJECT

public:
    explicit AnnouncementButton(QGraphicsItem* parent);

    void setCount(int count);
    GraphicsLabel* countLabel() const { return _countLabel; }
    GraphicsLabel* plusLabel() const { return _plusLabel; }

    QRectF boundingRect() const override;

protected:
    bool sceneEventFilter(QGraphicsItem* watched, QEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    void installFilters();

    GraphicsLabel* _countLabel;
    GraphicsLabel* _plusLabel;
};
