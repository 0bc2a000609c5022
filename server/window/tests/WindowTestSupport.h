#pragma once

// Drives graphics items the way a view does: mouse and hover events go through the scene, so
// grabbing, shapes and scene event filters take part; animations are stepped by setting their
// time, never by waiting.

#include <QAbstractAnimation>
#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace WindowTesting {

inline void SendMouse(QGraphicsScene& scene, QEvent::Type type, QPointF scenePos,
                      Qt::MouseButtons buttons, Qt::MouseButton button = Qt::LeftButton)
{
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(scenePos);
    event.setScreenPos(scenePos.toPoint());
    event.setLastScenePos(scenePos);
    event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : button);
    event.setButtons(buttons);
    event.setButtonDownScenePos(Qt::LeftButton, scenePos);
    event.setAccepted(false);
    QApplication::sendEvent(&scene, &event);
}

inline void Press(QGraphicsScene& scene, QPointF p)
{
    SendMouse(scene, QEvent::GraphicsSceneMousePress, p, Qt::LeftButton);
}
inline void Move(QGraphicsScene& scene, QPointF p, bool buttonDown = true)
{
    SendMouse(scene, QEvent::GraphicsSceneMouseMove, p, buttonDown ? Qt::LeftButton : Qt::NoButton);
}
inline void Release(QGraphicsScene& scene, QPointF p)
{
    SendMouse(scene, QEvent::GraphicsSceneMouseRelease, p, Qt::NoButton);
}
inline void Click(QGraphicsScene& scene, QPointF p)
{
    Press(scene, p);
    Release(scene, p);
}

// Runs an animation to its end (or to `ms`) at once.
inline void Step(QAbstractAnimation* animation, int ms = -1)
{
    animation->setCurrentTime(ms < 0 ? animation->totalDuration() : ms);
}

// A plain icon of one size, for cases that name sizes.
inline QIcon TestIcon(int w, int h, QColor colour = Qt::red)
{
    QPixmap pixmap(w, h);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

}
