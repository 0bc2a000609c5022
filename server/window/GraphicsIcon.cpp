/*
 * Draws an icon at the first size it offers, and builds a button with a count badge. The badge
 * consists of two labels that are children of the button; a scene event filter takes their presses
 * and releases and hands them to the button's own mouse handlers. setCount decides the badge text
 * and whether the button is enabled.
 */
#include "server/window/GraphicsIcon.h"

#include "server/window/GraphicsLabel.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>

GraphicsIcon::GraphicsIcon(const QIcon& icon, QGraphicsItem* parent)
    : QGraphicsObject(parent)
{
    setIcon(icon);
}

GraphicsIcon::GraphicsIcon(QGraphicsItem* parent)
    : QGraphicsObject(parent)
{
}

// An icon that lists no sizes gets an invalid size, so its bounds are empty and paint draws
// nothing.
void GraphicsIcon::setIcon(const QIcon& icon)
{
    prepareGeometryChange();
    _icon = icon;
    const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
    _size = sizes.isEmpty() ? QSize() : sizes.first();
    update();
}

QRectF GraphicsIcon::boundingRect() const
{
    return _size.isValid() ? QRectF(QPointF(0, 0), QSizeF(_size)) : QRectF();
}

void GraphicsIcon::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (_icon.isNull() || !_size.isValid() || _size.isEmpty())
        return;
    painter->drawPixmap(QRect(QPoint(0, 0), _size), _icon.pixmap(_size, QIcon::Normal, QIcon::Off));
}

AnnouncementButton::AnnouncementButton(QGraphicsItem* parent)
    : GraphicsButton(parent, QStringLiteral(":announcement.png"))
    , _countLabel(new GraphicsLabel(this))
    , _plusLabel(new GraphicsLabel(_countLabel))
{
    // The base rectangle is named explicitly because this class's own is 12 wider to make room for
    // the badge.
    _countLabel->setPos(GraphicsButton::boundingRect().width(), 0);
    _countLabel->setAcceptHoverEvents(true);
    _countLabel->setClickable(true);
    _plusLabel->setAcceptHoverEvents(true);
    _plusLabel->setClickable(true);
    QFont small = QApplication::font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    _plusLabel->setFont(small);
    _plusLabel->setText(QStringLiteral("+"));
    _plusLabel->fitWidth();
    _plusLabel->hide();
    // If the parent is already in a scene, the scene change happens in the base constructor, where
    // this class's itemChange cannot run yet.
    installFilters();
    setEnabled(false);
}

void AnnouncementButton::installFilters()
{
    // Scene event filters work only between items of one scene, so they are installed again
    // whenever the button joins a scene.
    if (!scene())
        return;
    _countLabel->installSceneEventFilter(this);
    _plusLabel->installSceneEventFilter(this);
}

// Shows 0 to 9 and adds the plus from 10 on: 12 gives 9 with a plus, 9 stands alone, and -3 gives
// 0 and disables the button.
void AnnouncementButton::setCount(int count)
{
    _plusLabel->hide();
    int shown = count;
    if (count <= 0) {
        setEnabled(false);
        shown = 0;
    } else {
        setEnabled(true);
        if (count >= 10) {
            shown = 9;
            _plusLabel->show();
        }
    }
    _countLabel->setText(QStringLiteral("%1").arg(shown));
    _countLabel->fitWidth();
    // Depends on the width that fitWidth has just set.
    _plusLabel->setPos(_countLabel->width() - 2, -3);
}

QRectF AnnouncementButton::boundingRect() const
{
    return GraphicsButton::boundingRect().adjusted(0, 0, 12, 0);
}

bool AnnouncementButton::sceneEventFilter(QGraphicsItem* watched, QEvent* event)
{
    if (watched != _countLabel && watched != _plusLabel)
        return false;
    if (event->type() != QEvent::GraphicsSceneMousePress && event->type() != QEvent::GraphicsSceneMouseRelease)
        return false;
    auto* mouse = static_cast<QGraphicsSceneMouseEvent*>(event);
    const QPointF labelPos = mouse->pos();
    // The handlers expect button coordinates: with the count label at x 24, a press at (3, 5) on
    // it becomes (27, 5). The label's position is put back afterwards, and returning true keeps
    // the event from the label.
    mouse->setPos(mapFromItem(watched, labelPos));
    if (event->type() == QEvent::GraphicsSceneMousePress)
        mousePressEvent(mouse);
    else
        mouseReleaseEvent(mouse);
    mouse->setPos(labelPos);
    return true;
}

QVariant AnnouncementButton::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemSceneHasChanged)
        installFilters();
    return GraphicsButton::itemChange(change, value);
}
