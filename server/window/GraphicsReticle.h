#pragma once

#include "server/window/GraphicsIcon.h"
#include "server/window/ViewConfiguration.h"

#include <QGraphicsObject>
#include <QIcon>

class GraphicsButton;
class QPropertyAnimation;

// A badge beside a reticle's link button; it fades in while the pointer is over the reticle.
class GraphicsReticleAccessory : public GraphicsIcon
{
    Q_OBJECT

public:
    explicit GraphicsReticleAccessory(QGraphicsItem* parent);
    void setShown(bool shown);
    bool isShown() const { return _shown; }
    double targetOpacity() const;
    QPropertyAnimation* opacityAnimation() const { return _animation; }

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    void fade();

    QPropertyAnimation* _animation;
    bool _shown = false;
};

// A draggable spot over the picture where the renderer focuses or measures exposure. Its place is
// kept as a centre normalised to the scene rectangle, so it stays over the same picture point when
// the window is resized; every move is reported with that centre.
class GraphicsReticle : public QGraphicsObject
{
    Q_OBJECT

public:
    explicit GraphicsReticle(QGraphicsItem* parent);

    virtual void setIconsLarge();
    virtual void setIconsMedium() = 0;
    virtual void setIconsSmall() = 0;
    virtual void setIconsTiny() = 0;

    void setCenter(const QPointF& normalisedCentre);
    QPointF center() const { return _centre; }
    void rescale(const QSizeF& oldViewSize, const QSizeF& newViewSize);
    void setWillLink(bool willLink);
    bool willLink() const { return _willLink; }
    void setDoubleClickEnabled(bool enabled) { _doubleClickEnabled = enabled; }
    GraphicsButton* linkButton() const { return _linkButton; }
    GraphicsReticleAccessory* leftBadge() const { return _leftBadge; }
    GraphicsReticleAccessory* rightBadge() const { return _rightBadge; }
    void setLeftBadgeEnabled(bool enabled);
    QPropertyAnimation* opacityAnimation() const { return _opacityAnimation; }
    QIcon shownSpot() const { return _shownSpot; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

public slots:
    void viewConfigurationChangedSlot(ViewConfiguration newConfiguration);

signals:
    void changed(QPointF center);
    void dropped();
    void doubleClicked();

private slots:
    void _sceneRectChangedSlot(const QRectF& newRect);

protected:
    // One icon set: link button, the two spots and the two badges (empty names leave a badge empty).
    void setIcons(const QString& link, const QString& normal, const QString& willLinkSpot,
                  const QString& leftBadge, const QString& rightBadge);
    void showSpot(const QIcon& spot);
    void layoutParts();
    void placeFromCentre();
    void updateOpacity();

    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

    QIcon _shownSpot;
    QIcon _willLinkSpot;
    QIcon _normalSpot;
    QPropertyAnimation* _opacityAnimation;
    bool _placing = false;
    QSizeF _size;
    GraphicsButton* _linkButton;
    GraphicsReticleAccessory* _leftBadge;
    GraphicsReticleAccessory* _rightBadge;
    bool _willLink = false;
    bool _doubleClickEnabled = false;
    bool _hovered = false;
    QPointF _centre{0.5, 0.5};
};

// The auto-exposure region.
class GraphicsReticleExposure : public GraphicsReticle
{
    Q_OBJECT

public:
    explicit GraphicsReticleExposure(QGraphicsItem* parent);
    void setIconsMedium() override;
    void setIconsSmall() override;
    void setIconsTiny() override;
};

// The auto-focus point: only the inner circle takes the mouse.
class GraphicsReticleFocus : public GraphicsReticle
{
    Q_OBJECT

public:
    explicit GraphicsReticleFocus(QGraphicsItem* parent);
    void setIconsMedium() override;
    void setIconsSmall() override;
    void setIconsTiny() override;
    QPainterPath shape() const override;
};

// Focus and exposure at one point. Its will-link spot is the one without blur.
class GraphicsReticleLinked : public GraphicsReticle
{
    Q_OBJECT

public:
    explicit GraphicsReticleLinked(QGraphicsItem* parent);
    void setIconsMedium() override;
    void setIconsSmall() override;
    void setIconsTiny() override;
};
