#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGraphicsObject>

class QPropertyAnimation;
class QTimer;

// One line of text in the graphics scene, elided with "..." to the label's width. A label whose
// width was never set (-1) shows nothing until fitWidth. Unclickable labels have an empty shape,
// so presses go through them.
class GraphicsLabel : public QGraphicsObject
{
    Q_OBJECT

public:
    explicit GraphicsLabel(QGraphicsItem* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return _text; }
    QString shownText() const { return _shownText; }
    void setFont(const QFont& font);
    QFont font() const { return _font; }
    void setColor(const QColor& colour);
    QColor color() const { return _colour; }
    void setWidth(double width);
    double width() const { return _size.width(); }
    void fitWidth();
    double naturalWidth() const;
    void setClickable(bool clickable);
    bool isClickable() const { return _clickable; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void clicked();

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void elide();
    int measure(const QString& text) const;

    bool _pointerInside = false;
    bool _pressed = false;
    bool _clickable = false;
    QFont _font;
    QFontMetrics _metrics;
    QString _text;
    QString _shownText;
    QColor _colour = Qt::white;
    QSizeF _size;
};

// The status line: texts of three priorities (0 primary, 1 ephemeral, 2 base; the lowest non-empty
// level wins), cross-faded over 200 ms whenever another level takes over.
class GraphicsStatusLabel : public QGraphicsObject
{
    Q_OBJECT
    Q_PROPERTY(double crossfadeFraction READ _crossfadeFraction WRITE _setCrossfadeFraction)

public:
    explicit GraphicsStatusLabel(QGraphicsItem* parent = nullptr);

    void setPrimaryText(const QString& text);
    void setBaseText(const QString& text);
    void setWidth(double width);

    GraphicsLabel* frontLabel() const { return _front; }
    GraphicsLabel* backLabel() const { return _back; }
    QPropertyAnimation* crossfadeAnimation() const { return _crossfade; }
    int currentLevel() const { return _currentLevel; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private slots:
    void _setCrossfadeFraction(double fract);
    double _crossfadeFraction();
    void _ephemeralTimerStopped();
    void _updateText();

private:
    int _currentLevel = 2;
    QTimer* _ephemeralTimer;
    QString _texts[3];
    GraphicsLabel* _back;
    GraphicsLabel* _front;
    QPropertyAnimation* _crossfade;
};
