#pragma once

#include "server/window/ViewConfiguration.h"

#include <QColor>
#include <QGraphicsObject>
#include <QIcon>
#include <QList>
#include <QPainterPath>
#include <QPointer>

class GraphicsButton;
class GraphicsCoachmark;
class GraphicsIcon;
class QGraphicsSimpleTextItem;
class QPropertyAnimation;
class QSequentialAnimationGroup;

// One tutorial step: a dimmed scene with callouts, shown once and dismissed by a press anywhere
// (the press still reaches what lies below). Never shown in the small view classes.
class GraphicsCoachmarkLayer : public QGraphicsObject
{
    Q_OBJECT

public:
    GraphicsCoachmarkLayer(QGraphicsItem* parent, ViewConfiguration configuration);

    GraphicsCoachmark* addCoachmark(const QPointF& anchor, const QString& text);
    GraphicsCoachmark* addCoachmark(const QPointF& anchor, const QString& text, QGraphicsObject* target,
                                    QGraphicsObject* followObject);
    void setIndex(int index) { _index = index; }
    int index() const { return _index; }
    QList<GraphicsCoachmark*> coachmarks() const { return _coachmarks; }
    QPropertyAnimation* fadeAnimation() const { return _fade; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void displayed(GraphicsCoachmarkLayer* layer);
    void dismissed(GraphicsCoachmarkLayer* layer);

public slots:
    void viewConfigurationChanged(ViewConfiguration newConfiguration);
    void displaySlot();

private slots:
    void _fadeOutFinishedSlot();
    void _sceneRectChangedSlot(const QRectF& newRect);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private:
    int _index = 0;
    QList<GraphicsCoachmark*> _coachmarks;
    QRectF _rect;
    QColor _textColour{255, 255, 255, 255};
    QGraphicsSimpleTextItem* _hint;
    QPropertyAnimation* _fade;
    int _configuration;
};

// A light box of text placed at an anchor (fractions of the layer), with a pointer to its target
// when it has one; the box then stands between 100 and 200 units from the target's centre.
class GraphicsCoachmark : public QGraphicsObject
{
    Q_OBJECT

public:
    explicit GraphicsCoachmark(QGraphicsItem* parent);

    void setText(const QString& text);
    void setAnchor(const QPointF& anchor) { _configuredAnchor = anchor; }
    void resetAnchor() { _currentAnchor = _configuredAnchor; }
    void setTarget(QGraphicsObject* target, QGraphicsObject* followObject);
    QGraphicsObject* followObject() const { return _follow; }
    void layoutInRect(const QRectF& rect);
    QGraphicsSimpleTextItem* textItem() const { return _text; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override { return _shape; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

public slots:
    void _targetLocationChangedSlot();

private:
    QRectF _rect;
    QPointF _configuredAnchor;
    QPointF _currentAnchor;
    QPointer<QGraphicsObject> _target;
    QPointer<QGraphicsObject> _follow;
    QGraphicsSimpleTextItem* _text;
    QPainterPath _shape;
};

// A light notice box with an optional icon, title, text and close button, optionally pointing at
// a target that it follows; shown for a while, then faded out. A press elsewhere dismisses it.
class GraphicsInfoBubble : public QGraphicsObject
{
    Q_OBJECT

public:
    static GraphicsInfoBubble* create(QGraphicsItem* parent, const QPointF& position, const QString& title,
                                      const QString& text, bool showCloseButton, const QIcon* icon,
                                      QGraphicsObject* target, float pointerOffset);
    ~GraphicsInfoBubble() override;

    void setTarget(QGraphicsObject* target, float pointerOffset);
    void setText(const QString& text);
    void showFor(int milliseconds);
    QRectF bubbleRect() const { return _body; }
    void relayout();
    QSequentialAnimationGroup* fadeGroup() const { return _fadeGroup; }
    GraphicsButton* closeButton() const { return _closeButton; }
    QGraphicsSimpleTextItem* textItem() const { return _textItem; }
    QGraphicsSimpleTextItem* titleItem() const { return _titleItem; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override { return _shape; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

signals:
    void fadeAnimationDone();
    void dismissed();

public slots:
    void dismissPopup();

private slots:
    void _CloseClickedSlot();
    void _animationFinishedSlot();
    void _targetLocationChangedSlot();

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    explicit GraphicsInfoBubble(QGraphicsItem* parent);

    QSequentialAnimationGroup* _fadeGroup;
    QPropertyAnimation* _hold;
    QRectF _body;
    bool _showCloseButton = false;
    bool _hasIcon = false;
    bool _hasTitle = false;
    bool _hasText = false;
    QString _title;
    QString _text;
    QGraphicsSimpleTextItem* _titleItem;
    QGraphicsSimpleTextItem* _textItem;
    GraphicsIcon* _icon;
    GraphicsButton* _closeButton;
    QPointer<QGraphicsObject> _target;
    QPointF _lastTargetPosition;
    QPainterPath _shape;
    float _pointerOffset = 0.0f;
};
