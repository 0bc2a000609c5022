/*
 * Draws a push button as nothing but its icon, at an opacity that follows the button's state.
 * drawControl takes over the whole button, asks ButtonOpacity for the strength and leaves other
 * elements to QCommonStyle. The opacity fields are read at each paint, so a changed value shows at
 * the next repaint.
 */
#include "server/window/BezelButtonStyle.h"

#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>

void BezelButtonStyle::polish(QWidget* widget)
{
    // Without this attribute Qt would not repaint the button as the pointer enters and leaves, and
    // hoverOpacity would not show reliably.
    if (qobject_cast<QPushButton*>(widget))
        widget->setAttribute(Qt::WA_Hover);
    QCommonStyle::polish(widget);
}

void BezelButtonStyle::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette&,
                                    bool, const QString& text, QPalette::ColorRole) const
{
    painter->save();
    painter->setOpacity(opacity * textOpacity);
    painter->setPen(Qt::white);
    painter->drawText(rect, flags, text);
    painter->restore();
}

qreal BezelButtonStyle::ButtonOpacity(QStyle::State state) const
{
    float factor = normalOpacity;
    // Disabled wins over pressed, and pressed over hover: with opacity 1 and pressedOpacity 0.2, a
    // button held down under the pointer gives 0.2.
    if (!(state & State_Enabled))
        factor = disabledOpacity;
    else if (state & State_Sunken)
        factor = pressedOpacity;
    else if (state & State_MouseOver)
        factor = hoverOpacity;
    return opacity * factor;
}

void BezelButtonStyle::drawControl(ControlElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const
{
    if (element == CE_PushButtonBevel)
        return;
    if (element != CE_PushButton)
    {
        QCommonStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button)
        return;
    painter->save();
    painter->setOpacity(ButtonOpacity(option->state));
    const QSize size = widget ? widget->size() : option->rect.size();
    painter->drawPixmap(0, 0, button->icon.pixmap(size, QIcon::Normal, QIcon::Off));
    painter->restore();
}
