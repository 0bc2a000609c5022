#pragma once

#include <QCommonStyle>

// The look of the frameless tool windows' buttons: the button's icon alone, with an opacity per
// state, and white text; no bevel.
class BezelButtonStyle : public QCommonStyle
{
    Q_OBJECT

public:
    void polish(QWidget* widget) override;
    using QCommonStyle::polish;
    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& pal,
                      bool enabled, const QString& text,
                      QPalette::ColorRole textRole = QPalette::NoRole) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

    // The opacity a button is drawn with in the given option state.
    qreal ButtonOpacity(QStyle::State state) const;

    float opacity = 1.0f;
    float textOpacity = 1.0f;
    float normalOpacity = 1.0f;
    float hoverOpacity = 1.0f;
    float pressedOpacity = 1.0f;
    float disabledOpacity = 1.0f;
};
