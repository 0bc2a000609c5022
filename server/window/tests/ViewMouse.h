#pragma once

// Mouse events sent to a graphics view's viewport, as the user makes them. Apart from the view
// fixture so that tests without Qt's test library can send them too.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace WindowTesting {

// A mouse event at a viewport point; the scene finds items by the global position, so it must match.
inline void SendViewMouse(QWidget* viewport, QEvent::Type type, QPointF p, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, p, p, viewport->mapToGlobal(p.toPoint()), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

}
