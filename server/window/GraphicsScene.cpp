/*
 * Tracks open pop-ups and decides on each mouse press whether to dismiss them. The press goes to
 * the items first, then the item under the pointer is compared with the registered pop-ups and
 * anchors. Removals requested while dismissPopups is being emitted wait in _pendingRemovals, and a
 * pop-up that is destroyed leaves every container through forget.
 */
#include "server/window/GraphicsScene.h"

#include <QGraphicsObject>
#include <QGraphicsSceneMouseEvent>

GraphicsScene::GraphicsScene(QObject* parent)
    : QGraphicsScene(parent)
{
}

GraphicsScene::~GraphicsScene()
{
    // The base class deletes the items after this object's members are gone: their destroyed()
    // signals must not reach forget() any more.
    for (QGraphicsObject* popup : std::as_const(_popups))
        disconnect(popup, &QObject::destroyed, this, &GraphicsScene::forget);
}

void GraphicsScene::addPopup(QGraphicsObject* popup)
{
    if (!popup || _popups.contains(popup))
        return;
    _popups.insert(popup);
    _popupObjects.insert(popup, popup);
    _pendingRemovals.removeAll(popup);
    // The string form is needed because QGraphicsObject declares no dismissPopup; Qt looks the
    // slot up by name in the pop-up's actual class at run time.
    connect(this, SIGNAL(dismissPopups()), popup, SLOT(dismissPopup()), Qt::UniqueConnection);
    // A pop-up deleted while registered must not stay behind as a dangling entry.
    connect(popup, &QObject::destroyed, this, &GraphicsScene::forget, Qt::UniqueConnection);
}

void GraphicsScene::removePopup(QGraphicsObject* popup)
{
    if (!popup)
        return;
    if (_dispatching) {
        if (_popups.contains(popup) && !_pendingRemovals.contains(popup))
            _pendingRemovals.append(popup);
        return;
    }
    removeNow(popup);
}

void GraphicsScene::removeNow(QGraphicsObject* popup)
{
    if (!_popups.remove(popup))
        return;
    _popupObjects.remove(popup);
    disconnect(this, SIGNAL(dismissPopups()), popup, SLOT(dismissPopup()));
    disconnect(popup, &QObject::destroyed, this, &GraphicsScene::forget);
}

void GraphicsScene::forget(QObject* popup)
{
    // Called from QObject's destructor: the object is no longer a QGraphicsObject.
    QGraphicsObject* key = _popupObjects.take(popup);
    if (!key)
        return;
    _popups.remove(key);
    _pendingRemovals.removeAll(key);
}

void GraphicsScene::addPopupAnchor(QGraphicsItem* anchor)
{
    if (anchor)
        _anchors.insert(anchor);
}

void GraphicsScene::removePopupAnchor(QGraphicsItem* anchor)
{
    _anchors.remove(anchor);
}

void GraphicsScene::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // A pop-up opened by this press is already registered when the check below runs, so the item
    // that opens it must be an anchor or the same press dismisses it.
    QGraphicsScene::mousePressEvent(event);
    _dispatching = true;
    QGraphicsItem* item = itemAt(event->scenePos(), QTransform());
    bool dismiss = false;
    if (!item) {
        dismiss = true;
    } else {
        QGraphicsObject* object = item->toGraphicsObject();
        // The hit item itself must be the anchor; a child of an anchor does not count, whereas any
        // descendant of a pop-up does.
        if (!(object && _popups.contains(object)) && !_anchors.contains(item)) {
            dismiss = true;
            for (QGraphicsObject* popup : std::as_const(_popups)) {
                if (popup->isAncestorOf(item)) {
                    dismiss = false;
                    break;
                }
            }
        }
    }
    if (dismiss)
        emit dismissPopups();
    _dispatching = false;
    // The list is emptied and the flag cleared before the removals run.
    const QList<QGraphicsObject*> pending = std::exchange(_pendingRemovals, {});
    for (QGraphicsObject* popup : pending)
        removeNow(popup);
}
