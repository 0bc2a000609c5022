/*
 * Places a draggable spot over a scene by a normalised centre, with a link button and two badges
 * along its lower edge. A drag runs through itemChange, which clamps the position, derives the
 * centre from it and emits changed. setCenter, rescale and a new scene rectangle go the other way,
 * from the stored centre to a position, through placeFromCentre. Subclasses only supply icon
 * names: setIcons loads them, showSpot takes the item's size from the spot image, and layoutParts
 * arranges the parts around that size. Hover and enabled state drive separate opacity fades on the
 * reticle and its badges.
 */
#include "server/window/GraphicsReticle.h"

#include "server/window/GraphicsButton.h"

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace {

QIcon Image(const QString& name)
{
    return name.isEmpty() ? QIcon() : QIcon(QStringLiteral(":") + name + QStringLiteral(".png"));
}

}

GraphicsReticleAccessory::GraphicsReticleAccessory(QGraphicsItem* parent)
    : GraphicsIcon(parent)
    , _animation(new QPropertyAnimation(this, "opacity", this))
{
    _animation->setDuration(500);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    // _shown is still false here, so the target is 0 and a new badge starts invisible without a
    // fade.
    setOpacity(targetOpacity());
}

double GraphicsReticleAccessory::targetOpacity() const
{
    // Hidden wins over enabled: a shown badge ends at 1.0, or at 0.2 when disabled, while a hidden
    // one ends at 0 either way.
    return (isEnabled() ? 1.0 : 0.2) * (_shown ? 1.0 : 0.0);
}

void GraphicsReticleAccessory::setShown(bool shown)
{
    _shown = shown;
    fade();
}

void GraphicsReticleAccessory::fade()
{
    _animation->stop();
    // Starting from the current opacity lets a fade that is interrupted halfway turn back without
    // a jump.
    _animation->setStartValue(opacity());
    _animation->setEndValue(targetOpacity());
    _animation->start();
}

QVariant GraphicsReticleAccessory::itemChange(GraphicsItemChange change, const QVariant& value)
{
    if (change == ItemEnabledHasChanged)
        fade();
    return GraphicsIcon::itemChange(change, value);
}

