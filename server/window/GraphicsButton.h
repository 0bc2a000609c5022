#pragma once

#include <QGraphicsObject>
#include <QIcon>
#include <QPointer>

class QPropertyAnimation;
class GraphicsButtonDisplay;

// The image button every control over the rendered picture is built from. The button itself
// paints nothing (ItemHasNoContents): its child display paints the icon, and the highlight is the
// display's opacity, so owners may fade the button's own opacity freely. Highlights by state:
// normal 0.6, pressed 0.4, hover 1.0, disabled 0.2; each change animates for 150 ms from the
// value reached so far.
class GraphicsButton : public QGraphicsObject
{
    Q_OBJECT
    Q_PROPERTY(float highlight READ highlight WRITE setHighlight)

public:
    enum State { StateNormal = 0, StatePressed = 1, StateHover = 2, StateDisabled = 3 };

    GraphicsButton(QGraphicsItem* parent, const QIcon& icon);
    GraphicsButton(QGraphicsItem* parent, const QString& imagePath);
    ~GraphicsButton() override;

    virtual void setHovered(bool hovered);
    virtual void setPressed(bool pressed);
    virtual void activate();
    virtual int state() const;
    virtual float highlight() const;
    virtual void setHighlight(float highlight);
    virtual float highlightForState(int state) const;

    void setIcon(const QIcon& icon);
    QIcon icon() const { return _icon; }
    // Painted in place of the icon while the pointer is over the button; empty by default.
    void setHoverIcon(const QIcon& icon);
    void setSize(const QSizeF& size);
    QSizeF size() const { return _size; }
    void refreshHover();
    void updateAll(const QRectF& rect = QRectF());
    void updateHighlight();

    bool isHovered() const { return _hovered; }
    bool isPressed() const { return _pressed; }
    // The running highlight animation (null before the first change); tests step it.
    QPropertyAnimation* highlightAnimation() const { return _highlightAnimation; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    // Called by the display child, whose opacity is the highlight; subclasses that draw
    // rather than show an icon override it.
    virtual void paintButton(QPainter* painter);

signals:
    void clicked();

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    void init();

    QIcon _icon;
    QIcon _hoverIcon;
    QSizeF _size;
    bool _hovered = false;
    bool _pressed = false;
    bool _mouseDown = false;
    int _currentState = StateNormal;
    QPropertyAnimation* _highlightAnimation = nullptr;
    GraphicsButtonDisplay* _display = nullptr;
};

// Paints its button's icon; never takes the mouse (empty shape).
class GraphicsButtonDisplay : public QGraphicsItem
{
public:
    GraphicsButtonDisplay(GraphicsButton* button, const QSizeF& size);
    void setSize(const QSizeF& size);
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QSizeF _size;
};

// A two-state button: a click flips the state, shows that state's icon, then emits clicked().
class GraphicsButtonToggle : public GraphicsButton
{
    Q_OBJECT

public:
    GraphicsButtonToggle(QGraphicsItem* parent, const QIcon& onIcon, const QIcon& offIcon);

    bool isOn() const { return _on; }
    void setOn(bool on);
    void setOnIcon(const QIcon& icon);
    void setOffIcon(const QIcon& icon);
    QIcon onIcon() const { return _onIcon; }
    QIcon offIcon() const { return _offIcon; }
    void activate() override;

private:
    QIcon _onIcon;
    QIcon _offIcon;
    bool _on = true;
};

// The round shutter: only the inscribed circle takes the mouse.
class ShutterButton : public GraphicsButton
{
    Q_OBJECT

public:
    explicit ShutterButton(QGraphicsItem* parent);
    QPainterPath shape() const override;
};

// The dark half-disc that rises above the bottom bar around the shutter. Presses pass through.
class ShutterButtonBacking : public QGraphicsItem
{
public:
    ShutterButtonBacking(QGraphicsItem* parent, ShutterButton* shutter);
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    QPointer<ShutterButton> _shutter;
};