GraphicsReticle::GraphicsReticle(QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , _opacityAnimation(new QPropertyAnimation(this, "opacity", this))
    , _linkButton(new GraphicsButton(this, QIcon()))
    , _leftBadge(new GraphicsReticleAccessory(this))
    , _rightBadge(new GraphicsReticleAccessory(this))
{
    // Qt passes position changes to itemChange only with ItemSendsGeometryChanges; without the
    // flag there would be no clamping, no updated centre and no changed signal.
    setFlags(ItemSendsGeometryChanges | ItemIsMovable);
    setAcceptHoverEvents(true);
    setOpacity(isEnabled() ? 0.5 : 0.2);
    _opacityAnimation->setDuration(200);
    _opacityAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // A parent already in a scene puts the reticle there while the base is being built, before
    // this class's itemChange can see it: follow the scene rectangle from here instead.
    if (scene()) {
        connect(scene(), &QGraphicsScene::sceneRectChanged, this, &GraphicsReticle::_sceneRectChangedSlot);
        placeFromCentre();
    }
}

// The large view shares the medium icons unless a subclass overrides this. Each subclass calls it
// from its own constructor, because setIconsMedium is still pure virtual while this base is being
// built.
void GraphicsReticle::setIconsLarge()
{
    setIconsMedium();
}

void GraphicsReticle::setIcons(const QString& link, const QString& normal, const QString& willLinkSpot,
                               const QString& leftBadge, const QString& rightBadge)
{
    _linkButton->setIcon(Image(link));
    layoutParts();
    _normalSpot = Image(normal);
    _willLinkSpot = Image(willLinkSpot);
    showSpot(_willLink ? _willLinkSpot : _normalSpot);
    _leftBadge->setIcon(Image(leftBadge));
    _rightBadge->setIcon(Image(rightBadge));
    // The left badge is placed by its own width, which the icon just set can change, so the layout
    // has to run once more after both badges.
    layoutParts();
}

void GraphicsReticle::showSpot(const QIcon& spot)
{
    // boundingRect depends on _size, so the scene must be told before _size changes, or its index
    // would keep the old area.
    prepareGeometryChange();
    _shownSpot = spot;
    const QList<QSize> sizes = spot.availableSizes(QIcon::Normal, QIcon::Off);
    // An icon without images leaves _size invalid, which boundingRect and layoutParts treat as
    // zero and paint skips.
    _size = sizes.isEmpty() ? QSizeF() : QSizeF(sizes.first());
    layoutParts();
    update();
}

void GraphicsReticle::layoutParts()
{
    const double w = _size.isValid() ? _size.width() : 0.0;
    const double h = _size.isValid() ? _size.height() : 0.0;
    // Shifting by half the size makes pos() the middle of the spot while drawing still starts at
    // (0, 0). With a 100 x 80 spot and a button 20 wide, the button sits at (40, 80) and the right
    // badge at x = 40 + 20 + 4 = 64.
    setTransform(QTransform::fromTranslate(-w / 2.0, -h / 2.0));
    const QRectF button = _linkButton->boundingRect();
    const double buttonX = w / 2.0 - button.width() / 2.0;
    _linkButton->setPos(buttonX, h);
    _leftBadge->setPos(buttonX - _leftBadge->boundingRect().width() - 4.0, h);
    _rightBadge->setPos(buttonX + button.width() + 4.0, h);
}

// Without a scene the centre is only stored; it is applied when itemChange sees the reticle enter
// one.
void GraphicsReticle::setCenter(const QPointF& normalisedCentre)
{
    _centre = normalisedCentre;
    placeFromCentre();
}

void GraphicsReticle::placeFromCentre()
{
    if (!scene())
        return;
    const QRectF rect = scene()->sceneRect();
    // setPos calls itemChange synchronously. The flag stops it from deriving the centre back from
    // a clamped position, which would lose a centre outside 0 to 1.
    _placing = true;
    setPos(_centre.x() * rect.width(), _centre.y() * rect.height());
    _placing = false;
}

void GraphicsReticle::rescale(const QSizeF& oldViewSize, const QSizeF& newViewSize)
{
    if (qFuzzyCompare(oldViewSize.width(), newViewSize.width()) &&
        qFuzzyCompare(oldViewSize.height(), newViewSize.height()))
        return;
    if (oldViewSize.width() <= 0 || oldViewSize.height() <= 0 || newViewSize.width() <= 0 ||
        newViewSize.height() <= 0)
        return;
    const float a = float(oldViewSize.width()) / float(oldViewSize.height());
    const float b = float(newViewSize.width()) / float(newViewSize.height());
    // Keeps the distance from the vertical middle line constant in units of view height; y stays
    // the same fraction. From 1600 x 800 to 800 x 800 the ratios are 2 and 1, so x = 0.6 becomes
    // 0.1 * 2 + 0.5 = 0.7. An x of 0.9 becomes 1.3: the spot stops at the edge, but the stored
    // centre lets the reverse resize restore 0.9.
    if (a != b && b > 0.0f) {
        _centre.setX((_centre.x() - 0.5) * a / b + 0.5);
        placeFromCentre();
    }
}

void GraphicsReticle::setWillLink(bool willLink)
{
    if (willLink == _willLink)
        return;
    _willLink = willLink;
    showSpot(willLink ? _willLinkSpot : _normalSpot);
}

void GraphicsReticle::setLeftBadgeEnabled(bool enabled)
{
    _leftBadge->setEnabled(enabled);
}

void GraphicsReticle::viewConfigurationChangedSlot(ViewConfiguration newConfiguration)
{
    switch (newConfiguration) {
    case ViewLarge:
        setIconsLarge();
        break;
    case ViewMedium:
        setIconsMedium();
        break;
    case ViewSmall:
        setIconsSmall();
        break;
    case ViewTiny:
        setIconsTiny();
        break;
    }
}

void GraphicsReticle::_sceneRectChangedSlot(const QRectF&)
{
    placeFromCentre();
}

QRectF GraphicsReticle::boundingRect() const
{
    return QRectF(QPointF(0, 0), _size.isValid() ? _size : QSizeF(0, 0));
}

QPainterPath GraphicsReticle::shape() const
{
    // An empty path contains no point, so a disabled reticle does not take the mouse.
    QPainterPath path;
    if (isEnabled())
        path.addRect(boundingRect());
    return path;
}

void GraphicsReticle::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (_shownSpot.isNull() || !_size.isValid())
        return;
    const QSize size = _size.toSize();
    painter->drawPixmap(QRect(QPoint(0, 0), size), _shownSpot.pixmap(size, QIcon::Normal, QIcon::Off));
}

void GraphicsReticle::updateOpacity()
{
    // Disabled takes precedence over hover. The constructor sets the same resting values, 0.5 and
    // 0.2, directly.
    const double target = !isEnabled() ? 0.2 : (_hovered ? 1.0 : 0.5);
    _opacityAnimation->stop();
    _opacityAnimation->setStartValue(opacity());
    _opacityAnimation->setEndValue(target);
    _opacityAnimation->start();
}

QVariant GraphicsReticle::itemChange(GraphicsItemChange change, const QVariant& value)
{
    switch (change) {
    case ItemPositionChange:
        if (scene()) {
            const QRectF rect = scene()->sceneRect();
            QPointF p = value.toPointF();
            p.setX(std::clamp(p.x(), rect.left(), rect.right()));
            p.setY(std::clamp(p.y(), rect.top(), rect.bottom()));
            // Qt moves the item to the returned point instead of the requested one, so the spot's
            // middle cannot leave the scene rectangle.
            return p;
        }
        break;
    case ItemPositionHasChanged:
        if (scene()) {
            if (!_placing) {
                const QRectF rect = scene()->sceneRect();
                // An empty scene rectangle would divide by zero, so the old centre is kept.
                // Otherwise x = 300 in a width of 1200 gives 0.25.
                if (rect.width() > 0 && rect.height() > 0)
                    _centre = QPointF(x() / rect.width(), y() / rect.height());
            }
            // Sent for moves made by placeFromCentre too, so a receiver that calls setCenter in
            // response must expect to be called again if the position changes.
            emit changed(_centre);
        }
        break;
    // scene() still returns the old scene at this point, which makes it the place to disconnect;
    // ItemSceneHasChanged then connects to the new one.
    case ItemSceneChange:
        if (scene())
            disconnect(scene(), &QGraphicsScene::sceneRectChanged, this, &GraphicsReticle::_sceneRectChangedSlot);
        break;
    case ItemSceneHasChanged:
        if (scene()) {
            connect(scene(), &QGraphicsScene::sceneRectChanged, this, &GraphicsReticle::_sceneRectChangedSlot);
            placeFromCentre();
        }
        break;
    case ItemEnabledHasChanged:
        updateOpacity();
        break;
    default:
        break;
    }
    return QGraphicsObject::itemChange(change, value);
}

void GraphicsReticle::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
    _hovered = true;
    _leftBadge->setShown(true);
    _rightBadge->setShown(true);
    updateOpacity();
}

void GraphicsReticle::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
    _hovered = false;
    _leftBadge->setShown(false);
    _rightBadge->setShown(false);
    updateOpacity();
}

void GraphicsReticle::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    // The base class finishes the drag first. dropped also follows a press and release without any
    // movement.
    QGraphicsObject::mouseReleaseEvent(event);
    emit dropped();
}

void GraphicsReticle::mouseDoubleClickEvent(QGraphicsSceneMouseEvent*)
{
    if (_doubleClickEnabled)
        emit doubleClicked();
}

GraphicsReticleExposure::GraphicsReticleExposure(QGraphicsItem* parent)
    : GraphicsReticle(parent)
{
    setIconsLarge();
}

void GraphicsReticleExposure::setIconsMedium()
{
    setIcons("link_unlinked_ae", "spot_ae", "spot_ae_willlink", QString(), "ae_unlinked");
}

void GraphicsReticleExposure::setIconsSmall()
{
    setIcons("link_unlinked_ae_small", "spot_ae_small", "spot_ae_willlink_small", QString(), "ae_unlinked_small");
}

// Only the spot has a thumb image; the link button and badge reuse the small set.
void GraphicsReticleExposure::setIconsTiny()
{
    setIcons("link_unlinked_ae_small", "spot_ae_thumb", "spot_ae_willlink_thumb", QString(), "ae_unlinked_small");
}

GraphicsReticleFocus::GraphicsReticleFocus(QGraphicsItem* parent)
    : GraphicsReticle(parent)
{
    setIconsLarge();
}

void GraphicsReticleFocus::setIconsMedium()
{
    setIcons("link_unlinked_af", "spot_af", "spot_af_willlink", "af_unlinked", QString());
}

void GraphicsReticleFocus::setIconsSmall()
{
    setIcons("link_unlinked_af_small", "spot_af_small", "spot_af_willlink_small", "af_unlinked_small", QString());
}

void GraphicsReticleFocus::setIconsTiny()
{
    setIcons("link_unlinked_af_small", "spot_af_thumb", "spot_af_willlink_thumb", "af_unlinked_small", QString());
}

QPainterPath GraphicsReticleFocus::shape() const
{
    QPainterPath path;
    // The ellipse is inset by 5 on each side, so a 60 x 60 spot reacts within a 50 x 50 circle and
    // its corners let the mouse through.
    if (isEnabled())
        path.addEllipse(boundingRect().adjusted(5, 5, -5, -5));
    return path;
}

GraphicsReticleLinked::GraphicsReticleLinked(QGraphicsItem* parent)
    : GraphicsReticle(parent)
{
    setIconsLarge();
}

void GraphicsReticleLinked::setIconsMedium()
{
    setIcons("link_linked", "spot_afae", "spot_afae_no_blur", "af_linked", "ae_linked");
}

void GraphicsReticleLinked::setIconsSmall()
{
    setIcons("link_linked_small", "spot_afae_small", "spot_afae_no_blur_small", "af_linked_small", "ae_linked_small");
}

void GraphicsReticleLinked::setIconsTiny()
{
    setIcons("link_linked_small", "spot_afae_thumb", "spot_afae_no_blur_thumb", "af_linked_small", "ae_linked_small");
}
